// The simulated board: the device model.
#include "sim/device.hpp"

#include "support/process.hpp"

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Device {
    Device() : state(std::make_unique<BoardState>()), ports(*state) { power_on(*state); }
    std::unique_ptr<BoardState> state;
    SimulatedPorts ports;

    void select(std::uint16_t x, std::uint16_t y)
    {
        ports.out_word(BOARD_PORT_X, x);
        ports.out_word(BOARD_PORT_Y, y);
    }
};

TEST(Device, ChannelsOfTheSelectedPixelAreWrittenAndReadBack)
{
    Device device;
    device.select(639, 399);
    device.ports.out_byte(BOARD_PORT_RED, 11);
    device.ports.out_byte(BOARD_PORT_GREEN, 22);
    device.ports.out_byte(BOARD_PORT_BLUE, 33);
    EXPECT_EQ(value_of(device.state->frame[399][639][0]), 11);
    EXPECT_EQ(value_of(device.state->frame[399][639][1]), 22);
    EXPECT_EQ(value_of(device.state->frame[399][639][2]), 33);
    EXPECT_EQ(device.ports.in_byte(BOARD_PORT_GREEN), 22);
    device.select(0, 0);
    EXPECT_EQ(device.ports.in_byte(BOARD_PORT_BLUE), 0);
    EXPECT_EQ(device.state->byte_writes, 3u);
    EXPECT_EQ(device.state->word_writes, 4u);
    EXPECT_EQ(device.state->byte_reads, 2u);
}

TEST(Device, SelectionsOutsideTheFrameAreIgnoredAndReadZero)
{
    Device device;
    const BoardState before = *device.state;
    for (auto [x, y] : {std::pair<std::uint16_t, std::uint16_t>{640, 0}, {0, 400}, {0xFFFF, 0xFFFF}}) {
        device.select(x, y);
        device.ports.out_byte(BOARD_PORT_RED, 1);
        device.ports.out_word(BOARD_PORT_RED, 0);
        EXPECT_EQ(device.ports.in_byte(BOARD_PORT_RED), 0);
    }
    EXPECT_EQ(std::memcmp(device.state->frame, before.frame, sizeof before.frame), 0);
}

TEST(Device, AZeroWordOnRedClearsFourPixelsWithinTheRow)
{
    Device device;
    std::memset(device.state->frame, 0x77, sizeof device.state->frame);
    device.select(636, 5);
    device.ports.out_word(BOARD_PORT_RED, 0);
    device.select(638, 6);
    device.ports.out_word(BOARD_PORT_RED, 0);
    device.select(8, 7);
    device.ports.out_word(BOARD_PORT_RED, 0x0100);  // only a zero word clears
    for (int x = 630; x < 640; ++x) {
        EXPECT_EQ(value_of(device.state->frame[5][x][1]), x >= 636 ? 0 : 0x77) << x;
        EXPECT_EQ(value_of(device.state->frame[6][x][2]), x >= 638 ? 0 : 0x77) << x;
    }
    EXPECT_EQ(value_of(device.state->frame[7][8][0]), 0x77);
    EXPECT_EQ(value_of(device.state->frame[4][636][0]), 0x77);
}

// kelvo's device carries out the clears of a sequence when it ends, a row
// at a time; through PortIo each access is a sequence (above).
TEST(Device, TheClearsOfASequenceReachTheFrameWhenItIsHandedBack)
{
    auto state = std::make_unique<BoardState>();
    power_on(*state);
    std::memset(state->frame, 0x77, sizeof state->frame);
    BoardDevice<DeviceHolding::sequence> device{};
    device.attach(*state, 0);
    const auto clear_at = [&](std::uint16_t x, std::uint16_t y) {
        device.out_word(BOARD_PORT_X, x);
        device.out_word(BOARD_PORT_Y, y);
        device.out_word(BOARD_PORT_RED, 0);
    };
    for (std::uint16_t x = 0; x < 640; x += 4) {
        clear_at(x, 3);  // a whole row, as the clear sequence does it
    }
    clear_at(62, 10);   // across two words of the record
    clear_at(638, 11);  // cut by the row's end
    clear_at(5, 12);
    clear_at(640, 13);  // outside the frame
    clear_at(0, 400);
    device.out_byte(BOARD_PORT_GREEN, 9);  // selection outside: ignored
    clear_at(5, 12);
    device.out_byte(BOARD_PORT_RED, 9);  // in the same sequence: cleared with it
    EXPECT_EQ(value_of(state->frame[3][0][0]), 0x77);
    EXPECT_EQ(value_of(state->frame[12][5][0]), 9);

    device.write_clears();
    device.hand_back();
    const auto cleared = [](int x, int y) {
        return y == 3 || (y == 10 && x >= 62 && x < 66) || (y == 11 && x >= 638) || (y == 12 && x >= 5 && x < 9);
    };
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                ASSERT_EQ(value_of(state->frame[y][x][channel]), cleared(x, y) ? 0 : 0x77) << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(state->word_writes, 3u * 166);
    EXPECT_EQ(state->byte_writes, 2u);

    // What was written back is not written again.
    device.out_word(BOARD_PORT_X, 0);
    device.out_word(BOARD_PORT_Y, 3);
    device.out_byte(BOARD_PORT_BLUE, 5);
    device.write_clears();
    EXPECT_EQ(value_of(state->frame[3][0][2]), 5);
}

