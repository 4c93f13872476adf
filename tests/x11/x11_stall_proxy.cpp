// A display that stalls in the middle of a message, as a frozen ssh -X forward or proxy does: a
// proxy in front of a real X server that forwards both ways, and in one connection stops partway
// through one of the server's messages longer than 32 bytes (a reply with data), forwarding
// nothing more either way while it keeps both sockets open.
//
//   x11_stall_proxy SOCKET CONNECTION NTH KEEP
//
// SOCKET is the real server's socket (/tmp/.X11-unix/XN). The proxy listens as a display of its
// own, prints "display :M" once it does, and forwards every connection. In the CONNECTIONth
// connection it makes (from 1), it forwards the first KEEP bytes of the server's NTHth message
// longer than 32 bytes, prints "cut", and stalls that connection until it is killed.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Link {
  int client;
  int server;
  bool watched;
  bool stalled = false;
  bool setupDone = false;
  long longMessages = 0;
  // The server's bytes not yet forwarded: whole messages go on as soon as they are in.
  std::string pending;
};

bool WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::uint32_t Little32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Forwards the whole messages the server has sent, and cuts the chosen one.
void ForwardServerBytes(Link& link, long nth, std::size_t keep) {
  for (;;) {
    std::size_t length = 0;
    if (!link.setupDone) {
      if (link.pending.size() < 8) return;
      length = 8 + 4 * (static_cast<unsigned char>(link.pending[6]) |
                        static_cast<unsigned char>(link.pending[7]) << 8);
    } else {
      if (link.pending.size() < 32) return;
      const int type = static_cast<unsigned char>(link.pending[0]);
      length = 32;
      // A reply, and a generic event, carry their length beyond the first 32 bytes.
      if (type == 1 || (type & 0x7f) == 35) length += 4 * std::size_t{Little32(link.pending, 4)};
    }
    const bool counted = link.setupDone && length > 32;
    if (counted && link.watched && link.longMessages + 1 == nth) {
      if (link.pending.size() < keep) return;
      WriteAll(link.client, link.pending.data(), keep);
      link.stalled = true;
      std::puts("cut");
      std::fflush(stdout);
      return;
    }
    if (link.pending.size() < length) return;
    if (!WriteAll(link.client, link.pending.data(), length)) return;
    link.pending.erase(0, length);
    if (counted) ++link.longMessages;
    link.setupDone = true;
  }
}

int Listen(int* number) {
  for (int candidate = 400; candidate < 1000; ++candidate) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // libxcb tries the abstract name first: no file to leave behind.
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                     "/tmp/.X11-unix/X%d", candidate);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        listen(listener, 16) == 0) {
      *number = candidate;
      return listener;
    }
    close(listener);
  }
  return -1;
}

int ConnectUpstream(const char* path) {
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(server);
    return -1;
  }
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: x11_stall_proxy SOCKET CONNECTION NTH KEEP\n", stderr);
    return 64;
  }
  const long watchedConnection = std::atol(argv[2]);
  const long nth = std::atol(argv[3]);
  const std::size_t keep = static_cast<std::size_t>(std::atol(argv[4]));
  int number = 0;
  const int listener = Listen(&number);
  if (listener < 0) {
    std::perror("x11_stall_proxy");
    return 1;
  }
  std::printf("display :%d\n", number);
  std::fflush(stdout);
  std::vector<Link> links;
  long connections = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    std::vector<pollfd> wanted{{listener, POLLIN, 0}};
    for (const Link& link : links) {
      if (link.stalled || link.client < 0) continue;
      wanted.push_back({link.client, POLLIN, 0});
      wanted.push_back({link.server, POLLIN, 0});
    }
    if (poll(wanted.data(), wanted.size(), -1) < 0) continue;
    if (wanted[0].revents & POLLIN) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = client >= 0 ? ConnectUpstream(argv[1]) : -1;
      if (server >= 0) {
        links.push_back(
            Link{client, server, ++connections == watchedConnection, false, false, 0, {}});
      } else if (client >= 0) {
        close(client);
      }
    }
    for (std::size_t i = 1; i < wanted.size(); ++i) {
      if (!(wanted[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      for (Link& link : links) {
        if (link.stalled || link.client < 0) continue;
        if (wanted[i].fd != link.client && wanted[i].fd != link.server) continue;
        const ssize_t got = read(wanted[i].fd, buffer.data(), buffer.size());
        if (got <= 0) {
          close(link.client);
          close(link.server);
          link.client = link.server = -1;
        } else if (wanted[i].fd == link.client) {
          WriteAll(link.server, buffer.data(), static_cast<std::size_t>(got));
        } else {
          link.pending.append(buffer.data(), static_cast<std::size_t>(got));
          ForwardServerBytes(link, nth, keep);
        }
        break;
      }
    }
  }
}
