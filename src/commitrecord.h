// The commit record: what a commit of several files leaves in each folder
// while its renames run, its text, and the check a record must pass before
// a later run acts on it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Records are named kRecordPrefix and the commit's unique part, or, in a
// folder that some writer cannot list, kUnlistedRecord; a record being
// written has kTemporarySuffix added.
constexpr std::string_view kRecordPrefix = ".fragladder-commit-";
constexpr std::string_view kUnlistedRecord = ".fragladder-commit-unlisted";

// One folder's record of a commit.
struct commitRecord {
  std::string id;                    // the commit's unique part
  std::vector<std::string> folders;  // several folders: all, in write order
  std::vector<std::pair<std::string, std::string>> renames;  // from, to
  // A database in this folder whose transaction commits the commit: the
  // renames follow only when its last commit is this one's id.
  std::string database = {};

  // The record's text.
  std::string render() const;
  // Reads "text", the record "name" in the folder at the absolute path
  // "folder", into this (which must be empty). Empty when it reads whole,
  // else why it is refused: "not a commit record", or "names a file outside
  // its folder". A record of an earlier version gets "name" for its id.
  std::string parse(std::string_view text, const std::string& folder,
                    const std::string& name);
};

// The name a record of the commit "id" gets in the folder "folderFd".
std::string recordName(int folderFd, const std::string& id);

// Writes "record" as the record "name" in the folder "folderFd": in full
// under that name with kTemporarySuffix, synced, renamed into place and the
// folder synced, so that a record is either whole or absent. When root
// writes it, it belongs to the folder's owner, like the files it names, so
// that the owner's own runs can read it. False, with nothing left, when it
// cannot be written; the fixed kUnlistedRecord is never replaced (EEXIST).
bool writeRecordFile(int folderFd, const std::string& name,
                     const commitRecord& record);

// Reads the record "name" in the folder "folderFd" (at the absolute path
// "folder") into "record" and checks that it is one this program writes.
// False when it is gone meanwhile. A record that fails the check is moved
// aside, under a name no run reads, and throws a fatalError (kind
// commitRecord) with "Untrusted commit record PATH (REASON) moved to PATH";
// one that cannot be read throws readFailure.
bool readTrustedRecord(int folderFd, const std::string& folder,
                       const std::string& name, commitRecord& record);
