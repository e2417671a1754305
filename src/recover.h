// What a killed run left in the folders a section writes: the commits it
// recorded, completed or undone, and its temporary files, removed.
#pragma once

#include <functional>
#include <string>
#include <vector>

class folderLock;

// Completes, or undoes, the commits that a killed run left recorded in the
// folders that "lock" holds, and then removes the temporary files that a
// killed run left for the files of "writtenPaths". "lock" must have been
// acquired for "writtenPaths": no other run writes these files meanwhile.
// Every record is checked before any is acted on: one that is not a record
// this program writes, in every detail, is moved aside and is fatal (see
// readTrustedRecord). A commit is completed when every folder it spans holds
// its record, and undone (its temporary files removed) when not; a
// completion that fails throws "Error writing <target>" (writeFailed). A
// commit that spans a folder "lock" does not hold is left for a run that
// locks them all, unless it renames one of the files of "writtenPaths":
// that throws "Commit record RECORD waits for a run that writes in FOLDER"
// (kind commitRecord). A folder that "lock" cannot list keeps its temporary
// files.
//
// A commit that a database joined (see joinedDatabase) is completed only
// when "generationOf" reads the commit's id from that database (the file
// "name" in the folder "folderFd" at "folder"), and undone when it reads
// another or none; without "generationOf" such a commit throws "Commit
// record RECORD names a database that this run cannot read" (kind
// commitRecord).
using generationReader = std::function<std::string(
    int folderFd, const std::string& folder, const std::string& name)>;
void recoverKilledCommits(const folderLock& lock,
                          const std::vector<std::string>& writtenPaths,
                          const generationReader& generationOf = {});

// The commit records that a killed run left in the folders of
// "writtenPaths", as paths, sorted, without locking, reading or changing
// anything: the next run that writes these files completes or undoes them.
std::vector<std::string> commitRecordsBeside(
    const std::vector<std::string>& writtenPaths);
