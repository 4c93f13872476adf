// New files in a store's folder: a new store where there was none, and the copies that replace an
// old one. A file is made unnamed (O_TMPFILE) where the file system can, so that a writer killed
// while filling it leaves nothing, and is named only when it is whole. Elsewhere a copy is named
// from the start. Named copies are ".<name>.tavclip-copy-" and twelve random letters or digits, a
// name nobody else would choose; they are made only under the store's lock, and a killed writer's
// is removed by the next write of the copy's owner, under that lock.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/linux/store/file/descriptor.h"

enum class CreateResult { Created, AlreadyThere, MadeEmpty, Failed };

// Creates the store `name` in the folder open at `folderFd` holding exactly `content`, with the
// mode and ACL any new file gets there (umask, default ACL). It appears whole or not at all, and
// never replaces a file that appeared meanwhile: AlreadyThere then, and nothing is changed. There
// being no store to lock yet, no named copy is made: where the file system has no unnamed files
// or no links, an empty store is made exclusively instead (it reads as missing), and MadeEmpty
// tells the caller to write it as any existing store. Failed when it cannot be made.
CreateResult CreateStore(int folderFd, const std::string& name, const std::string& content);

// A copy of the store `name` beside it: unnamed while `copyName` is empty, else under that name.
struct StoreCopy {
  Descriptor file;
  std::string copyName;
};

// Makes a copy in the folder open at `folderFd`, unnamed where the file system can, else named
// from the start; `mode` is passed to the creation. Only under the store's lock.
bool MakeStoreCopy(int folderFd, const std::string& name, mode_t mode, StoreCopy& made);

// Gives an unnamed copy a fresh copy name, for the rename over the store; a named one keeps its
// own. False, with errno, when it cannot be named.
bool NameStoreCopy(int folderFd, const std::string& name, StoreCopy& made);

// Drops a copy that will not become the store. A named one that cannot be removed now (the folder
// changed under us) is removed by its owner's next write, as a killed writer's is.
void DiscardStoreCopy(int folderFd, StoreCopy& made);

// Removes from the folder open at `folderFd` the copies of store `name` that killed writers of the
// user running the tool left: regular files of the copies' name that this user owns. Any other
// file stays, another user's copy too (its owner's next write removes it). Only for a caller that
// holds the store's lock and has checked that the name still names the locked file: every living
// writer's copy is then made under that same lock.
void RemoveOwnStaleCopies(int folderFd, const std::string& name);
