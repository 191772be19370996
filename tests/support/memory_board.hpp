// A simulated board in memory for in-process tests, with a record of every
// port access and BIOS call made through it.
#pragma once

#include "board/board.hpp"
#include "sim/device.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PortAccess {
    enum Kind { byte_write, word_write, byte_read } kind;
    std::uint16_t port;
    std::uint16_t value;  // written, or read back
    bool operator==(const PortAccess&) const = default;
};

struct PixelWrite {
    int x, y;
    int red, green, blue;
    bool operator==(const PixelWrite&) const = default;
};

class MemoryBoard final : public PortIo, public CrtBios {
public:
    MemoryBoard();
    ~MemoryBoard() override;

    void out_byte(std::uint16_t port, std::uint8_t value) override;
    void out_word(std::uint16_t port, std::uint16_t value) override;
    std::uint8_t in_byte(std::uint16_t port) override;
    void start_text_display() override;
    void stop_text_display() override;
    void start_graphics_display() override;
    void stop_graphics_display() override;

    BoardState& state() { return *state_; }
    const std::uint8_t* pixel(int x, int y) const { return frame_bytes(*state_) + (y * BOARD_FRAME_WIDTH + x) * 3; }

    bool recording = true;
    std::vector<PortAccess> accesses;
    std::vector<std::string> bios_calls;

    // The plain pixel writes seen so far (column, row, then the three
    // channels), in order.
    std::vector<PixelWrite> pixel_writes() const;

private:
    std::unique_ptr<BoardState> state_;
    SimulatedPorts ports_;
    SimulatedCrtBios bios_;
};
