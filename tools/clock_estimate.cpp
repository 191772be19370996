// The clock estimate of a run: each instruction decoded as far as its
// figure in tools/clock_table.hpp needs (prefixes, opcode, ModR/M, the
// components of the 80386's "+m"), its clocks settled once the next
// instruction shows where it went.
#include "tools/clock_estimate.hpp"

#include "tools/clock_table.hpp"

#include <cstdio>

namespace {

constexpr Processor PROCESSORS[] = {
    {"386sx-16", "a 386SX at 16 MHz", ProcessorFamily::i386, 16, true},
    {"386sx-20", "a 386SX at 20 MHz", ProcessorFamily::i386, 20, true},
    {"386dx-16", "a 386DX at 16 MHz", ProcessorFamily::i386, 16, false},
    {"386dx-20", "a 386DX at 20 MHz", ProcessorFamily::i386, 20, false},
    {"386dx-25", "a 386DX at 25 MHz", ProcessorFamily::i386, 25, false},
    {"486sx-25", "a 486SX at 25 MHz", ProcessorFamily::i486, 25, false},
    {"486dx-33", "a 486DX at 33 MHz", ProcessorFamily::i486, 33, false},
    {"486dx2-66", "a 486DX2 at 66 MHz", ProcessorFamily::i486, 66, false},
};

// The 386SX's second bus cycle for each double word: two clocks.
constexpr std::uint32_t BUS_CYCLE_CLOCKS = 2;

const OpcodeClocks& two_byte_clocks(std::uint8_t opcode)
{
    for (const TwoByteClocks& entry : TWO_BYTE_CLOCKS) {
        if (entry.opcode == opcode) {
            return entry.clocks;
        }
    }
    return clock_table::UNLISTED;
}

const OpcodeClocks& group_clocks(std::uint8_t opcode, std::uint8_t reg, bool operand_32_bits)
{
    switch (opcode) {
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
        return IMMEDIATE_GROUP[reg];
    case 0xC0:
    case 0xC1:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
        return SHIFT_GROUP[reg];
    case 0xF6:
        return UNARY_GROUP[reg];
    case 0xF7:
        return operand_32_bits ? DOUBLE_WORD_UNARY_GROUP[reg] : WORD_UNARY_GROUP[reg];
    case 0xFE:
        return INC_DEC_GROUP[reg];
    default:
        return INDIRECT_GROUP[reg];
    }
}

// The word forms of the multiplies whose table figures are a double
// word's.
constexpr OpcodeClocks WORD_MULTIPLY = clock_table::op(Form::modrm, {22, 25}, {26, 26}, 1);

ClockEstimate::Decoded decode(const std::uint8_t* bytes, std::size_t size, ProcessorFamily family)
{
    ClockEstimate::Decoded decoded{};
    bool address_32_bits = false;
    std::size_t at = 0;
    while (at < size && ONE_BYTE_CLOCKS[bytes[at]].form == Form::prefix) {
        decoded.operand_32_bits ^= bytes[at] == 0x66;
        address_32_bits ^= bytes[at] == 0x67;
        decoded.repeated |= bytes[at] == 0xF2 || bytes[at] == 0xF3;
        ++decoded.prefixes;
        ++at;
    }
    decoded.components = decoded.prefixes;
    if (at == size) {
        decoded.unlisted = true;
        return decoded;
    }
    const std::uint8_t opcode = bytes[at++];
    ++decoded.components;
    const OpcodeClocks* clocks = &ONE_BYTE_CLOCKS[opcode];
    bool multiply = opcode == 0x69;
    if (clocks->form == Form::two_byte && at < size) {
        multiply = bytes[at] == 0xAF;
        clocks = &two_byte_clocks(bytes[at++]);
        ++decoded.components;
    }
    if ((clocks->form == Form::modrm || clocks->form == Form::group) && at < size) {
        const std::uint8_t modrm = bytes[at++];
        ++decoded.components;
        const std::uint8_t mod = modrm >> 6;
        const std::uint8_t reg = (modrm >> 3) & 7;
        const std::uint8_t rm = modrm & 7;
        decoded.memory = mod != 3;
        if (clocks->form == Form::group) {
            clocks = &group_clocks(opcode, reg, decoded.operand_32_bits);
        } else if (multiply && !decoded.operand_32_bits) {
            clocks = &WORD_MULTIPLY;
        }
        std::size_t displacement = 0;
        if (address_32_bits && decoded.memory) {
            std::uint8_t base = rm;
            if (rm == 4 && at < size) {
                base = bytes[at++] & 7;
                ++decoded.components;  // the SIB byte
            }
            displacement = mod == 1 ? 1 : mod == 2 || (mod == 0 && base == 5) ? 4 : 0;
        } else if (decoded.memory) {
            displacement = mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 6) ? 2 : 0;
        }
        if (displacement != 0) {
            ++decoded.components;
            at += displacement;
        }
    }
    if (at < size) {
        ++decoded.components;  // the immediate data, whole
    }
    if (clocks->form == Form::unlisted || clocks->form == Form::two_byte) {
        decoded.unlisted = true;
        return decoded;
    }
    const Clocks& figures = family == ProcessorFamily::i386 ? clocks->i386 : clocks->i486;
    decoded.flow = static_cast<std::uint8_t>(clocks->flow);
    // An operation's figure is its register form's or its memory form's;
    // a branch's and a string's first figure is the one to take first.
    const bool by_operand = clocks->flow == Flow::next || clocks->flow == Flow::jump;
    decoded.form_clocks[0] = by_operand && decoded.memory ? figures.second : figures.first;
    decoded.form_clocks[1] = figures.second;
    decoded.repeat_start = figures.repeat_start;
    decoded.repeated = decoded.repeated && clocks->flow == Flow::string;
    // A register form moves nothing in memory; a plain one moves what it
    // names (the stack, a string, an offset).
    decoded.transfers = decoded.memory || clocks->form == Form::plain ? clocks->transfers : 0;
    return decoded;
}

}  // namespace

