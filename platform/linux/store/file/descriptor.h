// File descriptors of the native services: the flags every open takes, and a holder that closes
// its descriptor when it goes, so that a run that starts over or gives up leaks none.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <utility>

// Every open of the native services carries these: an open never waits (a fifo put in a file's
// place), never gives the process a controlling terminal (a device put there), and never leaks
// into the serving child of the clipboard.
constexpr int SafeOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// An owned descriptor, or -1 for none.
struct Descriptor {
  int fd = -1;

  Descriptor() = default;
  explicit Descriptor(int owned) : fd(owned) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // A close error cannot matter here: a caller that wrote through the descriptor and must know
  // closes it itself and looks at the result.
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};
