// The commit of a section's data files: staged files that change together
// or not at all.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "stagedfile.h"

// Commits "files" together: every staged one is written to its temporary file
// and synced first. When more than one target is to be renamed over, or one
// that refuses the rename is to be copied over in place, a commit record is
// then written and synced in each folder they live in, naming the renames of
// that folder only (and, when there are several folders, the list of them
// all); the renames follow in the order given, their folders are synced, and
// the records are removed. A run killed at any point leaves either the old
// files, or records that the next run locking all these folders completes,
// or undoes when not every folder's record stood (see
// recoverKilledCommits). Files that were not staged are passed over. A
// write that fails reports "Error writing %s" with that file's path (a
// fatalError of kind writeFailed); when no target was touched yet, the
// temporary files go and the old files stand, else the records and the
// temporary files they name stay for the next run.
void commitFiles(std::initializer_list<stagedFile*> files);

// A database whose open transaction joins a commit of files: the file
// "name" in the folder "folderFd" (at "folder"), and "commit", which
// stores its argument, the commit's generation, and commits the
// transaction, or throws.
struct joinedDatabase {
  int folderFd = -1;
  std::string folder;
  std::string name;
  std::function<void(const std::string& generation)> commit;
};

// Commits "files" as above, with the transaction of "database" as the
// commit point: the records are written whatever the number of renames,
// the database's folder's naming it, then the transaction commits, then
// the renames follow. A database that fails to commit leaves the records
// and the temporary files for the next run, which completes the commit when
// the database took it and undoes it when not (see recoverKilledCommits),
// and the failure is thrown.
void commitFiles(std::initializer_list<stagedFile*> files,
                 const joinedDatabase& database);
