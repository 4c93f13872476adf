// Misbehaving and unusual X clients for the clipboard checks, written on plain libxcb so that they
// share nothing with the code under test.
//
//   x11_peer vanish COUNT  COUNT requestors each ask the CLIPBOARD owner for UTF8_STRING, TARGETS
//                          and MULTIPLE, then disconnect before any answer can arrive
//   x11_peer stall         owns CLIPBOARD and starts every UTF8_STRING answer as an incremental
//                          transfer that sends one chunk and then stops for ever
//   x11_peer endless       the same with a transfer that never ends: a chunk for every delete
//   x11_peer manager       a clipboard manager: owns CLIPBOARD_MANAGER, and on SAVE_TARGETS
//                          fetches CLIPBOARD's UTF8_STRING, takes CLIPBOARD and serves it
//   x11_peer manager refuse   one that refuses every SAVE_TARGETS
//   x11_peer manager silent   one that never answers SAVE_TARGETS
//   x11_peer manager unasked  one that answers SAVE_TARGETS as done without fetching anything
//   x11_peer multiple      asks the CLIPBOARD owner for UTF8_STRING inside MULTIPLE and prints
//                          the text it got, "refused", or "no answer" after ten seconds
//
// The long-running modes print "ready" once they own their selection and run until killed; the
// refusing, the silent and the unasked manager print "asked" once they have answered or ignored a
// request.

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t Intern(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

xcb_window_t MakeWindow(xcb_connection_t* connection) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  return window;
}

bool Own(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t selection) {
  xcb_set_selection_owner(connection, window, selection, XCB_CURRENT_TIME);
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner && owner->owner == window;
  std::free(owner);
  return owned;
}

void Notify(xcb_connection_t* connection, const xcb_selection_request_event_t* request,
            xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request->time;
  notify.requestor = request->requestor;
  notify.selection = request->selection;
  notify.target = request->target;
  notify.property = property;
  xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(connection);
}

// One line to the test that runs us, at once.
void Say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

int Vanish(int count) {
  for (int i = 0; i < count; ++i) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) return 1;
    const xcb_window_t window = MakeWindow(connection);
    const xcb_atom_t clipboard = Intern(connection, "CLIPBOARD");
    const xcb_atom_t pair[2] = {Intern(connection, "UTF8_STRING"), Intern(connection, "P1")};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Intern(connection, "P0"),
                        Intern(connection, "ATOM_PAIR"), 32, 2, pair);
    xcb_convert_selection(connection, window, clipboard, pair[0], pair[1], XCB_CURRENT_TIME);
    xcb_convert_selection(connection, window, clipboard, Intern(connection, "TARGETS"),
                          Intern(connection, "P2"), XCB_CURRENT_TIME);
    xcb_convert_selection(connection, window, clipboard, Intern(connection, "MULTIPLE"),
                          Intern(connection, "P0"), XCB_CURRENT_TIME);
    xcb_disconnect(connection);
  }
  return 0;
}

// Owns CLIPBOARD and answers every UTF8_STRING request with an incremental transfer of chunks of
// 64 KiB of "x", one chunk only (stall), or without end (endless); TARGETS is answered, anything
// else refused. A chunk that cannot be written to the requestor's window prints "error".
int SendIncrementally(bool endless) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return 1;
  const xcb_window_t window = MakeWindow(connection);
  const xcb_atom_t clipboard = Intern(connection, "CLIPBOARD");
  const xcb_atom_t utf8 = Intern(connection, "UTF8_STRING");
  const xcb_atom_t incr = Intern(connection, "INCR");
  const xcb_atom_t targets = Intern(connection, "TARGETS");
  if (!Own(connection, window, clipboard)) return 1;
  Say("ready");
  xcb_window_t requestor = XCB_WINDOW_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;
  bool sent = false;
  const std::string chunk(65536, 'x');
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const int type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
      const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
      if (request->target == utf8 && request->property != XCB_ATOM_NONE) {
        requestor = request->requestor;
        property = request->property;
        sent = false;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &mask);
        const std::uint32_t size = 1000000;
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1,
                            &size);
        Notify(connection, request, property);
      } else if (request->target == targets && request->property != XCB_ATOM_NONE) {
        const xcb_atom_t offered[] = {targets, utf8};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor,
                            request->property, XCB_ATOM_ATOM, 32, 2, offered);
        Notify(connection, request, request->property);
      } else {
        Notify(connection, request, XCB_ATOM_NONE);
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (change->window == requestor && change->atom == property &&
          change->state == XCB_PROPERTY_DELETE && (endless || !sent)) {
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, requestor,
                                                    property, utf8, 8, chunk.size(), chunk.data()));
        if (error) Say("error");
        std::free(error);
        sent = true;
      }
    }
    std::free(event);
  }
  return 0;
}

