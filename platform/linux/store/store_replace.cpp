#include "platform/linux/store/store_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/linux/store/descriptor.h"
#include "platform/linux/store/file_bytes.h"
#include "platform/linux/store/file_system.h"

namespace {

constexpr std::size_t CopySuffixLength = 12;

std::string CopyPrefix(const std::string& name) { return "." + name + ".tavclip-copy-"; }

// Closes the descriptor now; false when the close reports an error, as network file systems may
// do for a write that failed late.
bool CloseChecked(Descriptor& descriptor) {
  const int fd = std::exchange(descriptor.fd, -1);
  return fd < 0 || close(fd) == 0;
}

bool IsCopyName(const std::string& entry, const std::string& name) {
  const std::string prefix = CopyPrefix(name);
  if (entry.size() != prefix.size() + CopySuffixLength) return false;
  if (entry.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(
      entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

std::string RandomSuffix() {
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char noise[CopySuffixLength] = {};
  if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
    const auto clock = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < sizeof noise; ++i) {
      noise[i] = static_cast<unsigned char>((clock >> (8 * i)) ^ (getpid() >> i));
    }
  }
  std::string suffix;
  for (unsigned char n : noise) suffix += Alphabet[n % (sizeof Alphabet - 1)];
  return suffix;
}

// Whether the file system refuses hard links outright (some network shares, FAT).
bool IsNoLinksError(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

// A new file beside the store: unnamed while `copyName` is empty, else under that name.
struct NewFile {
  Descriptor file;
  std::string copyName;
};

// The /proc name of an open descriptor, through which an unnamed file is given a name without
// the privilege that linkat(AT_EMPTY_PATH) needs.
std::string ProcessHandle(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool CanNameUnnamed(int fd) {
  return geteuid() == 0 ||
         faccessat(AT_FDCWD, ProcessHandle(fd).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

// Gives the unnamed file `fd` the name `to`; fails (EEXIST) rather than replace anything there.
bool LinkUnnamed(int fd, int folderFd, const std::string& to) {
  if (linkat(AT_FDCWD, ProcessHandle(fd).c_str(), folderFd, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != ENOENT) return false;
  return linkat(fd, "", folderFd, to.c_str(), AT_EMPTY_PATH) == 0;
}

// An unnamed new file that can later be named, where the file system has unnamed files; -1
// elsewhere. `mode` is passed to the creation, so umask and a default ACL apply.
Descriptor MakeUnnamedFile(int folderFd, mode_t mode) {
  Descriptor file(openat(folderFd, ".", O_TMPFILE | O_RDWR | SafeOpenFlags, mode));
  if (file.fd >= 0 && !CanNameUnnamed(file.fd)) file = Descriptor();
  return file;
}

// Makes the new copy, unnamed where the file system can, else named from the start.
bool MakeNewFile(int folderFd, const std::string& name, mode_t mode, NewFile& made) {
  made.file = MakeUnnamedFile(folderFd, mode);
  if (made.file.fd >= 0) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    made.copyName = CopyPrefix(name) + RandomSuffix();
    made.file = Descriptor(openat(folderFd, made.copyName.c_str(),
                                  O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | SafeOpenFlags, mode));
    if (made.file.fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  made.copyName.clear();
  return false;
}

// Drops a new file that will not become the store. A named one that cannot be removed now (the
// folder changed under us) is removed by its owner's next write, as a killed writer's is.
void DiscardNewFile(int folderFd, NewFile& made) {
  made.file = Descriptor();
  if (!made.copyName.empty()) unlinkat(folderFd, made.copyName.c_str(), 0);
  made.copyName.clear();
}

// Names the unnamed new file with a fresh copy name, for the rename over the store.
bool NameUnnamed(int folderFd, const std::string& name, NewFile& made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string copyName = CopyPrefix(name) + RandomSuffix();
    if (LinkUnnamed(made.file.fd, folderFd, copyName)) {
      made.copyName = copyName;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// A rename or a link is on disk only once its folder is. A folder we may not read, or a file
// system that cannot sync one, has nothing more to give: the change is made all the same.
void SyncFolder(int folderFd) {
  const Descriptor folder(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | SafeOpenFlags));
  if (folder.fd >= 0) fsync(folder.fd);
}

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

bool MayReplace(int folderFd, int oldFd, const struct stat& old) {
  const bool sameOwner = old.st_uid == geteuid() || geteuid() == 0;
  // Write and search on the folder are what creating the copy and the rename need; the sticky
  // bit asks more only of a runner who owns neither file nor folder, and such a runner does not
  // get here. On a network share a store is written in place (file_system.h); on SMB a rename
  // over it, which the writer holds open for its lock, would even fail after the server has
  // deleted it.
  return old.st_nlink == 1 && sameOwner && !IsNetworkShare(oldFd) &&
         !HasExtendedAttributes(oldFd) && faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

CreateResult CreateStore(int folderFd, const std::string& name, const std::string& content) {
  Descriptor file = MakeUnnamedFile(folderFd, 0666);
  if (file.fd >= 0) {
    // Filled and on disk before it has the store's name, so that no reader ever sees it half made.
    if (!WriteAll(file.fd, content.data(), content.size()) || fsync(file.fd) != 0) {
      return CreateResult::Failed;
    }
    if (LinkUnnamed(file.fd, folderFd, name)) {
      SyncFolder(folderFd);
      return CreateResult::Created;
    }
    // Taken by another writer meanwhile: the store is there now.
    if (errno == EEXIST) return CreateResult::AlreadyThere;
    if (!IsNoLinksError(errno)) return CreateResult::Failed;
  }
  // An empty store made exclusively is then the one way not to replace another writer's; the
  // content goes in under its lock, as any later write's does.
  const Descriptor empty(openat(folderFd, name.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | SafeOpenFlags, 0666));
  if (empty.fd >= 0 || errno == EEXIST) return CreateResult::AlreadyThere;
  return CreateResult::Failed;
}

ReplaceResult ReplaceStore(int folderFd, const std::string& name, int oldFd, const struct stat& old,
                           std::uint64_t oldSize, const ProfileEdit& edit) {
  if (!MayReplace(folderFd, oldFd, old)) return ReplaceResult::WriteInPlace;
  NewFile made;
  if (!MakeNewFile(folderFd, name, 0600, made)) return ReplaceResult::WriteInPlace;
  if (!GiveSameAccess(made.file.fd, old)) {
    DiscardNewFile(folderFd, made);
    return ReplaceResult::WriteInPlace;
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
  if (done && made.copyName.empty() && !NameUnnamed(folderFd, name, made)) {
    const bool noLinks = IsNoLinksError(errno);
    DiscardNewFile(folderFd, made);
    return noLinks ? ReplaceResult::WriteInPlace : ReplaceResult::Failed;
  }
  // Network file systems may report a failed write only at close.
  if (!CloseChecked(made.file)) done = false;
  if (done && renameat(folderFd, made.copyName.c_str(), folderFd, name.c_str()) == 0) {
    SyncFolder(folderFd);
    return ReplaceResult::Replaced;
  }
  const bool refused = done && (errno == EPERM || errno == EACCES);
  DiscardNewFile(folderFd, made);
  return refused ? ReplaceResult::WriteInPlace : ReplaceResult::Failed;
}

void RemoveOwnStaleCopies(int folderFd, const std::string& name) {
  const int listingFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | SafeOpenFlags);
  if (listingFd < 0) return;
  DIR* listing = fdopendir(listingFd);
  if (!listing) {
    close(listingFd);
    return;
  }
  // Another user's copy may be a living writer's on a machine whose lock this one cannot see, or
  // a file that only looks like ours: only its owner's run may judge it.
  while (const dirent* entry = readdir(listing)) {
    struct stat status;
    if (IsCopyName(entry->d_name, name) &&
        fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_uid == geteuid()) {
      unlinkat(dirfd(listing), entry->d_name, 0);
    }
  }
  closedir(listing);
}
