// Native profile files that read and change the way Windows' own do, so that a store shared with
// Windows machines and edited by people stays what Windows would have left, in folders that other
// users may share. The two services check and trim their arguments here; finding, reading and
// changing the file are each done in a file of their own.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/store/descriptor.h"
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

// One look at the store: found, opened, locked and scanned. False when there is no such store,
// section or key, or any step failed; `stale` then tells whether it failed because another
// machine replaced the file between the lookup and the read (NFS's ESTALE).
bool ReadStoreOnce(const std::string& path, const std::string& section, const std::string& key,
                   std::size_t valueCap, Deadline deadline, std::string& value, bool& stale) {
  stale = false;
  std::string name;
  int hopsLeft = MaxLinkHops;
  const Descriptor top = OpenFolderOf(path, name, hopsLeft);
  StoreEntry entry;
  if (top.fd < 0 || !FindStoreEntry(top.fd, name, hopsLeft, entry) || !entry.exists ||
      !S_ISREG(entry.status.st_mode)) {
    stale = errno == ESTALE;
    return false;
  }
  const Descriptor store = OpenRegularFile(entry, O_RDONLY);
  if (store.fd < 0) {
    stale = errno == ESTALE;
    return false;
  }
  if (LockStoreForReading(store.fd, deadline) == StoreLock::Busy) return false;
  ProfileFindings found;
  bool startsWide = false;
  if (!ScanProfileFile(store.fd, section, key, valueCap, found, startsWide)) {
    stale = errno == ESTALE;
    return false;
  }
  if (!found.keyFound) return false;
  value = found.value;
  return true;
}

// The value of `key` in `section` of the store at the Linux path `path`, cut to valueCap bytes;
// false when there is no such store, section or key. Whatever the store's name names is looked
// at before anything is opened: only a regular file is read, and only when no writer is at it, so
// that a half-written line is never read. A store another machine replaced under the read is
// looked up again, until the wait for the store's turn is over.
bool ReadStoreValue(const std::string& path, const std::string& section, const std::string& key,
                    std::size_t valueCap, std::string& value) {
  const Deadline deadline = DeadlineAfter(StoreWaitMilliseconds);
  bool stale = false;
  while (!ReadStoreOnce(path, section, key, valueCap, deadline, value, stale)) {
    if (!stale || DeadlinePassed(deadline)) return false;
  }
  return true;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  // Lists of sections or keys (a null section or key) are not served: the default comes back.
  if (lpAppName && lpKeyName && lpFileName) {
    const std::string path = ProfilePath(lpFileName, false);
    std::string value;
    if (!path.empty() &&
        ReadStoreValue(path, StripSpaces(lpAppName), StripSpaces(lpKeyName), nSize - 1, value)) {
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
