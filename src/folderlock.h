// The lock on the folders that one section writes, so that two runs that
// write one file take turns.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "safepath.h"

// The files of "writtenPaths" whose folders a run locks, each walked to its
// folder (open) and name as stagedFile::stage walks it, links followed
// under its rule (a link that may not be followed throws as stage does). A
// path whose folder is missing or cannot be entered is left out, and so is
// one that is no regular file (a device or a pipe, written in place: nothing
// to rename).
std::vector<pathInFolder> lockedFiles(
    const std::vector<std::string>& writtenPaths);

// The folders of the files that one section writes, locked for as long as
// the section runs, so that two runs writing one file (a cron run beside a
// slow one, two configurations sharing a list) take turns. The lock is an
// advisory lock (flock) on the folder itself, or, for a folder that some
// user who may write it may not list (mode 0300, a drop box), on the file
// ".fragladder-lock" inside it; it goes with the process however it ends.
// Locking changes nothing else: what a killed run left in these folders is
// for recoverKilledCommits.
class folderLock {
 public:
  // A folder held locked.
  struct heldFolder {
    dev_t device;
    ino_t inode;
    pathInFolder where;  // the folder itself, open (O_PATH)
    ownedFd lock;        // what the lock is on: the folder, or its lock file
    bool listed;         // its names can be read
  };

  folderLock() = default;
  ~folderLock() { release(); }
  folderLock(const folderLock&) = delete;  // owns open folders
  folderLock& operator=(const folderLock&) = delete;

  // Locks the folders of lockedFiles("writtenPaths"), always in the same
  // order, after releasing any held before. When another run holds one,
  // prints "Waiting for another run (process N) to release FOLDER ..." (the
  // process when the kernel names it) and waits. A folder that can be
  // written but not locked throws a fatalError of kind lockFailed, "Cannot
  // lock FOLDER". A folder that this run may not write takes no lock:
  // writing into it reports its own error later.
  void acquire(const std::vector<std::string>& writtenPaths);
  // Unlocks every folder.
  void release();

  // The folders held, in the order of their device and inode numbers.
  const std::vector<heldFolder>& folders() const { return held; }
  // The held folder at the absolute path "folderPath", or nullptr.
  const heldFolder* find(const std::string& folderPath) const;

 private:
  // Opens what the lock of "folder" is on and adds it to the folders held,
  // unless it is held already or may not be written.
  void hold(pathInFolder& folder);

  std::vector<heldFolder> held;
};
