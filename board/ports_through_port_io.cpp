// The board's port accesses through the connected platform's PortIo, for
// platforms handed over at run time.
#include "board/board.hpp"

void PortIoPorts::out_byte(uint16_t port, uint8_t value)
{
    count_sequence_access();
    board_platform().port_io->out_byte(port, value);
}

void PortIoPorts::out_word(uint16_t port, uint16_t value)
{
    count_sequence_access();
    board_platform().port_io->out_word(port, value);
}

uint8_t PortIoPorts::in_byte(uint16_t port)
{
    count_sequence_access();
    return board_platform().port_io->in_byte(port);
}

// The accesses are calls the compiler cannot see into; fences keep them,
// and all else, on their side of the flag's store. Each access shows on
// the board as it is made, so there is nothing else to do at either end.
void PortIoPorts::open_sequence(volatile SignalFlag& running, SequenceRows)
{
    set_sequence_flag(running, 1);
    start_sequence_count();
}

const char* PortIoPorts::close_sequence(volatile SignalFlag& running)
{
    set_sequence_flag(running, 0);
    return nullptr;
}
