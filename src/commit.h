// The commit of a section's data files: staged files that change together
// or not at all.
#pragma once

#include <initializer_list>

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
