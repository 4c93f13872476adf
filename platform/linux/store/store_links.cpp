#include "platform/linux/store/store_links.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/store/file/file_calls.h"

namespace {

// A link followed before it could be judged: what it leads to is known only once its whole
// target has been walked, when no more than `doneAt` components are left to walk.
struct LinkToJudge {
  uid_t owner;
  std::size_t doneAt;
};

// Where one lookup stands: the folder reached, the components still to walk (the next one last),
// the links whose targets are being walked, and how many more links it may follow.
struct PathWalk {
  Descriptor folder;
  std::vector<std::string> pending;
  std::vector<LinkToJudge> links;
  int hopsLeft;
};

// Ends a step that no failed call ended, with errno saying why as a failed call's would: a caller
// tells a refused or missing store from a lookup that lacked descriptors or memory by errno alone.
bool Refuse(int error) {
  errno = error;
  return false;
}

bool OwnedBy(int fd, uid_t owner) {
  struct stat status;
  return fd >= 0 && fstat(fd, &status) == 0 && status.st_uid == owner;
}

// A link its follower or root made needs no judging: they could reach its target anyway.
bool IsTrustedLink(const struct stat& link) { return link.st_uid == geteuid() || link.st_uid == 0; }

// The text of the link held at `linkFd` (O_PATH, O_NOFOLLOW).
bool ReadLinkText(int linkFd, std::size_t sizeHint, std::string& text) {
  std::vector<char> buffer(sizeHint > 0 ? sizeHint + 1 : 256);
  for (;;) {
    const ssize_t length = readlinkat(linkFd, "", buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(length));
      return !text.empty() || Refuse(ENOENT);
    }
    // Longer than its size said: it changed meanwhile.
    buffer.resize(buffer.size() * 2);
  }
}

// Whether a link's target ends in a name a file can have ("x/", "." and ".." cannot).
bool EndsInFileName(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
  return !last.empty() && last != "." && last != "..";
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

// Judges the links whose targets have now been walked whole, innermost first: each may lead to
// `reachedFd` (-1 for nothing there) only when its owner owns that or `holderFd`, the folder that
// holds it.
bool JudgeWalkedLinks(PathWalk& walk, int reachedFd, int holderFd) {
  while (!walk.links.empty() && walk.links.back().doneAt == walk.pending.size()) {
    const uid_t owner = walk.links.back().owner;
    if (!OwnedBy(reachedFd, owner) && !OwnedBy(holderFd, owner)) return Refuse(EACCES);
    walk.links.pop_back();
  }
  return true;
}

// The same for the folder the walk has reached. The folder that holds it is found through "..",
// as the file system has it, so that a target ending in ".." is judged by where it really leads.
bool JudgeLinksAtFolder(PathWalk& walk) {
  if (walk.links.empty() || walk.links.back().doneAt != walk.pending.size()) return true;
  const Descriptor holder(
      openat(walk.folder.fd, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | SafeOpenFlags));
  const int holderError = errno;
  if (JudgeWalkedLinks(walk, walk.folder.fd, holder.fd)) return true;
  // A link only the holder could vouch for is refused for whatever kept the holder from opening.
  if (holder.fd < 0) errno = holderError;
  return false;
}

// Follows the link held at `linkFd` from the folder that holds it: its target's components are
// walked next, relative to that folder, or from "/". `toName`: the link stands for the store's
// name, so its target must end in one.
bool FollowLink(PathWalk& walk, int linkFd, const struct stat& link, bool toName) {
  if (walk.hopsLeft <= 0) return Refuse(ELOOP);
  std::string target;
  if (!ReadLinkText(linkFd, static_cast<std::size_t>(link.st_size), target)) return false;
  if (toName && !EndsInFileName(target)) return Refuse(EISDIR);
  --walk.hopsLeft;
  if (!IsTrustedLink(link)) walk.links.push_back({link.st_uid, walk.pending.size()});
  PushComponents(target, walk.pending);
  if (target[0] == '/') walk.folder = OpenRoot();
  // A target of "/" alone has been walked already.
  return walk.folder.fd >= 0 && JudgeLinksAtFolder(walk);
}

// Whether only `owner` (and root) can have given a name in the folder at `folderFd`: the folder
// is theirs, and its mode lets no one else write it (with an ACL, the group bits are its mask, so
// no entry of it grants more). Where protected_hardlinks is off, and on NFS, whose server makes
// links without that check, anyone else who may write a folder can give another user's file a
// second name there, the store's among them.
bool OnlyOwnerNames(int folderFd, uid_t owner) {
  struct stat folder;
  if (fstat(folderFd, &folder) != 0) return false;
  return (folder.st_uid == owner && (folder.st_mode & 022) == 0) || Refuse(EACCES);
}

// Whether a folder may be made here: every link whose target is being walked leads only where its
// owner owns the folder the new one would be made in.
bool MayMakeFolderHere(const PathWalk& walk) {
  for (const LinkToJudge& link : walk.links) {
    if (!OwnedBy(walk.folder.fd, link.owner)) return false;
  }
  return true;
}

// One component that must be a folder, each opened without following a link, so that an
// automounted folder still mounts; a link found that way is followed in its turn. With `create`,
// a missing one is made, mode 0700.
bool StepIntoFolder(PathWalk& walk, const std::string& component, bool create) {
  if (component == ".") return JudgeLinksAtFolder(walk);
  const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | SafeOpenFlags;
  Descriptor next(openat(walk.folder.fd, component.c_str(), flags));
  if (next.fd < 0 && errno == ENOENT && create && MayMakeFolderHere(walk)) {
    if (mkdirat(walk.folder.fd, component.c_str(), 0700) == 0 || errno == EEXIST) {
      next = Descriptor(openat(walk.folder.fd, component.c_str(), flags));
    }
  }
  if (next.fd >= 0) {
    walk.folder = std::move(next);
    return JudgeLinksAtFolder(walk);
  }
  if (errno != ENOTDIR && errno != ELOOP) return false;
  const Descriptor link(
      openat(walk.folder.fd, component.c_str(), O_PATH | O_NOFOLLOW | SafeOpenFlags));
  struct stat status;
  if (link.fd < 0 || fstat(link.fd, &status) != 0) return false;
  if (!S_ISLNK(status.st_mode)) return Refuse(ENOTDIR);
  return FollowLink(walk, link.fd, status, false);
}

// The store's name in the folder reached: held, not opened, since an O_PATH descriptor has no
// effect on what it names, a fifo or a device, and keeps naming the same thing whatever its name
// becomes. A link there is followed; anything else, or nothing, ends the walk in `entry`.
bool StepToName(PathWalk& walk, const std::string& name, StoreEntry& entry) {
  if (name == "." || name == "..") return Refuse(EISDIR);
  entry.held =
      Descriptor(openat(walk.folder.fd, name.c_str(), O_PATH | O_NOFOLLOW | SafeOpenFlags));
  if (entry.held.fd < 0) {
    if (errno != ENOENT) return false;
    entry.exists = false;
    entry.folder = std::move(walk.folder);
    entry.name = name;
    return JudgeWalkedLinks(walk, -1, entry.folder.fd);
  }
  if (fstat(entry.held.fd, &entry.status) != 0) return false;
  if (S_ISLNK(entry.status.st_mode)) return FollowLink(walk, entry.held.fd, entry.status, true);
  if (S_ISREG(entry.status.st_mode) && entry.status.st_nlink > 1 &&
      !OnlyOwnerNames(walk.folder.fd, entry.status.st_uid)) {
    return false;
  }
  entry.exists = true;
  entry.folder = std::move(walk.folder);
  entry.name = name;
  return JudgeWalkedLinks(walk, entry.held.fd, entry.folder.fd);
}

// Walks what `walk` has pending. Every component is a folder but, with `entry`, the last one: the
// store's name, which may name anything.
bool WalkPath(PathWalk& walk, bool create, StoreEntry* entry) {
  while (!walk.pending.empty()) {
    const std::string component = std::move(walk.pending.back());
    walk.pending.pop_back();
    const bool step = entry && walk.pending.empty() ? StepToName(walk, component, *entry)
                                                    : StepIntoFolder(walk, component, create);
    if (!step) return false;
  }
  return true;
}

// Walks the folder `path` from `startFd` (from "/" when it is absolute). The folder reached, or -1.
Descriptor WalkFolder(int startFd, const std::string& path, int& hopsLeft, bool create) {
  PathWalk walk{!path.empty() && path[0] == '/'
                    ? OpenRoot()
                    : Descriptor(openat(startFd, ".", O_PATH | O_DIRECTORY | SafeOpenFlags)),
                {},
                {},
                hopsLeft};
  PushComponents(path, walk.pending);
  const bool walked = walk.folder.fd >= 0 && WalkPath(walk, create, nullptr);
  hopsLeft = walk.hopsLeft;
  return walked ? std::move(walk.folder) : Descriptor();
}

}  // namespace

