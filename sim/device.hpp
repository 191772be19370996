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
//
// Every access is a few instructions on the mapped state, defined here so
// that the board's primitives can take it in whole: the program spends its
// time on the accesses themselves, and nothing around them.
#pragma once

#include "board/board.hpp"
#include "board/platform.hpp"
#include "sim/board_state.hpp"

#include <cstring>

class SimulatedPorts final : public PortIo {
public:
    // access_ns > 0 makes each access take at least that long, as the
    // real board's bus does (about 1000), so that a picture can be watched
    // as it is drawn.
    explicit SimulatedPorts(BoardState& state, long access_ns = 0) : state_(state), access_ns_(access_ns)
    {
        select();
    }

    void out_byte(std::uint16_t port, std::uint8_t value) override
    {
        begin_access();
        ++state_.byte_writes;
        switch (port) {
        case BOARD_PORT_RED: write_channel(0, value); break;
        case BOARD_PORT_GREEN: write_channel(1, value); break;
        case BOARD_PORT_BLUE: write_channel(2, value); break;
        case BOARD_PORT_INDEX: state_.register_index = value; break;
        case BOARD_PORT_DATA:
            if (state_.register_index < BOARD_REGISTER_COUNT) {
                state_.registers[state_.register_index] = value;
            }
            break;
        case BOARD_PORT_MODE: state_.mode = value; break;
        default: break;
        }
    }

    void out_word(std::uint16_t port, std::uint16_t value) override
    {
        begin_access();
        ++state_.word_writes;
        switch (port) {
        case BOARD_PORT_X:
            state_.selected_x = value;
            select();
            break;
        case BOARD_PORT_Y:
            state_.selected_y = value;
            select();
            break;
        case BOARD_PORT_RED:
            if (value == 0) {
                clear_group();
            }
            break;
        default: break;
        }
    }

    std::uint8_t in_byte(std::uint16_t port) override
    {
        begin_access();
        ++state_.byte_reads;
        switch (port) {
        case BOARD_PORT_RED: return read_channel(0);
        case BOARD_PORT_GREEN: return read_channel(1);
        case BOARD_PORT_BLUE: return read_channel(2);
        default: return 0;
        }
    }

private:
    // The selected pixel is found once, when the selection changes: a
    // pixel costs two selecting accesses and three or more channel ones.
    void select()
    {
        const bool in_frame = state_.selected_x < BOARD_FRAME_WIDTH && state_.selected_y < BOARD_FRAME_HEIGHT;
        selected_ = in_frame ? state_.frame[state_.selected_y][state_.selected_x] : nullptr;
    }
    void write_channel(int channel, std::uint8_t value)
    {
        if (selected_ != nullptr) {
            selected_[channel] = value;
        }
    }
    std::uint8_t read_channel(int channel) const { return selected_ != nullptr ? selected_[channel] : 0; }
    void clear_group()
    {
        if (selected_ == nullptr) {
            return;
        }
        if (state_.selected_x <= BOARD_FRAME_WIDTH - 4) {
            std::memset(selected_, 0, 4 * 3);
        } else {
            std::memset(selected_, 0, static_cast<std::size_t>(BOARD_FRAME_WIDTH - state_.selected_x) * 3);
        }
    }
    void begin_access()
    {
        if (access_ns_ > 0) [[unlikely]] {
            keep_pace();
        }
    }
    void keep_pace();

    BoardState& state_;
    std::uint8_t* selected_ = nullptr;  // null outside the frame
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
