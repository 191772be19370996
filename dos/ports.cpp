// The board's ports by the in and out instructions, and the CRT BIOS by
// INT 18h: the machine itself is the board's one sink. The board's ports
// are below 100h, so an access whose port is known where it is inlined
// (the whole program is optimised at link time) names it in the
// instruction ("N") instead of loading DX first.
#include "board/platform.hpp"

namespace {

class PC98CrtBios final : public CrtBios {
public:
    void start_text_display() override { call(0x0C); }
    void stop_text_display() override { call(0x0D); }
    void start_graphics_display() override { call(0x40); }
    void stop_graphics_display() override { call(0x41); }

private:
    static void call(uint8_t function)
    {
        asm volatile("int $0x18" : : "a"(static_cast<uint16_t>(function << 8)) : "memory", "bx", "cx", "dx");
    }
};

PC98CrtBios crt_bios;

}  // namespace

template <bool RECORDED>
void DeviceSink<RECORDED>::out_byte(uint16_t port, uint8_t value)
{
    count_sequence_access();
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

template <bool RECORDED>
void DeviceSink<RECORDED>::out_word(uint16_t port, uint16_t value)
{
    count_sequence_access();
    asm volatile("outw %0, %1" : : "a"(value), "Nd"(port));
}

template <bool RECORDED>
uint8_t DeviceSink<RECORDED>::in_byte(uint16_t port)
{
    count_sequence_access();
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

// Every access reaches the board as it is made; the flag is all there is.
template <bool RECORDED>
void DeviceSink<RECORDED>::open_sequence(volatile SignalFlag& running, SequenceRows)
{
    set_sequence_flag(running, 1);
    start_sequence_count();
}

template <bool RECORDED>
const char* DeviceSink<RECORDED>::close_sequence(volatile SignalFlag& running)
{
    set_sequence_flag(running, 0);
    return nullptr;
}

// The machine records nothing itself (an emulator may); the recording sink
// is never chosen here.
template struct DeviceSink<false>;
template struct DeviceSink<true>;

Platform connect_platform(BoardWait) { return {PortSink::device, nullptr, &crt_bios}; }