Descriptor OpenFolderOf(const std::string& path, std::string& name, int& hopsLeft) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    Refuse(EISDIR);
    return Descriptor();
  }
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  return WalkFolder(AT_FDCWD, slash == 0 ? "/" : folder, hopsLeft, false);
}

Descriptor MakeFolderPath(const std::string& folder) {
  int hopsLeft = MaxLinkHops;
  return WalkFolder(AT_FDCWD, folder, hopsLeft, true);
}

bool FindStoreEntry(int folderFd, const std::string& name, int hopsLeft, StoreEntry& entry) {
  if (name.empty()) return Refuse(EISDIR);
  PathWalk walk{Descriptor(fcntl(folderFd, F_DUPFD_CLOEXEC, 0)), {name}, {}, hopsLeft};
  return walk.folder.fd >= 0 && WalkPath(walk, false, &entry);
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Descriptor OpenRegularFile(const StoreEntry& entry, int access) {
  if (!entry.exists || !S_ISREG(entry.status.st_mode)) {
    Refuse(ENOENT);
    return Descriptor();
  }
  // Opening the held file through its descriptor opens that inode and nothing else.
  Descriptor opened(open(ProcFdPath(entry.held.fd).c_str(), access | SafeOpenFlags));
  if (opened.fd < 0 && errno == ENOENT) {
    // No /proc here: open the name again, never through a link, and check it is the same file.
    opened = Descriptor(
        openat(entry.folder.fd, entry.name.c_str(), access | O_NOFOLLOW | SafeOpenFlags));
  }
  struct stat status;
  if (opened.fd < 0 || fstat(opened.fd, &status) != 0) return Descriptor();
  // Another file has taken the name meanwhile.
  if (!S_ISREG(status.st_mode) || !IsSameFile(status, entry.status)) {
    Refuse(ENOENT);
    return Descriptor();
  }
  return opened;
}
