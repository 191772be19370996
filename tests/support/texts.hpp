// The program's fixed texts, written out independently of the program.
#pragma once

#include <string>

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

inline const std::string LUMARCA_USAGE =
    "usage: lumarca [--board FILE] status\n"
    "       lumarca [--board FILE] snapshot FILE.png   (- writes the PNG to standard output)\n"
    "       lumarca [--board FILE] reset\n"
    "       lumarca [--board FILE] view [--scale N]     (N from 1 to 16; q or Escape closes the window)\n"
    "       lumarca --help | --version\n"
    "The board is FILE, else $LUMARCA_BOARD, else lumarca.board in $XDG_RUNTIME_DIR,\n"
    "else lumarca.board in the folder lumarca-UID of the temporary directory.\n";
