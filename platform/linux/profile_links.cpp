#include "platform/linux/profile_links.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// As the kernel's own bound on links in one lookup.
constexpr int MaxLinkHops = 40;

Descriptor OpenFolder(int atFd, const std::string& folder) {
  return Descriptor(openat(atFd, folder.c_str(), O_PATH | O_DIRECTORY | SafeOpenFlags));
}

// The kernel's protected-symlinks rule, applied here in every folder since no system setting can
// be relied on: a link planted by someone else must not take the store's reads and writes to a
// file of their choosing.
bool MayFollowLink(int folderFd, const struct stat& link) {
  if (link.st_uid == geteuid()) return true;
  struct stat folder;
  return fstat(folderFd, &folder) == 0 && link.st_uid == folder.st_uid;
}

// The text of the link held at `linkFd` (O_PATH, O_NOFOLLOW).
bool ReadLinkText(int linkFd, std::size_t sizeHint, std::string& text) {
  std::vector<char> buffer(sizeHint > 0 ? sizeHint + 1 : 256);
  for (;;) {
    const ssize_t length = readlinkat(linkFd, "", buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(length));
      return !text.empty();
    }
    // Longer than its size said: it changed meanwhile.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

Descriptor OpenFolderOf(const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return Descriptor();
  if (slash == std::string::npos) return OpenFolder(AT_FDCWD, ".");
  return OpenFolder(AT_FDCWD, slash == 0 ? "/" : path.substr(0, slash));
}

bool FindStoreEntry(int folderFd, const std::string& name, StoreEntry& entry) {
  entry.folder = Descriptor(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (entry.folder.fd < 0) return false;
  entry.name = name;
  for (int hop = 0; hop <= MaxLinkHops; ++hop) {
    // Held, not opened: an O_PATH descriptor has no effect on what it names, a fifo or a device,
    // and keeps naming the same thing whatever its name becomes.
    entry.held = Descriptor(
        openat(entry.folder.fd, entry.name.c_str(), O_PATH | O_NOFOLLOW | SafeOpenFlags));
    if (entry.held.fd < 0) {
      entry.exists = false;
      return errno == ENOENT;
    }
    if (fstat(entry.held.fd, &entry.status) != 0) return false;
    if (!S_ISLNK(entry.status.st_mode)) {
      entry.exists = true;
      return true;
    }
    std::string target;
    if (hop == MaxLinkHops || !MayFollowLink(entry.folder.fd, entry.status) ||
        !ReadLinkText(entry.held.fd, static_cast<std::size_t>(entry.status.st_size), target)) {
      return false;
    }
    const std::size_t slash = target.rfind('/');
    const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return false;
    if (slash != std::string::npos) {
      // Relative to the folder that holds the link, as the kernel reads it.
      Descriptor next = OpenFolder(entry.folder.fd, slash == 0 ? "/" : target.substr(0, slash));
      if (next.fd < 0) return false;
      entry.folder = std::move(next);
    }
    entry.name = last;
  }
  return false;
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Descriptor OpenRegularFile(const StoreEntry& entry, int access) {
  if (!entry.exists || !S_ISREG(entry.status.st_mode)) return Descriptor();
  // Opening the held file through its descriptor opens that inode and nothing else.
  const std::string handle = "/proc/self/fd/" + std::to_string(entry.held.fd);
  Descriptor opened(open(handle.c_str(), access | SafeOpenFlags));
  if (opened.fd < 0 && errno == ENOENT) {
    // No /proc here: open the name again, never through a link, and check it is the same file.
    opened = Descriptor(
        openat(entry.folder.fd, entry.name.c_str(), access | O_NOFOLLOW | SafeOpenFlags));
  }
  struct stat status;
  if (opened.fd < 0 || fstat(opened.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      !IsSameFile(status, entry.status)) {
    return Descriptor();
  }
  return opened;
}
