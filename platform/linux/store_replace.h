// Putting a whole new copy of a store in its place: a new store where there was none, or an
// edited copy renamed over the old one when that changes nothing about who may use it. The copy
// is made unnamed (O_TMPFILE) where the file system can, so that a writer killed while filling it
// leaves nothing; elsewhere it is a named temporary file ".<name>.XXXXXX" beside the store, which
// the next writer removes if a killed one left it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/linux/profile_edit.h"

enum class CreateResult { Created, AlreadyThere, Failed };

// Creates the store `name` in the folder open at `folderFd` holding exactly `content`, with the
// mode and ACL any new file gets there (umask, default ACL). It appears whole or not at all, and
// never replaces a file that appeared meanwhile: AlreadyThere then, and nothing is changed.
// Failed when it cannot be made; nothing is left behind either way.
CreateResult CreateStore(int folderFd, const std::string& name, const std::string& content);

enum class ReplaceResult { Replaced, NotThisWay, Failed };

// Replaces the store `name` in the folder open at `folderFd`, whose locked descriptor is `oldFd`
// (`old` its status, `oldSize` its bytes), by a copy with `edit` applied, renamed over it, synced
// with its folder. Only when that changes nothing about who may use the store: it has one link,
// belongs to the user running the tool (or the runner is root and gives the copy the same owner),
// carries no ACL or other extended attribute and is not sparse, and the folder lets the runner
// make files and replace this one; the copy's owner, group and mode are then checked to equal the
// old ones. NotThisWay otherwise, with nothing changed: the caller writes in place instead.
// Failed when the copy could not be written or put in place; the store is then as it was. No
// temporary file is left on any path.
ReplaceResult ReplaceStore(int folderFd, const std::string& name, int oldFd, const struct stat& old,
                           std::uint64_t oldSize, const ProfileEdit& edit);

// Removes from the folder open at `folderFd` the temporary copies of store `name` that killed
// writers left. Only for a caller that holds the store's lock and has checked that the name still
// names the locked file: every living writer's named copy is then either being created under that
// same lock or a new store's, whose writer starts over when its copy goes.
void RemoveStaleTemporaries(int folderFd, const std::string& name);
