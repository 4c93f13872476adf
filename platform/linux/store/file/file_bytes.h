// Reading and writing an open file, whatever a signal interrupts and however short a call falls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The bytes a store's reader and writers move at a time: large enough that a file of any size
// passes at disk speed, small enough to cost nothing held.
constexpr std::size_t FileChunkSize = 64 * 1024;

// Reads up to `room` bytes at `offset`; `got` is 0 only at the end of the file. False on an error.
bool ReadSomeAt(int fd, char* into, std::size_t room, std::uint64_t offset, std::size_t& got);

// Writes all `count` bytes at the file's position. False on an error.
bool WriteAll(int fd, const char* bytes, std::size_t count);

// Writes all `count` bytes at `offset`. False on an error.
bool WriteAllAt(int fd, const char* bytes, std::size_t count, std::uint64_t offset);
