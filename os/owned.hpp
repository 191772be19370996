// What a program owns of the system, each freed once when its owner ends
// and moved, never copied: a file descriptor, a mapping. No heap, and
// errno kept across the freeing: a signal handler may end one.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    bool is_open() const { return descriptor_ >= 0; }
    // Closes the one held, and holds descriptor instead.
    void reset(int descriptor = -1)
    {
        if (descriptor_ >= 0) {
            const int error_number = errno;
            ::close(descriptor_);
            errno = error_number;
        }
        descriptor_ = descriptor;
    }
    int release()
    {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

private:
    int descriptor_ = -1;
};

// A mapping of size bytes at address, or none (nullptr).
template <typename Mapped>
class Mapping {
public:
    Mapping() = default;
    Mapping(Mapped* address, std::size_t size) : address_(address), size_(size) {}
    ~Mapping() { reset(); }
    Mapping(Mapping&& other) noexcept : address_(other.address_), size_(other.size_) { other.address_ = nullptr; }
    Mapping& operator=(Mapping&& other) noexcept
    {
        if (this != &other) {
            reset();
            address_ = other.address_;
            size_ = other.size_;
            other.address_ = nullptr;
        }
        return *this;
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    Mapped* get() const { return address_; }
    void reset()
    {
        if (address_ != nullptr) {
            const int error_number = errno;
            munmap(address_, size_);
            errno = error_number;
        }
        address_ = nullptr;
    }

private:
    Mapped* address_ = nullptr;
    std::size_t size_ = 0;
};
