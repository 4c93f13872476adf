// Reading the CLIPBOARD selection once, from whichever client owns it.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11.h"
#include "platform/linux/x11_atoms.h"
#include "platform/linux/x11_wait.h"
#include "platform/linux/x11_window.h"

namespace {

constexpr long AnswerBoundMs = 1000;
constexpr long ChunkBoundMs = 1000;
constexpr long ReadBoundMs = 5000;
constexpr long CourtesyBoundMs = 250;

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

// Reads at most `room` bytes of our property (its whole size shows in bytes_after) and deletes
// it whatever its size; the delete is what asks an incremental owner for more.
xcb_get_property_reply_t* TakeProperty(xcb_connection_t* connection, xcb_window_t window,
                                       const ReadAtoms& atoms, std::size_t room,
                                       Deadline deadline) {
  const auto units = static_cast<std::uint32_t>((room + 3) / 4);
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
  xcb_delete_property(connection, window, atoms.property);
  return static_cast<xcb_get_property_reply_t*>(
      WaitForReply(connection, cookie.sequence, deadline));
}

// The property's value bytes that fit in `room`.
std::size_t KeptLength(const xcb_get_property_reply_t* reply, std::size_t room) {
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
  return length < room ? length : room;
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

// An incremental transfer, begun by the delete of the INCR property. Each chunk goes straight
// into the buffer that becomes the text, reserved at the limit: untouched pages cost no memory,
// and the text never moves while it grows. Chunks past the limit are acknowledged unread, so the
// owner ends its transfer as it would for a reader that kept everything.
bool ReceiveIncrementally(xcb_connection_t* connection, xcb_window_t window, const ReadAtoms& atoms,
                          Deadline end, ClipboardText* text) {
  char* data = static_cast<char*>(std::malloc(ClipboardTextLimit + 1));
  if (!data) return false;
  std::size_t used = 0;
  bool latin1 = false;
  bool typed = false;
  bool ended = false;
  bool broken = false;
  while (!ended && !broken &&
         WaitForChunk(connection, window, atoms, EarlierOf(DeadlineAfter(ChunkBoundMs), end))) {
    const std::size_t room = ClipboardTextLimit - used;
    xcb_get_property_reply_t* chunk = TakeProperty(connection, window, atoms, room, end);
    if (!chunk) break;
    // A chunk of nothing ends the transfer.
    ended = chunk->value_len == 0 && chunk->bytes_after == 0;
    bool chunkLatin1 = false;
    if (!ended && room > 0) {
      broken = !ClassifyText(atoms, chunk, &chunkLatin1) || (typed && chunkLatin1 != latin1);
      if (!broken) {
        latin1 = chunkLatin1;
        typed = true;
        const std::size_t length = KeptLength(chunk, room);
        std::memcpy(data + used, xcb_get_property_value(chunk), length);
        used += length;
      }
    }
    // Each chunk is let go before the next is asked for, so at most one is held beside the text.
    std::free(chunk);
  }
  // Once the limit is reached nothing that follows could change the text: an owner that stalls
  // or runs out of time after that still gave all that is kept.
  if (broken || !(ended || used == ClipboardTextLimit)) {
    std::free(data);
    return false;
  }
  data[used] = '\0';
  if (char* shrunk = static_cast<char*>(std::realloc(data, used + 1))) data = shrunk;
  *text = ClipboardText{data, used, latin1};
  return true;
}

// The answer to one conversion, whole or incremental.
bool ReceiveProperty(xcb_connection_t* connection, xcb_window_t window, const ReadAtoms& atoms,
                     Deadline end, ClipboardText* text, bool* incremental) {
  xcb_get_property_reply_t* reply =
      TakeProperty(connection, window, atoms, ClipboardTextLimit, end);
  if (!reply) return false;
  *incremental = reply->type == atoms.incr;
  if (*incremental) {
    // The INCR value is only a lower bound of the size: the limit is applied as chunks come.
    std::free(reply);
    return ReceiveIncrementally(connection, window, atoms, end, text);
  }
  bool latin1 = false;
  if (!ClassifyText(atoms, reply, &latin1)) {
    std::free(reply);
    return false;
  }
  const std::size_t length = KeptLength(reply, ClipboardTextLimit);
  // The reply is one allocation holding a 32-byte header and the value (with room to spare for
  // a NUL). Sliding the value to the front makes the reply itself the text, so a large one is
  // never held twice.
  char* data = reinterpret_cast<char*>(reply);
  std::memmove(data, xcb_get_property_value(reply), length);
  data[length] = '\0';
  if (char* shrunk = static_cast<char*>(std::realloc(data, length + 1))) data = shrunk;
  *text = ClipboardText{data, length, latin1};
  return true;
}

// An incremental owner still works on our window after the last chunk (some stop watching its
// properties), and one peer exits on the error if the window has gone by then. It handles events
// in order, so once it has answered one more request it is done with the transfer.
void AwaitOwnerAfterTransfer(xcb_connection_t* connection, xcb_window_t window,
                             const ReadAtoms& atoms, Deadline end) {
  xcb_convert_selection(connection, window, atoms.clipboard, atoms.targets, atoms.property,
                        XCB_CURRENT_TIME);
  std::free(WaitForNotify(connection, window, atoms, atoms.targets,
                          EarlierOf(DeadlineAfter(CourtesyBoundMs), end)));
  xcb_delete_property(connection, window, atoms.property);
}

}  // namespace

bool ReadSelection(xcb_connection_t* connection, ClipboardText* text) {
  const Deadline end = DeadlineAfter(ReadBoundMs);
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
        connection, window, atoms, target, EarlierOf(DeadlineAfter(AnswerBoundMs), end));
    // An owner that did not answer once will not answer the next target either.
    if (!notify) break;
    const bool refused = notify->property == XCB_ATOM_NONE;
    std::free(notify);
    if (refused) continue;
    bool incremental = false;
    received = ReceiveProperty(connection, window, atoms, end, text, &incremental);
    if (received && incremental) AwaitOwnerAfterTransfer(connection, window, atoms, end);
    // An owner that answered with data of another type may still give text for another target;
    // one that began sending something else incrementally is busy with it.
    if (received || incremental) break;
  }
  // Destroying the window also tells an owner still sending that nobody is listening.
  xcb_destroy_window(connection, window);
  xcb_flush(connection);
  return received;
}

void ClearSelection(xcb_connection_t* connection) {
  const Deadline end = DeadlineAfter(AnswerBoundMs);
  struct {
    xcb_atom_t clipboard;
    xcb_atom_t property;
  } atoms{};
  if (!InternAtoms(connection,
                   {{"CLIPBOARD", &atoms.clipboard}, {"TAVCLIP_SELECTION", &atoms.property}},
                   end)) {
    return;
  }
  const xcb_window_t window = CreateEventWindow(connection);
  const xcb_timestamp_t time = ObtainTimestamp(connection, window, atoms.property, end);
  xcb_set_selection_owner(connection, XCB_WINDOW_NONE, atoms.clipboard, time);
  xcb_destroy_window(connection, window);
  xcb_flush(connection);
}
