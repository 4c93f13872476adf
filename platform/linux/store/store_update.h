// One write to a store that other users and other machines may share.
#pragma once

#include <string>

// Sets `key` in `section` (spaces already stripped) to `value` (null: removes the key's line) in
// the profile file at the Linux path `path`.
//
// The path's folder is opened once and everything after works from it. The store's links are
// followed under the owner rule of store_links.h (a link leads only to what its owner owns, 40
// links in all), and only a regular file is ever opened. A missing store is created whole, never
// over one that appeared meanwhile. An existing one is locked with flock on the store itself
// (which also serialises writers on other machines of an NFS share), read again under the lock,
// and written once its name is seen to still name the locked file, else the run starts over. It
// is replaced by an edited copy when that changes nothing about who may use it (store_replace.h),
// and otherwise rewritten in place (store_rewrite.h). The lock and the starts over together
// wait at most about 3 seconds. A file with no write permission for anyone is read-only, as on
// Windows, even to root; a file that starts with a UTF-16 mark is never rewritten. Nothing is
// written when the store would come out larger than MaxStoreBytes or than the run's file-size
// limit lets it write. True when the store now holds the change; false with the store as it was.
bool UpdateStore(const std::string& path, const std::string& section, const std::string& key,
                 const char* value);
