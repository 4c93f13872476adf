// Reading the CLIPBOARD selection once, from whichever client owns it.

#include "platform/linux/x11/x11_read.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/clipboard_limit.h"
#include "platform/linux/clipboard_common/clipboard_bounds.h"
#include "platform/linux/clipboard_common/receive_buffer.h"
#include "platform/linux/x11/x11_atoms.h"
#include "platform/linux/x11/x11_wait.h"
#include "platform/linux/x11/x11_window.h"

namespace {

// Properties are read a piece at a time, straight into the text's buffer: a chunk of a megabyte
// is never held whole beside the text, at the cost of a few more round trips.
constexpr std::size_t PieceBytes = 256 * 1024;

struct ReadAtoms {
  xcb_atom_t clipboard;
  xcb_atom_t utf8String;
  xcb_atom_t textPlain;
  xcb_atom_t incr;
  xcb_atom_t targets;
  xcb_atom_t property;
};

// The owner's SelectionNotify for our request, or null when it did not come in time.
xcb_selection_notify_event_t* WaitForNotify(xcb_connection_t* connection, xcb_window_t window,
                                            const ReadAtoms& atoms, xcb_atom_t target,
                                            Deadline deadline) {
  while (xcb_generic_event_t* event = WaitForEvent(connection, deadline)) {
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      if (notify->requestor == window && notify->selection == atoms.clipboard &&
          notify->target == target) {
        return notify;
      }
    }
    std::free(event);
  }
  return nullptr;
}

// Whether the owner put a new value (the next chunk) on our property in time.
bool WaitForChunk(xcb_connection_t* connection, xcb_window_t window, const ReadAtoms& atoms,
                  Deadline deadline) {
  while (xcb_generic_event_t* event = WaitForEvent(connection, deadline)) {
    const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
    const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                       change->window == window && change->atom == atoms.property &&
                       change->state == XCB_PROPERTY_NEW_VALUE;
    std::free(event);
    if (found) return true;
  }
  return false;
}

// One piece of our property, `bytes` long at most, from `offset` on (a multiple of 4); its reply
// also tells the property's type and whole size. With `remove`, the server deletes the property
// when this read reaches its end. Null when no reply came in time.
xcb_get_property_reply_t* ReadPiece(xcb_connection_t* connection, xcb_window_t window,
                                    const ReadAtoms& atoms, std::size_t offset, std::size_t bytes,
                                    bool remove, Deadline deadline) {
  const xcb_get_property_cookie_t cookie = xcb_get_property(
      connection, remove, window, atoms.property, XCB_GET_PROPERTY_TYPE_ANY,
      static_cast<std::uint32_t>(offset / 4), static_cast<std::uint32_t>((bytes + 3) / 4));
  return static_cast<xcb_get_property_reply_t*>(
      WaitForReply(connection, cookie.sequence, deadline));
}

std::size_t ValueLength(const xcb_get_property_reply_t* reply) {
  return static_cast<std::size_t>(xcb_get_property_value_length(reply));
}

// The size of the whole property, in bytes for the 8-bit values that text comes in.
std::size_t PropertySize(const xcb_get_property_reply_t* first) {
  return ValueLength(first) + first->bytes_after;
}

// The first piece of our property: no more than a piece is ever held beside the text.
xcb_get_property_reply_t* ReadFirstPiece(xcb_connection_t* connection, xcb_window_t window,
                                         const ReadAtoms& atoms, std::size_t room, bool remove,
                                         Deadline deadline) {
  return ReadPiece(connection, window, atoms, 0, room < PieceBytes ? room : PieceBytes, remove,
                   deadline);
}

// Past the limit: the size of our property alone (a chunk of nothing ends a transfer), and its
// delete sent along with the read, so that the owner sends on without waiting for our answer.
xcb_get_property_reply_t* SkipProperty(xcb_connection_t* connection, xcb_window_t window,
                                       const ReadAtoms& atoms, Deadline deadline) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
  xcb_delete_property(connection, window, atoms.property);
  return static_cast<xcb_get_property_reply_t*>(
      WaitForReply(connection, cookie.sequence, deadline));
}

