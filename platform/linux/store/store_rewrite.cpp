#include "platform/linux/store/store_rewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/store/file/file_bytes.h"
#include "platform/linux/store/file/file_system.h"

namespace {

// Whether the file has a hole from `from` on. Writing the rewrite over it would fill it: a few
// kilobytes planted on disk could cost a whole disk, and a full disk met halfway tears the store.
// Decided by the file system's own word, not by counting blocks (compressed and inline files have
// fewer blocks than bytes and no hole); where it cannot tell, the file is all data.
bool HasHoleFrom(int fd, std::uint64_t from, std::uint64_t size) {
  if (from >= size) return false;
  const off_t hole = lseek(fd, static_cast<off_t>(from), SEEK_HOLE);
  return hole >= 0 && static_cast<std::uint64_t>(hole) < size;
}

bool ReadExactlyAt(int fd, char* into, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    std::size_t got = 0;
    // A file that ends early was changed by someone who did not take the lock: do not guess.
    if (!ReadSomeAt(fd, into, count, offset, got) || got == 0) return false;
    into += got;
    offset += got;
    count -= got;
  }
  return true;
}

// How many leading bytes of `insert` the file already holds at `from`, looking no further than
// `limit` bytes: what Windows does not write again.
bool CountSameBytes(int fd, const std::string& insert, std::uint64_t from, std::uint64_t limit,
                    std::uint64_t& same, std::vector<char>& buffer) {
  same = 0;
  const std::uint64_t end = std::min<std::uint64_t>(insert.size(), limit);
  while (same < end) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - same, FileChunkSize));
    if (!ReadExactlyAt(fd, buffer.data(), step, from + same)) return false;
    const auto mismatch = std::mismatch(buffer.data(), buffer.data() + step, insert.data() + same);
    same += static_cast<std::uint64_t>(mismatch.first - buffer.data());
    if (mismatch.first != buffer.data() + step) break;
  }
  return true;
}

// Moves `count` bytes from `from` to `to` inside the file, as memmove does: back to front when
// the bytes move towards the end, so that none is overwritten before it is read.
bool MoveBytes(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t count,
               std::vector<char>& buffer) {
  if (from == to) return true;
  for (std::uint64_t done = 0; done < count;) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, FileChunkSize));
    const std::uint64_t at = to > from ? count - done - step : done;
    if (!ReadExactlyAt(fd, buffer.data(), step, from + at)) return false;
    if (!WriteAllAt(fd, buffer.data(), step, to + at)) return false;
    done += step;
  }
  return true;
}

// The new file's bytes from `oldSize` on, where it grows: what the edit puts there, the insert's
// end or the old tail moved along.
bool GrownBytes(int fd, std::uint64_t oldSize, const ProfileEdit& edit, std::string& bytes) {
  const std::uint64_t newSize = EditedSize(oldSize, edit);
  const std::uint64_t tailTo = edit.cutFrom + edit.insert.size();
  bytes.assign(static_cast<std::size_t>(newSize - oldSize), '\0');
  std::uint64_t at = oldSize;
  if (at < tailTo) {
    const std::uint64_t fromInsert = std::min(tailTo, newSize) - at;
    bytes.replace(0, static_cast<std::size_t>(fromInsert), edit.insert,
                  static_cast<std::size_t>(at - edit.cutFrom),
                  static_cast<std::size_t>(fromInsert));
    at += fromInsert;
  }
  return at == newSize ||
         ReadExactlyAt(fd, bytes.data() + (at - oldSize), static_cast<std::size_t>(newSize - at),
                       edit.cutTo + (at - tailTo));
}

// Where no room could be reserved (NFS, SMB, a file system without fallocate), the file first
// grows to its new size with the bytes that end it, flushed: a share that is full says so at that
// flush, and the file is cut back to what it was before any of its bytes has changed. What the
// rewrite then writes overwrites bytes the file already has. One that keeps no blocks in place
// (copy-on-write, compressed) may still run out while writing, as on Windows.
bool GrowFirst(int fd, std::uint64_t oldSize, const ProfileEdit& edit) {
  std::string bytes;
  if (!GrownBytes(fd, oldSize, edit, bytes)) return false;
  if (WriteAllAt(fd, bytes.data(), bytes.size(), oldSize) && fsync(fd) == 0) return true;
  // ftruncate is no write past the end: it needs no room.
  if (ftruncate(fd, static_cast<off_t>(oldSize)) == 0) fsync(fd);
  return false;
}

}  // namespace

bool RewriteStore(int fd, FileSystemKind kind, std::uint64_t oldSize, const ProfileEdit& edit) {
  std::vector<char> buffer(FileChunkSize);
  const std::uint64_t newSize = EditedSize(oldSize, edit);
  const std::uint64_t tailFrom = edit.cutTo;
  const std::uint64_t tailTo = edit.cutFrom + edit.insert.size();
  // SMB tells no holes, and cifs asks the server to flush the file for the question: there it is
  // not asked. NFS 4.2 and local file systems keep real holes, and writing one out could tear a
  // store on a full share.
  if (kind != FileSystemKind::Smb && HasHoleFrom(fd, edit.cutFrom, oldSize)) return false;
  // cifs answers a reservation with success and reserves nothing: there it is not asked.
  bool reserved = false;
  if (newSize > edit.cutFrom && kind != FileSystemKind::Smb) {
    // Every block the rewrite will write is given room before the first byte changes, so that a
    // full disk fails it with the store as it was; blocks the file has already cost nothing, and
    // the size stays as it is.
    reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(edit.cutFrom),
                         static_cast<off_t>(newSize - edit.cutFrom)) == 0;
    if (!reserved && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  }
  if (!reserved && newSize > oldSize && !GrowFirst(fd, oldSize, edit)) return false;
  std::uint64_t same = 0;
  if (!CountSameBytes(fd, edit.insert, edit.cutFrom, edit.cutTo - edit.cutFrom, same, buffer)) {
    return false;
  }
  if (!MoveBytes(fd, tailFrom, tailTo, oldSize - tailFrom, buffer)) return false;
  if (!WriteAllAt(fd, edit.insert.data() + same, edit.insert.size() - same, edit.cutFrom + same)) {
    return false;
  }
  if (newSize < oldSize && ftruncate(fd, static_cast<off_t>(newSize)) != 0) return false;
  return fsync(fd) == 0;
}
