// Reads and writes of every byte asked for, retried when a signal breaks
// them off. False with errno set; a write that takes nothing, or a read
// that meets the end, is EIO.
#pragma once

#include <cstddef>
#include <sys/types.h>

bool write_all(int descriptor, const void* bytes, std::size_t size);
bool pwrite_all(int descriptor, const void* bytes, std::size_t size, off_t offset);
bool pread_all(int descriptor, void* bytes, std::size_t size, off_t offset);
// The same, but a read that meets the end gives false with errno 0: the
// file is shorter than asked, which is no fault of the system's.
bool pread_all_or_end(int descriptor, void* bytes, std::size_t size, off_t offset);
