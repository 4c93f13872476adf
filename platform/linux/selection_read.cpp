// Reading the CLIPBOARD selection once, from whichever client owns it.

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11.h"

namespace {

constexpr long AnswerBoundMs = 1000;
constexpr long ChunkBoundMs = 1000;
constexpr long ReadBoundMs = 5000;
constexpr long CourtesyBoundMs = 250;
// Property reads ask for one 32-bit unit more than the limit, so that a value over the limit
// shows itself instead of being cut.
constexpr std::uint32_t PropertyReadUnits = ClipboardTextLimit / 4 + 1;

struct ReadAtoms {
  xcb_atom_t clipboard;
  xcb_atom_t utf8String;
  xcb_atom_t textPlain;
  xcb_atom_t incr;
  xcb_atom_t property;
};

Deadline EarlierOf(Deadline a, Deadline b) { return a < b ? a : b; }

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

// Reads our property and deletes it; the delete is what asks an incremental owner for more.
xcb_get_property_reply_t* TakeProperty(xcb_connection_t* connection, xcb_window_t window,
                                       const ReadAtoms& atoms, Deadline deadline) {
  const xcb_get_property_cookie_t cookie = xcb_get_property(
      connection, 1, window, atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, PropertyReadUnits);
  return static_cast<xcb_get_property_reply_t*>(
      WaitForReply(connection, cookie.sequence, deadline));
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

// Readies a fresh buffer for a large text: filling it page by page costs more in faults than the
// copying itself. Large pages, where the system offers them, cut the faults by hundreds; the part
// the owner announced is mapped in at once. Untouched parts still cost no memory.
void PrepareBuffer(char* data, std::size_t capacity, std::size_t announced) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t start = (base + page - 1) & ~(page - 1);
  const std::uintptr_t end = (base + capacity) & ~(page - 1);
  const std::uintptr_t announcedEnd = (base + announced) & ~(page - 1);
  // Both are hints: a kernel without them leaves the pages to come one fault at a time.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  if (announcedEnd > start) {
    madvise(reinterpret_cast<void*>(start), announcedEnd - start, MADV_POPULATE_WRITE);
  }
}

// An incremental transfer, begun by the delete of the INCR property. The buffer is reserved at
// the limit: untouched pages cost no memory, and the text never moves while it grows.
SelectionOutcome ReceiveIncrementally(xcb_connection_t* connection, xcb_window_t window,
                                      const ReadAtoms& atoms, std::uint32_t sizeHint, Deadline end,
                                      ClipboardText* text) {
  if (sizeHint > ClipboardTextLimit) return SelectionOutcome::TooLarge;
  char* data = static_cast<char*>(std::malloc(ClipboardTextLimit + 1));
  if (!data) return SelectionOutcome::Failed;
  PrepareBuffer(data, ClipboardTextLimit + 1, sizeHint);
  std::size_t used = 0;
  bool latin1 = false;
  bool typed = false;
  SelectionOutcome outcome = SelectionOutcome::Text;
  for (;;) {
    if (!WaitForChunk(connection, window, atoms, EarlierOf(DeadlineAfter(ChunkBoundMs), end))) {
      outcome = SelectionOutcome::NoAnswer;
      break;
    }
    xcb_get_property_reply_t* chunk = TakeProperty(connection, window, atoms, end);
    if (!chunk) {
      outcome = SelectionOutcome::Failed;
      break;
    }
    const std::size_t length = static_cast<std::size_t>(xcb_get_property_value_length(chunk));
    if (length == 0) {
      std::free(chunk);
      break;
    }
    bool chunkLatin1 = false;
    if (!ClassifyText(atoms, chunk, &chunkLatin1) || (typed && chunkLatin1 != latin1)) {
      std::free(chunk);
      outcome = SelectionOutcome::NotText;
      break;
    }
    latin1 = chunkLatin1;
    typed = true;
    if (length > ClipboardTextLimit - used || chunk->bytes_after != 0) {
      std::free(chunk);
      outcome = SelectionOutcome::TooLarge;
      break;
    }
    std::memcpy(data + used, xcb_get_property_value(chunk), length);
    used += length;
    // Each chunk is let go before the next is asked for, so at most one is held beside the text.
    std::free(chunk);
  }
  // The chunks came and went through the heap, which keeps the room they took; the caller is
  // about to copy the text, so give that room back first.
  malloc_trim(0);
  if (outcome != SelectionOutcome::Text) {
    std::free(data);
    return outcome;
  }
  data[used] = '\0';
  if (char* shrunk = static_cast<char*>(std::realloc(data, used + 1))) data = shrunk;
  *text = ClipboardText{data, used, latin1};
  return SelectionOutcome::Text;
}

