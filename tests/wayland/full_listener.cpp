// A local socket whose queue of pending connections is full and which never accepts: a stand-in
// for a compositor that has stopped while clients kept connecting. A client's connect to it waits
// until the queue has room, which never comes.
//
//   full_listener PATH     listens at PATH, fills the queue, prints "ready", and sleeps until
//                          it is killed

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) >= sizeof(sockaddr_un{}.sun_path)) {
    std::fputs("usage: full_listener PATH\n", stderr);
    return 64;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, argv[1]);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  // A backlog of 0 lets one connection wait; the one made here takes that place.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 0) != 0) {
    std::perror("full_listener");
    return 1;
  }
  const int filler = socket(AF_UNIX, SOCK_STREAM, 0);
  if (filler < 0 || connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("full_listener");
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) pause();
}
