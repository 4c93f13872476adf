#include "platform/linux/store/store_update.h"

#include <sys/stat.h>

#include "platform/linux/store/file/descriptor.h"
#include "platform/linux/store/file/file_system.h"
#include "platform/linux/store/store_bounds.h"
#include "platform/linux/store/store_links.h"
#include "platform/linux/store/store_lock.h"
#include "platform/linux/store/store_new_files.h"
#include "platform/linux/store/store_plan.h"
#include "platform/linux/store/store_read.h"
#include "platform/linux/store/store_replace.h"
#include "platform/linux/store/store_rewrite.h"

namespace {

enum class Step { Done, Failed, StartOver };

Step CreateMissingStore(const StoreEntry& entry, const std::string& section, const std::string& key,
                        const char* value) {
  ProfileEdit edit;
  // Removing a key from a store that does not exist changes nothing.
  if (!PlanEdit(FinishProfileScan(*StartProfileScan(section, key, 0)), section, key, value, edit)) {
    return Step::Done;
  }
  if (!CanWriteWhole(edit.insert.size())) return Step::Failed;
  switch (CreateStore(entry.folder.fd, entry.name, edit.insert)) {
    case CreateResult::Created:
      return Step::Done;
    // Either way a store is there now, and is written as any existing one.
    case CreateResult::AlreadyThere:
    case CreateResult::MadeEmpty:
      return Step::StartOver;
    case CreateResult::Failed:
      break;
  }
  return Step::Failed;
}

// Applies the write to the existing regular store `entry`, found from the folder `topFd` by
// `name` with `hopsLeft` links still to follow.
Step ChangeExistingStore(int topFd, const std::string& name, int hopsLeft, const StoreEntry& entry,
                         const std::string& section, const std::string& key, const char* value,
                         Deadline deadline) {
  // No write permission for anyone: read-only, as Windows' attribute, whoever runs the tool. Looked
  // at again under the lock.
  if ((entry.status.st_mode & 0222) == 0) return Step::Failed;
  Descriptor store = OpenRegularFile(entry, O_RDWR);
  if (store.fd < 0) return Step::Failed;
  // Asked once for this descriptor: a store looked up again after a start over may lie elsewhere.
  const FileSystemKind kind = FileSystemOf(store.fd);
  if (LockStoreForWriting(store.fd, kind, deadline) == StoreLock::Busy) return Step::Failed;

  // Another writer may have replaced the store while this one waited, or someone may have put
  // something else in its place: only the file the name names now may be written.
  StoreEntry now;
  struct stat locked;
  if (!FindStoreEntry(topFd, name, hopsLeft, now) || fstat(store.fd, &locked) != 0)
    return Step::Failed;
  if (!now.exists || !IsSameFile(now.status, locked)) return Step::StartOver;

  // Copies are made only where a store may be replaced, never on a share: listing a share's folder
  // for them would cost requests every run for nothing.
  if (!IsNetworkShare(kind)) RemoveOwnStaleCopies(now.folder.fd, now.name);
  if (fstat(store.fd, &locked) != 0 || (locked.st_mode & 0222) == 0) return Step::Failed;
  ProfileFindings found;
  bool startsWide = false;
  // A file marked UTF-16 would need rewriting in UTF-16; it is left as it is instead.
  if (!ScanProfileFile(store.fd, section, key, 0, found, startsWide) || startsWide) {
    return Step::Failed;
  }
  ProfileEdit edit;
  // A value already stored is written nowhere: no copy, no byte, no flush.
  if (!PlanEdit(found, section, key, value, edit) || EditChangesNothing(store.fd, edit)) {
    return Step::Done;
  }
  if (!CanWriteWhole(EditedSize(found.size, edit))) return Step::Failed;

  // Replaced by an edited copy where that changes nothing about who may use the store, so that a
  // kill leaves it whole; else, or where the folder or its file system turns the copy down,
  // rewritten in place, as Windows writes it.
  if (MayReplaceStore(now.folder.fd, store.fd, locked, kind)) {
    switch (ReplaceStore(now.folder.fd, now.name, store.fd, locked, found.size, edit)) {
      case ReplaceResult::Replaced:
        return Step::Done;
      case ReplaceResult::Failed:
        return Step::Failed;
      case ReplaceResult::TurnedDown:
        break;
    }
  }
  return RewriteStore(store.fd, kind, found.size, edit) ? Step::Done : Step::Failed;
}

}  // namespace

bool UpdateStore(const std::string& path, const std::string& section, const std::string& key,
                 const char* value) {
  std::string name;
  int hopsLeft = MaxLinkHops;
  const Descriptor top = OpenFolderOf(path, name, hopsLeft);
  if (top.fd < 0) return false;
  const Deadline deadline = DeadlineAfter(StoreWaitMilliseconds);
  for (;;) {
    StoreEntry entry;
    if (!FindStoreEntry(top.fd, name, hopsLeft, entry)) return false;
    Step step = Step::Failed;
    if (!entry.exists) {
      step = CreateMissingStore(entry, section, key, value);
    } else if (S_ISREG(entry.status.st_mode)) {
      step = ChangeExistingStore(top.fd, name, hopsLeft, entry, section, key, value, deadline);
    }
    if (step != Step::StartOver) return step == Step::Done;
    if (DeadlinePassed(deadline)) return false;
  }
}
