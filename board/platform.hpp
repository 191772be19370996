// The two ways the program reaches hardware it does not own: the board's I/O
// ports and the host's CRT BIOS. Whatever platform the program is built for
// supplies them.
#pragma once

#include <cstdint>

class PortIo {
public:
    virtual ~PortIo() = default;
    // Each call is exactly one port access, carried out at once.
    virtual void out_byte(std::uint16_t port, std::uint8_t value) = 0;
    virtual void out_word(std::uint16_t port, std::uint16_t value) = 0;
    virtual std::uint8_t in_byte(std::uint16_t port) = 0;
};

class CrtBios {
public:
    virtual ~CrtBios() = default;
    virtual void start_text_display() = 0;     // INT 18h, function 0Ch
    virtual void stop_text_display() = 0;      // INT 18h, function 0Dh
    virtual void stop_graphics_display() = 0;  // INT 18h, function 41h
};

struct Platform {
    PortIo* port_io;
    CrtBios* crt_bios;
};

// Defined by the platform layer the program is linked with. The board asks
// for it on its first use only, so a run that never touches the board (help,
// usage, -U) needs no board at all. It may be called from the break handler,
// so it must be safe there; it does not return when the board is unusable.
Platform connect_platform();
