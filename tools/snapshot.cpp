#include "tools/snapshot.hpp"

#include "os/signals.hpp"
#include "sim/resolved_path.hpp"
#include "sim/state_file.hpp"
#include "sim/whole_file.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// lumarca says what went wrong in its own words; libpng keeps quiet.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

bool complain(const char* refusal)
{
    std::fprintf(stderr, "lumarca: %s\n", refusal);
    return false;
}

// failure: an errno, or one of resolve_path's.
bool complain(const char* png_path, const char* what, int failure)
{
    static_cast<void>(refuse({png_path, ": ", what, ": ", resolution_failure(failure)}));
    return complain(board_refusal());
}

bool same_file(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool write_to_standard_output(const BoardState& state, int board_descriptor)
{
    if (isatty(STDOUT_FILENO)) {
        std::fputs("lumarca: snapshot: standard output is a terminal; redirect it or name a file\n", stderr);
        return false;
    }
    // However it was opened (1<>BOARD, >>BOARD): the PNG would go into the
    // board.
    struct stat output {};
    struct stat board {};
    if (fstat(STDOUT_FILENO, &output) == 0 && fstat(board_descriptor, &board) == 0 && same_file(output, board)) {
        std::fputs("lumarca: snapshot: standard output is the board state file itself; redirect it elsewhere\n",
                   stderr);
        return false;
    }
    errno = 0;
    if (!write_frame_png(state, stdout)) {
        return complain("standard output", "cannot write", errno != 0 ? errno : EIO);
    }
    return true;
}

// Where the PNG goes, resolved once: the name given, or where a link there
// leads, so that the link stays a link. replaced tells of the file that
// has the name, where replacing is set; target is left unresolved where a
// folder on the way is missing, which writing it then says.
bool resolve_target(const char* png_path, int board_descriptor, ResolvedPath& target, bool& replacing,
                    struct stat& replaced)
{
    if (const int failure = resolve_path(AT_FDCWD, png_path, LastName::followed, target); failure != 0) {
        return failure == ENOENT ||
               complain(png_path, failure == UNTRUSTED_LINK ? "cannot write" : "cannot look at", failure);
    }
    replacing = fstatat(target.folder(), target.name(), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
    if (!replacing) {
        return errno == ENOENT || complain(png_path, "cannot look at", errno);
    }
    struct stat board {};
    if (fstat(board_descriptor, &board) == 0 && same_file(board, replaced)) {
        std::fprintf(stderr, "lumarca: %s: is the board state file itself; name another file\n", png_path);
        return false;
    }
    if (!S_ISREG(replaced.st_mode)) {
        std::fprintf(stderr, "lumarca: %s: not a regular file (- writes to standard output)\n", png_path);
        return false;
    }
    return true;
}

// The PNG written whole into a new file, then put in the target's place:
// ended at any moment, the run leaves the old file or the new one. A file
// it replaces must be one its user may write, as cp asks, and keeps its
// permissions, and its owner and group where the process may give them; a
// new one is made as any other new file is.
bool write_beside(const BoardState& state, const char* png_path, const ResolvedPath& target,
                  const struct stat* replaced)
{
    if (target.folder() < 0) {
        return complain(png_path, "cannot write", ENOENT);
    }
    const SignalsHeld held(maskable_signal_set());
    mode_t mode = 0;
    if (replaced != nullptr) {
        if (faccessat(target.folder(), target.name(), W_OK, AT_EACCESS) != 0) {
            return complain(png_path, "cannot write", errno);
        }
        mode = replaced->st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    NewFile file;
    if (file.open(target.folder(), target.name(), {png_path, "cannot write", false}) != BoardResult::done) {
        return complain(board_refusal());
    }
    // Root gives the file back to its owner; a user may keep its group.
    if (replaced != nullptr && fchown(file.descriptor(), replaced->st_uid, replaced->st_gid) != 0 &&
        fchown(file.descriptor(), static_cast<uid_t>(-1), replaced->st_gid) != 0) {
        // The new file stays the user's, as one cp makes would be.
    }
    std::FILE* output = nullptr;
    errno = 0;
    bool written = fchmod(file.descriptor(), mode) == 0 && (output = fdopen(dup(file.descriptor()), "wb")) != nullptr &&
                   write_frame_png(state, output);
    int error_number = errno != 0 ? errno : EIO;
    if (output != nullptr && std::fclose(output) != 0 && written) {
        written = false;
        error_number = errno;
    }
    if (written && fsync(file.descriptor()) != 0) {
        written = false;
        error_number = errno;
    }
    if (!written) {
        return complain(png_path, "cannot write", error_number);
    }
    return file.rename_to() == BoardResult::done || complain(board_refusal());
}

}  // namespace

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
    png_set_IHDR(png,
                 info,
                 BOARD_FRAME_WIDTH,
                 BOARD_FRAME_HEIGHT,
                 8,
                 PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < BOARD_FRAME_HEIGHT; ++y) {
        png_write_row(png, frame_bytes(state) + y * BOARD_FRAME_WIDTH * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fflush(output) == 0 && std::ferror(output) == 0;
}

// The extension is what follows the last dot of the last component,
// unless that dot leads it.
bool names_another_format(std::string_view png_path)
{
    const std::size_t slash = png_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? png_path : png_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    std::string extension(name.substr(dot));
    for (char& letter : extension) {
        letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    }
    return extension != ".png";
}

bool save_snapshot(const BoardState& state, const char* png_path, int board_descriptor)
{
    if (std::string_view(png_path) == "-") {
        return write_to_standard_output(state, board_descriptor);
    }
    ResolvedPath target;
    bool replacing = false;
    struct stat replaced {};
    if (!resolve_target(png_path, board_descriptor, target, replacing, replaced)) {
        return false;
    }
    return write_beside(state, png_path, target, replacing ? &replaced : nullptr);
}
