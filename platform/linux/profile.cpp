// Native profile files that read and change the way Windows' own do, so that a store shared with
// Windows machines and edited by people stays what Windows would have left. Unlike Windows, every
// change is made on a copy that replaces the file in one rename: a crash, a full disk or a kill
// leaves the old file or the new one, whole.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/profile_scan.h"
#include "platform/services.h"

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;
constexpr auto LockWaitLimit = std::chrono::seconds(3);
constexpr auto LockPollInterval = std::chrono::milliseconds(20);
constexpr std::size_t TemporarySuffixLength = 6;
constexpr char LineBreak[] = "\r\n";

std::string StripSpaces(const char* text) {
  std::string stripped(text);
  const std::size_t first = stripped.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::size_t last = stripped.find_last_not_of(' ');
  return stripped.substr(first, last - first + 1);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The per-user counterpart of the folder where Windows keeps profile files named without a folder.
std::string ConfigFolder() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // A relative value is to be ignored: it would make the place depend on the current folder.
  if (configHome && configHome[0] == '/') return std::string(configHome) + "/tavclip";
  std::string home;
  if (const char* variable = std::getenv("HOME")) home = variable;
  if (home.empty()) {
    if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir) home = user->pw_dir;
  }
  if (home.empty()) return std::string();
  return home + "/.config/tavclip";
}

bool MakeFolders(const std::string& folder) {
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status;
  return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The Linux path of a profile file named the Windows way; empty when there is none.
std::string ProfilePath(const char* fileName, bool forWrite) {
  std::string path(fileName);
  if (path.empty()) return std::string();
  const bool bare = path.find_first_of("\\/") == std::string::npos;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!bare) return path;
  const std::string folder = ConfigFolder();
  if (folder.empty()) return std::string();
  // Only a write makes the folder: a read of a store never written must leave no trace.
  if (forWrite && !MakeFolders(folder)) return std::string();
  return folder + "/" + path;
}

// The file a symbolic link leads to, even one that does not exist yet, so that the rename lands
// there and the link stays a link. False for a loop of links.
bool FollowLinks(const std::string& path, std::string& target) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      target = current;
      return true;
    }
    std::vector<char> text(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
    const ssize_t length = readlink(current.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return false;
    const std::string destination(text.data(), static_cast<std::size_t>(length));
    current = destination[0] == '/' ? destination : FolderOf(current) + "/" + destination;
  }
  return false;
}

void FeedScan(ProfileScan& scan, bool narrow, WideNarrowing& narrowing, const char* bytes,
              std::size_t count) {
  if (!narrow) {
    ScanProfileBytes(scan, bytes, count);
    return;
  }
  std::string narrowed;
  NarrowWideBytes(narrowing, bytes, count, narrowed);
  ScanProfileBytes(scan, narrowed.data(), narrowed.size());
}

bool ReadSome(int fd, char* into, std::size_t room, std::size_t& got) {
  for (;;) {
    const ssize_t count = read(fd, into, room);
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

// Feeds a whole open file to the scan. startsWide tells whether it begins with a UTF-16 byte
// order mark. Windows reads a file marked UTF-16LE as text even through the 8-bit services, so
// such a file is narrowed before the scan; the big-endian mark means nothing to Windows.
bool ScanOpenFile(int fd, ProfileScan& scan, bool& startsWide) {
  std::vector<char> buffer(ChunkSize);
  std::size_t filled = 0;
  while (filled < 2) {
    std::size_t got = 0;
    if (!ReadSome(fd, buffer.data() + filled, ChunkSize - filled, got)) return false;
    if (got == 0) break;
    filled += got;
  }
  const auto first = static_cast<unsigned char>(buffer[0]);
  const auto second = static_cast<unsigned char>(buffer[1]);
  const bool narrow = filled >= 2 && first == 0xFF && second == 0xFE;
  startsWide = narrow || (filled >= 2 && first == 0xFE && second == 0xFF);
  WideNarrowing narrowing;
  const std::size_t skip = narrow ? 2 : 0;
  FeedScan(scan, narrow, narrowing, buffer.data() + skip, filled - skip);
  for (;;) {
    std::size_t got = 0;
    if (!ReadSome(fd, buffer.data(), ChunkSize, got)) return false;
    if (got == 0) break;
    FeedScan(scan, narrow, narrowing, buffer.data(), got);
  }
  FinishProfileScan(scan);
  return true;
}

// Opens what a profile path names for reading; -1 unless it is a regular file. The open does not
// wait, so a fifo put in the store's place cannot hang the caller.
int OpenProfileForReading(const std::string& path, struct stat& status) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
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
    }
    if (!kernelCopies) {
      buffer.resize(ChunkSize);
      moved = pread(from, buffer.data(), std::min(step, ChunkSize), position);
      if (moved > 0 && !WriteAll(to, buffer.data(), static_cast<std::size_t>(moved))) return false;
      if (moved > 0) position += moved;
    }
    if (moved < 0 && errno == EINTR) continue;
    // The old file shrank under us: someone wrote it without the lock. Do not guess.
    if (moved <= 0) return false;
    count -= static_cast<std::uint64_t>(moved);
  }
  return true;
}

