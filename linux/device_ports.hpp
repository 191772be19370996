// The simulated device kelvo drives, and how its port sinks (DevicePorts,
// RecordingDevicePorts in board/platform.hpp) are pointed at a board.
#pragma once

#include "sim/board_state.hpp"

#include <cstdint>

// A signal the board raises of itself, so that a test can end a run at an
// exact moment: signal_number (0 for none) once the run has made as many
// port accesses as accesses says, at the end of the sequence that made the
// last of them and while it still runs, as a signal from outside lands most
// often; with accesses 0, as the board is attached, before any access.
struct BoardSignal {
    int signal_number = 0;
    std::uint64_t accesses = 0;
};

// Points the port accesses at board, each taking at least access_ns (0 for
// no pacing). Until then no port may be used. The accesses act on a copy
// that the board takes a sequence at a time, whole, and where the run is
// recorded only once the sequence's trace is written out. Gives the state
// the run's CRT BIOS is to act on: that copy.
BoardState& attach_simulated_board(BoardState& board, long access_ns, BoardSignal signal = {});
