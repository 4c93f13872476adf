// The buffer a clipboard reader receives a text of unknown length into, for both backends.

#include "platform/linux/clipboard_common/receive_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/clipboard_limit.h"

namespace {

void HintLargePages(char* data, std::size_t from, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t start = (base + from + page - 1) & ~(page - 1);
  const std::uintptr_t end = (base + size) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

char* ReserveReceiveBuffer(std::size_t largePagesFrom, ClipboardText* text) {
  char* data = static_cast<char*>(std::malloc(ClipboardTextLimit + 1));
  if (!data) return nullptr;
  HintLargePages(data, largePagesFrom, ClipboardTextLimit + 1);
  text->converted = ConvertedPart{0, 0, false};
  return data;
}

void TakeReceivedText(char* data, std::size_t length, ClipboardText* text) {
  data[length] = '\0';
  // The buffer was reserved at the limit; the text keeps only its own size.
  if (char* shrunk = static_cast<char*>(std::realloc(data, length + 1))) data = shrunk;
  text->data = data;
  text->length = length;
}
