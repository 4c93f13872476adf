// Reading the Wayland selection once, from whichever client set it.

#include "platform/linux/wayland/wayland_read.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clipboard_limit.h"
#include "platform/linux/clipboard_common/clipboard_bounds.h"
#include "platform/linux/clipboard_common/receive_buffer.h"
#include "platform/linux/wayland/wayland_wait.h"

namespace {

// A larger pipe means fewer wake-ups for a large text; the system may refuse it, which only costs
// speed.
constexpr int PipeSize = 1 << 20;
// Every text comes through the pipe into the reserved buffer, and nothing tells its length before
// it ends: large pages only past the first 2 MiB (one large page on x86-64), so that a text
// shorter than that, a line above all, never costs one (2 MiB of memory, zeroed).
constexpr std::size_t LargePagesFrom = 2 << 20;

// The text types taken, best first; those from FirstLatin1Type on are Latin-1, the others UTF-8.
constexpr const char* TextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                     "STRING", "TEXT"};
constexpr unsigned TypeCount = sizeof TextTypes / sizeof TextTypes[0];
constexpr unsigned FirstLatin1Type = 3;

// An offer announced by the device, with the text types it has offered so far (bit i for
// TextTypes[i]). The device names an offer's selection only after the offer and its types.
struct Announced {
  zwlr_data_control_offer_v1* offer;
  unsigned types;
};

struct Reading {
  std::vector<Announced> announced;
  zwlr_data_control_offer_v1* selection;
  unsigned selectionTypes;
};

// The announced offer taken out of the list, with its types; 0 types for an offer not listed.
unsigned TakeAnnounced(Reading* reading, zwlr_data_control_offer_v1* offer) {
  for (auto it = reading->announced.begin(); it != reading->announced.end(); ++it) {
    if (it->offer != offer) continue;
    const unsigned types = it->types;
    reading->announced.erase(it);
    return types;
  }
  return 0;
}

void NoteType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
  auto* reading = static_cast<Reading*>(data);
  for (Announced& announced : reading->announced) {
    if (announced.offer != offer) continue;
    for (unsigned i = 0; i < TypeCount; ++i) {
      if (std::strcmp(type, TextTypes[i]) == 0) announced.types |= 1u << i;
    }
  }
}

const zwlr_data_control_offer_v1_listener OfferListener = {NoteType};

void AnnounceOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* reading = static_cast<Reading*>(data);
  reading->announced.push_back(Announced{offer, 0});
  zwlr_data_control_offer_v1_add_listener(offer, &OfferListener, reading);
}

void ReplaceSelection(Reading* reading, zwlr_data_control_offer_v1* offer) {
  if (reading->selection) zwlr_data_control_offer_v1_destroy(reading->selection);
  reading->selectionTypes = offer ? TakeAnnounced(reading, offer) : 0;
  reading->selection = offer;
}

void NoteSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  ReplaceSelection(static_cast<Reading*>(data), offer);
}

void NoteFinished(void*, zwlr_data_control_device_v1*) {}

// The primary selection is never read: its offer goes as soon as it is known to be that.
void DropPrimarySelection(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* offer) {
  if (!offer) return;
  TakeAnnounced(static_cast<Reading*>(data), offer);
  zwlr_data_control_offer_v1_destroy(offer);
}

// Every slot is filled: a null one aborts the process when its event comes.
const zwlr_data_control_device_v1_listener DeviceListener = {AnnounceOffer, NoteSelection,
                                                             NoteFinished, DropPrimarySelection};

// The bytes the owner writes into `fd` until it closes its end, at most ClipboardTextLimit of them.
// False when it stops writing for too long, the deadline passes or the read fails.
bool ReceiveText(int fd, Deadline end, ClipboardText* text) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  fcntl(fd, F_SETPIPE_SZ, PipeSize);
  char* data = ReserveReceiveBuffer(LargePagesFrom, text);
  if (!data) return false;
  Deadline idleEnd = DeadlineAfter(OwnerAnswerMilliseconds);
  std::size_t used = 0;
  bool complete = false;
  for (;;) {
    const ssize_t got = read(fd, data + used, ClipboardTextLimit - used);
    if (got > 0) {
      used += static_cast<std::size_t>(got);
      // A longer text keeps its first part; closing the pipe tells the owner to stop.
      if (used == ClipboardTextLimit) {
        complete = true;
        break;
      }
      // While the owner writes on, the text so far goes into the store's code page.
      ConvertArrivedText(data, used, text);
      idleEnd = DeadlineAfter(TransferStallMilliseconds);
      continue;
    }
    if (got == 0) {
      complete = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;
    pollfd pipeEnd{fd, POLLIN, 0};
    const int ready = poll(&pipeEnd, 1, PollTimeout(EarlierOf(idleEnd, end)));
    if (ready == 0 || (ready < 0 && errno != EINTR)) break;
  }
  if (!complete) {
    std::free(data);
    return false;
  }
  TakeReceivedText(data, used, text);
  return true;
}

}  // namespace

bool ReadWaylandSelection(const WaylandClipboard& clipboard, ClipboardText* text) {
  const Deadline end = DeadlineAfter(WholeReadMilliseconds);
  Reading reading{{}, nullptr, 0};
  zwlr_data_control_device_v1* device = GetDataDevice(clipboard);
  zwlr_data_control_device_v1_add_listener(device, &DeviceListener, &reading);
  // The device announces the current selection at once: one roundtrip brings it.
  const bool announced = Roundtrip(clipboard.display, DeadlineAfter(OwnerAnswerMilliseconds));
  unsigned type = TypeCount;
  for (unsigned i = 0; i < TypeCount && announced && reading.selection; ++i) {
    if (reading.selectionTypes & (1u << i)) {
      type = i;
      break;
    }
  }
  bool received = false;
  int pipeEnds[2];
  if (type < TypeCount && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    zwlr_data_control_offer_v1_receive(reading.selection, TextTypes[type], pipeEnds[1]);
    wl_display_flush(clipboard.display);
    // The owner has its own copy now; ours would keep the pipe from ever ending.
    close(pipeEnds[1]);
    text->latin1 = type >= FirstLatin1Type;
    received = ReceiveText(pipeEnds[0], end, text);
    close(pipeEnds[0]);
  }
  if (reading.selection) zwlr_data_control_offer_v1_destroy(reading.selection);
  for (const Announced& unused : reading.announced)
    zwlr_data_control_offer_v1_destroy(unused.offer);
  zwlr_data_control_device_v1_destroy(device);
  wl_display_flush(clipboard.display);
  return received;
}
