// A bounded connection to the compositor and its data-control objects.
//
// Two protocols give a client that has no focus the clipboard: ext-data-control-v1 and the older
// zwlr_data_control_manager_v1. They have the same requests and events in the same order, so one
// piece of code drives both through the wlroots protocol's functions; only the interfaces of the
// objects made from the manager follow the protocol that was bound.
#pragma once

#include <wayland-client.h>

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
// ConnectMilliseconds at most (clipboard_bounds.h), so a compositor that accepts and never answers
// costs no more. False when there is no compositor or it offers no data-control on a seat; nothing
// stays open then.
bool ConnectToCompositor(WaylandClipboard* clipboard);

// Closes what ConnectToCompositor opened; a cleared clipboard is left as it is.
void DisconnectFromCompositor(WaylandClipboard* clipboard);

// The data device of the clipboard's seat, and a new data source, each of the bound protocol.
zwlr_data_control_device_v1* GetDataDevice(const WaylandClipboard& clipboard);
zwlr_data_control_source_v1* CreateDataSource(const WaylandClipboard& clipboard);
