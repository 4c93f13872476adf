// Waiting on a compositor's connection with a bound, so that a compositor that never answers costs
// a bounded time.
#pragma once

#include <wayland-client.h>

#include "platform/linux/base/deadline.h"

// Sends what is queued and dispatches events until `*done` is set (true), the deadline passes or
// the connection fails (false). Deadline::max() waits as long as the connection lives.
bool DispatchUntil(wl_display* display, const bool* done, Deadline deadline);

// Waits until the compositor has handled every request sent so far and its events have been
// dispatched; false when the deadline passed first or the connection failed.
bool Roundtrip(wl_display* display, Deadline deadline);
