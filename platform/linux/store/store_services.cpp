// Native profile files that read and change the way Windows' own do, so that a store shared with
// Windows machines and edited by people stays what Windows would have left, in folders that other
// users may share. The two services check and trim their arguments here; finding, reading and
// changing the file are each done in a file of their own.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/base/store_read_gave_up.h"
#include "platform/linux/store/file/descriptor.h"
#include "platform/linux/store/file/file_system.h"
#include "platform/linux/store/store_failure.h"
#include "platform/linux/store/store_links.h"
#include "platform/linux/store/store_lock.h"
#include "platform/linux/store/store_path.h"
#include "platform/linux/store/store_read.h"
#include "platform/linux/store/store_update.h"
#include "platform/services.h"

namespace {

std::string StripSpaces(const char* text) {
  std::string stripped(text);
  const std::size_t first = stripped.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::size_t last = stripped.find_last_not_of(' ');
  return stripped.substr(first, last - first + 1);
}

void PlaceText(const std::string& text, LPSTR buffer, DWORD size) {
  const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// How one look at the store ended. Replaced: another machine replaced the file between the
// lookup and the read (NFS's ESTALE). GaveUp: the look could not be made, for want of its turn on
// the store or of the system's resources, and says nothing of what the store holds.
enum class StoreLook { Found, Missing, Replaced, GaveUp };

// How a step that failed with `error` ends the look.
StoreLook FailedLook(int error) {
  if (error == ESTALE) return StoreLook::Replaced;
  return IsResourceFailure(error) ? StoreLook::GaveUp : StoreLook::Missing;
}

// One look at the store: found, opened, locked and scanned. Missing also when there is no such
// section or key.
StoreLook LookAtStore(const std::string& path, const std::string& section, const std::string& key,
                      std::size_t valueCap, Deadline deadline, std::string& value) {
  // Every failed step below says why in errno; a value left from before the look must not.
  errno = 0;
  std::string name;
  int hopsLeft = MaxLinkHops;
  const Descriptor top = OpenFolderOf(path, name, hopsLeft);
  StoreEntry entry;
  if (top.fd < 0 || !FindStoreEntry(top.fd, name, hopsLeft, entry)) return FailedLook(errno);
  if (!entry.exists || !S_ISREG(entry.status.st_mode)) return StoreLook::Missing;
  const Descriptor store = OpenRegularFile(entry, O_RDONLY);
  if (store.fd < 0) return FailedLook(errno);
  if (LockStoreForReading(store.fd, FileSystemOf(store.fd), deadline) == StoreLock::Busy) {
    return StoreLook::GaveUp;
  }
  ProfileFindings found;
  bool startsWide = false;
  if (!ScanProfileFile(store.fd, section, key, valueCap, found, startsWide)) {
    return FailedLook(errno);
  }
  if (!found.keyFound) return StoreLook::Missing;
  value = found.value;
  return StoreLook::Found;
}

// A read that gives up is noted for the run (store_read_gave_up.h).
bool GiveUp() {
  NoteStoreReadGaveUp();
  return false;
}

// The value of `key` in `section` of the store named `fileName`, cut to valueCap bytes; false
// when there is no such store, section or key. Whatever the store's name names is looked at
// before anything is opened: only a regular file is read, and only when no writer is at it, so
// that a half-written line is never read. A store another machine replaced under the read is
// looked up again, until the wait for the store's turn is over.
bool ReadStoreValue(const char* fileName, const std::string& section, const std::string& key,
                    std::size_t valueCap, std::string& value) {
  // Where a bare name lies may take the user database, which a run short of descriptors or
  // memory cannot open.
  errno = 0;
  const std::string path = ProfilePath(fileName, false);
  if (path.empty()) return IsResourceFailure(errno) ? GiveUp() : false;
  const Deadline deadline = DeadlineAfter(StoreWaitMilliseconds);
  for (;;) {
    switch (LookAtStore(path, section, key, valueCap, deadline, value)) {
      case StoreLook::Found:
        return true;
      case StoreLook::Missing:
        return false;
      case StoreLook::GaveUp:
        return GiveUp();
      case StoreLook::Replaced:
        if (DeadlinePassed(deadline)) return false;
        break;
    }
  }
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  // Lists of sections or keys (a null section or key) are not served: the default comes back.
  if (lpAppName && lpKeyName && lpFileName) {
    std::string value;
    if (ReadStoreValue(lpFileName, StripSpaces(lpAppName), StripSpaces(lpKeyName), nSize - 1,
                       value)) {
      PlaceText(value, lpReturnedString, nSize);
      return static_cast<DWORD>(value.size());
    }
  }
  // Windows cuts trailing spaces from the default.
  std::string fallback = lpDefault ? lpDefault : "";
  fallback.erase(fallback.find_last_not_of(' ') + 1);
  PlaceText(fallback, lpReturnedString, nSize);
  return static_cast<DWORD>(std::min<std::size_t>(fallback.size(), nSize - 1));
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName) {
  // Removing a whole section (a null key) is not served.
  if (!lpAppName || !lpKeyName || !lpFileName) return 0;
  const std::string path = ProfilePath(lpFileName, true);
  if (path.empty()) return 0;
  return UpdateStore(path, StripSpaces(lpAppName), StripSpaces(lpKeyName), lpString) ? 1 : 0;
}
