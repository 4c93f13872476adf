// What the file system under a store is, where that changes how a store may be locked and written.
#pragma once

// Local: any file system of this machine's own, and any share that is neither NFS nor SMB.
// Nfs: a share mounted with the kernel's NFS client, of any version. Another machine may go on
// opening a replaced store by its old name for seconds, and would lock and edit the old file,
// losing the write that replaced it: a store there is only ever written in place.
// Smb: a share mounted with the kernel's cifs client. It carries flock as a byte-range lock over
// the whole file, which clashes with any other byte lock the same descriptor holds; fails a rename
// over a file the renamer holds open only after the server has deleted the target; says it
// reserved room it did not reserve; and tells no holes. Written in place too.
enum class FileSystemKind { Local, Nfs, Smb };

// The kind of the file system the file open at `fd` lies on. Asked once for each store a run
// opens, and the answer passed to all that needs it: on a share, every question asked of the file
// itself is a request to the server, a round trip its user waits for.
FileSystemKind FileSystemOf(int fd);

// Whether the kind is a network share, NFS or SMB.
bool IsNetworkShare(FileSystemKind kind);
