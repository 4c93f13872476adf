// Why a look at the store failed, where the answer decides what SET does with the clipboard.
#pragma once

// Whether a lookup, open, lock or read of the store that failed with `error` (an errno value)
// failed for want of the system's resources, descriptors (EMFILE, ENFILE) or memory (ENOMEM), or
// because the disk would not give its bytes (EIO), rather than for anything the store is. Such a
// failure tells nothing of what the store holds, so SET must not restore an empty text for it.
// Every other failure (a store, folder, section or key that is missing, a store the user may not
// read, a link the owner rule refuses, a file that is no regular file or is past the size bound)
// reads as Windows reads it: an empty text.
bool IsResourceFailure(int error);
