// Putting a whole new copy of a store in its place: a new store where there was none, or an
// edited copy renamed over the old one when that changes nothing about who may use it. A copy is
// made unnamed (O_TMPFILE) where the file system can, so that a writer killed while filling it
// leaves nothing, and is named only for the rename. Elsewhere it is named from the start. Named
// copies are ".<name>.tavclip-copy-" and twelve random letters or digits, a name nobody else
// would choose; they are made only under the store's lock, and a killed writer's is removed by
// the next write of the copy's owner, under that lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/linux/store/store_edit.h"

enum class CreateResult { Created, AlreadyThere, Failed };

// Creates the store `name` in the folder open at `folderFd` holding exactly `content`, with the
// mode and ACL any new file gets there (umask, default ACL). It appears whole or not at all, and
// never replaces a file that appeared meanwhile: AlreadyThere then, and nothing is changed. There
// being no store to lock yet, no named copy is made: where the file system has no unnamed files
// or no links, an empty store is made exclusively instead (it reads as missing) and AlreadyThere
// tells the caller to write it as any existing store. Failed when it cannot be made.
CreateResult CreateStore(int folderFd, const std::string& name, const std::string& content);

enum class ReplaceResult { Replaced, WriteInPlace, Failed };

// Replaces the store `name` in the folder open at `folderFd`, whose locked descriptor is `oldFd`
// (`old` its status, `oldSize` its bytes), by a copy with `edit` applied, renamed over it, synced
// with its folder. Only for a caller holding the store's lock, and only when that changes nothing
// about who may use the store: it has one link, belongs to the user running the tool (or the
// runner is root and gives the copy the same owner), carries no ACL or other extended attribute,
// lies on no network share (file_system.h), and the folder lets the runner make files and
// replace this one; the copy's owner, group and mode are then checked to equal the
// old ones. The copy keeps the old file's holes. WriteInPlace
// otherwise, with nothing changed: the caller writes in place instead. Failed when the copy could
// not be written or put in place; the store is then as it was. Only a kill between naming the
// copy and the rename leaves it behind.
ReplaceResult ReplaceStore(int folderFd, const std::string& name, int oldFd, const struct stat& old,
                           std::uint64_t oldSize, const ProfileEdit& edit);

// Removes from the folder open at `folderFd` the copies of store `name` that killed writers of the
// user running the tool left: regular files of the copies' name that this user owns. Any other
// file stays, another user's copy too (its owner's next write removes it). Only for a caller that
// holds the store's lock and has checked that the name still names the locked file: every living
// writer's copy is then made under that same lock.
void RemoveOwnStaleCopies(int folderFd, const std::string& name);
