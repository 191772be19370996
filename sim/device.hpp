// The simulated board and CRT BIOS, acting on a BoardState.
//
// How the device answers what the program never does:
// - a channel write to a selection outside the 640 x 400 frame is ignored,
//   and a channel read there gives 0;
// - a zero word on the red port clears the four pixels from the selected
//   column in the selected row (those inside the frame); any other word there
//   is ignored, as are word writes to ports other than column, row and red;
// - byte writes to the column and row ports, writes to register numbers of
//   32 and above, and reads of ports other than the three channels (which
//   give 0) change nothing.
#pragma once

#include "board/platform.hpp"
#include "sim/board_state.hpp"

class SimulatedPorts final : public PortIo {
public:
    // access_ns > 0 makes each access take at least that long, as the
    // real board's bus does (about 1000), so that a picture can be watched
    // as it is drawn.
    explicit SimulatedPorts(BoardState& state, long access_ns = 0) : state_(state), access_ns_(access_ns) {}
    void out_byte(std::uint16_t port, std::uint8_t value) override;
    void out_word(std::uint16_t port, std::uint16_t value) override;
    std::uint8_t in_byte(std::uint16_t port) override;

private:
    std::uint8_t* selected_pixel();
    void keep_pace();
    BoardState& state_;
    long access_ns_;
    long long next_access_ns_ = 0;
};

class SimulatedCrtBios final : public CrtBios {
public:
    explicit SimulatedCrtBios(BoardState& state) : state_(state) {}
    void start_text_display() override { state_.text_display_on = 1; }
    void stop_text_display() override { state_.text_display_on = 0; }
    void stop_graphics_display() override { state_.graphics_display_on = 0; }

private:
    BoardState& state_;
};