// The answer to one conversion, whole or incremental.
SelectionOutcome ReceiveProperty(xcb_connection_t* connection, xcb_window_t window,
                                 const ReadAtoms& atoms, Deadline end, ClipboardText* text,
                                 bool* incremental) {
  xcb_get_property_reply_t* reply = TakeProperty(connection, window, atoms, end);
  if (!reply) return SelectionOutcome::Failed;
  *incremental = reply->type == atoms.incr;
  if (*incremental) {
    std::uint32_t sizeHint = 0;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
      std::memcpy(&sizeHint, xcb_get_property_value(reply), 4);
    }
    std::free(reply);
    return ReceiveIncrementally(connection, window, atoms, sizeHint, end, text);
  }
  bool latin1 = false;
  if (!ClassifyText(atoms, reply, &latin1)) {
    std::free(reply);
    return SelectionOutcome::NotText;
  }
  const std::size_t length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
  if (length > ClipboardTextLimit || reply->bytes_after != 0) {
    std::free(reply);
    return SelectionOutcome::TooLarge;
  }
  // The reply is one allocation holding a 32-byte header and the value. Sliding the value to the
  // front turns the reply itself into the text, so a large one is never held twice.
  char* data = reinterpret_cast<char*>(reply);
  std::memmove(data, xcb_get_property_value(reply), length);
  data[length] = '\0';
  if (char* shrunk = static_cast<char*>(std::realloc(data, length + 1))) data = shrunk;
  *text = ClipboardText{data, length, latin1};
  return SelectionOutcome::Text;
}

// An incremental owner still works on our window after the last chunk (some stop watching its
// properties), and one peer exits on the error if the window has gone by then. It handles events
// in order, so once it has answered one more request it is done with the transfer.
void AwaitOwnerAfterTransfer(xcb_connection_t* connection, xcb_window_t window,
                             const ReadAtoms& atoms, xcb_atom_t targets, Deadline end) {
  xcb_convert_selection(connection, window, atoms.clipboard, targets, atoms.property,
                        XCB_CURRENT_TIME);
  std::free(WaitForNotify(connection, window, atoms, targets,
                          EarlierOf(DeadlineAfter(CourtesyBoundMs), end)));
  xcb_delete_property(connection, window, atoms.property);
}

}  // namespace

SelectionOutcome ReadSelection(xcb_connection_t* connection, ClipboardText* text) {
  const Deadline end = DeadlineAfter(ReadBoundMs);
  static const char* const Names[] = {"CLIPBOARD", "UTF8_STRING",       "text/plain;charset=utf-8",
                                      "INCR",      "TAVCLIP_SELECTION", "TARGETS"};
  xcb_atom_t interned[6];
  if (!InternAtoms(connection, Names, interned, 6, end)) return SelectionOutcome::Failed;
  const ReadAtoms atoms{interned[0], interned[1], interned[2], interned[3], interned[4]};

  const xcb_get_selection_owner_cookie_t ownerCookie =
      xcb_get_selection_owner(connection, atoms.clipboard);
  auto* owner = static_cast<xcb_get_selection_owner_reply_t*>(
      WaitForReply(connection, ownerCookie.sequence, end));
  if (!owner) return SelectionOutcome::Failed;
  const bool owned = owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  if (!owned) return SelectionOutcome::NoOwner;

  const xcb_window_t window = CreateEventWindow(connection);
  const xcb_atom_t targets[] = {atoms.utf8String, atoms.textPlain, XCB_ATOM_STRING};
  SelectionOutcome outcome = SelectionOutcome::NotText;
  for (const xcb_atom_t target : targets) {
    xcb_delete_property(connection, window, atoms.property);
    xcb_convert_selection(connection, window, atoms.clipboard, target, atoms.property,
                          XCB_CURRENT_TIME);
    xcb_selection_notify_event_t* notify = WaitForNotify(
        connection, window, atoms, target, EarlierOf(DeadlineAfter(AnswerBoundMs), end));
    if (!notify) {
      // An owner that did not answer once will not answer the next target either.
      outcome = SelectionOutcome::NoAnswer;
      break;
    }
    const bool refused = notify->property == XCB_ATOM_NONE;
    std::free(notify);
    if (refused) continue;
    bool incremental = false;
    outcome = ReceiveProperty(connection, window, atoms, end, text, &incremental);
    if (outcome == SelectionOutcome::Text && incremental) {
      AwaitOwnerAfterTransfer(connection, window, atoms, interned[5], end);
    }
    // An owner that answered with data of another type may still give text for another target;
    // one that began sending something else incrementally is busy with it, and anything else
    // ends the read.
    if (outcome != SelectionOutcome::NotText || incremental) break;
  }
  // Destroying the window also tells an owner still sending that nobody is listening.
  xcb_destroy_window(connection, window);
  xcb_flush(connection);
  return outcome;
}

void ClearSelection(xcb_connection_t* connection) {
  const Deadline end = DeadlineAfter(AnswerBoundMs);
  static const char* const Names[] = {"CLIPBOARD", "TAVCLIP_SELECTION"};
  xcb_atom_t atoms[2];
  if (!InternAtoms(connection, Names, atoms, 2, end)) return;
  const xcb_window_t window = CreateEventWindow(connection);
  const xcb_timestamp_t time = ObtainTimestamp(connection, window, atoms[1], end);
  xcb_set_selection_owner(connection, XCB_WINDOW_NONE, atoms[0], time);
  xcb_destroy_window(connection, window);
  xcb_flush(connection);
}
