// lumarca: looks at, shows and resets the simulated Lumarca board.
#include "sim/device.hpp"
#include "sim/state_file.hpp"
#include "tools/snapshot.hpp"
#include "tools/view.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr char USAGE[] =
    "usage: lumarca [--board FILE] status\n"
    "       lumarca [--board FILE] snapshot FILE.png   (- writes the PNG to standard output)\n"
    "       lumarca [--board FILE] reset\n"
    "       lumarca [--board FILE] view [--scale N]     (q or Escape closes the window)\n"
    "The board is FILE, else $LUMARCA_BOARD, else lumarca.board in $XDG_RUNTIME_DIR,\n"
    "else lumarca-UID.board in the temporary directory.\n";

int usage()
{
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

int failed(const char* why)
{
    std::fprintf(stderr, "lumarca: %s\n", why);
    return EXIT_FAILED;
}

const char* on_off(std::uint8_t flag) { return flag != 0 ? "on" : "off"; }

void print_status(const char* path, const BoardState& state)
{
    std::printf("board: %s\n", path);
    std::printf("mode: %u\n", static_cast<unsigned>(state.mode));
    std::printf("text display: %s\n", on_off(state.text_display_on));
    std::printf("graphics display: %s\n", on_off(state.graphics_display_on));
    std::printf("selected column: %u\n", static_cast<unsigned>(state.selected_x));
    std::printf("selected row: %u\n", static_cast<unsigned>(state.selected_y));
    std::printf("register index: %u\n", static_cast<unsigned>(state.register_index));
    std::printf("registers:");
    for (std::uint8_t value : state.registers) {
        std::printf(" %02x", static_cast<unsigned>(value));
    }
    std::printf("\n");
    std::printf("byte writes: %llu\n", static_cast<unsigned long long>(state.byte_writes));
    std::printf("word writes: %llu\n", static_cast<unsigned long long>(state.word_writes));
    std::printf("byte reads: %llu\n", static_cast<unsigned long long>(state.byte_reads));
}

int snapshot(const char* path, const BoardState& state, const char* png_path)
{
    const bool to_stdout = std::string_view(png_path) == "-";
    std::FILE* output = to_stdout ? stdout : std::fopen(png_path, "wb");
    if (output == nullptr) {
        std::fprintf(stderr, "lumarca: %s: cannot write: %s\n", png_path, std::strerror(errno));
        return EXIT_FAILED;
    }
    const bool written = write_frame_png(state, output);
    if ((!to_stdout && std::fclose(output) != 0) || !written) {
        std::fprintf(stderr, "lumarca: %s: cannot write the snapshot of %s\n", png_path, path);
        return EXIT_FAILED;
    }
    if (!to_stdout) {
        std::fprintf(stderr, "lumarca: snapshot of %s written to %s\n", path, png_path);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    char path[BOARD_PATH_SIZE] = "";
    bool path_given = false;
    int scale = 0;
    const char* words[3] = {};
    int word_count = 0;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--board") {
            if (index + 1 >= argc || std::strlen(argv[index + 1]) >= sizeof path) {
                return usage();
            }
            std::strcpy(path, argv[++index]);
            path_given = true;
        } else if (argument == "--scale") {
            scale = index + 1 < argc ? std::atoi(argv[++index]) : 0;
            if (scale < 1 || scale > 8) {
                return usage();
            }
        } else if (word_count < 3) {
            words[word_count++] = argv[index];
        } else {
            return usage();
        }
    }
    if (word_count == 0) {
        return usage();
    }
    const std::string_view verb = words[0];
    const bool known = (verb == "status" && word_count == 1) || (verb == "reset" && word_count == 1) ||
                       (verb == "snapshot" && word_count == 2) || (verb == "view" && word_count == 1);
    if (!known || (scale != 0 && verb != "view")) {
        return usage();
    }
    if (!path_given && !default_board_path(path)) {
        return failed("the board state file's path is too long");
    }

    BoardFile board;
    BoardText why;
    const BoardAccess access = verb == "reset" ? BoardAccess::read_write : BoardAccess::read_only;
    if (!open_board_file(path, access, board, why)) {
        return failed(why.text);
    }
    if (verb == "status") {
        print_status(path, *board.state);
        return 0;
    }
    if (verb == "snapshot") {
        return snapshot(path, *board.state, words[1]);
    }
    if (verb == "view") {
        return view_board(path, *board.state, scale == 0 ? 1 : scale);
    }
    power_on(*board.state);
    return 0;
}
