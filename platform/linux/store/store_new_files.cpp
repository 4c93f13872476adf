#include "platform/linux/store/store_new_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/linux/store/file/file_bytes.h"
#include "platform/linux/store/file/file_calls.h"

namespace {

constexpr std::size_t CopySuffixLength = 12;

std::string CopyPrefix(const std::string& name) { return "." + name + ".tavclip-copy-"; }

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

// An unnamed file is given a name through its /proc name, without the privilege that
// linkat(AT_EMPTY_PATH) needs.
bool CanNameUnnamed(int fd) {
  return geteuid() == 0 ||
         faccessat(AT_FDCWD, ProcFdPath(fd).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

// Gives the unnamed file `fd` the name `to`; fails (EEXIST) rather than replace anything there.
bool LinkUnnamed(int fd, int folderFd, const std::string& to) {
  if (linkat(AT_FDCWD, ProcFdPath(fd).c_str(), folderFd, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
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

}  // namespace

bool MakeStoreCopy(int folderFd, const std::string& name, mode_t mode, StoreCopy& made) {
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

void DiscardStoreCopy(int folderFd, StoreCopy& made) {
  made.file = Descriptor();
  if (!made.copyName.empty()) unlinkat(folderFd, made.copyName.c_str(), 0);
  made.copyName.clear();
}

bool NameStoreCopy(int folderFd, const std::string& name, StoreCopy& made) {
  if (!made.copyName.empty()) return true;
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
  if (empty.fd >= 0) return CreateResult::MadeEmpty;
  return errno == EEXIST ? CreateResult::AlreadyThere : CreateResult::Failed;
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