// The change a write makes: the old bytes [cutFrom, cutTo) give way to `insert`.
struct ProfileEdit {
  std::uint64_t cutFrom = 0;
  std::uint64_t cutTo = 0;
  std::string insert;
};

ProfileEdit PlanEdit(const ProfileScan& scan, const char* value) {
  ProfileEdit edit;
  if (scan.keyFound) {
    edit.cutFrom = scan.keyLineStart;
    edit.cutTo = scan.keyLineEnd;
    // The file's own spelling of the key stays.
    if (value) edit.insert = scan.keySpelling + "=" + value + LineBreak;
    return edit;
  }
  const std::string keyLine = scan.key + "=" + value + LineBreak;
  if (scan.sectionFound) {
    edit.cutFrom = edit.cutTo = scan.insertAt;
    edit.insert = (scan.insertAfterBreak ? "" : LineBreak) + keyLine;
    return edit;
  }
  edit.cutFrom = edit.cutTo = scan.offset;
  if (scan.offset > 0 && !scan.endsWithBreak) edit.insert = LineBreak;
  edit.insert += "[" + scan.section + "]" + LineBreak + keyLine;
  return edit;
}

// The rename needs only the folder's permission, so it could replace a file we may not write.
// Refuse that, and refuse a file with no write permission at all even to root, as Windows refuses
// a read-only file.
bool MayReplace(const std::string& target, const struct stat& status) {
  return (status.st_mode & 0222) != 0 && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string TemporaryPrefix(const std::string& name) { return "." + name + "."; }

bool IsTemporaryName(const std::string& entry, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  if (entry.size() != prefix.size() + TemporarySuffixLength) return false;
  if (entry.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(
      entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

// Every writer holds the lock for as long as its temporary file has a name, so a temporary file
// seen under the lock belongs to a writer that died between naming and renaming it.
void RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) return;
  while (const dirent* entry = readdir(listing)) {
    if (IsTemporaryName(entry->d_name, name)) unlinkat(dirfd(listing), entry->d_name, 0);
  }
  closedir(listing);
}

// Waits, for a bounded time, for the right to change the store at folder/name; the lock's file
// descriptor, or -1.
//
// The lock is taken on a companion file, ".<name>.lock", and not on the store itself: every write
// replaces the store by rename, so a lock on the store's inode would guard a file that is no
// longer the store, and a writer opening the path after the rename would lock the new inode while
// an earlier one still works from the old. The companion is never renamed nor removed (removing
// it would open the same gap), so every writer of the store locks the same inode. flock rather
// than fcntl locks, because closing any descriptor of the file would drop an fcntl lock.
int LockProfile(const std::string& folder, const std::string& name) {
  const std::string lockPath = folder + "/." + name + ".lock";
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  // A companion made by another user may not be ours to write; reading is enough to lock it.
  if (fd < 0 && errno == EACCES) fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  // A writer that never lets go must not stall every run after it: give up and leave the store.
  const auto deadline = std::chrono::steady_clock::now() + LockWaitLimit;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EINTR) {
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(LockPollInterval);
    }
  }
  close(fd);
  return -1;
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

// Gives the unnamed file a unique temporary name beside the store.
bool NameTemporary(int fd, const std::string& folder, const std::string& name,
                   std::string& temporary) {
  const std::string handle = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder + "/" + TemporaryPrefix(name) + RandomSuffix();
    if (linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0)) {
      return true;
    }
    if (errno != EEXIST) break;
  }
  temporary.clear();
  return false;
}

