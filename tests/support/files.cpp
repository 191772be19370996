/*
 * Gives tests throwaway directories, streams over bytes in memory, and a probe for a reader on a
 * fifo. The objects take their resource in the constructor or on first success and give it back in
 * the destructor. That is why the header forbids copying them: a copy would release the same thing
 * twice.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

ScratchDirectory::ScratchDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    // The owner's permissions come back first, since a test may have locked the directory and
    // nothing could then be removed from it. Errors go to ignored because a destructor must not
    // throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
{
    const std::string target = file(name);
    write_file(target, bytes);
    return target;
}

void ScratchDirectory::write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

MemoryStream::MemoryStream(std::vector<std::uint8_t> data) : bytes(std::move(data))
{
    // fmemopen wants at least one byte of room.
    if (bytes.empty()) {
        // The w in the mode truncates the buffer, so the stream still reads as empty: the first
        // read meets end of file.
        stream = fmemopen(nullptr, 1, "w+b");
    } else {
        stream = fmemopen(bytes.data(), bytes.size(), "rb");
    }
}

MemoryStream::~MemoryStream()
{
    if (stream != nullptr) {
        std::fclose(stream);
    }
}

FifoWriter::~FifoWriter()
{
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

bool FifoWriter::reader_arrived()
{
    // Without a reader, a writer's open that must not wait fails (ENXIO).
    if (descriptor_ < 0) {
        descriptor_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    return descriptor_ >= 0;
}
