// Putting an edited copy of a store in its place, renamed over the old one, where that changes
// nothing about who may use the store: a writer killed meanwhile leaves the old store whole.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/linux/store/file/file_system.h"
#include "platform/linux/store/store_plan.h"

// Whether the store `oldFd` (`old` its status, `kind` its file system) in the folder open at
// `folderFd` may be replaced: it lies on no network share (file_system.h), has one link, belongs
// to the user running the tool (or the runner is root and gives the copy the same owner), carries
// no ACL or other extended attribute, and the folder lets the runner make files and replace this
// one.
bool MayReplaceStore(int folderFd, int oldFd, const struct stat& old, FileSystemKind kind);

enum class ReplaceResult { Replaced, TurnedDown, Failed };

// Replaces the store `name` in the folder open at `folderFd`, whose locked descriptor is `oldFd`
// (`old` its status, `oldSize` its bytes), by a copy with `edit` applied, renamed over it, synced
// with its folder. Only for a caller holding the store's lock, and only where MayReplaceStore
// said so. The copy's owner, group and mode are checked to equal the old ones, and it keeps the
// old file's holes. TurnedDown, with nothing changed, when the folder or the file system will not
// take such a copy (no copy could be made, given the same access, named or renamed over the
// store): the store may still be written in place. Failed when the copy could not be written or
// put in place; the store is then as it was. Only a kill between naming the copy and the rename
// leaves it behind.
ReplaceResult ReplaceStore(int folderFd, const std::string& name, int oldFd, const struct stat& old,
                           std::uint64_t oldSize, const ProfileEdit& edit);
