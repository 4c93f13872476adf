#include "platform/linux/store/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/linux/store/file_system.h"

namespace {

constexpr auto LockPollInterval = std::chrono::milliseconds(2);

// One byte, far beyond any store this tool reads, whose lock stands for a writer's turn. Byte
// locks of open file descriptions: flock and they never meet on a local file system, and closing
// any other descriptor of the file drops neither.
constexpr off_t TurnByte = off_t{1} << 30;

bool ReadGaveUp = false;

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

int SetTurn(int fd, short kind) {
  struct flock turn = {};
  turn.l_type = kind;
  turn.l_whence = SEEK_SET;
  turn.l_start = TurnByte;
  turn.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &turn);
}

int Flock(int fd, short kind) { return flock(fd, kind | LOCK_NB); }

}  // namespace

StoreLock LockStoreForWriting(int fd, Deadline deadline) {
  // On SMB the turn's byte would make this descriptor's own flock fail for good: there writers
  // take no turn, and readers may keep one waiting until it gives up.
  if (IsSmbShare(fd)) return PollUntil(deadline, Flock, fd, LOCK_EX);
  // Held until the write ends: readers that come meanwhile wait at the turn, so the ones already
  // reading finish and the lock below comes free.
  if (PollUntil(deadline, SetTurn, fd, F_WRLCK) == StoreLock::Busy) return StoreLock::Busy;
  return PollUntil(deadline, Flock, fd, LOCK_EX);
}

StoreLock LockStoreForReading(int fd, Deadline deadline) {
  // A reader only passes the turn, and lets go of it at once: holding it would keep a writer out
  // for as long as readers keep coming. On SMB there is no turn to pass.
  const StoreLock turn =
      IsSmbShare(fd) ? StoreLock::NotHere : PollUntil(deadline, SetTurn, fd, F_RDLCK);
  if (turn == StoreLock::Busy) {
    ReadGaveUp = true;
    return turn;
  }
  const StoreLock shared = PollUntil(deadline, Flock, fd, LOCK_SH);
  if (turn == StoreLock::Held) SetTurn(fd, F_UNLCK);
  if (shared == StoreLock::Busy) ReadGaveUp = true;
  return shared;
}

bool StoreReadGaveUp() { return ReadGaveUp; }
