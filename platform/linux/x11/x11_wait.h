// Waiting on an X connection with a bound, so that a peer that never answers costs a bounded time.
// Each wait is bounded inside libxcb too (x11_watchdog.h): a call still running a tenth of a second
// after the wait's deadline, or after it began when that is later, loses the connection. A wait
// with no deadline (Deadline::max()) may wait for ever for a message to begin, but one that has
// begun must end within X11ServerReplyMilliseconds.
#pragma once

#include <xcb/xcb.h>

#include "platform/linux/base/deadline.h"

// The next event of the connection, to be freed with std::free; null once the deadline has passed
// or the connection has died (Deadline::max() waits as long as the connection lives). Flushes the
// requests sent so far first.
xcb_generic_event_t* WaitForEvent(xcb_connection_t* connection, Deadline deadline);

// The reply to the request with this sequence number, to be freed with std::free; null for an
// error, a dead connection or a passed deadline.
void* WaitForReply(xcb_connection_t* connection, unsigned int sequence, Deadline deadline);

// Sends the requests queued so far, bounded as a wait is; false when the connection has died.
bool FlushRequests(xcb_connection_t* connection, Deadline deadline);