// The new file takes the old one's permissions (and, where we may, its owner and group); a new
// store gets what any newly created file would.
bool CopyPermissions(int fd, const struct stat* old) {
  mode_t mode;
  if (old) {
    // Ownership first: a change of owner clears the set-id bits that the mode then restores.
    if (fchown(fd, geteuid() == 0 ? old->st_uid : static_cast<uid_t>(-1), old->st_gid) != 0) {
      // Not ours to give away: the file stays ours, as any file we create.
    }
    mode = old->st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  return fchmod(fd, mode) == 0;
}

// Writes the old file with `edit` applied beside it and renames it over `target`. On failure the
// target is as it was and no temporary file remains.
bool ReplaceFileAtomically(int oldFd, const struct stat* old, std::uint64_t oldSize,
                           const ProfileEdit& edit, const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return false;

  // An unnamed file vanishes with a writer killed while filling it; it gets its name only when
  // whole. Where the file system cannot make one, a named temporary stands in.
  std::string temporary;
  int fd = openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    temporary = folder + "/" + TemporaryPrefix(name) + "XXXXXX";
    fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
      close(folderFd);
      return false;
    }
  }

  bool done = CopyPermissions(fd, old);
  if (done && oldFd >= 0) done = CopyRange(oldFd, fd, 0, edit.cutFrom);
  if (done) done = WriteAll(fd, edit.insert.data(), edit.insert.size());
  if (done && oldFd >= 0) done = CopyRange(oldFd, fd, edit.cutTo, oldSize - edit.cutTo);
  // On disk before it takes the store's name, so that the rename never exposes a hole.
  if (done) done = fsync(fd) == 0;
  if (done && temporary.empty()) done = NameTemporary(fd, folder, name, temporary);
  // Network file systems may report a failed write only at close.
  if (close(fd) != 0) done = false;
  if (done) done = rename(temporary.c_str(), target.c_str()) == 0;
  if (done) {
    // The rename itself is on disk only once the folder is. A file system that cannot sync a
    // folder has nothing more to give; the store is replaced all the same.
    fsync(folderFd);
  } else if (!temporary.empty()) {
    unlink(temporary.c_str());
  }
  close(folderFd);
  return done;
}

// Applies one write to the store at `target`, reading it again under the lock so that a change
// made by another writer meanwhile is kept.
bool RewriteProfile(const std::string& target, const std::string& section, const std::string& key,
                    const char* value) {
  ProfileScan scan = StartProfileScan(section, key, 0);
  struct stat old;
  const int oldFd = OpenProfileForReading(target, old);
  if (oldFd < 0) {
    // Only a missing file may be created; anything else in the store's place is left alone.
    struct stat present;
    if (lstat(target.c_str(), &present) == 0 || errno != ENOENT) return false;
    FinishProfileScan(scan);
  } else {
    bool startsWide = false;
    // A file marked UTF-16 would need rewriting in UTF-16; it is left as it is instead.
    const bool readable = MayReplace(target, old) && ScanOpenFile(oldFd, scan, startsWide);
    if (!readable || startsWide) {
      close(oldFd);
      return false;
    }
  }
  bool done = true;
  // Removing a key that is not there changes nothing.
  if (value || scan.keyFound) {
    RemoveStaleTemporaries(FolderOf(target), NameOf(target));
    done = ReplaceFileAtomically(oldFd, oldFd >= 0 ? &old : nullptr, scan.offset,
                                 PlanEdit(scan, value), target);
  }
  if (oldFd >= 0) close(oldFd);
  return done;
}

void PlaceText(const std::string& text, LPSTR buffer, DWORD size) {
  const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  // Lists of sections or keys (a null section or key) are not served: the default comes back.
  if (lpAppName && lpKeyName && lpFileName) {
    const std::string path = ProfilePath(lpFileName, false);
    struct stat status;
    const int fd = path.empty() ? -1 : OpenProfileForReading(path, status);
    if (fd >= 0) {
      ProfileScan scan =
          StartProfileScan(StripSpaces(lpAppName), StripSpaces(lpKeyName), nSize - 1);
      bool startsWide = false;
      const bool found = ScanOpenFile(fd, scan, startsWide) && scan.keyFound;
      close(fd);
      if (found) {
        PlaceText(scan.value, lpReturnedString, nSize);
        return static_cast<DWORD>(std::min<std::size_t>(scan.value.size(), nSize - 1));
      }
    }
  }
  // Windows cuts trailing spaces from the default.
  std::string fallback = lpDefault ? lpDefault : "";
  fallback.erase(fallback.find_last_not_of(' ') + 1);
  PlaceText(fallback, lpReturnedString, nSize);
  return static_cast<DWORD>(std::min<std::size_t>(fallback.size(), nSize - 1));
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName) {
  // Removing a whole section (a null key) is not served.
  if (!lpAppName || !lpKeyName || !lpFileName) return 0;
  const std::string path = ProfilePath(lpFileName, true);
  std::string target;
  if (path.empty() || !FollowLinks(path, target) || NameOf(target).empty()) return 0;
  // Looked at again under the lock; this first look keeps a folder or a read-only file in the
  // store's place from gaining a lock companion beside it.
  struct stat status;
  if (stat(target.c_str(), &status) == 0 ? !S_ISREG(status.st_mode) || !MayReplace(target, status)
                                         : errno != ENOENT) {
    return 0;
  }
  const int lock = LockProfile(FolderOf(target), NameOf(target));
  if (lock < 0) return 0;
  const bool done =
      RewriteProfile(target, StripSpaces(lpAppName), StripSpaces(lpKeyName), lpString);
  close(lock);
  return done ? 1 : 0;
}
