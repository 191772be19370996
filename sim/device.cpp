#include "sim/device.hpp"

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

bool parse_access_ns(const char* text, long& access_ns)
{
    access_ns = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9' && access_ns <= MAX_ACCESS_NS; ++digit) {
        access_ns = access_ns * 10 + (*digit - '0');
    }
    return digit != text && *digit == '\0' && access_ns <= MAX_ACCESS_NS;
}

long long BoardDevice::clock_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // from the vDSO: no system call
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

long long BoardDevice::wait_for_pace(long long due_ns)
{
    long long now = clock_ns();
    while (now < due_ns) {
        now = clock_ns();
    }
    return now;
}
