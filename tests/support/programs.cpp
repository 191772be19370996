#include "support/programs.hpp"

#include "sim/board_state.hpp"

#include <cstring>

const std::string KELVO = KELVO_BINARY;
const std::string LUMARCA = LUMARCA_BINARY;
const std::string SAMPLES = SAMPLES_DIRECTORY;

ProcessOptions on_board(const ScratchDirectory& directory)
{
    ProcessOptions options;
    options.environment = {{"LUMARCA_BOARD", directory.board()}};
    options.working_directory = directory.path();
    return options;
}

namespace {

ProcessResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options)
{
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_process(command, options);
}

} // namespace

ProcessResult run_kelvo(const ScratchDirectory& directory, const std::vector<std::string>& arguments, bool one_pipe)
{
    ProcessOptions options = on_board(directory);
    options.one_pipe = one_pipe;
    return run_program(KELVO, arguments, options);
}

ProcessResult run_lumarca(const ScratchDirectory& directory, const std::vector<std::string>& arguments)
{
    return run_program(LUMARCA, arguments, on_board(directory));
}

std::unique_ptr<BoardState> load_board(const std::string& path)
{
    const std::string bytes = read_file(path);
    if (bytes.size() != sizeof(BoardState)) {
        return nullptr;
    }
    auto state = std::make_unique<BoardState>();
    std::memcpy(state.get(), bytes.data(), sizeof(BoardState));
    return state;
}
