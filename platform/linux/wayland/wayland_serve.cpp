// Keeping text on the Wayland selection after the tool has ended. The compositor keeps no copy: a
// paste asks the client that set the selection to write the text into a pipe, so a background
// process stays behind to answer for as long as the selection is its own.

#include "platform/linux/wayland/wayland_serve.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/clipboard_common/background.h"
#include "platform/linux/clipboard_common/clipboard_bounds.h"
#include "platform/linux/clipboard_common/clipboard_text.h"
#include "platform/linux/wayland/wayland_wait.h"

namespace {

constexpr const char* Utf8Types[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};
constexpr const char* Latin1Types[] = {"STRING", "TEXT"};

struct Serving {
  ServedText text;
  bool ended;
  // The offers the device makes of each selection, this process's own included: none is read,
  // and each goes when the next of its kind replaces it.
  zwlr_data_control_offer_v1* selectionOffer;
  zwlr_data_control_offer_v1* primaryOffer;
};

bool IsOneOf(const char* type, const char* const* types, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(type, types[i]) == 0) return true;
  }
  return false;
}

// Writes all of `bytes` into the requestor's pipe, giving up after WaylandWriteMilliseconds: a
// requestor that stops reading must not stall the serving of everyone else.
void WriteText(int fd, const std::string& bytes) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  const Deadline end = DeadlineAfter(WaylandWriteMilliseconds);
  while (written < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + written, bytes.size() - written);
    if (put > 0) {
      written += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // A requestor that closed its end gives EPIPE (SIGPIPE is ignored): nothing more to do.
    if (put == 0 || errno != EAGAIN) return;
    pollfd pipeEnd{fd, POLLOUT, 0};
    const int ready = poll(&pipeEnd, 1, PollTimeout(end));
    if (ready == 0 || (ready < 0 && errno != EINTR)) return;
  }
}

void SendText(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
  const auto* serving = static_cast<Serving*>(data);
  if (IsOneOf(type, Utf8Types, std::size(Utf8Types))) {
    WriteText(fd, serving->text.utf8);
  } else if (serving->text.fitsLatin1 && IsOneOf(type, Latin1Types, std::size(Latin1Types))) {
    WriteText(fd, serving->text.latin1);
  }
  close(fd);
}

// Another client has set the selection: nothing is left to serve.
void EndServing(void* data, zwlr_data_control_source_v1*) {
  static_cast<Serving*>(data)->ended = true;
}

const zwlr_data_control_source_v1_listener SourceListener = {SendText, EndServing};

void DropOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

void ReplaceOffer(zwlr_data_control_offer_v1** kept, zwlr_data_control_offer_v1* offer) {
  if (*kept) zwlr_data_control_offer_v1_destroy(*kept);
  *kept = offer;
}

void NoteSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  ReplaceOffer(&static_cast<Serving*>(data)->selectionOffer, offer);
}

void NotePrimarySelection(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* offer) {
  ReplaceOffer(&static_cast<Serving*>(data)->primaryOffer, offer);
}

// The seat has gone, and the device with it.
void EndWithDevice(void* data, zwlr_data_control_device_v1*) {
  static_cast<Serving*>(data)->ended = true;
}

// Every slot is filled: a null one aborts the process when its event comes.
const zwlr_data_control_device_v1_listener DeviceListener = {DropOffer, NoteSelection,
                                                             EndWithDevice, NotePrimarySelection};

void RunServingProcess(int ready, Serving* serving) {
  WaylandClipboard clipboard;
  if (!ConnectToCompositor(&clipboard)) return;
  zwlr_data_control_device_v1* device = GetDataDevice(clipboard);
  zwlr_data_control_device_v1_add_listener(device, &DeviceListener, serving);
  zwlr_data_control_source_v1* source = CreateDataSource(clipboard);
  zwlr_data_control_source_v1_add_listener(source, &SourceListener, serving);
  for (const char* type : Utf8Types) zwlr_data_control_source_v1_offer(source, type);
  if (serving->text.fitsLatin1) {
    for (const char* type : Latin1Types) zwlr_data_control_source_v1_offer(source, type);
  }
  zwlr_data_control_device_v1_set_selection(device, source);
  // Once the compositor has handled the request, a paste sees the new text.
  if (Roundtrip(clipboard.display, DeadlineAfter(WaylandSetMilliseconds)) && !serving->ended) {
    ReportReady(ready);
    DispatchUntil(clipboard.display, &serving->ended, Deadline::max());
  }
  // The process ends right after; the connection's end frees the rest on both sides.
  DisconnectFromCompositor(&clipboard);
}

}  // namespace

void ServeWaylandInBackground(const std::string& utf8) {
  Serving serving{ServedFormsOfUtf8(utf8), false, nullptr, nullptr};
  int ready = -1;
  const pid_t child = StartBackgroundProcess(&ready);
  if (child == 0) {
    RunServingProcess(ready, &serving);
    EndBackgroundProcess();
  }
  // A paste right after the tool returns must see the new text.
  WaitUntilReady(ready, ServeReadyMilliseconds);
}

void ClearWaylandSelection(const WaylandClipboard& clipboard) {
  Serving none{};
  zwlr_data_control_device_v1* device = GetDataDevice(clipboard);
  zwlr_data_control_device_v1_add_listener(device, &DeviceListener, &none);
  zwlr_data_control_device_v1_set_selection(device, nullptr);
  Roundtrip(clipboard.display, DeadlineAfter(WaylandSetMilliseconds));
  ReplaceOffer(&none.selectionOffer, nullptr);
  ReplaceOffer(&none.primaryOffer, nullptr);
  zwlr_data_control_device_v1_destroy(device);
}
