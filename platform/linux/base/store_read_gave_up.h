// Whether a read of the store gave up, in this run: it waited for a writer past its bound, or the
// system lacked what the read needs (descriptors, memory, a disk that gives its bytes). Either way
// the read tells nothing of what the store holds. The store's services note it; the clipboard's
// services ask it: SET must then leave the clipboard as it was, since an empty text would put on
// it a line nobody stored. It lives here, beneath both, so that neither
// includes the other.
#pragma once

void NoteStoreReadGaveUp();

bool StoreReadGaveUp();
