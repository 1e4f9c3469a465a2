// Puts what an update run staged and installed on the disks before the run reports success.
#pragma once

// Makes durable what the run wrote to the volume (the staged archive, packages and index
// database, the boot image backup folder) and to the boot and factory partitions:
// - the volume's file system is synced (syncfs: on ext4 this commits the journal, which
//   flushes the disk's write cache);
// - the boot partition "/dev/vexaboot2" and the factory partition "/dev/vexaboot1" are
//   flushed (fsync of the block device). They are unmounted by then; the unmount wrote
//   their data to the device, but only a flush tells the device to keep it across a
//   power cut, and an ext2 file system without a journal does not ask for one itself.
// Without this a power cut right after the front end shows success could lose the staged
// archive, which stays in the page cache until the next journal commit.
//
// Failures are logged ("%s:%d fail to sync %s [%m]") and do not change the run's result:
// the data is then as durable as it would have been without this step. A device that does
// not exist (a platform without that partition) is skipped silently.
void UpdateSyncToDisk(const char *volume);

// Syncs the file system that holds `path` (syncfs); a failure is logged as above. Used
// where one write vouches for others: they go to the disk first.
void UpdateSyncFileSystem(const char *path);
