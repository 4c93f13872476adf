/*
 * Holds one process-wide flag that stays set once noted.
 */
#include "platform/linux/base/store_read_gave_up.h"

namespace {

bool ReadGaveUp = false;

}  // namespace

void NoteStoreReadGaveUp() { ReadGaveUp = true; }

bool StoreReadGaveUp() { return ReadGaveUp; }
