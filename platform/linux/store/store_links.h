// Finding what a store's name leads to, in folders other users may share: every link met on the
// way, in the folder's path, at the store's name or inside another link's target, is followed only
// under the owner rule below, and what a name names is looked at without opening it. Everything
// works from open folders, so that a name swapped by someone else meanwhile is never looked up
// again through a path. Whatever fails leaves errno saying why: what a failed call left, or, where
// no call failed, EACCES for what the owner rule refuses, ELOOP for too many links, ENOTDIR and
// EISDIR for what cannot be walked or cannot be a file, and ENOENT for a file that is gone.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/linux/store/file/descriptor.h"

// The end of a store's links: the folder that holds the entry (an O_PATH descriptor), the
// entry's name there, and the entry itself, held without being opened.
struct StoreEntry {
  Descriptor folder;
  std::string name;
  bool exists = false;    // something other than a link is at `name`
  Descriptor held;        // an O_PATH descriptor of it, when it exists
  struct stat status {};  // what it is
};

// As the kernel's own bound on links in one lookup: one store lookup, its folder's path and its
// name together, follows no more.
constexpr int MaxLinkHops = 40;

// The owner rule: a link leads only to what its owner owns. It is followed when it belongs to
// the user running the tool or to root; or, judged once its whole target has been walked, when
// its owner owns what it leads to or the folder that holds that; a link that leads to nothing is
// followed to make the store only when its owner owns the folder the store would be made in.
// Every owner is read from the object the walk holds, never from a second lookup of a path. A
// store with a second hard link is used only in a folder that its owner owns and no one else may
// write, where no one else can have given it that name: anyone who may write a folder could
// otherwise give another user's file (root's too) the store's name there. Stronger than the
// kernel's protected-symlinks rule, which holds only in sticky world-writable folders and trusts
// the folder's owner, who in a group folder may be the one who planted the link.

// Opens the folder of `path` (an O_PATH descriptor), walking it one component at a time from the
// current folder (or "/" for an absolute path) under the owner rule, and gives the last component
// in `name`; `hopsLeft` (MaxLinkHops for a new lookup) loses the links followed on the way. -1
// when a component cannot be walked (missing, no folder, a link the rule refuses, more links than
// `hopsLeft`) or the path ends in "/" (no name).
Descriptor OpenFolderOf(const std::string& path, std::string& name, int& hopsLeft);

// Opens `folder` as OpenFolderOf walks a folder, making each missing component on the way with
// mode 0700. -1 when it cannot be walked or made.
Descriptor MakeFolderPath(const std::string& folder);

// Follows `name` in `folderFd` through symbolic links to its end, each link and every component
// of its target under the owner rule, at most `hopsLeft` links (what OpenFolderOf left). False
// when a link may not be followed, the links outnumber the budget or lead to a name that cannot be
// a file ("x/", "..") or into a folder that cannot be walked, when the end is a store the hard-link
// clause refuses, or when a name cannot be looked at; the store then reads as missing and is never
// written. True with `entry` filled otherwise, also when nothing is at the end (entry.exists
// false).
bool FindStoreEntry(int folderFd, const std::string& name, int hopsLeft, StoreEntry& entry);

// True when a and b describe the same file (device and inode).
bool IsSameFile(const struct stat& a, const struct stat& b);

// Opens the file `entry` holds with `access` (O_RDONLY or O_RDWR) plus SafeOpenFlags, only when it
// is a regular file, and only that very file whatever its name has become meanwhile. -1 when it is
// no regular file or cannot be opened.
Descriptor OpenRegularFile(const StoreEntry& entry, int access);