// Copies the value of our property, `first` piece and the rest, into `into`, up to `length`
// bytes, piece by piece, each let go before the next is asked for, and each read within
// `pieceMilliseconds` as well as by `end`. The pieces after the first
// are read with delete, so that the read that reaches the end deletes the property at once: an
// incremental owner then prepares its next chunk while we copy. `deleted` tells whether the
// property has gone, the first piece's read included. False when a piece did not come in time
// or the property shrank meanwhile.
bool CopyProperty(xcb_connection_t* connection, xcb_window_t window, const ReadAtoms& atoms,
                  const xcb_get_property_reply_t* first, char* into, std::size_t length,
                  Deadline end, long pieceMilliseconds, bool* deleted) {
  std::size_t copied = ValueLength(first) < length ? ValueLength(first) : length;
  std::memcpy(into, xcb_get_property_value(first), copied);
  while (copied < length) {
    const std::size_t wanted = length - copied < PieceBytes ? length - copied : PieceBytes;
    xcb_get_property_reply_t* piece = ReadPiece(connection, window, atoms, copied, wanted, true,
                                                EarlierOf(DeadlineAfter(pieceMilliseconds), end));
    if (!piece) return false;
    const std::size_t got = ValueLength(piece) < wanted ? ValueLength(piece) : wanted;
    std::memcpy(into + copied, xcb_get_property_value(piece), got);
    *deleted = piece->bytes_after == 0;
    std::free(piece);
    if (got == 0) return false;
    copied += got;
  }
  return true;
}

// Whether a property type is text we take, and in which character set.
bool ClassifyText(const ReadAtoms& atoms, const xcb_get_property_reply_t* reply, bool* latin1) {
  if (reply->format != 8 && reply->value_len != 0) return false;
  if (reply->type == atoms.utf8String || reply->type == atoms.textPlain) {
    *latin1 = false;
    return true;
  }
  if (reply->type == XCB_ATOM_STRING) {
    *latin1 = true;
    return true;
  }
  return false;
}

// An incremental owner still works on our window after the last chunk (some stop watching its
// properties), and one peer exits on the error if the window has gone by then. It handles events
// in order, so once it has answered one more request it is done with the transfer.
void AwaitOwnerAfterTransfer(xcb_connection_t* connection, xcb_window_t window,
                             const ReadAtoms& atoms) {
  xcb_convert_selection(connection, window, atoms.clipboard, atoms.targets, atoms.property,
                        XCB_CURRENT_TIME);
  std::free(WaitForNotify(connection, window, atoms, atoms.targets,
                          DeadlineAfter(X11OwnerSettleMilliseconds)));
  xcb_delete_property(connection, window, atoms.property);
}

// An incremental transfer, begun by the delete of the INCR property. Each chunk goes straight
// into the buffer that becomes the text (receive_buffer.h). Chunks past the limit are acknowledged
// unread, so the owner ends its transfer as it would for a reader that kept everything.
bool ReceiveIncrementally(xcb_connection_t* connection, xcb_window_t window, const ReadAtoms& atoms,
                          Deadline end, ClipboardText* text) {
  // Large pages from the first byte: only an incremental transfer comes into this buffer (a text
  // in one property gets a buffer of its own size, ReceiveProperty), and owners go incremental for
  // a text too long for one of their requests (xclip for one of a megabyte, not of 300 KB), which
  // gains from large pages from its start. Some go incremental far sooner (xsel from 4 KiB on):
  // such a short text costs a whole large page, 2 MiB, whenever one begins within it.
  char* data = ReserveReceiveBuffer(0, text);
  if (!data) return false;
  // Past the limit a chunk is acknowledged only while the owner has time to send the next one.
  const Deadline skipEnd = end - std::chrono::milliseconds(TransferStallMilliseconds);
  std::size_t used = 0;
  bool latin1 = false;
  bool typed = false;
  bool ended = false;
  bool broken = false;
  // A transfer that stops is dropped this long after its last piece, also when it stops in the
  // middle of a piece's reply.
  while (!ended && !broken &&
         WaitForChunk(connection, window, atoms,
                      EarlierOf(DeadlineAfter(TransferStallMilliseconds), end))) {
    const std::size_t room = ClipboardTextLimit - used;
    if (room == 0) {
      // Out of time: the chunk in hand stays unacknowledged, so the owner, waiting for its
      // delete, never writes to our window again and cannot trip over its going away.
      if (DeadlinePassed(skipEnd)) break;
      xcb_get_property_reply_t* skipped = SkipProperty(connection, window, atoms, end);
      if (!skipped) break;
      ended = PropertySize(skipped) == 0;
      std::free(skipped);
      continue;
    }
    // The first chunk is read before anything deletes it: a chunk that is no text is left
    // unacknowledged, as above. Later ones go with the read that reaches their end.
    xcb_get_property_reply_t* chunk =
        ReadFirstPiece(connection, window, atoms, room, typed,
                       EarlierOf(DeadlineAfter(TransferStallMilliseconds), end));
    if (!chunk) break;
    const std::size_t size = PropertySize(chunk);
    bool deleted = typed && chunk->bytes_after == 0;
    // A chunk of nothing ends the transfer.
    ended = size == 0;
    bool chunkLatin1 = false;
    if (!ended) {
      const std::size_t kept = size < room ? size : room;
      broken = !ClassifyText(atoms, chunk, &chunkLatin1) || (typed && chunkLatin1 != latin1) ||
               !CopyProperty(connection, window, atoms, chunk, data + used, kept, end,
                             TransferStallMilliseconds, &deleted);
      latin1 = chunkLatin1;
      typed = true;
      used += kept;
    }
    std::free(chunk);
    // The delete is what asks the owner for the next chunk. A second delete could take the next
    // chunk unread, so it is sent only when no read has deleted the property already.
    if (!broken && !deleted) xcb_delete_property(connection, window, atoms.property);
    // While the owner prepares the next chunk, the text so far goes into the store's code page.
    if (!broken && !ended) {
      FlushRequests(connection, end);
      text->latin1 = latin1;
      ConvertArrivedText(data, used, text);
    }
  }
  if (ended) AwaitOwnerAfterTransfer(connection, window, atoms);
  // Once the limit is reached nothing that follows could change the text: an owner that stalls
  // or runs out of time after that still gave all that is kept.
  if (broken || !(ended || used == ClipboardTextLimit)) {
    std::free(data);
    return false;
  }
  TakeReceivedText(data, used, text);
  text->latin1 = latin1;
  return true;
}

