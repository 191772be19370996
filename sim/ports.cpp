#include "sim/ports.hpp"

#include "board/platform.hpp"
#include "sim/device.hpp"

namespace {

// Only inline code reaches the device, never its address, so the compiler
// knows that no frame byte written is part of it, and keeps its fields in
// registers across a pixel's accesses. Plain data, never destroyed: a break
// that comes while the process is ending still finds it.
BoardDevice device;

// Out of line: the rows, whose sequences end here, are drawn with the
// device in registers, and this many more instructions inline would crowd
// them out.
[[gnu::noinline]] void write_device_clears() { device.write_clears(); }

} // namespace

void attach_simulated_board(BoardState& board, long access_ns) { device.attach(board, access_ns); }

void port_out_byte(std::uint16_t port, std::uint8_t value) { device.out_byte(port, value); }

void port_out_word(std::uint16_t port, std::uint16_t value) { device.out_word(port, value); }

std::uint8_t port_in_byte(std::uint16_t port) { return device.in_byte(port); }

// Each empty asm reads the whole board and the flag: the board's stores
// cannot cross it, nor can the flag's, so the accesses stay on their side
// of the flag's store while all other memory stays free. The device itself
// is left out: its address must stay untaken (above). A sequence that opens
// takes the selection and counts up from the board, which is where a
// handler finds them too; every other call hands them back, the clears
// first, and the one that closes it waits for the pace of its accesses.
void port_set_in_order(volatile std::sig_atomic_t& flag, std::sig_atomic_t value)
{
    const bool opening = flag == 0 && value != 0;
    if (!opening) {
        if (device.clears_pending) [[unlikely]] {
            write_device_clears();
        }
        device.hand_back();
    }
    asm volatile("" : : "m"(*device.state), "m"(flag));
    flag = value;
    asm volatile("" : : "m"(*device.state), "m"(flag));
    if (opening) {
        device.take_up();
    } else if (value == 0) {
        device.keep_pace();
    }
}
