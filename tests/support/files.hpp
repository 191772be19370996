// Scratch files and directories for tests, and streams over bytes.
#pragma once

#include "linux/input_file.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// A fresh directory, removed with everything in it at the end of its scope.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes to name in the directory; gives its path.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    static void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
    std::string board() const { return file("test.board"); }

private:
    std::string path_;
};

std::string read_file(const std::string& path);

// The writing end of a fifo, opened only once a reader has the fifo open:
// that reader is then past its open, and blocked reading what never
// comes. Closed at the end of its scope.
class FifoWriter {
public:
    explicit FifoWriter(std::string path) : path_(std::move(path)) {}
    ~FifoWriter();
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;
    // Opens the writing end if a reader has come; true once it has.
    bool reader_arrived();

private:
    std::string path_;
    int descriptor_ = -1;
};

// A read-only stream over bytes that stay alive with the owner.
struct MemoryStream {
    explicit MemoryStream(std::vector<std::uint8_t> data);
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    InputFile* input() const { return input_file(stream); }
    std::vector<std::uint8_t> bytes;
    std::FILE* stream;
};
