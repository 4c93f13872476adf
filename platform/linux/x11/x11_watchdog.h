// A bound on every call into libxcb. libxcb reads a message with poll() and no timeout once its
// first 32 bytes are in, until the rest has come: a display that stalls in the middle of a reply
// (a frozen ssh -X forward or proxy) would hold the caller for ever, whatever the caller's own
// poll() allows. So each call that may read or write runs under a watchdog: a timer aimed at the
// calling thread whose signal, should the call still run at its bound, shuts down the reading side
// of the connection's socket. The blocked poll() then wakes with end of file, and libxcb marks the
// connection failed and returns, as it does for a display that has gone.
#pragma once

#include <xcb/xcb.h>

#include "platform/linux/base/deadline.h"

// Watches `connection` from the calling thread, which must be the one that makes every later call
// into libxcb on it; one connection is watched at a time in a process. False when no timer could
// be made: the connection must then not be used, since an unwatched call could hang.
bool WatchConnection(xcb_connection_t* connection);

// Stops watching, before xcb_disconnect: a shot after that could cut whatever descriptor reuses
// the socket's number. Does nothing when nothing is watched.
void StopWatchingConnection();

// Brackets one call into libxcb on the watched connection: from ArmWatchdog to DisarmWatchdog, a
// call still running at `bound` loses the connection (later calls see xcb_connection_has_error).
// Deadline::max() leaves the call unbounded.
void ArmWatchdog(Deadline bound);
void DisarmWatchdog();

// Keeps the watchdog's signal from a thread that must never take it (the connecting thread, which
// may outlive its caller's wait). For the calling thread.
void BlockWatchdogSignal();
