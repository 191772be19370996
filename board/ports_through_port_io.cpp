// The board's port accesses through the connected platform's PortIo, for
// programs whose platform is chosen at run time.
#include "board/board.hpp"

void port_out_byte(std::uint16_t port, std::uint8_t value) { board_platform().port_io->out_byte(port, value); }

void port_out_word(std::uint16_t port, std::uint16_t value) { board_platform().port_io->out_word(port, value); }

std::uint8_t port_in_byte(std::uint16_t port) { return board_platform().port_io->in_byte(port); }
