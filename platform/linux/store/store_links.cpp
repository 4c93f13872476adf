#include "platform/linux/store/store_links.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// As the kernel's own bound on links in one lookup.
constexpr int MaxLinkHops = 40;

// No system setting can be relied on (protected_symlinks may be off, and it guards only sticky
// world-writable folders): a link planted by someone else, anywhere on the way, must not take the
// store's reads and writes to a folder or file of their choosing.
bool MayFollowLink(int folderFd, const struct stat& link) {
  if (link.st_uid == geteuid() || link.st_uid == 0) return true;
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

// The link at `name` in `folderFd`, read when the owner rule lets it be followed and the hop
// budget lasts. False for anything else, a name that is no link among them.
bool ReadAllowedLink(int folderFd, const std::string& name, int& hopsLeft, std::string& target) {
  const Descriptor held(openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | SafeOpenFlags));
  struct stat status;
  if (held.fd < 0 || fstat(held.fd, &status) != 0 || !S_ISLNK(status.st_mode)) return false;
  if (hopsLeft-- <= 0 || !MayFollowLink(folderFd, status)) return false;
  return ReadLinkText(held.fd, static_cast<std::size_t>(status.st_size), target);
}

// Puts the components of `path` on `pending`, the next one last.
void PushComponents(const std::string& path, std::vector<std::string>& pending) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) pending.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

Descriptor OpenRoot() { return Descriptor(open("/", O_PATH | O_DIRECTORY | SafeOpenFlags)); }

// Walks `path` from the folder `startFd` (from "/" when it is absolute), one component at a time:
// each opened as a folder without following a link, so that an automounted folder still mounts;
// a link found that way is judged, read and walked in its turn, relative to the folder that holds
// it. With `create`, a missing component is made, mode 0700. The folder reached, or -1.
Descriptor WalkFolder(int startFd, const std::string& path, int& hopsLeft, bool create) {
  Descriptor current = !path.empty() && path[0] == '/'
                           ? OpenRoot()
                           : Descriptor(openat(startFd, ".", O_PATH | O_DIRECTORY | SafeOpenFlags));
  std::vector<std::string> pending;
  PushComponents(path, pending);
  while (current.fd >= 0 && !pending.empty()) {
    const std::string component = std::move(pending.back());
    pending.pop_back();
    if (component == ".") continue;
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | SafeOpenFlags;
    Descriptor next(openat(current.fd, component.c_str(), flags));
    if (next.fd < 0 && errno == ENOENT && create) {
      if (mkdirat(current.fd, component.c_str(), 0700) == 0 || errno == EEXIST) {
        next = Descriptor(openat(current.fd, component.c_str(), flags));
      }
    }
    if (next.fd >= 0) {
      current = std::move(next);
      continue;
    }
    std::string target;
    if ((errno != ENOTDIR && errno != ELOOP) ||
        !ReadAllowedLink(current.fd, component, hopsLeft, target)) {
      return Descriptor();
    }
    PushComponents(target, pending);
    if (target[0] == '/') current = OpenRoot();
  }
  return current;
}

Descriptor WalkFromHere(const std::string& folder, bool create) {
  int hopsLeft = MaxLinkHops;
  return WalkFolder(AT_FDCWD, folder, hopsLeft, create);
}

}  // namespace

Descriptor OpenFolderOf(const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return Descriptor();
  if (slash == std::string::npos) return WalkFromHere(".", false);
  return WalkFromHere(slash == 0 ? "/" : path.substr(0, slash), false);
}

Descriptor MakeFolderPath(const std::string& folder) { return WalkFromHere(folder, true); }

bool FindStoreEntry(int folderFd, const std::string& name, StoreEntry& entry) {
  entry.folder = Descriptor(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (entry.folder.fd < 0) return false;
  entry.name = name;
  int hopsLeft = MaxLinkHops;
  for (;;) {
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
    if (!ReadAllowedLink(entry.folder.fd, entry.name, hopsLeft, target)) return false;
    const std::size_t slash = target.rfind('/');
    const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return false;
    if (slash != std::string::npos) {
      // Relative to the folder that holds the link, as the kernel reads it.
      Descriptor next = WalkFolder(entry.folder.fd, target.substr(0, slash + 1), hopsLeft, false);
      if (next.fd < 0) return false;
      entry.folder = std::move(next);
    }
    entry.name = last;
  }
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
