/*
 * Routes each clipboard operation to the backend that ConnectToClipboard found, remembered in
 * Connected together with that backend's handle. The read, clear and serve calls switch on
 * Connected, so they do nothing before a successful connect or after a disconnect.
 */
#include "platform/linux/clipboard/backend_choice.h"

#include "platform/linux/wayland/wayland_read.h"
#include "platform/linux/wayland/wayland_serve.h"
#include "platform/linux/x11/x11_connect.h"
#include "platform/linux/x11/x11_read.h"
#include "platform/linux/x11/x11_serve.h"

namespace {

enum class Backend { None, Wayland, X11 };

Backend Connected = Backend::None;
// Meaningful only while Connected is Wayland, as Display is only while it is X11.
WaylandClipboard Compositor{};
xcb_connection_t* Display = nullptr;

}  // namespace

bool ConnectToClipboard() {
  if (ConnectToCompositor(&Compositor)) {
    Connected = Backend::Wayland;
  } else if ((Display = ConnectToDisplay())) {
    Connected = Backend::X11;
  }
  return Connected != Backend::None;
}

bool ReadSelectionText(ClipboardText* text) {
  switch (Connected) {
    case Backend::Wayland:
      return ReadWaylandSelection(Compositor, text);
    case Backend::X11:
      return ReadX11Selection(Display, text);
    case Backend::None:
      break;
  }
  // Reached only with no backend connected; `text` is then left untouched.
  return false;
}

void ClearSelectionText() {
  switch (Connected) {
    case Backend::Wayland:
      ClearWaylandSelection(Compositor);
      break;
    case Backend::X11:
      ClearX11Selection(Display);
      break;
    case Backend::None:
      break;
  }
}

void DisconnectAndServe(const std::string& utf8) {
  // Kept because disconnecting resets Connected to None, and a switch on that would serve nothing.
  const Backend backend = Connected;
  // The serving process makes its own connection: one shared across fork would have two
  // processes reading the same replies.
  DisconnectFromClipboard();
  switch (backend) {
    case Backend::Wayland:
      ServeWaylandInBackground(utf8);
      break;
    case Backend::X11:
      ServeX11InBackground(utf8);
      break;
    case Backend::None:
      break;
  }
}

void DisconnectFromClipboard() {
  if (Connected == Backend::Wayland) DisconnectFromCompositor(&Compositor);
  if (Connected == Backend::X11) DisconnectFromDisplay(Display);
  Display = nullptr;
  // CloseClipboard disconnects again after DisconnectAndServe; None here keeps that second call
  // from closing the same connection twice.
  Connected = Backend::None;
}
