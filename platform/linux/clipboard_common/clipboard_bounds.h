// How long the clipboard may keep a run waiting, for both backends: every wait on a display, a
// compositor, a clipboard owner, a requestor or the background process is bounded by one of these,
// so that a peer that never answers costs a known time. Where the backends wait for different
// things, the name says which backend the bound belongs to.
#pragma once

// Connecting to a display or a compositor, up to the first answer: one that accepts the
// connection and never answers costs no more.
constexpr long ConnectMilliseconds = 1000;

// Reading the selection: an owner that does not answer a request, a transfer that stops (dropped
// this long after its last piece), and the whole read, whatever happens in it.
constexpr long OwnerAnswerMilliseconds = 1000;
constexpr long TransferStallMilliseconds = 1000;
constexpr long WholeReadMilliseconds = 5000;
// X11: after an incremental transfer, the owner is asked once more, so that it has finished with
// the reader's window before the window goes; out of the whole read's time.
constexpr long X11OwnerSettleMilliseconds = 250;

// Serving: the run that puts a text on the clipboard returns once the background process serves
// it, or after this.
constexpr long ServeReadyMilliseconds = 2000;
// X11: a reply of the X server to the serving process, and the hand-over of the text to a
// clipboard manager.
constexpr long X11ServerReplyMilliseconds = 2000;
constexpr long X11HandOverMilliseconds = 3000;
// Wayland: the compositor's answer to setting or clearing the selection, and a requestor that does
// not take the text from its pipe.
constexpr long WaylandSetMilliseconds = 1000;
constexpr long WaylandWriteMilliseconds = 1000;
