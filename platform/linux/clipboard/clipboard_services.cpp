// The native clipboard services: CF_OEMTEXT on the Wayland selection where the compositor offers
// data-control, else on the X11 CLIPBOARD selection (backend_choice.h). The clipboard is "open"
// while this process holds a connection to one of them. Text read from the selection, or handed
// over to be put on it, crosses into and out of the store's character set through clipboard_text.h.

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/base/store_read_gave_up.h"
#include "platform/linux/clipboard/backend_choice.h"
#include "platform/linux/clipboard_common/clipboard_text.h"
#include "platform/linux/clipboard_common/memory_blocks.h"
#include "platform/services.h"

namespace {

bool Opened = false;
// The block GetClipboardData handed out: the clipboard's, freed when the clipboard is closed.
HGLOBAL ReadBlock = nullptr;
// The block SetClipboardData took, put on the selection when the clipboard is closed.
HGLOBAL TakenBlock = nullptr;
bool Emptied = false;

// The selection's text in the store's character set, as a block; null when there is none.
HGLOBAL ReadClipboardText() {
  ClipboardText received{nullptr, 0, false};
  return ReadSelectionText(&received) ? StoreBlockFromClipboardText(received) : nullptr;
}

// The taken block's text up to its NUL, as UTF-8; the block is freed.
std::string TakeTextAsUtf8() {
  std::string text;
  if (const char* address = static_cast<const char*>(GlobalLock(TakenBlock))) {
    const std::size_t size = GlobalSize(TakenBlock);
    const void* nul = std::memchr(address, '\0', size);
    text.assign(address, nul ? static_cast<const char*>(nul) - address : size);
    GlobalUnlock(TakenBlock);
  }
  GlobalFree(TakenBlock);
  TakenBlock = nullptr;
  return ClipboardUtf8FromStoreText(text.data(), text.size());
}

}  // namespace

BOOL OpenClipboard(HWND) {
  if (Opened) return 1;
  // As when another program holds the clipboard: what the store holds could not be read.
  if (StoreReadGaveUp() || !ConnectToClipboard()) return 0;
  Opened = true;
  Emptied = false;
  return 1;
}

HANDLE GetClipboardData(UINT uFormat) {
  if (!Opened || uFormat != CF_OEMTEXT) return nullptr;
  if (!ReadBlock) ReadBlock = ReadClipboardText();
  return ReadBlock;
}

BOOL EmptyClipboard() {
  if (!Opened) return 0;
  if (TakenBlock) GlobalFree(TakenBlock);
  TakenBlock = nullptr;
  Emptied = true;
  return 1;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  // As on Windows, only the client that emptied the clipboard may put data on it.
  if (!Opened || !Emptied || uFormat != CF_OEMTEXT || !hMem) return nullptr;
  if (TakenBlock && TakenBlock != hMem) GlobalFree(TakenBlock);
  TakenBlock = hMem;
  return hMem;
}

BOOL CloseClipboard() {
  if (!Opened) return 0;
  if (ReadBlock) GlobalFree(ReadBlock);
  ReadBlock = nullptr;
  if (Emptied && TakenBlock) {
    DisconnectAndServe(TakeTextAsUtf8());
  } else if (Emptied) {
    ClearSelectionText();
  }
  DisconnectFromClipboard();
  Opened = false;
  Emptied = false;
  return 1;
}
