// Reading an open file at an offset, whatever a signal interrupts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reads up to `room` bytes at `offset`; `got` is 0 only at the end of the file. False on an error.
bool ReadSomeAt(int fd, char* into, std::size_t room, std::uint64_t offset, std::size_t& got);
