// lumarca run --estimate: what a run would take on a real 80386 or 80486,
// from the processors' published clock counts (tools/clock_table.hpp) and
// the board's bus cycle, each of its accesses taking 1 us, none overlapping
// another. Caches, the prefetch queue, refresh and DOS's own work are left
// out (lumarca(1) says what each leaves out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class ProcessorFamily : std::uint8_t { i386, i486 };

struct Processor {
    const char* name;   // as --estimate takes it
    const char* title;  // as the estimate names it
    ProcessorFamily family;
    std::uint32_t megahertz;
    bool bus_16_bits;  // the 386SX: a double word in memory takes two bus cycles
};

// Null for a name not known.
const Processor* processor_named(std::string_view name);
// The names, for a refusal: "386sx-16, 386sx-20, ... or 486dx2-66".
std::string processor_names();

// The clocks an instruction not in the table is taken to cost.
constexpr std::uint32_t UNLISTED_CLOCKS = 10;
// The board's bus cycle, in microseconds.
constexpr std::uint32_t BOARD_ACCESS_MICROSECONDS = 1;

// Fed every instruction in the order it runs, with its linear address and
// bytes; a repeated string instruction comes again at the same address for
// each repetition, and once more where it ends, as Unicorn's code hook
// gives it. An instruction's clocks are settled once the next one is
// known (whether a branch was taken, what a transfer costs on the 80386).
class ClockEstimate {
public:
    explicit ClockEstimate(const Processor& processor) : processor_(processor) {}
    void instruction(std::uint32_t address, const std::uint8_t* bytes, std::size_t size);
    // The line the run ends with, the last instruction settled:
    // "on a 386DX at 16 MHz: ..." (without the program's name or a line end).
    std::string finish(std::uint64_t instructions, std::uint64_t board_accesses);
    std::uint64_t clocks() const { return clocks_; }

    // One instruction as the table sees it.
    struct Decoded {
        std::uint8_t form_clocks[2];  // the figure that applies, and the second (not taken, per repetition)
        std::uint8_t repeat_start;
        std::uint8_t flow;  // Flow
        bool memory;
        bool operand_32_bits;
        bool repeated;
        bool unlisted;
        std::uint8_t prefixes;
        std::uint8_t components;  // the 80386's "m" when it is the next one
        std::uint8_t transfers;
    };

private:
    void settle(std::uint32_t next_address, std::uint8_t next_components);
    std::uint32_t bus_extra(std::uint8_t transfers) const;

    const Processor& processor_;
    std::uint64_t clocks_ = 0;
    std::uint64_t unlisted_ = 0;
    bool pending_ = false;
    std::uint32_t pending_address_ = 0;
    std::uint32_t pending_size_ = 0;
    Decoded last_{};
};
