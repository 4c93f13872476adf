// Connecting to the compositor, bounded, and finding its data-control manager and seat.

#include "platform/linux/wayland/wayland_connect.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ext-data-control-v1-client-protocol.h"
#include "platform/linux/clipboard_common/clipboard_bounds.h"
#include "platform/linux/wayland/wayland_wait.h"

// The two protocols are driven by one piece of code: their requests must be numbered alike.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE ==
              ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE ==
              ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION ==
              ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

namespace {

// Version 2 adds the primary selection's events, which the listeners expect; later versions are
// not known to this code.
constexpr std::uint32_t WlrHighestVersion = 2;

// The globals the clipboard needs, as the registry announces them (0: not announced).
struct Globals {
  std::uint32_t ext;
  std::uint32_t wlr;
  std::uint32_t wlrVersion;
  std::uint32_t seat;
};

void AnnounceGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, ext_data_control_manager_v1_interface.name) == 0) {
    globals->ext = name;
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    globals->wlr = name;
    globals->wlrVersion = version;
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == 0) {
    globals->seat = name;
  }
}

void RemoveGlobal(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener RegistryListener = {AnnounceGlobal, RemoveGlobal};

// The socket WAYLAND_DISPLAY names, connected within the deadline; -1 when there is none. The
// library's own connect would also try "wayland-0" when the variable is unset, and would wait
// for ever on a compositor whose queue of pending connections is full.
int ConnectSocket(const char* name, Deadline deadline) {
  std::string path;
  if (name[0] == '/') {
    path = name;
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] == '\0') return -1;
    path = std::string(runtime) + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A zero timeout would mean none at all.
  const int left = PollTimeout(deadline);
  if (left <= 0) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A connect to a local socket waits for room in the listener's queue no longer than the send
  // timeout. The library sends without waiting, so the timeout changes nothing after this.
  timeval timeout{left / 1000, (left % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool ConnectToCompositor(WaylandClipboard* clipboard) {
  *clipboard = WaylandClipboard{};
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || name[0] == '\0') return false;
  const Deadline deadline = DeadlineAfter(ConnectMilliseconds);
  const int fd = ConnectSocket(name, deadline);
  if (fd < 0) return false;
  // The display takes the socket over, and closes it also when it fails.
  clipboard->display = wl_display_connect_to_fd(fd);
  if (!clipboard->display) return false;
  clipboard->registry = wl_display_get_registry(clipboard->display);
  Globals globals{};
  wl_registry_add_listener(clipboard->registry, &RegistryListener, &globals);
  if (!Roundtrip(clipboard->display, deadline) || globals.seat == 0 ||
      (globals.ext == 0 && globals.wlr == 0)) {
    DisconnectFromCompositor(clipboard);
    return false;
  }
  void* manager;
  if (globals.ext != 0) {
    manager = wl_registry_bind(clipboard->registry, globals.ext,
                               &ext_data_control_manager_v1_interface, 1);
    clipboard->deviceInterface = &ext_data_control_device_v1_interface;
    clipboard->sourceInterface = &ext_data_control_source_v1_interface;
  } else {
    manager = wl_registry_bind(
        clipboard->registry, globals.wlr, &zwlr_data_control_manager_v1_interface,
        globals.wlrVersion < WlrHighestVersion ? globals.wlrVersion : WlrHighestVersion);
    clipboard->deviceInterface = &zwlr_data_control_device_v1_interface;
    clipboard->sourceInterface = &zwlr_data_control_source_v1_interface;
  }
  clipboard->manager = static_cast<zwlr_data_control_manager_v1*>(manager);
  clipboard->seat = static_cast<wl_seat*>(
      wl_registry_bind(clipboard->registry, globals.seat, &wl_seat_interface, 1));
  return true;
}

void DisconnectFromCompositor(WaylandClipboard* clipboard) {
  // The compositor frees every object of a connection that closes; on this side each proxy is
  // freed on its own, as the display does not.
  if (clipboard->manager) zwlr_data_control_manager_v1_destroy(clipboard->manager);
  if (clipboard->seat) wl_seat_destroy(clipboard->seat);
  if (clipboard->registry) wl_registry_destroy(clipboard->registry);
  if (clipboard->display) wl_display_disconnect(clipboard->display);
  *clipboard = WaylandClipboard{};
}

zwlr_data_control_device_v1* GetDataDevice(const WaylandClipboard& clipboard) {
  auto* manager = reinterpret_cast<wl_proxy*>(clipboard.manager);
  return reinterpret_cast<zwlr_data_control_device_v1*>(wl_proxy_marshal_flags(
      manager, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, clipboard.deviceInterface,
      wl_proxy_get_version(manager), 0, nullptr, clipboard.seat));
}

zwlr_data_control_source_v1* CreateDataSource(const WaylandClipboard& clipboard) {
  auto* manager = reinterpret_cast<wl_proxy*>(clipboard.manager);
  return reinterpret_cast<zwlr_data_control_source_v1*>(
      wl_proxy_marshal_flags(manager, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                             clipboard.sourceInterface, wl_proxy_get_version(manager), 0, nullptr));
}
