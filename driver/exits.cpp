#include "driver/exits.hpp"

#include "board/board.hpp"
#include "board/system.hpp"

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
constexpr bool begins_with_program_name(const char* line)
{
    for (size_t i = 0; i + 1 < sizeof PROGRAM_NAME; ++i) {
        if (line[i] != PROGRAM_NAME[i]) {
            return false;
        }
    }
    return true;
}
static_assert(begins_with_program_name(BREAK_LINE));
constexpr char UNUSABLE_BOARD_PREFIX[] = "kelvo: ";
static_assert(begins_with_program_name(UNUSABLE_BOARD_PREFIX));

void reset_board() { board_control(BOARD_MODE_RESET, 0); }

// A handler's reset never waits, and leaves alone a board that is not yet
// this run's: another run may be drawing on it.
void reset_board_from_handler()
{
    if (!board_connecting() && board_connect(BoardWait::no_wait)) {
        reset_board();
    }
}

}  // namespace

void note_standard_output() { note_output_lost(); }

void report_lost_output()
{
    const char* reason = output_lost_reason();
    if (reason == nullptr) {
        return;
    }
    char message[128];
    format_text(message, sizeof message, "standard output: %s", reason);
    report_error(message);
}

void show_usage()
{
    print_error("%s version %s  by vendelmoor\n", PROGRAM_NAME, PROGRAM_VERSION);
    print_error(USAGE_LINE, PROGRAM_NAME);
    print_error("       type \033[33m%s -?\033[m for help.\n", PROGRAM_NAME);
    end_process(EXIT_REFUSED);
}

void show_help()
{
    print_output("\n%s version %s  by vendelmoor\n", PROGRAM_NAME, PROGRAM_VERSION);
    print_output("Color bitmap decorder for Lumarca  \"KORIMAKA version\"\n\n");
    print_output(USAGE_LINE, PROGRAM_NAME);
    for (const char* line : HELP_LINES) {
        write_output(line);
    }
    report_lost_output();
    end_process(EXIT_DONE);
}

void report_no_such_file(const char* name)
{
    hold_ending_signals();
    print_error("%s: No such file or directory.\n", name);
    reset_board();
    end_process(EXIT_REFUSED);
}

void report_error(const char* message)
{
    hold_ending_signals();
    print_error("%s: %s.\n", PROGRAM_NAME, message);
    reset_board();
    end_process(EXIT_FATAL);
}

void report_board_fault(const char* line)
{
    hold_ending_signals();
    print_error("%s\n", line);
    reset_board();
    end_process(EXIT_FATAL);
}

void on_user_break(int signal_number)
{
    if (board_sequence_running()) {
        board_hold_signal(signal_number);
        return;
    }
    write_error_now(BREAK_ATTRIBUTE_RESET, sizeof BREAK_ATTRIBUTE_RESET - 1);
    write_error_now(BREAK_LINE, sizeof BREAK_LINE - 1);
    reset_board_from_handler();
    exit_process_now(EXIT_BREAK);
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

void on_board_unusable(const char* reason)
{
    // No board is left to reset.
    write_error_now(UNUSABLE_BOARD_PREFIX, sizeof UNUSABLE_BOARD_PREFIX - 1);
    write_error_now(reason, __builtin_strlen(reason));
    write_error_now("\n", 1);
    exit_process_now(EXIT_FATAL);
}