const Processor* processor_named(std::string_view name)
{
    for (const Processor& processor : PROCESSORS) {
        if (name == processor.name) {
            return &processor;
        }
    }
    return nullptr;
}

std::string processor_names()
{
    std::string names;
    const std::size_t count = sizeof PROCESSORS / sizeof PROCESSORS[0];
    for (std::size_t i = 0; i < count; ++i) {
        names += i == 0 ? "" : i + 1 == count ? " or " : ", ";
        names += PROCESSORS[i].name;
    }
    return names;
}

std::uint32_t ClockEstimate::bus_extra(std::uint8_t transfers) const
{
    return processor_.bus_16_bits && last_.operand_32_bits ? BUS_CYCLE_CLOCKS * transfers : 0;
}

void ClockEstimate::instruction(std::uint32_t address, const std::uint8_t* bytes, std::size_t size)
{
    const Decoded decoded = decode(bytes, size, processor_.family);
    if (pending_ && last_.repeated && address == pending_address_) {
        // Another repetition of the string instruction.
        clocks_ += last_.form_clocks[1] + bus_extra(last_.transfers);
        return;
    }
    if (pending_) {
        settle(address, decoded.components);
    }
    pending_ = true;
    pending_address_ = address;
    pending_size_ = static_cast<std::uint32_t>(size);
    last_ = decoded;
}

void ClockEstimate::settle(std::uint32_t next_address, std::uint8_t next_components)
{
    if (last_.unlisted) {
        clocks_ += UNLISTED_CLOCKS;
        ++unlisted_;
        return;
    }
    const bool i386 = processor_.family == ProcessorFamily::i386;
    const bool taken = next_address != pending_address_ + pending_size_;
    // The 80386 fetches and decodes the next instruction again after a
    // transfer; the 80486 decodes each prefix in a clock of its own.
    const std::uint32_t refetch = i386 ? next_components : 0;
    std::uint32_t clocks = i386 ? 0 : last_.prefixes;
    switch (static_cast<Flow>(last_.flow)) {
    case Flow::next:
        clocks += last_.form_clocks[0] + bus_extra(last_.transfers);
        break;
    case Flow::jump:
        clocks += last_.form_clocks[0] + refetch + bus_extra(last_.transfers);
        break;
    case Flow::branch:
    case Flow::loop:
        clocks += taken ? last_.form_clocks[0] + refetch : last_.form_clocks[1];
        break;
    case Flow::string:
        clocks += (last_.repeated ? last_.repeat_start : last_.form_clocks[0]) +
                  (last_.repeated ? 0 : bus_extra(last_.transfers));
        break;
    }
    clocks_ += clocks;
}

std::string ClockEstimate::finish(std::uint64_t instructions, std::uint64_t board_accesses)
{
    if (pending_) {
        settle(pending_address_ + pending_size_, 0);
        pending_ = false;
    }
    const std::uint64_t bus = board_accesses * BOARD_ACCESS_MICROSECONDS * processor_.megahertz;
    const std::uint64_t total = clocks_ + bus;
    const std::uint64_t microseconds = (total + processor_.megahertz / 2) / processor_.megahertz;
    char text[256];
    std::snprintf(text,
                  sizeof text,
                  "on %s: %llu instructions, %llu clocks with %llu board accesses at %u us, %llu.%06llu s",
                  processor_.title,
                  static_cast<unsigned long long>(instructions),
                  static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(board_accesses),
                  BOARD_ACCESS_MICROSECONDS,
                  static_cast<unsigned long long>(microseconds / 1'000'000),
                  static_cast<unsigned long long>(microseconds % 1'000'000));
    std::string line = text;
    if (unlisted_ != 0) {
        std::snprintf(text,
                      sizeof text,
                      " (%llu %s not in the clock table, taken as %u clocks each)",
                      static_cast<unsigned long long>(unlisted_),
                      unlisted_ == 1 ? "instruction" : "instructions",
                      UNLISTED_CLOCKS);
        line += text;
    }
    return line;
}
