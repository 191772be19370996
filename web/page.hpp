// What the web platform asks of the page that runs it (web/page.cpp): the
// console's bytes, the frame shown, a pause that lets the page act, and
// the run's end.
#pragma once

#include <cstddef>
#include <cstdint>

// Standard output (1) or the error stream (2): the bytes, as written.
void page_write(int stream, const char* bytes, std::size_t length);
// The page's clock, in milliseconds.
double page_now_ms();
// Shows the frame at frame (640 x 400 pixels, red, green and blue each),
// then gives the page its turn for at least ms milliseconds before the run
// goes on.
void page_pause(const std::uint8_t* frame, int ms);
// Whether the break button has been pressed since this was last asked.
bool page_break_asked();
// The run has ended with status: the board and the trace recorded (null
// and 0 where none was) are handed to the page, which takes its copies
// before the instance goes.
void page_run_ended(int status, const void* board, std::size_t board_size, const char* trace, std::size_t trace_size);
