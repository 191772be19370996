// Every end of a run other than the normal one: the fixed texts, the board
// reset where the board may have been used, and the exit status.
#pragma once

constexpr char PROGRAM_NAME[] = "kelvo";
constexpr char PROGRAM_VERSION[] = KELVO_VERSION;  // set once, in CMakeLists.txt

constexpr int EXIT_DONE = 0;
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_FATAL = 2;
constexpr int EXIT_BREAK = 3;

[[noreturn]] void show_usage();
[[noreturn]] void show_help();
[[noreturn]] void report_no_such_file(const char* name);
[[noreturn]] void report_error(const char* message);
// A fault the board's platform met (a trace that cannot be written): its
// line, the board reset as for an error, status 2.
[[noreturn]] void report_board_fault(const char* line);

// Standard output is written through at once, and a write that fails
// leaves only the stream's error flag behind: note_standard_output keeps
// why, the first time it finds the flag set, and is called where output
// has just been written. report_lost_output ends a run that would end
// well with the reason, as report_error does. A reader that has gone (a
// closed pipe, as "| head" leaves it) stopped reading by choice: no
// failure.
void note_standard_output();
void report_lost_output();

// Ends the process with status, flushing what is buffered. It lives in a
// file of its own so that a harness that runs whole decodes in one process
// can link its own in place of it.
[[noreturn]] void end_process(int status);
