// Moving bytes between memory and open files whole, whatever a single call moves: reads and
// writes may stop short or be interrupted by a signal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reads up to `room` bytes at `offset`; `got` is 0 only at the end of the file. False on an error.
bool ReadSomeAt(int fd, char* into, std::size_t room, std::uint64_t offset, std::size_t& got);

// Writes all `count` bytes at the file's position; false on an error.
bool WriteAll(int fd, const char* bytes, std::size_t count);

// Writes all `count` bytes at `offset`; false on an error.
bool WriteAllAt(int fd, const char* bytes, std::size_t count, std::uint64_t offset);
