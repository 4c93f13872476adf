// The pieces of the native X11 clipboard: bounded waits on the connection, reading the CLIPBOARD
// selection once, and serving it from a background process.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <string>

#include "exchange/capture.h"
#include "platform/linux/charset.h"
#include "platform/linux/deadline.h"

// The next event of the connection, to be freed with std::free; null once the deadline has passed
// or the connection has died (Deadline::max() waits as long as the connection lives). Flushes the
// requests sent so far first.
xcb_generic_event_t* WaitForEvent(xcb_connection_t* connection, Deadline deadline);

// The reply to the request with this sequence number, to be freed with std::free; null for an
// error, a dead connection or a passed deadline.
void* WaitForReply(xcb_connection_t* connection, unsigned int sequence, Deadline deadline);

// Interns `count` atoms by name, all requests sent before any reply is awaited. False when any
// of them could not be had.
bool InternAtoms(xcb_connection_t* connection, const char* const* names, xcb_atom_t* atoms,
                 std::size_t count, Deadline deadline);

// A 1x1 input-only window on the first screen that reports changes to its own properties.
xcb_window_t CreateEventWindow(xcb_connection_t* connection);

// A real server time, read from the PropertyNotify that follows an empty append to `property` of
// `window` (which must report property changes); XCB_CURRENT_TIME when none came in time.
xcb_timestamp_t ObtainTimestamp(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property, Deadline deadline);

// What a read of the CLIPBOARD selection came to.
enum class SelectionOutcome { Text, NoOwner, NotText, NoAnswer, TooLarge, Failed };

// Asks the CLIPBOARD owner for text (UTF8_STRING, then text/plain;charset=utf-8, then STRING) and
// receives it, incrementally when the owner chooses so. Fills `text` only for
// SelectionOutcome::Text. An owner that does not answer costs about one second, a transfer that
// stops is dropped one second after its last chunk, and the whole read ends within five seconds.
// More than ClipboardTextLimit bytes is TooLarge.
SelectionOutcome ReadSelection(xcb_connection_t* connection, ClipboardText* text);

// Takes CLIPBOARD away from its owner and leaves it with none, so that it holds nothing.
void ClearSelection(xcb_connection_t* connection);

// Puts `utf8` on CLIPBOARD for as long as no other client
// takes it: a child process of its own session serves it, and hands it over to a clipboard
// manager where one runs. Returns once the child owns the selection, or after about two seconds
// when it could not. Must be called with no X connection open in this process.
void ServeInBackground(const std::string& utf8);