// The board's clear taken at once leaves the board as its word writes one
// by one do: the selection, the counts, and the frame, also where the
// frame was already blank and a channel is written after the clear.
TEST(Device, TheClearTakenAtOnceIsTheClearAccessByAccess)
{
    auto by_access = std::make_unique<BoardState>();
    auto at_once = std::make_unique<BoardState>();
    for (BoardState* state : {by_access.get(), at_once.get()}) {
        power_on(*state);
        std::memset(state->frame, 0x77, sizeof state->frame);
    }
    BoardDevice<DeviceHolding::sequence> one_by_one{};
    BoardDevice<DeviceHolding::sequence> whole{};
    one_by_one.attach(*by_access, 0);
    whole.attach(*at_once, 0);
    const auto write_after = [](auto& device, std::uint16_t x, std::uint8_t value) {
        device.out_word(BOARD_PORT_X, x);
        device.out_byte(BOARD_PORT_GREEN, value);
    };
    // Twice: onto a drawn frame, then onto the blank one it left, each with
    // a channel written after it in the same sequence, which it clears too.
    for (int clear = 0; clear < 2; ++clear) {
        SCOPED_TRACE(clear);
        for_each_clear_word([&](std::uint16_t port, std::uint16_t value) { one_by_one.out_word(port, value); });
        whole.take_clear();
        write_after(one_by_one, 17, 5);
        write_after(whole, 17, 5);
        for (auto* device : {&one_by_one, &whole}) {
            device->write_clears();
            device->hand_back();
            device->take_up();
        }
        EXPECT_EQ(std::memcmp(by_access.get(), at_once.get(), BOARD_SHOWN_SIZE), 0);
        EXPECT_EQ(value_of(at_once->frame[399][17][1]), 0);
        EXPECT_EQ(at_once->word_writes, (clear + 1) * (1u + 160 * (1 + 2 * 400)));
        EXPECT_EQ(at_once->selected_x, 17);
        EXPECT_EQ(at_once->selected_y, 399);
    }
    // A channel written on the blank frame outside a clear stays.
    write_after(whole, 3, 9);
    whole.write_clears();
    EXPECT_EQ(value_of(at_once->frame[399][3][1]), 9);
}

// A run ended inside a sequence leaves its clears noted; a board attached
// next never receives them.
TEST(Device, ClearsLeftPendingAreForgottenByTheNextAttach)
{
    auto first = std::make_unique<BoardState>();
    auto second = std::make_unique<BoardState>();
    power_on(*first);
    power_on(*second);
    std::memset(second->frame, 0x77, sizeof second->frame);
    BoardDevice<DeviceHolding::sequence> device{};
    device.attach(*first, 0);
    device.out_word(BOARD_PORT_X, 8);
    device.out_word(BOARD_PORT_Y, 5);
    device.out_word(BOARD_PORT_RED, 0);

    device.attach(*second, 0);
    device.write_clears();
    device.hand_back();
    EXPECT_EQ(value_of(second->frame[5][8][0]), 0x77);
    EXPECT_EQ(value_of(second->frame[5][11][2]), 0x77);

    // The record is whole again: a clear after the attach still lands.
    device.out_word(BOARD_PORT_X, 8);
    device.out_word(BOARD_PORT_Y, 5);
    device.out_word(BOARD_PORT_RED, 0);
    device.write_clears();
    EXPECT_EQ(value_of(second->frame[5][8][0]), 0);
    EXPECT_EQ(value_of(second->frame[5][12][0]), 0x77);
}

