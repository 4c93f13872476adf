// What the file system under a store is, where that changes how a store may be written.
#pragma once

// Whether the file open at `fd` lies on an SMB share mounted with the kernel's cifs client. Such
// a share carries flock as a byte-range lock over the whole file, which clashes with any other
// byte lock the same descriptor holds; fails a rename over a file the renamer holds open only
// after the server has deleted the target; and says it reserved room it did not reserve.
bool IsSmbShare(int fd);

// Whether the file open at `fd` lies on a network share, NFS or SMB: there a store is only ever
// written in place. Another machine may go on opening a replaced store by its old name for
// seconds, and would lock and edit the old file, losing the write that replaced it; a file
// written in place keeps its name, and each machine reads it afresh once it holds the lock.
bool IsNetworkShare(int fd);
