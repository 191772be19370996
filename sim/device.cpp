#include "sim/device.hpp"

#include "board/board.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

void power_on(BoardState& state)
{
    std::memset(&state, 0, sizeof state);
    std::memcpy(state.magic, BOARD_STATE_MAGIC, sizeof state.magic);
    state.version = BOARD_STATE_VERSION;
    state.size = static_cast<std::uint32_t>(sizeof state);
    state.text_display_on = 1;
    state.graphics_display_on = 1;
}

std::uint8_t* SimulatedPorts::selected_pixel()
{
    if (state_.selected_x >= BOARD_FRAME_WIDTH || state_.selected_y >= BOARD_FRAME_HEIGHT) {
        return nullptr;
    }
    return state_.frame[state_.selected_y][state_.selected_x];
}

namespace {

long long now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // from the vDSO: no system call
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The channel ports lie two apart: red, green, blue.
int channel_of(std::uint16_t port)
{
    return port >= BOARD_PORT_RED && port <= BOARD_PORT_BLUE && port % 2 == 0 ? (port - BOARD_PORT_RED) / 2 : -1;
}

} // namespace

void SimulatedPorts::keep_pace()
{
    if (access_ns_ <= 0) {
        return;
    }
    long long now = now_ns();
    while (now < next_access_ns_) {
        now = now_ns();
    }
    next_access_ns_ = (now > next_access_ns_ + access_ns_ ? now : next_access_ns_) + access_ns_;
}

void SimulatedPorts::out_byte(std::uint16_t port, std::uint8_t value)
{
    keep_pace();
    ++state_.byte_writes;
    switch (port) {
    case BOARD_PORT_RED:
    case BOARD_PORT_GREEN:
    case BOARD_PORT_BLUE:
        if (std::uint8_t* pixel = selected_pixel()) {
            pixel[channel_of(port)] = value;
        }
        break;
    case BOARD_PORT_INDEX:
        state_.register_index = value;
        break;
    case BOARD_PORT_DATA:
        if (state_.register_index < BOARD_REGISTER_COUNT) {
            state_.registers[state_.register_index] = value;
        }
        break;
    case BOARD_PORT_MODE:
        state_.mode = value;
        break;
    default:
        break;
    }
}

void SimulatedPorts::out_word(std::uint16_t port, std::uint16_t value)
{
    keep_pace();
    ++state_.word_writes;
    if (port == BOARD_PORT_X) {
        state_.selected_x = value;
    } else if (port == BOARD_PORT_Y) {
        state_.selected_y = value;
    } else if (port == BOARD_PORT_RED && value == 0 && state_.selected_y < BOARD_FRAME_HEIGHT &&
               state_.selected_x < BOARD_FRAME_WIDTH) {
        const int cleared = std::min(4, BOARD_FRAME_WIDTH - state_.selected_x);
        std::memset(state_.frame[state_.selected_y][state_.selected_x], 0, static_cast<std::size_t>(cleared) * 3);
    }
}

std::uint8_t SimulatedPorts::in_byte(std::uint16_t port)
{
    keep_pace();
    ++state_.byte_reads;
    const int channel = channel_of(port);
    const std::uint8_t* pixel = selected_pixel();
    return channel >= 0 && pixel != nullptr ? pixel[channel] : 0;
}
