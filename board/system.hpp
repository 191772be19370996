// What the viewer asks of the system it runs on besides the board: a file
// read through a buffer, the console, the break key and the other ending
// signals, and the process's end. Whatever platform the program is built
// for supplies them, as it supplies the board (board/platform.hpp).
#pragma once

#include <stddef.h>

// The platform starts the process, then calls this with the arguments and
// ends the process with the status it gives.
int run_viewer(char** argv);

// Called by the platform: the break key, and another request to end the
// run (kill, a closed terminal, the quit key), each with its number.
void on_user_break(int signal_number);
void on_ending_signal(int signal_number);
// Called by the platform where its board can no longer be used, from a
// signal handler too: the reason on the error stream, and the run's end.
[[noreturn]] void on_board_unusable(const char* reason);

// Sets the process up for the viewer: the standard streams, the handlers
// above, standard output written through at once. False when the break key
// cannot be caught.
bool start_process();

// A file opened for reading, its reads taken through the buffer the viewer
// gives; each platform's own.
struct InputFile;
enum class SeekFrom { start, current };
// Null where the file cannot be opened.
InputFile* open_input(const char* name, char* buffer, size_t size);
// The bytes read, fewer only at the file's end or a read error.
size_t read_input(InputFile* file, void* bytes, size_t size);
bool seek_input(InputFile* file, long offset, SeekFrom from);
// Whether a read has met the file's end.
bool input_ended(InputFile* file);
void close_input(InputFile* file);

// The console: standard output and the error stream, written at once, and
// text formatted as printf formats it.
void write_output(const char* text);
void write_error(const char* text);
[[gnu::format(printf, 1, 2)]] void print_output(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void print_error(const char* format, ...);
[[gnu::format(printf, 3, 4)]] void format_text(char* text, size_t size, const char* format, ...);
// The error stream from a signal handler, as much as it takes.
void write_error_now(const char* text, size_t length);
// Notes whether output written since has been lost; the reason, once it
// has (a reader that has gone is none), or null.
void note_output_lost();
const char* output_lost_reason();

// The ending signals held from now on, so that an exit begun is not begun
// again over itself.
void hold_ending_signals();
// Runs work with the ending signals held, and as they were after it.
void with_ending_signals_held(void (*work)(void*), void* context);

// The process's ends, which the viewer reaches through driver/exits.cpp
// alone: with a status, buffered output written out; with a status at
// once, from a signal handler; by the signal, as a shell expects to see
// it, from its own handler too; and by a signal a board sequence held,
// raised again so that its handler ends the run (should it come back, the
// run ends as a shell reports a death by that signal).
[[noreturn]] void exit_process(int status);
[[noreturn]] void exit_process_now(int status);
[[noreturn]] void end_by_signal(int signal_number);
[[noreturn]] void raise_held_signal(int signal_number);
