// lumarca: looks at, shows and resets the simulated Lumarca board.
#include "sim/device.hpp"
#include "sim/state_file.hpp"
#include "tools/board_watch.hpp"
#include "tools/snapshot.hpp"
#include "tools/view.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr int MAX_SCALE = 16;

constexpr char USAGE[] =
    "usage: lumarca [--board FILE] status\n"
    "       lumarca [--board FILE] snapshot FILE.png   (- writes the PNG to standard output)\n"
    "       lumarca [--board FILE] reset\n"
    "       lumarca [--board FILE] view [--scale N]     (N from 1 to 16; q or Escape closes the window)\n"
    "       lumarca --help | --version\n"
    "The board is FILE, else $LUMARCA_BOARD, else lumarca.board in $XDG_RUNTIME_DIR,\n"
    "else lumarca.board in the folder lumarca-UID of the temporary directory.\n";

struct Command {
    BoardPlace place{};
    bool board_named = false;
    int scale = 0;  // 0: not given
    std::string_view words[3];
    int word_count = 0;
};

// Everything the verbs print goes through stdio: a write error shows up
// here, at the end, and must not end in success. A verb that failed has
// already said why.
int finish_output(int status)
{
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && status == 0) {
        std::fprintf(stderr, "lumarca: standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
        return EXIT_FAILED;
    }
    return status;
}

int refuse_command(const std::string& reason)
{
    std::fprintf(stderr, "lumarca: %s\n", reason.c_str());
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

int failed(const char* why)
{
    std::fprintf(stderr, "lumarca: %s\n", why);
    return EXIT_FAILED;
}

const char* on_off(std::uint8_t flag) { return flag != 0 ? "on" : "off"; }

std::unique_ptr<BoardState> read_copy(const BoardFile& board)
{
    auto copy = std::make_unique<BoardState>();
    return read_board_state(board.descriptor, *copy) ? std::move(copy) : nullptr;
}

int run_status(const Command& command, BoardFile& board)
{
    const auto state = read_copy(board);
    if (state == nullptr) {
        return failed((std::string(command.place.path) + ": the board state file changed while it was read").c_str());
    }
    std::printf("board: %s\n", command.place.path);
    std::printf("mode: %u\n", static_cast<unsigned>(state->mode));
    std::printf("text display: %s\n", on_off(state->text_display_on));
    std::printf("graphics display: %s\n", on_off(state->graphics_display_on));
    std::printf("selected column: %u\n", static_cast<unsigned>(state->selected_x));
    std::printf("selected row: %u\n", static_cast<unsigned>(state->selected_y));
    std::printf("register index: %u\n", static_cast<unsigned>(state->register_index));
    std::printf("registers:");
    for (std::uint8_t value : state->registers) {
        std::printf(" %02x", static_cast<unsigned>(value));
    }
    std::printf("\n");
    std::printf("byte writes: %llu\n", static_cast<unsigned long long>(state->byte_writes));
    std::printf("word writes: %llu\n", static_cast<unsigned long long>(state->word_writes));
    std::printf("byte reads: %llu\n", static_cast<unsigned long long>(state->byte_reads));
    return 0;
}

int run_snapshot(const Command& command, BoardFile& board)
{
    const auto state = read_copy(board);
    if (state == nullptr) {
        return failed((std::string(command.place.path) + ": the board state file changed while it was read").c_str());
    }
    const std::string target(command.words[1]);
    return save_snapshot(*state, target.c_str(), board.descriptor, command.place.path) ? 0 : EXIT_FAILED;
}

int run_reset(const Command& command, BoardFile& board)
{
    auto fresh = std::make_unique<BoardState>();
    power_on(*fresh);
    BoardText why;
    const EndingSignalsHeld held;
    return write_board_state(board.descriptor, *fresh, why, command.place.path) ? 0 : failed(why.text);
}

int run_view(const Command& command, BoardFile& board)
{
    BoardWatch watch(command.place, board);
    board = BoardFile{};
    return view_board(watch, command.place.path, command.scale == 0 ? 1 : command.scale);
}

struct Verb {
    std::string_view name;
    int operand_count;
    BoardUse use;
    // A board named with --board is made when missing only for the window,
    // which is often started before the first drawing; elsewhere a missing
    // board there is more likely a mistyped name.
    bool creates_named_board;
    int (*run)(const Command&, BoardFile&);
};

constexpr Verb VERBS[] = {
    {"status", 0, BoardUse::look, false, run_status},
    {"snapshot", 1, BoardUse::look, false, run_snapshot},
    {"reset", 0, BoardUse::reset, false, run_reset},
    {"view", 0, BoardUse::look, true, run_view},
};

// A whole number from 1 to MAX_SCALE, nothing before or after it.
bool parse_scale(std::string_view text, int& scale)
{
    if (text.empty() || text.size() > 2) {
        return false;
    }
    int value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') {
            return false;
        }
        value = value * 10 + (digit - '0');
    }
    scale = value;
    return value >= 1 && value <= MAX_SCALE;
}

