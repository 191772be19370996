// interleave_runs N COMMAND [-- COMMAND ...]: runs the commands in turn, N
// rounds after a few unmeasured ones, output to /dev/null, and prints each
// command's median wall time and its ratio to the first's. Taking them in
// turn, not one after the other as hyperfine does, every command sees the
// same moods of a shared machine, whose speed drifts by a quarter within
// seconds; the ratios then hold where the times do not.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <vector>

extern char** environ;

namespace {

constexpr int WARM_UP_ROUNDS = 5;

double now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One run's wall time, or a negative value if it could not be run or failed.
double time_run(char* const* command, const posix_spawn_file_actions_t& to_null)
{
    const double start = now_ms();
    pid_t child = 0;
    if (posix_spawnp(&child, command[0], &to_null, nullptr, command, environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return now_ms() - start;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
    if (rounds < 1) {
        std::fputs("usage: interleave_runs ROUNDS COMMAND [-- COMMAND ...]\n", stderr);
        return 2;
    }
    // Each command is argv from its first word to the next "--", which
    // becomes its terminating null.
    std::vector<char**> commands{argv + 2};
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr;
            commands.push_back(argv + i + 1);
        }
    }
    posix_spawn_file_actions_t to_null;
    posix_spawn_file_actions_init(&to_null);
    posix_spawn_file_actions_addopen(&to_null, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&to_null, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::vector<double>> times(commands.size());
    for (int round = 0; round < WARM_UP_ROUNDS + rounds; ++round) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const double taken = time_run(commands[c], to_null);
            if (taken < 0) {
                std::fprintf(stderr, "interleave_runs: %s did not run to a successful end\n", commands[c][0]);
                return 1;
            }
            if (round >= WARM_UP_ROUNDS) {
                times[c].push_back(taken);
            }
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& runs : times) {
        std::nth_element(runs.begin(), runs.begin() + rounds / 2, runs.end());
        medians.push_back(runs[rounds / 2]);
    }
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::printf("| `%s", commands[c][0]);
        for (char** word = commands[c] + 1; *word != nullptr; ++word) {
            std::printf(" %s", *word);
        }
        std::printf("` | %.2f | %.2f |\n", medians[c], medians[c] / medians[0]);
    }
    return 0;
}
