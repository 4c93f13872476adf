// Writing a store in place, through the descriptor its writer holds locked, as Windows does.
// Owner, mode, ACL, extended attributes, hard links and holes before the change all stay, since
// the file stays the same file; a crash or a kill during the write may leave a mix of the old and
// the new bytes from the first changed byte on.
#pragma once

#include <cstdint>

#include "platform/linux/store/file/file_system.h"
#include "platform/linux/store/store_plan.h"

// Applies `edit` to the file open for reading and writing at `fd`, on a file system of `kind`, of
// `oldSize` bytes: bytes
// before the first changed byte are not written, the bytes after the cut move to their new place
// (in bounded memory, however large the file), the file is cut to its new size and synced. The
// room for every byte to be written is reserved first where the file system can, so that a full
// disk fails the write before any byte changes. A file with a hole after the first changed byte is
// not written at all: filling the hole would cost its whole size on disk. False then, and on any
// error.
bool RewriteStore(int fd, FileSystemKind kind, std::uint64_t oldSize, const ProfileEdit& edit);
