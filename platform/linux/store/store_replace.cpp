#include "platform/linux/store/store_replace.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/linux/store/file/file_bytes.h"
#include "platform/linux/store/file/file_calls.h"
#include "platform/linux/store/file/file_system.h"
#include "platform/linux/store/store_new_files.h"

namespace {

// Any extended attribute, a POSIX ACL among them, is one a copy would not carry. A file system
// without extended attributes has none to lose; any other doubt counts as having one.
bool HasExtendedAttributes(int fd) {
  const ssize_t size = flistxattr(fd, nullptr, 0);
  return size < 0 ? errno != ENOTSUP : size > 0;
}

// Gives the new file the old one's owner (root only), group and mode, and checks that it now has
// exactly those and no extended attribute, a default ACL of the folder's among them.
bool GiveSameAccess(int fd, const struct stat& old) {
  const uid_t owner = geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1);
  // Ownership first: a change of owner clears the set-id bits that the mode then restores.
  if (fchown(fd, owner, old.st_gid) != 0) return false;
  if (fchmod(fd, old.st_mode & 07777) != 0) return false;
  struct stat now;
  return fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
         (now.st_mode & 07777) == (old.st_mode & 07777) && !HasExtendedAttributes(fd);
}

// Copies `count` bytes from `offset` of the old file to `at` in the new one, always at explicit
// offsets on both sides.
bool CopyBytes(int from, int to, std::uint64_t offset, std::uint64_t at, std::uint64_t count,
               std::vector<char>& buffer) {
  auto position = static_cast<off_t>(offset);
  auto target = static_cast<off_t>(at);
  bool kernelCopies = true;
  while (count > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 30));
    ssize_t moved = -1;
    if (kernelCopies) {
      moved = copy_file_range(from, &position, to, &target, step, 0);
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0) {
        // Across file systems or where the kernel cannot, copy by hand.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
          return false;
        }
        kernelCopies = false;
      }
    }
    if (!kernelCopies) {
      buffer.resize(FileChunkSize);
      std::size_t got = 0;
      if (!ReadSomeAt(from, buffer.data(), std::min(step, FileChunkSize),
                      static_cast<std::uint64_t>(position), got) ||
          !WriteAllAt(to, buffer.data(), got, static_cast<std::uint64_t>(target))) {
        return false;
      }
      moved = static_cast<ssize_t>(got);
      position += moved;
      target += moved;
    }
    // The old file shrank under us: someone wrote it without the lock. Do not guess.
    if (moved <= 0) return false;
    count -= static_cast<std::uint64_t>(moved);
  }
  return true;
}

// Copies the bytes [offset, offset + count) of the old file to `at` in the new one, its data
// only: a hole there stays a hole in the copy (the new file's size is set at the end), so a sparse
// store costs no more room replaced than it did. Where holes cannot be found, all is data.
bool CopyRange(int from, int to, std::uint64_t offset, std::uint64_t at, std::uint64_t count,
               std::vector<char>& buffer) {
  const std::uint64_t end = offset + count;
  for (std::uint64_t position = offset; position < end;) {
    std::uint64_t data = position;
    std::uint64_t hole = end;
    const off_t found = lseek(from, static_cast<off_t>(position), SEEK_DATA);
    if (found < 0 && errno == ENXIO) break;
    if (found >= 0) {
      data = static_cast<std::uint64_t>(found);
      if (data >= end) break;
      const off_t gap = lseek(from, found, SEEK_HOLE);
      if (gap >= 0) hole = std::min<std::uint64_t>(static_cast<std::uint64_t>(gap), end);
    } else if (errno != EINVAL) {
      return false;
    }
    if (!CopyBytes(from, to, data, at + (data - offset), hole - data, buffer)) return false;
    position = hole;
  }
  return true;
}

}  // namespace

bool MayReplaceStore(int folderFd, int oldFd, const struct stat& old, FileSystemKind kind) {
  const bool sameOwner = old.st_uid == geteuid() || geteuid() == 0;
  // Write and search on the folder are what creating the copy and the rename need; the sticky
  // bit asks more only of a runner who owns neither file nor folder, and such a runner does not
  // get here. On a network share a store is written in place (file_system.h); on SMB a rename
  // over it, which the writer holds open for its lock, would even fail after the server has
  // deleted it.
  // The share is ruled out first: asking it for the file's attributes would cost a request.
  return !IsNetworkShare(kind) && old.st_nlink == 1 && sameOwner && !HasExtendedAttributes(oldFd) &&
         faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

ReplaceResult ReplaceStore(int folderFd, const std::string& name, int oldFd, const struct stat& old,
                           std::uint64_t oldSize, const ProfileEdit& edit) {
  StoreCopy made;
  if (!MakeStoreCopy(folderFd, name, 0600, made)) return ReplaceResult::TurnedDown;
  if (!GiveSameAccess(made.file.fd, old)) {
    DiscardStoreCopy(folderFd, made);
    return ReplaceResult::TurnedDown;
  }
  const int fd = made.file.fd;
  const std::uint64_t tailAt = edit.cutFrom + edit.insert.size();
  const std::uint64_t newSize = EditedSize(oldSize, edit);
  std::vector<char> buffer;
  bool done = CopyRange(oldFd, fd, 0, 0, edit.cutFrom, buffer) &&
              WriteAllAt(fd, edit.insert.data(), edit.insert.size(), edit.cutFrom) &&
              CopyRange(oldFd, fd, edit.cutTo, tailAt, oldSize - edit.cutTo, buffer) &&
              ftruncate(fd, static_cast<off_t>(newSize)) == 0 &&
              // On disk before it takes the store's name, so that the rename never exposes a
              // half-written copy.
              fsync(fd) == 0;
  if (done && !NameStoreCopy(folderFd, name, made)) {
    const bool noLinks = IsNoLinksError(errno);
    DiscardStoreCopy(folderFd, made);
    return noLinks ? ReplaceResult::TurnedDown : ReplaceResult::Failed;
  }
  // Network file systems may report a failed write only at close.
  if (!CloseChecked(made.file)) done = false;
  if (done && renameat(folderFd, made.copyName.c_str(), folderFd, name.c_str()) == 0) {
    SyncFolder(folderFd);
    return ReplaceResult::Replaced;
  }
  const bool refused = done && (errno == EPERM || errno == EACCES);
  DiscardStoreCopy(folderFd, made);
  return refused ? ReplaceResult::TurnedDown : ReplaceResult::Failed;
}
