#include "driver/exits.hpp"

#include "board/board.hpp"
#include "os/raw_write.hpp"
#include "os/signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr char USAGE_LINE[] = "usage: %s [-c|-u|-l|-t] [-b|-s] [-i [-x] [-U]] [-h|-q] [-m] BMPfile [1..100]\n\n";

// Deliberate: the fixed texts keep their misspellings ("wallpapter",
// "decorder" below, "Imporant col." in the listing, "exitst" in the chart's
// message) and the help leaves out -x, -y, -z and -r; the tests compare
// every byte.
constexpr const char* HELP_LINES[] = {
    "       -c  Put on center of screen  or  central part of bitmap on screen\n",
    "       -u  Put upper part of bitmap on screen (with centering)\n",
    "       -l  Put lower part of bitmap on screen (with centering)\n",
    "       -t  Put tiling on screen\n",
    "       -b  Put double-square size on screen\n",
    "       -s  Put quarter size on screen\n",
    "       -i  Display bitmap information\n",
    "       -U  Undisplay bitmap wallpapter\n",
    "       -h  Half brightness on screen\n",
    "       -q  Quarter brightness on screen\n",
    "       -m  Display palette chart map\n\n",
    "       1..100 is ratio of brightness to 100 (percent).  Default is 100.\n",
};

// Deliberate: "\033m" is not a complete ANSI sequence (that would be
// "\033[m"); the break writes these two bytes, alone, as the original did.
constexpr char BREAK_ATTRIBUTE_RESET[] = "\033m";
constexpr char BREAK_LINE[] = "kelvo: User break.\n";
static_assert(std::char_traits<char>::compare(BREAK_LINE, PROGRAM_NAME, sizeof PROGRAM_NAME - 1) == 0);

// Once an exit has begun, a signal must not start a second one over it;
// only a wait for the board's turn may still be ended by one.
void hold_ending_signals()
{
    const sigset_t ending = ending_signal_set();
    sigprocmask(SIG_BLOCK, &ending, nullptr);
}

void reset_board() { board_control(BOARD_MODE_RESET, 0); }

// A handler's reset never waits, and leaves alone a board that is not yet
// this run's: another run may be drawing on it.
void reset_board_from_handler()
{
    if (!board_connecting() && board_connect(BoardWait::no_wait)) {
        reset_board();
    }
}

// Why standard output failed, once it has; 0 until then.
int standard_output_error = 0;

}  // namespace

void note_standard_output()
{
    if (standard_output_error == 0 && std::ferror(stdout) != 0) {
        standard_output_error = errno != 0 ? errno : EIO;
    }
}

void note_standard_output_closed() { standard_output_error = EBADF; }

void report_lost_output()
{
    note_standard_output();
    if (standard_output_error == 0 || standard_output_error == EPIPE) {
        return;
    }
    char message[128];
    std::snprintf(message, sizeof message, "standard output: %s", std::strerror(standard_output_error));
    report_error(message);
}

void show_usage()
{
    std::fprintf(stderr, "%s version %s  by vendelmoor\n", PROGRAM_NAME, PROGRAM_VERSION);
    std::fprintf(stderr, USAGE_LINE, PROGRAM_NAME);
    std::fprintf(stderr, "       type \033[33m%s -?\033[m for help.\n", PROGRAM_NAME);
    end_process(EXIT_REFUSED);
}

void show_help()
{
    std::printf("\n%s version %s  by vendelmoor\n", PROGRAM_NAME, PROGRAM_VERSION);
    std::printf("Color bitmap decorder for Lumarca  \"KORIMAKA version\"\n\n");
    std::printf(USAGE_LINE, PROGRAM_NAME);
    for (const char* line : HELP_LINES) {
        std::fputs(line, stdout);
    }
    report_lost_output();
    end_process(EXIT_DONE);
}

void report_no_such_file(const char* name)
{
    hold_ending_signals();
    std::fprintf(stderr, "%s: No such file or directory.\n", name);
    reset_board();
    end_process(EXIT_REFUSED);
}

void report_error(const char* message)
{
    hold_ending_signals();
    std::fprintf(stderr, "%s: %s.\n", PROGRAM_NAME, message);
    reset_board();
    end_process(EXIT_FATAL);
}

void report_board_fault(const char* line)
{
    hold_ending_signals();
    std::fprintf(stderr, "%s\n", line);
    reset_board();
    end_process(EXIT_FATAL);
}

void on_user_break(int signal_number)
{
    if (board_sequence_running()) {
        board_hold_signal(signal_number);
        return;
    }
    write_error_raw(BREAK_ATTRIBUTE_RESET, sizeof BREAK_ATTRIBUTE_RESET - 1);
    write_error_raw(BREAK_LINE, sizeof BREAK_LINE - 1);
    reset_board_from_handler();
    _exit(EXIT_BREAK);
}

void on_ending_signal(int signal_number)
{
    if (board_sequence_running()) {
        board_hold_signal(signal_number);
        return;
    }
    reset_board_from_handler();
    // Ends by the signal itself, so the parent sees what stopped the run.
    end_by_signal(signal_number);
}
