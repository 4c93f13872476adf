// Finding what a store's name leads to, in folders other users may share: every link met on the
// way, in the folder's path, at the store's name or inside another link's target, is followed only
// under the owner rule below, and what a name names is looked at without opening it. Everything
// works from open folders, so that a name swapped by someone else meanwhile is never looked up
// again through a path.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/linux/store/descriptor.h"

// The end of a store's links: the folder that holds the entry (an O_PATH descriptor), the
// entry's name there, and the entry itself, held without being opened.
struct StoreEntry {
  Descriptor folder;
  std::string name;
  bool exists = false;    // something other than a link is at `name`
  Descriptor held;        // an O_PATH descriptor of it, when it exists
  struct stat status {};  // what it is
};

// The owner rule, stronger than the kernel's protected-symlinks rule since it holds in every
// folder, not only sticky world-writable ones: a link is followed only when it belongs to the user
// running the tool, to root, or to the owner of the folder that holds it.

// Opens the folder of `path` (an O_PATH descriptor), walking it one component at a time from the
// current folder (or "/" for an absolute path) under the owner rule, and gives the last component
// in `name`. -1 when a component cannot be walked (missing, no folder, a link the rule refuses,
// links that loop) or the path ends in "/" (no name).
Descriptor OpenFolderOf(const std::string& path, std::string& name);

// Opens `folder` as OpenFolderOf walks a folder, making each missing component on the way with
// mode 0700. -1 when it cannot be walked or made.
Descriptor MakeFolderPath(const std::string& folder);

// Follows `name` in `folderFd` through symbolic links to its end, each link and every component
// of its target under the owner rule, at most 40 links in all, as the kernel's own bound. False
// when a link may not be followed, the links loop or lead to a name that cannot be a file ("x/",
// "..") or into a folder that cannot be walked, or when a name cannot be looked at; the store then
// reads as missing and is never written. True with `entry` filled otherwise, also when nothing is
// at the end (entry.exists false).
bool FindStoreEntry(int folderFd, const std::string& name, StoreEntry& entry);

// True when a and b describe the same file (device and inode).
bool IsSameFile(const struct stat& a, const struct stat& b);

// Opens the file `entry` holds with `access` (O_RDONLY or O_RDWR) plus SafeOpenFlags, only when it
// is a regular file, and only that very file whatever its name has become meanwhile. -1 when it is
// no regular file or cannot be opened.
Descriptor OpenRegularFile(const StoreEntry& entry, int access);
