/*
 * Loops over pread, write and pwrite, retrying calls that a signal interrupts; the writers also go
 * on after a short count, while the reader returns it.
 */
#include "platform/linux/store/file/file_bytes.h"

#include <unistd.h>

#include <cerrno>

bool ReadSomeAt(int fd, char* into, std::size_t room, std::uint64_t offset, std::size_t& got) {
  for (;;) {
    const ssize_t count = pread(fd, into, room, static_cast<off_t>(offset));
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return true;
    }
    // On failure `got` keeps the value the caller passed in.
    if (errno != EINTR) return false;
  }
}

bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      // Bytes written by earlier rounds stay in the file.
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool WriteAllAt(int fd, const char* bytes, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t written = pwrite(fd, bytes, count, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // With 10 bytes for offset 100 and 4 written, 6 are left for offset 104.
    bytes += written;
    offset += static_cast<std::uint64_t>(written);
    count -= static_cast<std::size_t>(written);
  }
  return true;
}
