// Where a run starts: the command tail, the environment it was started with, and where the
// clipboard store lies.
#pragma once

#include <cstddef>
#include <string>

// Every text handed to the profile services passes through a NUL-terminated field of fixed size:
// the path, section and key through one of PathFieldSize bytes, the value through one of
// ProfileValueBufferSize bytes.
constexpr std::size_t PathFieldSize = 260;
constexpr std::size_t ProfileValueBufferSize = 2000;

// The part of the raw command line after the program name and the spaces that follow it. Set once
// at start by RunTavclip.
extern std::string CommandTail;
// The environment block captured at start ("NAME=value" entries, each NUL-terminated, ending with
// an empty entry), or null before it is captured.
extern const char* EnvironmentBlock;
// The folder of the store: empty, or ending in "\" or ":". Filled once by ResolveStoreDirectory.
extern std::string StoreDirectory;

// The command tail of a raw command line. A line that opens a quote and never closes it is all
// program name, so the tail is empty; so is the tail of an empty line. Null reads as empty.
std::string ExtractCommandTail(const char* rawCommandLine);

// The value of the first entry of an environment block whose name is `name` (letters compared
// without regard to case, other bytes exactly) followed by "=", a space or the entry's end. The
// value is the rest of the entry after that one character, unchanged; "" when no entry matches or
// the block is null.
std::string FindEnvironmentValue(const char* block, const std::string& name);

// Fills StoreDirectory from CommandTail (from its fifth character on), else from "TAVTRM", else
// from "TERM" in EnvironmentBlock, and ends a non-empty result with "\" unless it ends in "\" or
// ":".
void ResolveStoreDirectory();

// Copies text into a field of `size` bytes, cut to its first size - 1 characters, NUL after.
void PlaceInField(char* field, std::size_t size, const std::string& text);

// Builds the store's path, section and key fields, in that order. Returns false when
// StoreDirectory followed by "TAVCLIP.INI" does not fit in the path field: the path would then
// name another file, and the caller must not touch it. The fields are filled all the same.
bool BuildStoreFields(char (&storePath)[PathFieldSize], char (&section)[PathFieldSize],
                      char (&key)[PathFieldSize]);
