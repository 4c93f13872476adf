#include "platform/linux/store/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

constexpr auto LockPollInterval = std::chrono::milliseconds(2);

// One byte, far beyond any store this tool reads, whose lock stands for a writer's turn. Byte
// locks of open file descriptions: closing any other descriptor of the file drops none. On a local
// file system flock and they never meet; on NFS flock is carried as a lock of the whole file's
// bytes, which the turn's byte lies in, but a descriptor's own locks never clash.
constexpr off_t TurnByte = off_t{1} << 30;

// On SMB the store's own lock is the next byte, not flock. cifs carries flock as a lock of the
// whole file's bytes, and the server enforces byte locks on every read and write of any other
// open: a Windows program (which takes no lock) writing the store meanwhile failed after its
// profile code had cut the file to nothing, and a held lock kept every other machine from reading
// it. There flock would also clash with this descriptor's own turn. A byte no store reaches keeps
// the runs apart and leaves the store's bytes free.
constexpr off_t SmbStoreByte = TurnByte + 1;

// Locks on a file system that keeps none fail at once with one of these.
bool IsNoLocksError(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// Polls rather than blocks, so that the wait ends at the deadline without a signal.
StoreLock PollUntil(Deadline deadline, int (*attempt)(int, short), int fd, short kind) {
  for (;;) {
    if (attempt(fd, kind) == 0) return StoreLock::Held;
    const int error = errno;
    if (error == EINTR) continue;
    if (IsNoLocksError(error)) return StoreLock::NotHere;
    if ((error != EWOULDBLOCK && error != EAGAIN && error != EACCES) || DeadlinePassed(deadline)) {
      return StoreLock::Busy;
    }
    std::this_thread::sleep_for(LockPollInterval);
  }
}

int LockByte(int fd, off_t byte, short kind) {
  struct flock lock = {};
  lock.l_type = kind;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock);
}

int SetTurn(int fd, short kind) { return LockByte(fd, TurnByte, kind); }

int LockSmbStoreByte(int fd, short kind) { return LockByte(fd, SmbStoreByte, kind); }

int Flock(int fd, short kind) { return flock(fd, (kind == F_WRLCK ? LOCK_EX : LOCK_SH) | LOCK_NB); }

// The store's own lock, shared (F_RDLCK) or sole (F_WRLCK).
StoreLock LockStore(int fd, FileSystemKind system, short kind, Deadline deadline) {
  return PollUntil(deadline, system == FileSystemKind::Smb ? LockSmbStoreByte : Flock, fd, kind);
}

}  // namespace

// The turn exists for a writer kept waiting by readers, and costs two requests on NFS, where each
// lock and each unlock is a round trip to the server: so a writer first tries the store's own lock
// once, and takes the turn only when that is busy. That gives nothing away. A writer that holds the
// lock without the turn keeps every reader and writer out, as one that took the turn does; readers
// that come meanwhile take the turn shared and wait at the lock behind it, as before. A writer that
// finds the lock busy takes the turn (waiting for readers still between the turn and the lock),
// then waits for the lock, and holds both to the end: from the moment it holds the turn, only
// readers already past it can still enter, each once, so the readers in the store finish and the
// lock comes free.
StoreLock LockStoreForWriting(int fd, FileSystemKind kind, Deadline deadline) {
  const StoreLock atOnce = LockStore(fd, kind, F_WRLCK, Deadline{});
  if (atOnce != StoreLock::Busy) return atOnce;
  if (PollUntil(deadline, SetTurn, fd, F_WRLCK) == StoreLock::Busy) return StoreLock::Busy;
  return LockStore(fd, kind, F_WRLCK, deadline);
}

StoreLock LockStoreForReading(int fd, FileSystemKind kind, Deadline deadline) {
  // A reader only passes the turn, and lets go of it at once: holding it would keep a writer out
  // for as long as readers keep coming. On NFS the letting go does more: flock reaches the server
  // as a lock of the whole file, the turn's byte lies inside it, and this unlock is what cuts the
  // byte out of the reader's lock there, so that a writer on another machine can take the turn
  // while readers read. The client sends that unlock only for a turn it holds: a reader that
  // skipped the turn and only unlocked it kept writers on other machines out (tried, on NFS 4.2).
  // So a reader costs two requests more than a bare shared lock there.
  const StoreLock turn = PollUntil(deadline, SetTurn, fd, F_RDLCK);
  if (turn == StoreLock::Busy) return turn;
  const StoreLock shared = LockStore(fd, kind, F_RDLCK, deadline);
  if (turn == StoreLock::Held) SetTurn(fd, F_UNLCK);
  return shared;
}
