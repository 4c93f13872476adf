#include "platform/linux/store_replace.h"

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

#include "platform/linux/descriptor.h"
#include "platform/linux/file_bytes.h"

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;
constexpr std::size_t TemporarySuffixLength = 6;

std::string TemporaryPrefix(const std::string& name) { return "." + name + "."; }

// Closes the descriptor now; false when the close reports an error, as network file systems may
// do for a write that failed late.
bool CloseChecked(Descriptor& descriptor) {
  const int fd = std::exchange(descriptor.fd, -1);
  return fd < 0 || close(fd) == 0;
}

bool IsTemporaryName(const std::string& entry, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  if (entry.size() != prefix.size() + TemporarySuffixLength) return false;
  if (entry.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(
      entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

std::string RandomSuffix() {
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char noise[TemporarySuffixLength] = {};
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

// A new file beside the store: unnamed while `temporary` is empty, else under that name.
struct NewFile {
  Descriptor file;
  std::string temporary;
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

// Makes the new file, unnamed where the file system can and the file can later be named, else
// named from the start. `mode` is passed to the creation, so umask and a default ACL apply.
bool MakeNewFile(int folderFd, const std::string& name, mode_t mode, NewFile& made) {
  made.file = Descriptor(openat(folderFd, ".", O_TMPFILE | O_RDWR | SafeOpenFlags, mode));
  if (made.file.fd >= 0 && CanNameUnnamed(made.file.fd)) return true;
  made.file = Descriptor();
  for (int attempt = 0; attempt < 100; ++attempt) {
    made.temporary = TemporaryPrefix(name) + RandomSuffix();
    made.file = Descriptor(openat(folderFd, made.temporary.c_str(),
                                  O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | SafeOpenFlags, mode));
    if (made.file.fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  made.temporary.clear();
  return false;
}

// Drops a new file that will not become the store. A named one that cannot be removed now (the
// folder changed under us) is removed by the next writer, as a killed writer's is.
void DiscardNewFile(int folderFd, NewFile& made) {
  made.file = Descriptor();
  if (!made.temporary.empty()) unlinkat(folderFd, made.temporary.c_str(), 0);
  made.temporary.clear();
}

// Names the unnamed new file with a fresh temporary name, for the rename over the store.
bool NameUnnamed(int folderFd, const std::string& name, NewFile& made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = TemporaryPrefix(name) + RandomSuffix();
    if (LinkUnnamed(made.file.fd, folderFd, temporary)) {
      made.temporary = temporary;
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

// Fewer blocks than bytes: holes that a copy would fill.
bool IsSparse(const struct stat& status) {
  return static_cast<std::uint64_t>(status.st_blocks) * 512 <
         static_cast<std::uint64_t>(status.st_size);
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

// Copies count bytes from `offset` of the old file to the end of the new one.
bool CopyRange(int from, int to, std::uint64_t offset, std::uint64_t count) {
  auto position = static_cast<off_t>(offset);
  bool kernelCopies = true;
  std::vector<char> buffer;
  while (count > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 30));
    ssize_t moved = -1;
    if (kernelCopies) {
      moved = copy_file_range(from, &position, to, nullptr, step, 0);
      if (moved < 0 && errno != EINTR) {
        // Across file systems or where the kernel cannot, copy by hand.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
          return false;
        }
        kernelCopies = false;
      }
      if (moved < 0 && errno == EINTR) continue;
    }
    if (!kernelCopies) {
      buffer.resize(ChunkSize);
      std::size_t got = 0;
      if (!ReadSomeAt(from, buffer.data(), std::min(step, ChunkSize),
                      static_cast<std::uint64_t>(position), got) ||
          !WriteAll(to, buffer.data(), got)) {
        return false;
      }
      moved = static_cast<ssize_t>(got);
      position += moved;
    }
    // The old file shrank under us: someone wrote it without the lock. Do not guess.
    if (moved <= 0) return false;
    count -= static_cast<std::uint64_t>(moved);
  }
  return true;
}

bool MayReplace(int folderFd, int oldFd, const struct stat& old) {
  const bool sameOwner = old.st_uid == geteuid() || geteuid() == 0;
  // Write and search on the folder are what creating the copy and the rename need; the sticky
  // bit asks more only of a runner who owns neither file nor folder, and such a runner does not
  // get here.
  return old.st_nlink == 1 && sameOwner && !IsSparse(old) && !HasExtendedAttributes(oldFd) &&
         faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

CreateResult CreateStore(int folderFd, const std::string& name, const std::string& content) {
  NewFile made;
  if (!MakeNewFile(folderFd, name, 0666, made)) return CreateResult::Failed;
  // Filled and on disk before it has the store's name, so that no reader ever sees it half made.
  if (!WriteAll(made.file.fd, content.data(), content.size()) || fsync(made.file.fd) != 0) {
    DiscardNewFile(folderFd, made);
    return CreateResult::Failed;
  }
  int linkError = 0;
  if (made.temporary.empty()) {
    if (!LinkUnnamed(made.file.fd, folderFd, name)) linkError = errno;
    made.file = Descriptor();
  } else {
    const bool closed = CloseChecked(made.file);
    if (!closed) linkError = EIO;
    if (closed && linkat(folderFd, made.temporary.c_str(), folderFd, name.c_str(), 0) != 0) {
      linkError = errno;
    }
    DiscardNewFile(folderFd, made);
  }
  if (linkError == 0) {
    SyncFolder(folderFd);
    return CreateResult::Created;
  }
  // Taken by another writer, or our named copy cleared by one that found it stale: the store is
  // there now, or will be looked for again.
  if (linkError == EEXIST || linkError == ENOENT) return CreateResult::AlreadyThere;
  if (!IsNoLinksError(linkError)) return CreateResult::Failed;
  // Where files cannot be linked, an empty store made exclusively is the one way not to replace
  // another writer's; the content then goes in as any later write's does.
  const Descriptor empty(openat(folderFd, name.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | SafeOpenFlags, 0666));
  if (empty.fd >= 0 || errno == EEXIST) return CreateResult::AlreadyThere;
  return CreateResult::Failed;
}

ReplaceResult ReplaceStore(int folderFd, const std::string& name, int oldFd, const struct stat& old,
                           std::uint64_t oldSize, const ProfileEdit& edit) {
  if (!MayReplace(folderFd, oldFd, old)) return ReplaceResult::NotThisWay;
  NewFile made;
  if (!MakeNewFile(folderFd, name, 0600, made)) return ReplaceResult::NotThisWay;
  if (!GiveSameAccess(made.file.fd, old)) {
    DiscardNewFile(folderFd, made);
    return ReplaceResult::NotThisWay;
  }
  const int fd = made.file.fd;
  bool done = CopyRange(oldFd, fd, 0, edit.cutFrom) &&
              WriteAll(fd, edit.insert.data(), edit.insert.size()) &&
              CopyRange(oldFd, fd, edit.cutTo, oldSize - edit.cutTo) &&
              // On disk before it takes the store's name, so that the rename never exposes a hole.
              fsync(fd) == 0;
  if (done && made.temporary.empty() && !NameUnnamed(folderFd, name, made)) {
    const bool noLinks = IsNoLinksError(errno);
    DiscardNewFile(folderFd, made);
    return noLinks ? ReplaceResult::NotThisWay : ReplaceResult::Failed;
  }
  // Network file systems may report a failed write only at close.
  if (!CloseChecked(made.file)) done = false;
  if (done && renameat(folderFd, made.temporary.c_str(), folderFd, name.c_str()) == 0) {
    SyncFolder(folderFd);
    return ReplaceResult::Replaced;
  }
  const bool refused = done && (errno == EPERM || errno == EACCES);
  DiscardNewFile(folderFd, made);
  return refused ? ReplaceResult::NotThisWay : ReplaceResult::Failed;
}

void RemoveStaleTemporaries(int folderFd, const std::string& name) {
  const int listingFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | SafeOpenFlags);
  if (listingFd < 0) return;
  DIR* listing = fdopendir(listingFd);
  if (!listing) {
    close(listingFd);
    return;
  }
  // A copy that cannot be removed (another user's, in a sticky folder) is left to its owner's
  // next run.
  while (const dirent* entry = readdir(listing)) {
    struct stat status;
    if (IsTemporaryName(entry->d_name, name) &&
        fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
      unlinkat(dirfd(listing), entry->d_name, 0);
    }
  }
  closedir(listing);
}
