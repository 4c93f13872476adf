// A Wayland clipboard owner with exactly the types a test names (wl-copy always adds every text
// type to a text one), for checks of which type a reader takes and in which character set.
//
//   wayland_peer TYPE...             sets the selection offering TYPEs; each request gets the
//                                    name of the type asked for, as text
//   wayland_peer --bytes FILE TYPE...   the same, each request getting FILE's bytes
//   wayland_peer --stall TYPE...     each request gets a few bytes, and the pipe is never closed
//   wayland_peer --trickle TYPE...   each request gets a byte every half second, without end
//
// Prints "ready" once the selection is set, and ends when another client takes it.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/wayland/wayland_connect.h"
#include "platform/linux/wayland/wayland_wait.h"

namespace {

enum class Answer { TypeName, Bytes, Stall, Trickle };

struct Owner {
  Answer answer;
  std::string bytes;
  bool ended;
};

void Send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
  const auto* owner = static_cast<Owner*>(data);
  if (owner->answer == Answer::Stall) {
    // The descriptor stays open for as long as this process runs: the reader sees no end.
    if (write(fd, "partial", 7) != 7) close(fd);
    return;
  }
  if (owner->answer == Answer::Trickle) {
    // A process of its own, so that the selection's events are still answered meanwhile. It
    // ends when the reader closes the pipe (the write fails) or is killed with its process group.
    if (fork() == 0) {
      while (write(fd, "x", 1) == 1) usleep(500000);
      _exit(0);
    }
    close(fd);
    return;
  }
  const std::string answer = owner->answer == Answer::TypeName ? std::string(type) : owner->bytes;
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
  Owner owner{Answer::TypeName, std::string(), false};
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--bytes") == 0) {
    std::ifstream file(argv[2], std::ios::binary);
    owner.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    owner.answer = Answer::Bytes;
    first = 3;
  } else if (argc > 1 && std::strcmp(argv[1], "--stall") == 0) {
    owner.answer = Answer::Stall;
    first = 2;
  } else if (argc > 1 && std::strcmp(argv[1], "--trickle") == 0) {
    owner.answer = Answer::Trickle;
    first = 2;
  }
  if (first >= argc) {
    std::fputs("usage: wayland_peer [--bytes FILE | --stall | --trickle] TYPE...\n", stderr);
    return 64;
  }
  // A reader that closes the pipe early must not end the peer.
  signal(SIGPIPE, SIG_IGN);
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
