// The pieces of the native Wayland clipboard: a bounded connection to the compositor and its
// data-control objects, bounded waits on it, reading the selection once, and serving it from a
// background process.
//
// Two protocols give a client that has no focus the clipboard: ext-data-control-v1 and the older
// zwlr_data_control_manager_v1. They have the same requests and events in the same order, so one
// piece of code drives both through the wlroots protocol's functions; only the interfaces of the
// objects made from the manager follow the protocol that was bound.
#pragma once

#include <wayland-client.h>

#include <string>

#include "platform/linux/text/text_convert.h"
#include "platform/linux/clipboard/deadline.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

// A connection to a compositor that offers data-control on a seat.
struct WaylandClipboard {
  wl_display* display;
  wl_registry* registry;
  wl_seat* seat;
  // The manager of whichever protocol the compositor offers, ext's preferred.
  zwlr_data_control_manager_v1* manager;
  const wl_interface* deviceInterface;
  const wl_interface* sourceInterface;
};

// Connects to the compositor that WAYLAND_DISPLAY names (an absolute path, or a name in
// XDG_RUNTIME_DIR) and binds its data-control manager and its first seat. WAYLAND_DISPLAY unset or
// empty means no Wayland at all: nothing is tried. The connect and the first roundtrip take about
// one second at most, so a compositor that accepts and never answers costs no more. False when
// there is no compositor or it offers no data-control on a seat; nothing stays open then.
bool ConnectToCompositor(WaylandClipboard* clipboard);

// Closes what ConnectToCompositor opened; a cleared clipboard is left as it is.
void DisconnectFromCompositor(WaylandClipboard* clipboard);

// The data device of the clipboard's seat, and a new data source, each of the bound protocol.
zwlr_data_control_device_v1* GetDataDevice(const WaylandClipboard& clipboard);
zwlr_data_control_source_v1* CreateDataSource(const WaylandClipboard& clipboard);

// Sends what is queued and dispatches events until `*done` is set (true), the deadline passes or
// the connection fails (false). Deadline::max() waits as long as the connection lives.
bool DispatchUntil(wl_display* display, const bool* done, Deadline deadline);

// Waits until the compositor has handled every request sent so far and its events have been
// dispatched; false when the deadline passed first or the connection failed.
bool Roundtrip(wl_display* display, Deadline deadline);

// Reads the selection (never the primary selection) once, in the first text type offered among
// text/plain;charset=utf-8, UTF8_STRING, text/plain (UTF-8) and STRING, TEXT (Latin-1). True with
// `text` filled when a text came; a selection with no text type, or none, is false. An owner that
// does not write costs about one second, a transfer that stops is dropped one second after its
// last bytes, and the whole read ends within five seconds. A text over ClipboardTextLimit bytes is
// cut to its first ClipboardTextLimit bytes.
bool ReadWaylandSelection(const WaylandClipboard& clipboard, ClipboardText* text);

// Leaves the selection with no owner, so that it holds nothing.
void ClearWaylandSelection(const WaylandClipboard& clipboard);

// Puts `utf8` on the selection for as long as no other client takes it: a background process
// connects on its own and serves it as text/plain;charset=utf-8, UTF8_STRING and text/plain, and as
// STRING and TEXT when it fits Latin-1. Returns once the selection is set, or after about two
// seconds when it could not be. Must be called with no compositor connection open in this process.
void ServeWaylandInBackground(const std::string& utf8);
