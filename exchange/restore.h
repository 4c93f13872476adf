#pragma once

// The handler of "SET": reads the store's value (an empty one when the file, section or key is
// missing), cleans it and puts it on the clipboard as CF_OEMTEXT, replacing everything there.
// When the clipboard cannot be opened (on Linux also after a store read that could not be
// completed) it is left as it was. Reads StoreDirectory; never writes the store.
void RestoreFromStore();
