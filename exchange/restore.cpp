#include "exchange/restore.h"

#include <cstring>
#include <string>

#include "app/invocation.h"
#include "exchange/clean.h"
#include "platform/services.h"

void RestoreFromStore() {
  char storePath[PathFieldSize];
  char section[PathFieldSize];
  char key[PathFieldSize];
  const bool storeFits = BuildStoreFields(storePath, section, key);

  char value[ProfileValueBufferSize] = "";
  // A path cut at its field would name another file: read it as a missing store.
  if (storeFits) {
    GetPrivateProfileStringA(section, key, nullptr, value, ProfileValueBufferSize, storePath);
  }
  std::string text(value);
  CleanText(text);

  // Everything slow happens before the clipboard is opened, so that it is held only briefly.
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
  if (void* address = GlobalLock(block)) {
    std::memcpy(address, text.c_str(), text.size() + 1);
  }
  GlobalUnlock(block);

  bool taken = false;
  // A store read left unfinished makes OpenClipboard fail: its empty value never reaches the
  // clipboard.
  if (OpenClipboard(nullptr)) {
    if (EmptyClipboard()) taken = SetClipboardData(CF_OEMTEXT, block) != nullptr;
    CloseClipboard();
  }
  if (!taken) GlobalFree(block);
}
