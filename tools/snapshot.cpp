#include "tools/snapshot.hpp"

#include "sim/state_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// lumarca says what went wrong in its own words; libpng keeps quiet.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

bool complain(const char* png_path, const char* what, int error_number)
{
    std::fprintf(stderr, "lumarca: %s: %s: %s\n", png_path, what, std::strerror(error_number));
    return false;
}

bool write_to_standard_output(const BoardState& state)
{
    if (isatty(STDOUT_FILENO)) {
        std::fputs("lumarca: snapshot: standard output is a terminal; redirect it or name a file\n", stderr);
        return false;
    }
    errno = 0;
    if (!write_frame_png(state, stdout)) {
        return complain("standard output", "cannot write", errno != 0 ? errno : EIO);
    }
    return true;
}

// The file the PNG replaces: the target itself, or where a link to it
// leads, so that the link stays a link.
bool resolve_target(const char* png_path, int board_descriptor, std::string& target)
{
    target = png_path;
    struct stat status {};
    if (stat(png_path, &status) != 0) {
        return errno == ENOENT || complain(png_path, "cannot look at", errno);
    }
    struct stat board {};
    if (fstat(board_descriptor, &board) == 0 && board.st_dev == status.st_dev && board.st_ino == status.st_ino) {
        std::fprintf(stderr, "lumarca: %s: is the board state file itself; name another file\n", png_path);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "lumarca: %s: not a regular file (- writes to standard output)\n", png_path);
        return false;
    }
    char real[PATH_MAX];
    if (realpath(png_path, real) == nullptr) {
        return complain(png_path, "cannot look at", errno);
    }
    target = real;
    return true;
}

bool write_beside(const BoardState& state, const char* png_path, const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    std::string temporary = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                            ".lumarca-snapshot-XXXXXX";
    // Not interrupted while the temporary file exists, so none is left.
    const EndingSignalsHeld held;
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        return complain(png_path, "cannot write", errno);
    }
    // mkstemp makes the file for its owner alone; a picture is made as
    // any other new file is.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    std::FILE* output = fdopen(descriptor, "wb");
    errno = 0;
    bool written = output != nullptr && write_frame_png(state, output) && fsync(descriptor) == 0;
    int error_number = errno != 0 ? errno : EIO;
    if (output == nullptr) {
        close(descriptor);
    } else if (std::fclose(output) != 0 && written) {
        written = false;
        error_number = errno;
    }
    if (written && rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        error_number = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        return complain(png_path, "cannot write", error_number);
    }
    return true;
}

} // namespace

bool write_frame_png(const BoardState& state, std::FILE* output)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, output);
    png_set_IHDR(png, info, BOARD_FRAME_WIDTH, BOARD_FRAME_HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (const auto& row : state.frame) {
        png_write_row(png, &row[0][0]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fflush(output) == 0 && std::ferror(output) == 0;
}

bool save_snapshot(const BoardState& state, const char* png_path, int board_descriptor, const char* board_path)
{
    if (std::string_view(png_path) == "-") {
        return write_to_standard_output(state);
    }
    std::string target;
    if (!resolve_target(png_path, board_descriptor, target) || !write_beside(state, png_path, target)) {
        return false;
    }
    std::fprintf(stderr, "lumarca: snapshot of %s written to %s\n", board_path, png_path);
    return true;
}