// The value of an option given as "--name=VALUE" or "--name VALUE"; null
// when there is none.
const char* option_value(std::string_view argument, std::string_view name, int& index, int argc, char** argv)
{
    if (argument.size() > name.size() && argument[name.size()] == '=') {
        return argv[index] + name.size() + 1;
    }
    return index + 1 < argc ? argv[++index] : nullptr;
}

bool is_option(std::string_view argument, std::string_view name)
{
    return argument.substr(0, name.size()) == name && (argument.size() == name.size() || argument[name.size()] == '=');
}

// Fills command from the arguments; gives -1 when it is whole, else the
// status to end with.
int parse_command(int argc, char** argv, Command& command)
{
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        const bool option = !options_ended && argument.size() > 1 && argument[0] == '-';
        if (!option) {
            if (command.word_count == 3) {
                return refuse_command("unexpected argument '" + std::string(argument) + "'");
            }
            command.words[command.word_count++] = argument;
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--help" || argument == "-h") {
            std::fputs(USAGE, stdout);
            return finish_output(0);
        } else if (argument == "--version") {
            std::printf("lumarca (kelvo) %s\n", KELVO_VERSION);
            return finish_output(0);
        } else if (is_option(argument, "--board")) {
            const char* path = option_value(argument, "--board", index, argc, argv);
            if (path == nullptr || path[0] == '\0') {
                return refuse_command("--board: expected the board state file's name");
            }
            if (!named_board_place(path, command.place)) {
                return refuse_command("--board: the file name is too long");
            }
            command.board_named = true;
        } else if (is_option(argument, "--scale")) {
            const char* value = option_value(argument, "--scale", index, argc, argv);
            if (value == nullptr || !parse_scale(value, command.scale)) {
                return refuse_command("--scale: expected a whole number from 1 to 16, got " +
                                      (value == nullptr ? std::string("nothing") : std::string(value)));
            }
        } else {
            return refuse_command("unknown option '" + std::string(argument) + "'");
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    // A closed standard stream would be taken by the board or the PNG, and
    // the messages written into it: /dev/null holds its place instead.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) < 0) {
            open("/dev/null", O_RDWR);
        }
    }
    Command command;
    if (const int ended = parse_command(argc, argv, command); ended >= 0) {
        return ended;
    }
    if (command.word_count == 0) {
        return refuse_command("no verb given");
    }
    const Verb* verb = nullptr;
    for (const Verb& candidate : VERBS) {
        if (candidate.name == command.words[0]) {
            verb = &candidate;
        }
    }
    if (verb == nullptr) {
        return refuse_command("unknown verb '" + std::string(command.words[0]) + "'");
    }
    if (command.word_count != 1 + verb->operand_count) {
        return refuse_command(std::string(verb->name) + (verb->operand_count == 0 ? ": takes no file name"
                                                                                  : ": expected one file name"));
    }
    if (command.scale != 0 && verb->name != "view") {
        return refuse_command("--scale is for view only");
    }
    if (!command.board_named && !default_board_place(command.place)) {
        return failed("the board state file's path is too long");
    }

    BoardFile board;
    BoardText why;
    const BoardOpening opening{.use = verb->use,
                               .create_missing = !command.board_named || verb->creates_named_board,
                               .wait_turn = true};
    if (open_board_file(command.place, opening, board, why) != BoardOpened::opened) {
        return failed(why.text);
    }
    const int status = verb->run(command, board);
    close_board_file(board);
    return finish_output(status);
}
