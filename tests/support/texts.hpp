// The program's fixed texts and counts, written out independently of the
// program.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// What one board set-up costs in port accesses: a column word per group of
// four columns, a row word and a clearing word per row of each group; the
// register pairs and the mode byte.
constexpr std::size_t CLEAR_WORD_WRITES = 160 + 160 * 400 * 2;
constexpr std::size_t REGISTER_BYTE_WRITES = 15 * 2;
constexpr std::size_t SETUP_BYTE_WRITES = REGISTER_BYTE_WRITES + 1;
static_assert(CLEAR_WORD_WRITES == 128160);

inline const std::string CLEAR_SCREEN = "\033[2J\033[23;1H";

inline const std::string USAGE_TEXT =
    "kelvo version 0.3  by vendelmoor\n"
    "usage: kelvo [-c|-u|-l|-t] [-b|-s] [-i [-x] [-U]] [-h|-q] [-m] BMPfile [1..100]\n\n"
    "       type \033[33mkelvo -?\033[m for help.\n";

inline const std::string HELP_TEXT =
    "\nkelvo version 0.3  by vendelmoor\n"
    "Color bitmap decorder for Lumarca  \"KORIMAKA version\"\n\n"
    "usage: kelvo [-c|-u|-l|-t] [-b|-s] [-i [-x] [-U]] [-h|-q] [-m] BMPfile [1..100]\n\n"
    "       -c  Put on center of screen  or  central part of bitmap on screen\n"
    "       -u  Put upper part of bitmap on screen (with centering)\n"
    "       -l  Put lower part of bitmap on screen (with centering)\n"
    "       -t  Put tiling on screen\n"
    "       -b  Put double-square size on screen\n"
    "       -s  Put quarter size on screen\n"
    "       -i  Display bitmap information\n"
    "       -U  Undisplay bitmap wallpapter\n"
    "       -h  Half brightness on screen\n"
    "       -q  Quarter brightness on screen\n"
    "       -m  Display palette chart map\n\n"
    "       1..100 is ratio of brightness to 100 (percent).  Default is 100.\n";

inline std::string fatal(const std::string& message) { return "kelvo: " + message + ".\n"; }

// How kelvo's messages of its board begin: with its name, as its other
// errors do; the board's reason follows.
inline const std::string BOARD_PREFIX = "kelvo: ";

inline const std::string LUMARCA_USAGE =
    "usage: lumarca [--board FILE] status\n"
    "       lumarca [--board FILE] snapshot FILE.png   (- writes the PNG to standard output)\n"
    "       lumarca [--board FILE] reset\n"
    "       lumarca [--board FILE] view [--scale N]     (N from 1 to 16; q or Escape closes the window)\n"
    "       lumarca [--board FILE] show [--format auto|symbols|sixels|kitty|iterm] [--size COLSxROWS]\n"
    "                                   [--follow[=SECONDS]]   (in the terminal; q or Ctrl-C ends --follow)\n"
    "       lumarca [--board FILE] replay TRACE   (- reads the port trace from standard input)\n"
    "       lumarca compare TRACE TRACE   (where two port traces first differ)\n"
    "       lumarca [--board FILE] run [--trace FILE] [--break-at N] [--limit N] [--count] [--drive D=FOLDER]\n"
    "                                   [--estimate CPU] [--stack] [--flags-of 8086|80286] [--critical-error-at N]\n"
    "                                   PROGRAM [ARGUMENTS]   (a DOS program, .exe or .com, in a CPU emulator\n"
    "                                   on the board; C: is the current folder unless --drive C=FOLDER)\n"
    "       lumarca --help | --version\n"
    "The board is FILE, else $LUMARCA_BOARD, else lumarca.board in $XDG_RUNTIME_DIR,\n"
    "else lumarca.board in the folder lumarca-UID of the temporary directory.\n";

inline const std::string LUMARCA_VERSION_TEXT =
    "lumarca (kelvo) 0.3\n"
    "Copyright (c) 2026 the kelvo developers.\n"
    "Free software under the MIT licence: you may use, copy, change and pass it on;\n"
    "it comes with no warranty.\n";

// The refusal of -r: "Oi, this isn't one of Yuramu-ya's resident programs",
// in Shift-JIS.
inline const std::string RESIDENT_MESSAGE =
    "\x82\xb1\x82\xe7\x82\xb1\x82\xe7\x81\x41\x82\xe4\x82\xe7\x82\xde\x89\xae\x82\xcc"
    "\x8f\xed\x92\x93\x82\xc0\x82\xe1\x82\xc8\x82\xa2\x82\xc1\x82\xc4";

inline const std::string BREAK_TEXT = "\033mkelvo: User break.\n";

// The -i line that names the file.
inline std::string file_name_line(const std::string& name, int brightness = 100)
{
    char brightness_field[8];
    std::snprintf(brightness_field, sizeof brightness_field, "%3d", brightness);
    return "\tFilename (Brightness " + std::string(brightness_field) + "/100) : " + name + "\n\n";
}

// What a run writes once it has waited about a second for the board that
// the process holder holds; prefix is the program's (BOARD_PREFIX for
// kelvo, "lumarca: " for lumarca).
inline std::string waiting_notice(const std::string& prefix, const std::string& board, long holder)
{
    return prefix + board + ": waiting for the run that holds the board (pid " + std::to_string(holder) + ")\n";
}
