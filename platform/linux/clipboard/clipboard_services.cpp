// The native clipboard: CF_OEMTEXT on the Wayland selection where the compositor offers
// data-control, else on the X11 CLIPBOARD selection. The clipboard is "open" while this process
// holds a connection to one of them; which one is chosen at each open, by WAYLAND_DISPLAY and
// DISPLAY as the session sets them. Text read from the selection, or handed over to be put on it,
// crosses into and out of the store's character set through charset.h.

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/text/text_convert.h"
#include "platform/linux/clipboard/memory_blocks.h"
#include "platform/linux/store/store_lock.h"
#include "platform/linux/wayland/wayland_connect.h"
#include "platform/linux/x11/x11_read.h"
#include "platform/linux/x11/x11_connect.h"
#include "platform/services.h"

namespace {

enum class Backend { None, Wayland, X11 };

Backend Opened = Backend::None;
WaylandClipboard Compositor{};
xcb_connection_t* Display = nullptr;
// The block GetClipboardData handed out: the clipboard's, freed when the clipboard is closed.
HGLOBAL ReadBlock = nullptr;
// The block SetClipboardData took, put on the selection when the clipboard is closed.
HGLOBAL TakenBlock = nullptr;
bool Emptied = false;

bool OpenDisplay() {
  Display = ConnectToDisplay();
  return Display != nullptr;
}

void Disconnect() {
  if (Opened == Backend::Wayland) DisconnectFromCompositor(&Compositor);
  if (Opened == Backend::X11) xcb_disconnect(Display);
  Display = nullptr;
  Opened = Backend::None;
}

// The selection's text in the store's character set, as a block; null when there is none.
HGLOBAL ReadClipboardText() {
  ClipboardText received{nullptr, 0, false};
  const bool read = Opened == Backend::Wayland ? ReadWaylandSelection(Compositor, &received)
                                               : ReadSelection(Display, &received);
  return read ? StoreBlockFromClipboardText(received) : nullptr;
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
  if (Opened != Backend::None) return 1;
  // As when another program holds the clipboard: what the store holds could not be read.
  if (StoreReadGaveUp()) return 0;
  if (ConnectToCompositor(&Compositor)) {
    Opened = Backend::Wayland;
  } else if (OpenDisplay()) {
    Opened = Backend::X11;
  } else {
    return 0;
  }
  Emptied = false;
  return 1;
}

HANDLE GetClipboardData(UINT uFormat) {
  if (Opened == Backend::None || uFormat != CF_OEMTEXT) return nullptr;
  if (!ReadBlock) ReadBlock = ReadClipboardText();
  return ReadBlock;
}

BOOL EmptyClipboard() {
  if (Opened == Backend::None) return 0;
  if (TakenBlock) GlobalFree(TakenBlock);
  TakenBlock = nullptr;
  Emptied = true;
  return 1;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  // As on Windows, only the client that emptied the clipboard may put data on it.
  if (Opened == Backend::None || !Emptied || uFormat != CF_OEMTEXT || !hMem) return nullptr;
  if (TakenBlock && TakenBlock != hMem) GlobalFree(TakenBlock);
  TakenBlock = hMem;
  return hMem;
}

BOOL CloseClipboard() {
  if (Opened == Backend::None) return 0;
  if (ReadBlock) GlobalFree(ReadBlock);
  ReadBlock = nullptr;
  const Backend backend = Opened;
  if (Emptied && TakenBlock) {
    const std::string utf8 = TakeTextAsUtf8();
    // The serving process makes its own connection: one shared across fork would have two
    // processes reading the same replies.
    Disconnect();
    if (backend == Backend::Wayland) {
      ServeWaylandInBackground(utf8);
    } else {
      ServeInBackground(utf8);
    }
  } else if (Emptied) {
    if (backend == Backend::Wayland) {
      ClearWaylandSelection(Compositor);
    } else {
      ClearSelection(Display);
    }
  }
  Disconnect();
  Emptied = false;
  return 1;
}