TEST(Device, RegistersModeAndBios)
{
    Device device;
    device.ports.out_byte(BOARD_PORT_INDEX, 0x1E);
    device.ports.out_byte(BOARD_PORT_DATA, 0x8C);
    device.ports.out_byte(BOARD_PORT_INDEX, 0x40);  // no such register
    device.ports.out_byte(BOARD_PORT_DATA, 0x99);
    device.ports.out_byte(BOARD_PORT_MODE, 3);
    EXPECT_EQ(device.state->registers[0x1E], 0x8C);
    EXPECT_EQ(device.state->mode, 3);
    for (std::uint8_t value : device.state->registers) {
        EXPECT_NE(value, 0x99);
    }
    SimulatedCrtBios bios(*device.state);
    bios.stop_text_display();
    bios.stop_graphics_display();
    EXPECT_EQ(device.state->text_display_on, 0);
    EXPECT_EQ(device.state->graphics_display_on, 0);
    bios.start_text_display();
    EXPECT_EQ(device.state->text_display_on, 1);
    EXPECT_EQ(device.state->graphics_display_on, 0);
    bios.start_graphics_display();
    EXPECT_EQ(device.state->graphics_display_on, 1);
}

// A paced access through PortIo sleeps, on the monotonic clock, until its
// time has passed since the board was attached: the board's earlier runs
// owe nothing. Seen where the child making the access enters the system
// call that sleeps (traced: the call and the deadline it passes), not by
// the time taken.
TEST(Device, AnAccessTimeMakesEachAccessThroughPortIoSleepUntilItsTime)
{
    // Long enough that a sleep cut short would show.
    constexpr long long ACCESS_NS = 1000LL * 1'000'000'000;
    struct Shared {
        BoardState state;
        long long attached_after_ns;  // the attach's moment lies between
        long long attached_before_ns;
    };
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Shared& shared = *new (memory) Shared{};
    power_on(shared.state);
    // Were they owed, these would put the deadline 50,000 accesses later.
    shared.state.byte_writes = 50'000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);  // until the parent traces its system calls
        shared.attached_before_ns = monotonic_clock_ns();
        SimulatedPorts paced(shared.state, static_cast<long>(ACCESS_NS));
        shared.attached_after_ns = monotonic_clock_ns();
        paced.out_byte(BOARD_PORT_RED, 2);
        _exit(0);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFSTOPPED(wait_status));
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    // Each system call stops the child twice, as it enters and as it
    // leaves; the first to enter clock_nanosleep is the pace's.
    bool entering = true;
    bool ended = false;
    user_regs_struct call{};
    for (;;) {
        ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
        if (waitpid(child, &wait_status, 0) != child || !WIFSTOPPED(wait_status)) {
            ended = true;
            break;
        }
        if (WSTOPSIG(wait_status) != (SIGTRAP | 0x80)) {
            continue;
        }
        if (entering) {
            ptrace(PTRACE_GETREGS, child, nullptr, &call);
            if (call.orig_rax == SYS_clock_nanosleep) {
                break;
            }
        }
        entering = !entering;
    }
    timespec deadline{};
    bool deadline_read = false;
    if (!ended) {
        errno = 0;
        const long seconds = ptrace(PTRACE_PEEKDATA, child, reinterpret_cast<void*>(call.rdx), nullptr);
        const long nanoseconds =
            ptrace(PTRACE_PEEKDATA, child, reinterpret_cast<void*>(call.rdx + sizeof(long)), nullptr);
        deadline_read = errno == 0;
        deadline = {seconds, nanoseconds};
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_FALSE(ended) << "the paced access did not sleep";
    EXPECT_EQ(static_cast<long>(call.rdi), CLOCK_MONOTONIC);
    EXPECT_EQ(static_cast<long>(call.rsi), TIMER_ABSTIME);
    ASSERT_TRUE(deadline_read);
    const long long deadline_ns = deadline.tv_sec * 1'000'000'000LL + deadline.tv_nsec;
    EXPECT_GE(deadline_ns, shared.attached_before_ns + ACCESS_NS);
    EXPECT_LE(deadline_ns, shared.attached_after_ns + ACCESS_NS);
    // The access acted before its time was slept.
    EXPECT_EQ(value_of(shared.state.frame[0][0][0]), 2);
    munmap(memory, sizeof(Shared));
}

}  // namespace
