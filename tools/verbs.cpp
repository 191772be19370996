// lumarca: looks at, shows and resets the simulated Lumarca board.
#include "tools/lumarca_main.hpp"

#include "os/standard_descriptors.hpp"
#include "sim/device.hpp"
#include "sim/state_file.hpp"
#include "tools/board_watch.hpp"
#include "tools/clock_estimate.hpp"
#include "tools/snapshot.hpp"
#include "tools/trace_replay.hpp"
#include "tools/verb_program.hpp"
#include "trace/trace_compare.hpp"
#include "trace/trace_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr int MAX_SCALE = 16;

constexpr char USAGE[] =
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

constexpr char LICENCE_LINES[] =
    "Copyright (c) 2026 the kelvo developers.\n"
    "Free software under the MIT licence: you may use, copy, change and pass it on;\n"
    "it comes with no warranty.\n";

// The options that only some verbs take, as bits.
enum VerbOptions : unsigned {
    NO_OPTIONS = 0,
    SCALE_OPTION = 1,  // --scale
    SHOW_OPTIONS = 2,  // --format, --size, --follow
    // --trace, --break-at, --limit, --count, --drive, --estimate, --stack,
    // --flags-of, --critical-error-at
    RUN_OPTIONS = 4,
};

struct Command {
    BoardPlace place{};
    bool board_named = false;
    int scale = 0;  // 0: not given
    ShowRequest show;
    unsigned options_given = NO_OPTIONS;
    RunRequest run;
    std::string_view words[3];
    int word_count = 0;
};

// The verbs of their own programs this one runs itself.
OwnVerbs own_verbs;

// Closed when lumarca started, its place held by /dev/null: what is meant
// for it would be lost without a word.
bool standard_output_closed = false;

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

