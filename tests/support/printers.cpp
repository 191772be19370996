#include "support/printers.hpp"

#include <iomanip>

namespace {

// A port or value as a trace writes it: upper-case hexadecimal of its width.
struct Hex {
    unsigned value;
    int digits;
};

std::ostream& operator<<(std::ostream& out, Hex hex)
{
    const auto flags = out.flags();
    const auto fill = out.fill();
    out << std::hex << std::uppercase << std::setfill('0') << std::setw(hex.digits) << hex.value;
    out.flags(flags);
    out.fill(fill);
    return out;
}

constexpr const char* BIOS_CALL_NAMES[] = {
    "start_text_display", "stop_text_display", "start_graphics_display", "stop_graphics_display"};

}  // namespace

void PrintTo(const PortAccess& access, std::ostream* out)
{
    switch (access.kind) {
    case PortAccess::byte_write:
        *out << "outb " << Hex{access.port, 4} << ' ' << Hex{access.value, 2};
        return;
    case PortAccess::word_write:
        *out << "outw " << Hex{access.port, 4} << ' ' << Hex{access.value, 4};
        return;
    case PortAccess::byte_read:
        *out << "inb " << Hex{access.port, 4} << ' ' << Hex{access.value, 2};
        return;
    }
    *out << "access of kind " << static_cast<int>(access.kind);
}

void PrintTo(const PixelWrite& write, std::ostream* out)
{
    *out << "(" << write.x << ", " << write.y << ") rgb " << write.red << ' ' << write.green << ' ' << write.blue;
}

void PrintTo(const TraceStep& step, std::ostream* out)
{
    switch (step.kind) {
    case TraceKind::out_byte:
        *out << "outb " << Hex{step.port, 4} << ' ' << Hex{step.value, 2};
        return;
    case TraceKind::out_word:
        *out << "outw " << Hex{step.port, 4} << ' ' << Hex{step.value, 4};
        return;
    case TraceKind::in_byte:
        *out << "inb " << Hex{step.port, 4} << ' ' << Hex{step.value, 2};
        return;
    case TraceKind::bios:
        *out << "bios " << BIOS_CALL_NAMES[static_cast<int>(step.call)];
        return;
    case TraceKind::reset:
        *out << (step.reset == BoardReset::power_on ? "reset power_on" : "reset bus");
        return;
    }
    *out << "step of kind " << static_cast<int>(step.kind);
}

void PrintTo(const ViewOptions& options, std::ostream* out)
{
    *out << "{brightness " << options.brightness << ", center " << options.center << ", upper " << options.upper
         << ", lower " << options.lower << ", tiling " << options.tiling << ", double " << options.double_size
         << ", quarter " << options.quarter_size << ", info " << options.show_info << ", hex palette "
         << options.hex_palette << ", no display " << options.no_display << ", chart " << options.palette_chart
         << ", progress " << options.show_progress << ", keep frame " << options.keep_frame << "}";
}
