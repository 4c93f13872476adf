// Whether a read of the store gave up, in this run, waiting for a writer. The store's services
// note it; the clipboard's services ask it: SET must then leave the clipboard as it was, since an
// empty text would put on it a line nobody stored. It lives here, beneath both, so that neither
// includes the other.
#pragma once

void NoteStoreReadGaveUp();

bool StoreReadGaveUp();
