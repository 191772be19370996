#include "sim/device.hpp"

#include <cerrno>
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

void reset_board(BoardState& state, BoardReset reset)
{
    SavedRows saved = begin_journaled_sequence(state);
    if (reset == BoardReset::power_on) {
        for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
            save_row(state, saved, y);
        }
        order_board_stores(state);
        std::memset(state.frame, 0, sizeof state.frame);
        state.byte_writes = 0;
        state.word_writes = 0;
        state.byte_reads = 0;
    }
    std::memset(state.registers, 0, sizeof state.registers);
    state.register_index = 0;
    state.mode = 0;
    state.selected_x = 0;
    state.selected_y = 0;
    state.text_display_on = 1;
    state.graphics_display_on = 1;
    end_journaled_sequence(state);
    answer_board_readers(state);
}

bool parse_access_ns(const char* text, long& access_ns)
{
    access_ns = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9' && access_ns <= MAX_ACCESS_NS; ++digit) {
        access_ns = access_ns * 10 + (*digit - '0');
    }
    return digit != text && *digit == '\0' && access_ns <= MAX_ACCESS_NS;
}

long long monotonic_clock_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // from the vDSO: no system call
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

long long wait_for_pace(long long due_ns)
{
    constexpr long long PACE_SLEEP_MIN_NS = 1'000'000;
    const long long now = monotonic_clock_ns();
    if (due_ns <= now) {
        return now;  // behind: the pace goes on from now
    }
    // Less owed than a sleep is worth waits for a later sequence's end, by
    // which it has grown: a paced run sleeps, and uses little of a core.
    if (due_ns - now < PACE_SLEEP_MIN_NS) {
        return due_ns;
    }
    const timespec until{.tv_sec = static_cast<time_t>(due_ns / 1'000'000'000),
                         .tv_nsec = static_cast<long>(due_ns % 1'000'000'000)};
    // A signal that ends the run ends it from its handler; any other goes
    // back to sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return due_ns;
}
