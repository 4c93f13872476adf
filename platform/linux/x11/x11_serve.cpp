// Keeping text on CLIPBOARD after the tool has ended. X has no clipboard store: the text lives only
// as long as a client that owns the selection answers for it, so a child process stays behind to
// do that.

#include "platform/linux/x11/x11_serve.h"

#include <cstdlib>
#include <cstring>

#include "platform/linux/clipboard_common/background.h"
#include "platform/linux/clipboard_common/clipboard_bounds.h"
#include "platform/linux/clipboard_common/clipboard_text.h"
#include "platform/linux/x11/x11_atoms.h"
#include "platform/linux/x11/x11_connect.h"
#include "platform/linux/x11/x11_wait.h"
#include "platform/linux/x11/x11_watchdog.h"
#include "platform/linux/x11/x11_window.h"

namespace {

struct ServeAtoms {
  xcb_atom_t clipboard;
  xcb_atom_t utf8String;
  xcb_atom_t textPlain;
  xcb_atom_t targets;
  xcb_atom_t timestamp;
  xcb_atom_t multiple;
  xcb_atom_t saveTargets;
  xcb_atom_t text;
  xcb_atom_t clipboardManager;
  xcb_atom_t property;
};

struct Server {
  xcb_connection_t* connection;
  xcb_window_t window;
  ServeAtoms atoms;
  xcb_timestamp_t ownedSince;
  const ServedText* text;
};

// Stores a value on the requestor's window. Unchecked: waiting for the server's verdict would let
// a stalled display hold the process, and a requestor that has gone only makes the server send an
// error event, which the loop ignores.
void StoreProperty(const Server& server, xcb_window_t requestor, xcb_atom_t property,
                   xcb_atom_t type, std::uint8_t format, std::size_t count, const void* data) {
  // A value too large for libxcb's buffer is written at once, and a display that stops reading
  // would hold that write.
  ArmWatchdog(DeadlineAfter(X11ServerReplyMilliseconds));
  xcb_change_property(server.connection, XCB_PROP_MODE_REPLACE, requestor, property, type, format,
                      static_cast<std::uint32_t>(count), data);
  DisarmWatchdog();
}

// What converting one target gave the requestor.
enum class Converted { Refused, Other, Text };

Converted ConvertTarget(const Server& server, xcb_window_t requestor, xcb_atom_t target,
                        xcb_atom_t property) {
  const ServeAtoms& atoms = server.atoms;
  const ServedText& text = *server.text;
  if (target == atoms.targets) {
    xcb_atom_t offered[8] = {atoms.targets,     atoms.timestamp,  atoms.multiple,
                             atoms.saveTargets, atoms.utf8String, atoms.textPlain};
    std::size_t count = 6;
    if (text.fitsLatin1) {
      offered[count++] = XCB_ATOM_STRING;
      offered[count++] = atoms.text;
    }
    StoreProperty(server, requestor, property, XCB_ATOM_ATOM, 32, count, offered);
    return Converted::Other;
  }
  if (target == atoms.timestamp) {
    StoreProperty(server, requestor, property, XCB_ATOM_INTEGER, 32, 1, &server.ownedSince);
    return Converted::Other;
  }
  if (target == atoms.utf8String || target == atoms.textPlain) {
    StoreProperty(server, requestor, property, target, 8, text.utf8.size(), text.utf8.data());
    return Converted::Text;
  }
  if ((target == XCB_ATOM_STRING || target == atoms.text) && text.fitsLatin1) {
    StoreProperty(server, requestor, property, XCB_ATOM_STRING, 8, text.latin1.size(),
                  text.latin1.data());
    return Converted::Text;
  }
  return Converted::Refused;
}

// MULTIPLE: the requestor's property lists (target, property) pairs; each is converted in turn,
// a failed one has its property replaced by None, and the list goes back as the one answer.
// Text when any pair was given text.
Converted ConvertMultiple(const Server& server, xcb_window_t requestor, xcb_atom_t property) {
  const xcb_get_property_cookie_t cookie = xcb_get_property(
      server.connection, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
  auto* reply = static_cast<xcb_get_property_reply_t*>(
      WaitForReply(server.connection, cookie.sequence, DeadlineAfter(X11ServerReplyMilliseconds)));
  if (!reply) return Converted::Refused;
  if (reply->format != 32) {
    std::free(reply);
    return Converted::Refused;
  }
  const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 8;
  auto* pairs = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
  bool gaveText = false;
  for (std::size_t i = 0; i < count; ++i) {
    const xcb_atom_t target = pairs[2 * i];
    const xcb_atom_t pairProperty = pairs[2 * i + 1];
    const Converted converted = pairProperty != XCB_ATOM_NONE && target != server.atoms.multiple
                                    ? ConvertTarget(server, requestor, target, pairProperty)
                                    : Converted::Refused;
    if (converted == Converted::Refused) pairs[2 * i + 1] = XCB_ATOM_NONE;
    gaveText = gaveText || converted == Converted::Text;
  }
  StoreProperty(server, requestor, property, reply->type, 32, count * 2, pairs);
  std::free(reply);
  return gaveText ? Converted::Text : Converted::Other;
}

// Answers one request; true when it gave the requestor the text.
bool AnswerRequest(const Server& server, const xcb_selection_request_event_t* request) {
  // Obsolete requestors name no property; the target then serves as one.
  const xcb_atom_t property =
      request->property == XCB_ATOM_NONE ? request->target : request->property;
  Converted converted = Converted::Refused;
  const bool current = request->time == XCB_CURRENT_TIME || request->time >= server.ownedSince;
  if (request->selection == server.atoms.clipboard && current) {
    if (request->target == server.atoms.multiple) {
      if (request->property != XCB_ATOM_NONE) {
        converted = ConvertMultiple(server, request->requestor, property);
      }
    } else {
      converted = ConvertTarget(server, request->requestor, request->target, property);
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request->time;
  notify.requestor = request->requestor;
  notify.selection = request->selection;
  notify.target = request->target;
  notify.property = converted != Converted::Refused ? property : xcb_atom_t{XCB_ATOM_NONE};
  // A requestor that has gone makes this fail with an error event, which the loop ignores.
  xcb_send_event(server.connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  FlushRequests(server.connection, Deadline::max());
  return converted == Converted::Text;
}

// Asks a running clipboard manager to keep the text; the window that owns CLIPBOARD_MANAGER, or
// None when no manager runs.
xcb_window_t AskManagerToSave(const Server& server) {
  const xcb_get_selection_owner_cookie_t cookie =
      xcb_get_selection_owner(server.connection, server.atoms.clipboardManager);
  auto* owner = static_cast<xcb_get_selection_owner_reply_t*>(
      WaitForReply(server.connection, cookie.sequence, DeadlineAfter(X11ServerReplyMilliseconds)));
  const xcb_window_t manager = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(owner);
  if (manager == XCB_WINDOW_NONE) return manager;
  xcb_atom_t kept[3] = {server.atoms.utf8String, server.atoms.textPlain, XCB_ATOM_STRING};
  const std::uint32_t count = server.text->fitsLatin1 ? 3 : 2;
  xcb_change_property(server.connection, XCB_PROP_MODE_REPLACE, server.window,
                      server.atoms.property, XCB_ATOM_ATOM, 32, count, kept);
  xcb_convert_selection(server.connection, server.window, server.atoms.clipboardManager,
                        server.atoms.saveTargets, server.atoms.property, server.ownedSince);
  FlushRequests(server.connection, Deadline::max());
  return manager;
}

// Whether two windows belong to one client: the server gives each client ids that differ only
// within the resource id mask.
bool SameClient(const Server& server, xcb_window_t a, xcb_window_t b) {
  const std::uint32_t mask = xcb_get_setup(server.connection)->resource_id_mask;
  return (a & ~mask) == (b & ~mask);
}

// Answers requests until another client takes the selection, a clipboard manager has taken the
// text over, or the connection dies. A manager's answer that it saved the text is believed only
// once the manager has fetched the text: one desktop's manager answers SAVE_TARGETS as done without
// ever asking for it, and ending then would empty the clipboard.
void ServeRequests(const Server& server) {
  const xcb_window_t manager = AskManagerToSave(server);
  bool awaitingManager = manager != XCB_WINDOW_NONE;
  bool managerHasText = false;
  const Deadline handOverEnd = DeadlineAfter(X11HandOverMilliseconds);
  for (;;) {
    if (awaitingManager && DeadlinePassed(handOverEnd)) awaitingManager = false;
    xcb_generic_event_t* event =
        WaitForEvent(server.connection, awaitingManager ? handOverEnd : Deadline::max());
    if (!event) {
      if (xcb_connection_has_error(server.connection)) return;
      // The manager never answered: keep the text ourselves.
      awaitingManager = false;
      continue;
    }
    bool done = false;
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST: {
        const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        const bool gaveText = AnswerRequest(server, request);
        if (awaitingManager && gaveText && SameClient(server, request->requestor, manager)) {
          managerHasText = true;
        }
        break;
      }
      case XCB_SELECTION_CLEAR:
        done = reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection ==
               server.atoms.clipboard;
        break;
      case XCB_SELECTION_NOTIFY: {
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (awaitingManager && notify->selection == server.atoms.clipboardManager) {
          done = notify->property != XCB_ATOM_NONE && managerHasText;
          awaitingManager = false;
        }
        break;
      }
      default:
        // Errors from requestors that vanished mid-answer, and anything else: keep serving.
        break;
    }
    std::free(event);
    if (done) return;
  }
}

// Takes CLIPBOARD with a real timestamp and confirms it: a set can appear to succeed and not.
bool TakeSelection(Server& server) {
  server.ownedSince = ObtainTimestamp(server.connection, server.window, server.atoms.property,
                                      DeadlineAfter(X11ServerReplyMilliseconds));
  if (server.ownedSince == XCB_CURRENT_TIME) return false;
  xcb_set_selection_owner(server.connection, server.window, server.atoms.clipboard,
                          server.ownedSince);
  const xcb_get_selection_owner_cookie_t cookie =
      xcb_get_selection_owner(server.connection, server.atoms.clipboard);
  auto* owner = static_cast<xcb_get_selection_owner_reply_t*>(
      WaitForReply(server.connection, cookie.sequence, DeadlineAfter(X11ServerReplyMilliseconds)));
  const bool owned = owner && owner->owner == server.window;
  std::free(owner);
  return owned;
}

void RunServingChild(int ready, const ServedText& text) {
  Server server{};
  server.text = &text;
  server.connection = ConnectToDisplay();
  if (!server.connection) return;
  ServeAtoms& atoms = server.atoms;
  if (!InternAtoms(server.connection,
                   {{"CLIPBOARD", &atoms.clipboard},
                    {"UTF8_STRING", &atoms.utf8String},
                    {"text/plain;charset=utf-8", &atoms.textPlain},
                    {"TARGETS", &atoms.targets},
                    {"TIMESTAMP", &atoms.timestamp},
                    {"MULTIPLE", &atoms.multiple},
                    {"SAVE_TARGETS", &atoms.saveTargets},
                    {"TEXT", &atoms.text},
                    {"CLIPBOARD_MANAGER", &atoms.clipboardManager},
                    {"TAVCLIP_SELECTION", &atoms.property}},
                   DeadlineAfter(X11ServerReplyMilliseconds))) {
    return;
  }
  server.window = CreateEventWindow(server.connection);
  if (!TakeSelection(server)) return;
  ReportReady(ready);
  ServeRequests(server);
  DisconnectFromDisplay(server.connection);
}

}  // namespace

void ServeX11InBackground(const std::string& utf8) {
  const ServedText served = ServedFormsOfUtf8(utf8);
  int ready = -1;
  const pid_t child = StartBackgroundProcess(&ready);
  if (child == 0) {
    RunServingChild(ready, served);
    EndBackgroundProcess();
  }
  // A paste right after the tool returns must see the new text: wait until the child owns the
  // selection (or has died).
  WaitUntilReady(ready, ServeReadyMilliseconds);
}

void ClearX11Selection(xcb_connection_t* connection) {
  const Deadline end = DeadlineAfter(OwnerAnswerMilliseconds);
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
  FlushRequests(connection, end);
}
