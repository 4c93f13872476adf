// A Wayland clipboard owner with exactly the types a test names (wl-copy always adds every text
// type to a text one), for checks of which type a reader takes and in which character set.
//
//   wayland_peer TYPE...             sets the selection offering TYPEs; each request gets the
//                                    name of the type asked for, as text
//   wayland_peer --bytes FILE TYPE...   the same, each request getting FILE's bytes
//
// Prints "ready" once the selection is set, and ends when another client takes it.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/wayland.h"

namespace {

struct Owner {
  std::string bytes;
  bool typeNames;
  bool ended;
};

void Send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
  const auto* owner = static_cast<Owner*>(data);
  const std::string answer = owner->typeNames ? std::string(type) : owner->bytes;
  std::size_t written = 0;
  while (written < answer.size()) {
    const ssize_t put = write(fd, answer.data() + written, answer.size() - written);
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  close(fd);
}

void Cancel(void* data, zwlr_data_control_source_v1*) { static_cast<Owner*>(data)->ended = true; }

const zwlr_data_control_source_v1_listener SourceListener = {Send, Cancel};

}  // namespace

int main(int argc, char** argv) {
  Owner owner{std::string(), true, false};
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--bytes") == 0) {
    std::ifstream file(argv[2], std::ios::binary);
    owner.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    owner.typeNames = false;
    first = 3;
  }
  if (first >= argc) {
    std::fputs("usage: wayland_peer [--bytes FILE] TYPE...\n", stderr);
    return 64;
  }
  WaylandClipboard clipboard;
  if (!ConnectToCompositor(&clipboard)) return 1;
  zwlr_data_control_device_v1* device = GetDataDevice(clipboard);
  zwlr_data_control_source_v1* source = CreateDataSource(clipboard);
  zwlr_data_control_source_v1_add_listener(source, &SourceListener, &owner);
  for (int i = first; i < argc; ++i) zwlr_data_control_source_v1_offer(source, argv[i]);
  zwlr_data_control_device_v1_set_selection(device, source);
  if (!Roundtrip(clipboard.display, DeadlineAfter(5000))) return 1;
  std::puts("ready");
  std::fflush(stdout);
  DispatchUntil(clipboard.display, &owner.ended, Deadline::max());
  zwlr_data_control_source_v1_destroy(source);
  zwlr_data_control_device_v1_destroy(device);
  DisconnectFromCompositor(&clipboard);
  return 0;
}