// The answer to one conversion, whole or incremental.
bool ReceiveProperty(xcb_connection_t* connection, xcb_window_t window, const ReadAtoms& atoms,
                     Deadline end, ClipboardText* text, bool* incremental) {
  // Whatever the property holds, it is deleted once read; for an incremental owner that delete
  // starts the transfer.
  xcb_get_property_reply_t* first =
      ReadFirstPiece(connection, window, atoms, ClipboardTextLimit, true, end);
  if (!first) return false;
  *incremental = first->type == atoms.incr;
  bool deleted = first->bytes_after == 0;
  bool latin1 = false;
  const bool isText = !*incremental && ClassifyText(atoms, first, &latin1);
  const std::size_t size = PropertySize(first);
  const std::size_t length = size < ClipboardTextLimit ? size : ClipboardTextLimit;
  char* data = isText ? static_cast<char*>(std::malloc(length + 1)) : nullptr;
  const bool copied = data && CopyProperty(connection, window, atoms, first, data, length, end,
                                           WholeReadMilliseconds, &deleted);
  std::free(first);
  if (!deleted) xcb_delete_property(connection, window, atoms.property);
  // The INCR value is only a lower bound of the size: the limit is applied as chunks come.
  if (*incremental) return ReceiveIncrementally(connection, window, atoms, end, text);
  if (!copied) {
    std::free(data);
    return false;
  }
  data[length] = '\0';
  *text = ClipboardText{data, length, latin1, ConvertedPart{0, 0, false}};
  return true;
}

}  // namespace

bool ReadX11Selection(xcb_connection_t* connection, ClipboardText* text) {
  // The courtesy wait after a transfer has a bound of its own, within the read's.
  const Deadline end = DeadlineAfter(WholeReadMilliseconds - X11OwnerSettleMilliseconds);
  ReadAtoms atoms{};
  if (!InternAtoms(connection,
                   {{"CLIPBOARD", &atoms.clipboard},
                    {"UTF8_STRING", &atoms.utf8String},
                    {"text/plain;charset=utf-8", &atoms.textPlain},
                    {"INCR", &atoms.incr},
                    {"TARGETS", &atoms.targets},
                    {"TAVCLIP_SELECTION", &atoms.property}},
                   end)) {
    return false;
  }

  const xcb_get_selection_owner_cookie_t ownerCookie =
      xcb_get_selection_owner(connection, atoms.clipboard);
  auto* owner = static_cast<xcb_get_selection_owner_reply_t*>(
      WaitForReply(connection, ownerCookie.sequence, end));
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  if (!owned) return false;

  const xcb_window_t window = CreateEventWindow(connection);
  const xcb_atom_t targets[] = {atoms.utf8String, atoms.textPlain, XCB_ATOM_STRING};
  bool received = false;
  for (const xcb_atom_t target : targets) {
    xcb_delete_property(connection, window, atoms.property);
    xcb_convert_selection(connection, window, atoms.clipboard, target, atoms.property,
                          XCB_CURRENT_TIME);
    xcb_selection_notify_event_t* notify = WaitForNotify(
        connection, window, atoms, target, EarlierOf(DeadlineAfter(OwnerAnswerMilliseconds), end));
    // An owner that did not answer once will not answer the next target either.
    if (!notify) break;
    const bool refused = notify->property == XCB_ATOM_NONE;
    std::free(notify);
    if (refused) continue;
    bool incremental = false;
    received = ReceiveProperty(connection, window, atoms, end, text, &incremental);
    // An owner that answered with data of another type may still give text for another target;
    // one that began sending something else incrementally is busy with it.
    if (received || incremental) break;
  }
  // Destroying the window also tells an owner still sending that nobody is listening.
  xcb_destroy_window(connection, window);
  FlushRequests(connection, end);
  return received;
}