// For what writes to standard output: false, said why, when it is closed.
bool standard_output_open()
{
    if (standard_output_closed) {
        std::fprintf(stderr, "lumarca: standard output: %s\n", std::strerror(EBADF));
    }
    return !standard_output_closed;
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

// The whole board as it is now; null, said why, when it is no longer whole.
std::unique_ptr<BoardState> read_copy(const Command& command, const BoardFile& board)
{
    auto copy = std::make_unique<BoardState>();
    if (!read_board_state(board.descriptor(), *copy)) {
        const int error_number = errno;
        const std::string path(command.place.path);
        failed((error_number != 0 ? path + ": cannot read board state file: " + std::strerror(error_number)
                                  : path + ": the board state file changed while it was read")
                   .c_str());
        return nullptr;
    }
    return copy;
}

int run_status(const Command& command, BoardFile& board)
{
    const auto state = read_copy(command, board);
    if (state == nullptr) {
        return EXIT_FAILED;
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

// A name that says another format than PNG is a refused argument.
int check_snapshot(const Command& command)
{
    if (names_another_format(command.words[1])) {
        return refuse_command(std::string(command.words[1]) +
                              ": a snapshot is a PNG picture; name it .png, or with no extension");
    }
    return 0;
}

int run_snapshot(const Command& command, BoardFile& board)
{
    const auto state = read_copy(command, board);
    if (state == nullptr) {
        return EXIT_FAILED;
    }
    const std::string target(command.words[1]);
    return save_snapshot(*state, target.c_str(), board.descriptor()) ? 0 : EXIT_FAILED;
}

int run_reset(const Command& command, BoardFile& board)
{
    auto fresh = std::make_unique<BoardState>();
    power_on(*fresh);
    return replace_board_state(board, command.place.path, *fresh) == BoardResult::done ? 0 : failed(board_refusal());
}

int run_view(const Command& command, BoardFile& board)
{
    BoardWatch watch(command.place, static_cast<BoardFile&&>(board));
    return own_verbs.view(watch, command.place.path, command.scale == 0 ? 1 : command.scale);
}

int run_show(const Command& command, BoardFile& board)
{
    BoardWatch watch(command.place, static_cast<BoardFile&&>(board));
    if (!command.show.follow && !watch.present()) {
        return failed((std::string(command.place.path) + ": the board state file changed while it was read").c_str());
    }
    return own_verbs.show(watch, command.show);
}

// What a replay would refuse is refused before the board is taken, or
// made where there is none: a pace out of range, a trace that is not
// there, a file that is no trace. A trace from a stream (standard input,
// a FIFO) is read only once, by the replay. 0 when it may go on.
int check_replay(const Command& command)
{
    long access_ns = 0;
    if (const char* text = std::getenv("LUMARCA_ACCESS_NS"); text != nullptr && !parse_access_ns(text, access_ns)) {
        return failed((std::string("LUMARCA_ACCESS_NS: ") + ACCESS_NS_FORM + text).c_str());
    }
    const std::string trace(command.words[1]);
    struct stat status {};
    const bool read_once = stat(trace.c_str(), &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    const bool refused = trace != "-" && !read_once && !TraceReader(trace.c_str()).open();
    if (!refused) {
        guard_replayed_board(command.place.path);
    }
    return refused ? EXIT_FAILED : 0;
}

int run_replay(const Command& command, BoardFile& board)
{
    long access_ns = 0;
    if (const char* text = std::getenv("LUMARCA_ACCESS_NS"); text != nullptr) {
        static_cast<void>(parse_access_ns(text, access_ns));  // checked by check_replay
    }
    return replay_trace(std::string(command.words[1]).c_str(), command.place.path, *board.state(), access_ns);
}

int run_compare(const Command& command, BoardFile&)
{
    return compare_traces(std::string(command.words[1]).c_str(), std::string(command.words[2]).c_str());
}

// The board through the library, as any host of it opens it.
int run_run(const Command& command, BoardFile&)
{
    RunRequest request = command.run;
    request.board = command.board_named ? command.place.path : nullptr;
    return own_verbs.run(request);
}

// What a verb does where there is no board yet, wherever its path comes
// from: a reset or a replay makes one; a live view waits for one to
// appear; a comparison of traces has no use for one.
enum class WithoutBoard { refuse, make, wait, unused };

// Whether a verb writes to standard output, which must then be open.
enum class Output {
    none,
    always,
    for_dash,  // when its file name is "-"
};

struct Verb {
    std::string_view name;
    int operand_count;
    BoardUse use;
    WithoutBoard without_board;
    int (*run)(const Command&, BoardFile&);
    Output output = Output::none;
    unsigned options = NO_OPTIONS;  // the VerbOptions it takes
    // What is checked before the board is opened; null for nothing.
    int (*check)(const Command&) = nullptr;
    // Whether its program is lumarca-NAME (tools/verb_program.hpp).
    bool own_program = false;
};

constexpr Verb VERBS[] = {
    {"status", 0, BoardUse::look, WithoutBoard::refuse, run_status, Output::always},
    {"snapshot", 1, BoardUse::look, WithoutBoard::refuse, run_snapshot, Output::for_dash, NO_OPTIONS, check_snapshot},
    {"reset", 0, BoardUse::reset, WithoutBoard::make, run_reset},
    {"view", 0, BoardUse::look, WithoutBoard::wait, run_view, Output::none, SCALE_OPTION, nullptr, true},
    // Following, show waits for a board as view does.
    {"show", 0, BoardUse::look, WithoutBoard::refuse, run_show, Output::always, SHOW_OPTIONS, nullptr, true},
    {"replay", 1, BoardUse::draw, WithoutBoard::make, run_replay, Output::none, NO_OPTIONS, check_replay},
    {"compare", 2, BoardUse::look, WithoutBoard::unused, run_compare, Output::always},
    // The program's own arguments follow its name.
    {"run", 1, BoardUse::look, WithoutBoard::unused, run_run, Output::none, RUN_OPTIONS, nullptr, true},
};

// Whether this program runs the verb of its own program itself.
bool has_own_runner(const Verb& verb)
{
    return (verb.run == run_view && own_verbs.view != nullptr) || (verb.run == run_show && own_verbs.show != nullptr) ||
           (verb.run == run_run && own_verbs.run != nullptr);
}

struct OptionRefusal {
    unsigned option;
    const char* reason;
};

constexpr OptionRefusal OPTION_REFUSALS[] = {
    {SCALE_OPTION, "--scale is for view only"},
    {SHOW_OPTIONS, "--format, --size and --follow are for show only"},
    {RUN_OPTIONS,
     "--trace, --break-at, --limit, --count, --drive, --estimate, --stack, --flags-of and --critical-error-at are "
     "for run only"},
};

// The edits (a letter put in, left out, changed, or two neighbours
// swapped) that make one word of the other.
std::size_t edit_distance(std::string_view one, std::string_view other)
{
    std::vector<std::vector<std::size_t>> cost(one.size() + 1, std::vector<std::size_t>(other.size() + 1));
    for (std::size_t i = 0; i <= one.size(); ++i) {
        for (std::size_t j = 0; j <= other.size(); ++j) {
            if (i == 0 || j == 0) {
                cost[i][j] = i + j;
                continue;
            }
            cost[i][j] = std::min(
                {cost[i - 1][j] + 1, cost[i][j - 1] + 1, cost[i - 1][j - 1] + (one[i - 1] == other[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && one[i - 1] == other[j - 2] && one[i - 2] == other[j - 1]) {
                cost[i][j] = std::min(cost[i][j], cost[i - 2][j - 2] + 1);
            }
        }
    }
    return cost[one.size()][other.size()];
}

// The verb a mistyped one was most likely meant to be: two edits away at
// most, and fewer than half its letters.
const Verb* nearest_verb(std::string_view typed)
{
    const Verb* nearest = nullptr;
    std::size_t nearest_distance = 3;
    for (const Verb& verb : VERBS) {
        const std::size_t distance = edit_distance(typed, verb.name);
        if (distance < nearest_distance && 2 * distance < verb.name.size()) {
            nearest = &verb;
            nearest_distance = distance;
        }
    }
    return nearest;
}

struct FormatName {
    std::string_view name;
    ShowFormat format;
};

constexpr FormatName SHOW_FORMATS[] = {
    {"auto", ShowFormat::automatic},
    {"symbols", ShowFormat::symbols},
    {"sixels", ShowFormat::sixels},
    {"kitty", ShowFormat::kitty},
    {"iterm", ShowFormat::iterm},
};

// A whole number from 0 to limit, digits only.
bool parse_big_count(std::string_view text, std::uint64_t limit, std::uint64_t& count)
{
    count = 0;
    if (text.empty() || text.size() > 20) {
        return false;
    }
    for (char digit : text) {
        if (digit < '0' || digit > '9' || count > (limit - static_cast<unsigned>(digit - '0')) / 10) {
            return false;
        }
        count = count * 10 + static_cast<unsigned>(digit - '0');
    }
    return true;
}

// A whole number from 1 to limit, leading zeros allowed, nothing around it.
bool parse_count(std::string_view text, int limit, int& count)
{
    count = 0;
    if (text.empty()) {
        return false;
    }
    for (char digit : text) {
        if (digit < '0' || digit > '9' || count > limit) {
            return false;
        }
        count = count * 10 + (digit - '0');
    }
    return count >= 1 && count <= limit;
}

// COLSxROWS, each from 1 to 1000.
bool parse_size(std::string_view text, ShowRequest& show)
{
    const std::size_t cross = text.find('x');
    return cross != std::string_view::npos && parse_count(text.substr(0, cross), 1000, show.columns) &&
           parse_count(text.substr(cross + 1), 1000, show.rows);
}

// Seconds as digits with an optional fraction, more than 0, at most a day.
bool parse_seconds(std::string_view text, double& seconds)
{
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto all_digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (whole.empty() || whole.size() > 5 || !all_digits(whole) || !all_digits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return false;
    }
    seconds = std::stod(std::string(text));
    return seconds > 0 && seconds <= 86400;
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

// An option's value as a refusal quotes it.
std::string quoted_value(const char* value) { return value == nullptr ? "nothing" : value; }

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
            // A program of one verb runs it where the first word names
            // another: lumarca-run PROGRAM is lumarca run PROGRAM.
            if (command.word_count == 0 && own_verbs.name != nullptr && argument != own_verbs.name) {
                command.words[command.word_count++] = own_verbs.name;
            }
            if (command.word_count == 1 && command.words[0] == "run") {
                // The program, and then its arguments as they are.
                command.words[command.word_count++] = argument;
                command.run.program = argv[index];
                command.run.arguments = argv + index + 1;
                return -1;
            }
            if (command.word_count == 3) {
                return refuse_command("unexpected argument '" + std::string(argument) + "'");
            }
            command.words[command.word_count++] = argument;
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--help" || argument == "-h") {
            if (!standard_output_open()) {
                return EXIT_FAILED;
            }
            std::fputs(USAGE, stdout);
            return finish_output(0);
        } else if (argument == "--version") {
            if (!standard_output_open()) {
                return EXIT_FAILED;
            }
            std::printf("lumarca (kelvo) %s\n%s", KELVO_VERSION, LICENCE_LINES);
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
            if (value == nullptr || !parse_count(value, MAX_SCALE, command.scale)) {
                return refuse_command("--scale: expected a whole number from 1 to 16, got " + quoted_value(value));
            }
            command.options_given |= SCALE_OPTION;
        } else if (is_option(argument, "--format")) {
            const char* value = option_value(argument, "--format", index, argc, argv);
            const FormatName* known = nullptr;
            for (const FormatName& format : SHOW_FORMATS) {
                known = value != nullptr && format.name == value ? &format : known;
            }
            if (known == nullptr) {
                return refuse_command("--format: expected auto, symbols, sixels, kitty or iterm, got " +
                                      quoted_value(value));
            }
            command.show.format = known->format;
            command.options_given |= SHOW_OPTIONS;
        } else if (is_option(argument, "--size")) {
            const char* value = option_value(argument, "--size", index, argc, argv);
            if (value == nullptr || !parse_size(value, command.show)) {
                return refuse_command("--size: expected COLSxROWS, each a whole number from 1 to 1000, got " +
                                      quoted_value(value));
            }
            command.options_given |= SHOW_OPTIONS;
        } else if (is_option(argument, "--trace")) {
            command.run.trace = option_value(argument, "--trace", index, argc, argv);
            if (command.run.trace == nullptr || command.run.trace[0] == '\0') {
                return refuse_command("--trace: expected the trace file's name");
            }
            command.options_given |= RUN_OPTIONS;
        } else if (is_option(argument, "--critical-error-at")) {
            const char* value = option_value(argument, "--critical-error-at", index, argc, argv);
            std::uint64_t count = 0;
            if (value == nullptr || !parse_big_count(value, INT64_MAX, count) || count == 0) {
                return refuse_command(
                    "--critical-error-at: expected the number of an open or read of a file, "
                    "more than 0, got " +
                    quoted_value(value));
            }
            command.run.critical_error_at = static_cast<std::int64_t>(count);
            command.options_given |= RUN_OPTIONS;
        } else if (is_option(argument, "--flags-of")) {
            const char* value = option_value(argument, "--flags-of", index, argc, argv);
            const std::string_view name = value == nullptr ? "" : value;
            if (name != "8086" && name != "80286") {
                return refuse_command("--flags-of: expected 8086 or 80286, got " + quoted_value(value));
            }
            command.run.flags_of = name == "8086" ? OlderFlags::i8086 : OlderFlags::i80286;
            command.options_given |= RUN_OPTIONS;
        } else if (argument == "--stack") {
            command.run.stack = true;
            command.options_given |= RUN_OPTIONS;
        } else if (is_option(argument, "--limit") || is_option(argument, "--break-at")) {
            const bool limit = is_option(argument, "--limit");
            const std::string_view name = limit ? "--limit" : "--break-at";
            const char* value = option_value(argument, name, index, argc, argv);
            std::uint64_t count = 0;
            if (value == nullptr || !parse_big_count(value, limit ? UINT64_MAX : INT64_MAX, count) ||
                (limit && count == 0)) {
                return refuse_command(std::string(name) +
                                      (limit ? ": expected a number of instructions, more than 0, got "
                                             : ": expected a number of port accesses, got ") +
                                      quoted_value(value));
            }
            if (limit) {
                command.run.limit = count;
            } else {
                command.run.break_at = static_cast<std::int64_t>(count);
            }
            command.options_given |= RUN_OPTIONS;
        } else if (is_option(argument, "--drive")) {
            const char* value = option_value(argument, "--drive", index, argc, argv);
            const char letter = value == nullptr ? '\0' : value[0];
            const int drive = letter >= 'a' && letter <= 'z' ? letter - 'a' : letter - 'A';
            if (value == nullptr || drive < 0 || drive >= 26 || value[1] != '=' || value[2] == '\0') {
                return refuse_command("--drive: expected a drive letter, = and its folder, such as C=pictures, got " +
                                      quoted_value(value));
            }
            if (command.run.drives[drive] != nullptr) {
                return refuse_command(std::string("--drive: ") + static_cast<char>('A' + drive) + ": is given twice");
            }
            command.run.drives[drive] = value + 2;
            command.options_given |= RUN_OPTIONS;
        } else if (argument == "--count") {
            command.run.count = true;
            command.options_given |= RUN_OPTIONS;
        } else if (is_option(argument, "--estimate")) {
            const char* value = option_value(argument, "--estimate", index, argc, argv);
            command.run.estimate = value == nullptr ? nullptr : processor_named(value);
            if (command.run.estimate == nullptr) {
                return refuse_command("--estimate: expected " + processor_names() + ", got " + quoted_value(value));
            }
            command.options_given |= RUN_OPTIONS;
        } else if (is_option(argument, "--follow")) {
            // The time is only ever written with "=": a number after a
            // plain --follow is an argument of its own.
            command.show.follow = true;
            command.options_given |= SHOW_OPTIONS;
            if (argument.size() > 8 && !parse_seconds(argument.substr(9), command.show.still_seconds)) {
                return refuse_command("--follow: expected the seconds of stillness that end it, more than 0, got " +
                                      std::string(argument.substr(9)));
            }
        } else {
            return refuse_command("unknown option '" + std::string(argument) + "'");
        }
    }
    return -1;
}

}  // namespace

int lumarca_main(int argc, char** argv, const OwnVerbs& own)
{
    own_verbs = own;
    const unsigned closed_descriptors = closed_standard_descriptors();
    standard_output_closed = keep_standard_descriptors_open();
    // A file size limit makes a write fail (EFBIG), which is reported,
    // rather than end the process halfway through.
    std::signal(SIGXFSZ, SIG_IGN);
    Command command;
    if (const int ended = parse_command(argc, argv, command); ended >= 0) {
        return ended;
    }
    if (command.word_count == 0 && own_verbs.name != nullptr) {
        command.words[command.word_count++] = own_verbs.name;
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
        std::string reason = "unknown verb '" + std::string(command.words[0]) + "'";
        if (const Verb* nearest = nearest_verb(command.words[0])) {
            reason += "; did you mean '" + std::string(nearest->name) + "'?";
        }
        return refuse_command(reason);
    }
    if (command.word_count != 1 + verb->operand_count) {
        constexpr const char* EXPECTED[] = {
            ": takes no file name", ": expected one file name", ": expected two file names"};
        return refuse_command(std::string(verb->name) + EXPECTED[verb->operand_count]);
    }
    for (const OptionRefusal& refusal : OPTION_REFUSALS) {
        if ((command.options_given & refusal.option) != 0 && (verb->options & refusal.option) == 0) {
            return refuse_command(refusal.reason);
        }
    }
    if (verb->own_program && !has_own_runner(*verb)) {
        return run_verb_program(verb->name, argv, closed_descriptors);
    }
    const bool writes_output =
        verb->output == Output::always || (verb->output == Output::for_dash && command.words[1] == "-");
    if (writes_output && !standard_output_open()) {
        return EXIT_FAILED;
    }
    if (verb->without_board == WithoutBoard::unused) {
        BoardFile none;
        return finish_output(verb->run(command, none));
    }
    if (verb->check != nullptr) {
        if (const int status = verb->check(command); status != 0) {
            return finish_output(status);
        }
    }
    if (!command.board_named && !default_board_place(command.place)) {
        return failed("the board state file's path is too long");
    }

    const WithoutBoard without_board = command.show.follow ? WithoutBoard::wait : verb->without_board;
    BoardFile board;
    const BoardOpening opening{
        .use = verb->use,
        .create_missing = without_board == WithoutBoard::make,
        .wait_turn = true,
        .on_long_wait = [](const char* notice) { std::fprintf(stderr, "lumarca: %s\n", notice); }};
    struct stat at_path {};
    const bool missing = stat(command.place.path, &at_path) != 0 && errno == ENOENT;
    // A live view of no board yet starts without one, and takes the board
    // once it appears: in a folder that is there and may hold one, reached
    // through links that may be followed, or it would wait for ever for a
    // board nothing may make there.
    const bool waits = missing && without_board == WithoutBoard::wait;
    if (waits && check_board_folder(command.place) != BoardResult::done) {
        return failed(board_refusal());
    }
    if (!waits && open_board_file(command.place, opening, board) != BoardResult::done) {
        return failed(board_refusal());
    }
    return finish_output(verb->run(command, board));
}
