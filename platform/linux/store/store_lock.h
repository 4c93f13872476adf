// Taking turns on a store that other runs, other programs and other machines share: writers one
// at a time, readers beside each other but never beside a writer, and no writer kept waiting for
// ever by a stream of readers.
#pragma once

#include "platform/linux/base/deadline.h"
#include "platform/linux/store/file/file_system.h"

// How long a run waits for its turn on a store, in all, before it leaves the store as it was.
constexpr long StoreWaitMilliseconds = 3000;

enum class StoreLock { Held, NotHere, Busy };

// Waits until `deadline` for the sole use of the store open for reading and writing at `fd`, on a
// file system of `kind`: flock on the store itself (which NFS also honours between machines; on
// SMB a byte lock far past the store's end). When the store is busy, a writer's turn is taken
// first, so that readers arriving later wait behind it. NotHere when the file system keeps no
// locks at all (some shares): the caller goes on without one. Busy when the deadline passed.
// Closing `fd` gives the lock and the turn back.
StoreLock LockStoreForWriting(int fd, FileSystemKind kind, Deadline deadline);

// Waits until `deadline` for a shared use of the store open at `fd`, after any writer that waits
// or writes. NotHere and Busy as for a writer. Closing `fd` gives it back.
StoreLock LockStoreForReading(int fd, FileSystemKind kind, Deadline deadline);
