// One write to a store that other users and other machines may share.
//
// A write finds the store through its links (store_links.h), plans its change (store_plan.h) and
// checks, before any byte changes, that the store it makes keeps within its bounds
// (store_bounds.h). A write that changes nothing writes nothing. An existing store is locked
// first (store_lock.h; a file system that keeps no locks is written without one) and read again
// under the lock. The store is then written in one of these ways:
//
// - Created, where nothing is at the store's name (a key removed from no store creates none). The
//   new store is an unnamed file (O_TMPFILE) of the folder, filled and synced, and only then
//   linked under the store's name, which never replaces a file; the folder is synced. A store
//   that appeared meanwhile (CreateResult::AlreadyThere) is written as any existing one. Where the
//   file system has no unnamed files, none this runner may name, or no links, an empty store is
//   made exclusively instead (CreateResult::MadeEmpty), and the change goes into it as into any
//   existing store. No lock is taken: there is no store to lock yet.
//   A crash, a kill or a full disk before the link leaves nothing, and after it a whole store. An
//   empty store made the other way then meets what the way it is written meets; until the change
//   is in, it reads as missing.
//
// - Replaced by an edited copy renamed over it, where MayReplaceStore (store_replace.h) allows
//   it: the store lies on no network share (its file system's kind is asked once, FileSystemOf in
//   file/file_system.h, and passed down: on NFS another machine may go on editing the old file by
//   its old name, and on SMB a rename over a file its writer holds open fails only after the
//   server has deleted it), has one link, belongs to the runner (or the runner is root), carries
//   no ACL or other extended attribute, and the folder lets the runner write and search it. The
//   copy (store_new_files.h) is unnamed where it can be, else named from the start
//   ".<name>.tavclip-copy-" and twelve letters or digits; it is given the old store's owner,
//   group and mode (and checked to have those and no extended attribute), gets the old bytes with
//   their holes and the change, and is synced, named, closed and renamed over the store, and the
//   folder is synced.
//   ReplaceResult::TurnedDown, with the store untouched, says the folder or the file system will
//   not take such a copy: none could be made, it could not be given the same access, the file
//   system refuses links, or the rename was refused (EPERM, EACCES). The store is then rewritten
//   in place. Any other failure (ReplaceResult::Failed, a full disk among them) drops the copy
//   and leaves the store as it was.
//   A crash or a kill leaves a whole store, the old one before the rename and the new one after
//   it. A writer killed while its copy had a name leaves that copy beside the store; the copy's
//   owner's next write of the store removes it, under the lock (RemoveOwnStaleCopies; never on a
//   share, where no copies are made).
//
// - Rewritten in place through the locked descriptor (store_rewrite.h), where the store may not
//   be replaced or its copy was turned down: on every network share, and for a store with a
//   second link, another user's (to a runner other than root), one with an ACL or other extended
//   attribute, or one in a folder the runner may not write. Owner, mode, ACL, attributes and
//   links stay, since the file stays the same file. A store with a hole after its first changed
//   byte is not written at all (on SMB, which tells no holes, this is not asked). Room for every
//   byte to be written is reserved first where the file system can (fallocate; not asked on SMB,
//   which says it reserved what it did not). The bytes the store already holds where the change
//   begins are not written again; the bytes after the change move, and the store is cut to its
//   size and synced.
//   A crash or a kill may leave a mix of the old and the new bytes from the first changed byte
//   on. Where room was reserved, a full disk fails the write before any byte changes. Where none
//   could be, a store that grows is grown first (below), and the rest only overwrites bytes the
//   store already has; a file system that keeps no blocks in place (copy-on-write, compressed)
//   may still run out while it writes them, as on Windows, and leave such a mix.
//
// - Grown first, the first step of a rewrite in place that makes the store larger where no room
//   could be reserved (NFS, SMB, a file system without fallocate): the bytes that end the new
//   store are written past its old end and synced, before any byte of the old store changes. A
//   share that is full says so at that sync, and the store is cut back to its old size, its bytes
//   as they were.
//   A crash or a kill while it grows leaves the old bytes whole, followed by some of the new
//   store's last bytes; after it, what a rewrite in place leaves.
//
// Whichever the way, a store larger than MaxStoreBytes, or than the run's file-size limit lets
// the run write, is not written at all (store_bounds.h); SIGXFSZ being ignored, a write past that
// limit fails with EFBIG instead of killing the run.
//
// The store's files, in the order a write uses them:
//   store_services.cpp   WritePrivateProfileStringA checks its arguments and calls UpdateStore
//   store_path.h         where a store named the Windows way lies
//   store_update.h       this write: which way, and the starts over
//   store_links.h        the store's folder and name, its links under the owner rule, its open
//   store_scan.h         the scan of a profile's bytes (for a new store, of none)
//   store_plan.h         the change, its size, and whether it changes anything
//   store_bounds.h       the largest store, and the run's file-size limit
//   store_new_files.h    a new store, the copies that replace one, killed writers' copies
//   file/file_system.h   the kind of the store's file system: local, NFS or SMB
//   store_lock.h         the writer's turn and the store's lock
//   store_read.h         the store read whole under the lock
//   store_replace.h      whether a store may be replaced, and the replacing
//   store_rewrite.h      the rewrite in place, grown first where it must be
//   file/file_calls.h    the /proc name of a descriptor, a checked close, a folder's sync
//   file/file_bytes.h    reads and writes that no signal or short count cuts short
//   file/descriptor.h    the flags every open takes, and descriptors that close themselves
// Not used by a write: store_failure.h, what a failed read of the store means.
#pragma once

#include <string>

// Sets `key` in `section` (spaces already stripped) to `value` (null: removes the key's line) in
// the profile file at the Linux path `path`.
//
// The path's folder is opened once and everything after works from it. The store's links are
// followed under the owner rule of store_links.h (a link leads only to what its owner owns, 40
// links in all), and only a regular file is ever opened. A missing store is created whole (or,
// where it cannot be, empty first and then written as an existing one), never over one that
// appeared meanwhile. An existing one is locked on the store itself (flock, which also serialises
// writers on other machines of an NFS share; on SMB a byte lock), read again under the lock, and
// written once its name is seen to still name the locked file, else the run starts over. It is
// replaced by an edited copy when it lies on no network share and that changes nothing about who
// may use it (store_replace.h), and otherwise rewritten in place (store_rewrite.h). The lock and
// the starts over together wait at most about 3 seconds. A file with no write permission for
// anyone is read-only, as on Windows, even to root; a file that starts with a UTF-16 mark is never
// rewritten. Nothing is written when the store would come out larger than MaxStoreBytes or than
// the run's file-size limit lets it write. True when the store now holds the change; false with
// the store as it was, but for what a write in place that failed partway, or an empty store made
// on the way, leaves (above).
bool UpdateStore(const std::string& path, const std::string& section, const std::string& key,
                 const char* value);
