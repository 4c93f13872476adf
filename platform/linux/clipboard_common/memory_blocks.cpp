// Native movable memory blocks. A handle points at a small record of the block; the bytes live in
// their own allocation, so a backend can hand over a buffer it filled without copying it.

#include "platform/linux/clipboard_common/memory_blocks.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Block {
  char* data;
  std::size_t size;
  unsigned locks;
};

}  // namespace

HGLOBAL AdoptBlock(char* data, std::size_t size) {
  if (!data) return nullptr;
  Block* block = static_cast<Block*>(std::malloc(sizeof(Block)));
  if (!block) {
    std::free(data);
    return nullptr;
  }
  *block = Block{data, size, 0};
  return block;
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  // malloc(0) may return null; a zero-byte block is still a block.
  char* data = static_cast<char*>((uFlags & GMEM_ZEROINIT) ? std::calloc(dwBytes ? dwBytes : 1, 1)
                                                           : std::malloc(dwBytes ? dwBytes : 1));
  return AdoptBlock(data, dwBytes);
}

LPVOID GlobalLock(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  Block* block = static_cast<Block*>(hMem);
  ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  if (!hMem) return 0;
  Block* block = static_cast<Block*>(hMem);
  if (block->locks > 0) --block->locks;
  return block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  Block* block = static_cast<Block*>(hMem);
  std::free(block->data);
  std::free(block);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem) { return hMem ? static_cast<Block*>(hMem)->size : 0; }
