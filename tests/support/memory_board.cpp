#include "support/memory_board.hpp"

MemoryBoard::MemoryBoard() : state_(std::make_unique<BoardState>()), ports_(*state_), bios_(*state_)
{
    power_on(*state_);
    board_use({PortSink::port_io, this, this});
}

MemoryBoard::~MemoryBoard() { board_use({PortSink::port_io, nullptr, nullptr}); }

void MemoryBoard::out_byte(std::uint16_t port, std::uint8_t value)
{
    if (recording) {
        accesses.push_back({PortAccess::byte_write, port, value});
    }
    ports_.out_byte(port, value);
}

void MemoryBoard::out_word(std::uint16_t port, std::uint16_t value)
{
    if (recording) {
        accesses.push_back({PortAccess::word_write, port, value});
    }
    ports_.out_word(port, value);
}

std::uint8_t MemoryBoard::in_byte(std::uint16_t port)
{
    const std::uint8_t value = ports_.in_byte(port);
    if (recording) {
        accesses.push_back({PortAccess::byte_read, port, value});
    }
    return value;
}

void MemoryBoard::start_text_display()
{
    bios_calls.push_back("start text");
    bios_.start_text_display();
}

void MemoryBoard::stop_text_display()
{
    bios_calls.push_back("stop text");
    bios_.stop_text_display();
}

void MemoryBoard::start_graphics_display()
{
    bios_calls.push_back("start graphics");
    bios_.start_graphics_display();
}

void MemoryBoard::stop_graphics_display()
{
    bios_calls.push_back("stop graphics");
    bios_.stop_graphics_display();
}

std::vector<PixelWrite> MemoryBoard::pixel_writes() const
{
    std::vector<PixelWrite> writes;
    const std::size_t n = accesses.size();
    for (std::size_t i = 0; i + 4 < n; ++i) {
        const PortAccess* a = &accesses[i];
        if (a[0].kind == PortAccess::word_write && a[0].port == BOARD_PORT_X && a[1].kind == PortAccess::word_write &&
            a[1].port == BOARD_PORT_Y && a[2].kind == PortAccess::byte_write && a[2].port == BOARD_PORT_RED &&
            a[3].kind == PortAccess::byte_write && a[3].port == BOARD_PORT_GREEN &&
            a[4].kind == PortAccess::byte_write && a[4].port == BOARD_PORT_BLUE) {
            writes.push_back({a[0].value, a[1].value, a[2].value, a[3].value, a[4].value});
            i += 4;
        }
    }
    return writes;
}
