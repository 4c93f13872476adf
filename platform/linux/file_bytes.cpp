/*
 * Loops on pread, which leaves the descriptor's own file position unmoved.
 */
#include "platform/linux/file_bytes.h"

#include <unistd.h>

#include <cerrno>

bool ReadSomeAt(int fd, char* into, std::size_t room, std::uint64_t offset, std::size_t& got) {
  for (;;) {
    const ssize_t count = pread(fd, into, room, static_cast<off_t>(offset));
    // A count below `room` is success too.
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return true;
    }
    if (errno != EINTR) return false;
  }
}