// Fetches CLIPBOARD's UTF8_STRING the simple way; enough for the short lines the tool serves.
bool FetchClipboard(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t clipboard,
                    xcb_atom_t utf8, std::string* text) {
  const xcb_atom_t property = Intern(connection, "MANAGER_COPY");
  xcb_convert_selection(connection, window, clipboard, utf8, property, XCB_CURRENT_TIME);
  xcb_flush(connection);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const bool answer =
        (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
        reinterpret_cast<xcb_selection_notify_event_t*>(event)->selection == clipboard;
    const bool refused =
        answer && reinterpret_cast<xcb_selection_notify_event_t*>(event)->property == XCB_ATOM_NONE;
    std::free(event);
    if (!answer) continue;
    if (refused) return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
        nullptr);
    if (!reply) return false;
    text->assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 xcb_get_property_value_length(reply));
    std::free(reply);
    return true;
  }
  return false;
}

int Manage(const std::string& mode) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return 1;
  const xcb_window_t window = MakeWindow(connection);
  const xcb_atom_t clipboard = Intern(connection, "CLIPBOARD");
  const xcb_atom_t manager = Intern(connection, "CLIPBOARD_MANAGER");
  const xcb_atom_t saveTargets = Intern(connection, "SAVE_TARGETS");
  const xcb_atom_t utf8 = Intern(connection, "UTF8_STRING");
  if (!Own(connection, window, manager)) return 1;
  Say("ready");
  std::string saved;
  bool holding = false;
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
      if (request->selection == manager && mode == "silent") {
        // Never answered.
        Say("asked");
      } else if (request->selection == manager && mode == "refuse") {
        Notify(connection, request, XCB_ATOM_NONE);
        Say("asked");
      } else if (request->selection == manager && mode == "unasked") {
        Notify(connection, request, request->property);
        Say("asked");
      } else if (request->selection == manager && request->target == saveTargets) {
        const xcb_selection_request_event_t copy = *request;
        holding = FetchClipboard(connection, window, clipboard, utf8, &saved) &&
                  Own(connection, window, clipboard);
        Notify(connection, &copy, holding ? copy.property : xcb_atom_t{XCB_ATOM_NONE});
      } else if (request->selection == clipboard && holding && request->target == utf8) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor,
                            request->property, utf8, 8, saved.size(), saved.data());
        Notify(connection, request, request->property);
      } else {
        Notify(connection, request, XCB_ATOM_NONE);
      }
    }
    std::free(event);
  }
  return 0;
}

// Asks for UTF8_STRING through MULTIPLE, as some toolkits do, and waits for the answer with a
// bound of its own.
int AskMultiple() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return 1;
  const xcb_window_t window = MakeWindow(connection);
  const xcb_atom_t clipboard = Intern(connection, "CLIPBOARD");
  const xcb_atom_t list = Intern(connection, "PEER_PAIRS");
  const xcb_atom_t pair[2] = {Intern(connection, "UTF8_STRING"), Intern(connection, "PEER_TEXT")};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, list,
                      Intern(connection, "ATOM_PAIR"), 32, 2, pair);
  xcb_convert_selection(connection, window, clipboard, Intern(connection, "MULTIPLE"), list,
                        XCB_CURRENT_TIME);
  xcb_flush(connection);
  pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
  for (int waited = 0; waited < 100; ++waited) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const bool answer = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      const bool refused =
          reinterpret_cast<xcb_selection_notify_event_t*>(event)->property == XCB_ATOM_NONE;
      std::free(event);
      if (!answer) continue;
      if (refused) {
        Say("refused");
        return 0;
      }
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 1, window, pair[1], XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
          nullptr);
      const std::string text =
          reply ? std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                              xcb_get_property_value_length(reply))
                : std::string();
      std::free(reply);
      Say(text.c_str());
      return 0;
    }
    if (xcb_connection_has_error(connection)) break;
    poll(&readable, 1, 100);
  }
  Say("no answer");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "vanish") == 0) return Vanish(std::atoi(argv[2]));
  if (argc == 2 && std::strcmp(argv[1], "stall") == 0) return SendIncrementally(false);
  if (argc == 2 && std::strcmp(argv[1], "endless") == 0) return SendIncrementally(true);
  if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "manager") == 0) {
    return Manage(argc == 3 ? argv[2] : "");
  }
  if (argc == 2 && std::strcmp(argv[1], "multiple") == 0) return AskMultiple();
  std::fputs(
      "usage: x11_peer vanish COUNT | stall | endless | manager [refuse|silent|unasked] | "
      "multiple\n",
      stderr);
  return 64;
}
