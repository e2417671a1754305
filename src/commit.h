// Data files that change together or not at all: staged content, the commit
// that replaces the files, and the lock on the folders a section writes.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "safepath.h"

// A data file's new content, written to disk only when committed: a temporary
// file beside the target, under a name no other run can choose, is written in
// full and synced, then renamed over the target, so that a crash or a kill
// never leaves a cut file behind. A target that is no regular file (a device
// such as /dev/null, a pipe) is written in place, and so is one that refuses
// to be renamed over (a mount point of its own: EBUSY, EXDEV). A regular
// target that already holds exactly the new content is left alone: neither
// rewritten nor synced, it keeps its time stamps.
class stagedFile {
 public:
  stagedFile() = default;
  ~stagedFile();
  stagedFile(const stagedFile&) = delete;  // may own a temporary file
  stagedFile& operator=(const stagedFile&) = delete;

  // Checks that "path" can be opened for writing (creating it, empty, when it
  // is missing) and keeps "content" to be written there. False, with nothing
  // kept, when it cannot be opened; errno tells why. A path that is a
  // symbolic link stages the file the link points to; a link that a run as
  // root may not follow (see mayFollowLink) throws a fatalError with "Not
  // following another user's link PATH".
  bool stage(const std::string& path, std::string content);
  bool isStaged() const { return staged; }
  // Adds "more" to the staged content.
  void append(std::string_view more) { text.append(more); }
  // The path as given to stage, for messages.
  const std::string& path() const { return shownPath; }
  const std::string& content() const { return text; }
  // The file replaced: absolute, a symbolic link followed.
  std::string target() const { return where.fullPath(); }
  // True when the target is written in place rather than renamed over.
  bool isInPlace() const { return inPlace; }
  // The temporary file's name in the target's folder once written, else
  // empty.
  const std::string& temporary() const { return temporaryName; }

  // Writes the content to a new temporary file in the target's folder, with
  // the target's permission bits and, when the program runs as root, its
  // owner and group, unless the target holds that content already (see
  // unchanged). False when it fails; no temporary file is left.
  bool writeTemporary();
  // True after writeTemporary found the target holding the content already:
  // replaceTarget then leaves it as it is.
  bool unchanged() const { return sameContent; }
  // The folder that holds the target, and its open descriptor (O_PATH).
  const std::string& folder() const { return where.folderPath(); }
  int folderFd() const { return where.folder(); }
  // The target's name in its folder.
  const std::string& name() const { return where.name(); }
  // Renames the temporary file over the target (or writes a target that is
  // no regular file). False when that fails; errno tells why. A target that
  // refuses the rename because it is a mount point of its own (EBUSY, EXDEV)
  // is left as it is and stays staged, for copyOverTarget.
  bool replaceTarget();
  // Copies the content over such a target in place; the temporary file goes
  // once the target is synced. False when that fails: the target may then be
  // cut short, and the temporary file stays.
  bool copyOverTarget();
  // Forgets the content; removes a temporary file that was not renamed.
  void discard();
  // Forgets the content and the temporary file, which stays on disk for the
  // commit record that names it.
  void keepTemporary();

 private:
  // True when the target is a regular file that holds exactly "text".
  bool targetHoldsText() const;
  // Back to nothing staged; the temporary file's name stays as it is.
  void forgetContent();

  bool staged = false;
  bool inPlace = false;      // the target is no regular file: written directly
  bool sameContent = false;  // the target holds the content already
  std::string shownPath;
  pathInFolder where;  // the target's folder, open, and its name
  std::string temporaryName;
  std::string text;
};

// Commits "files" together: every staged one is written to its temporary file
// and synced first. When more than one target is to be renamed over, or one
// that refuses the rename is to be copied over in place, a commit record is
// then written and synced in each folder they live in, naming the renames of
// that folder only (and, when there are several folders, the list of them
// all); the renames follow in the order given, their folders are synced, and
// the records are removed. A run killed at any point leaves either the old
// files, or records that the next run locking all these folders completes,
// or undoes when not every folder's record stood (see sectionLock). Files
// that were not staged are passed over. A write that fails reports "Error
// writing %s" with that file's path (a fatalError of kind writeFailed);
// when no target was touched yet, the temporary files go and the old files
// stand, else the records and the temporary files they name stay for the
// next run.
void commitFiles(std::initializer_list<stagedFile*> files);

// Whether stage could stage "path", found without creating, emptying or
// changing anything: an existing target must open for writing, a missing
// one must have a folder this process may write. False, with errno, when
// not. A link that stage refuses throws as stage does.
bool couldStage(const std::string& path);

// The commit records that a killed run left in the folders of
// "writtenPaths", as paths, without locking, reading or changing anything:
// the next run that writes these files completes or undoes them.
std::vector<std::string> commitRecordsBeside(
    const std::vector<std::string>& writtenPaths);

// Makes sure the file "path" exists, creating it empty when it is missing,
// under the same rule for links as stage. False when it can be neither
// opened for writing nor created; errno tells why.
bool createIfMissing(const std::string& path);

// The folders of the files that one section writes, locked for as long as
// the section runs, so that two runs writing one file (a cron run beside a
// slow one, two configurations sharing a list) take turns. The lock is an
// advisory lock (flock) on the folder itself, or, for a folder that some
// user who may write it may not list (mode 0300, a drop box), on the file
// ".fragladder-lock" inside it; it goes with the process however it ends.
class sectionLock {
 public:
  sectionLock() = default;
  ~sectionLock() { release(); }
  sectionLock(const sectionLock&) = delete;  // owns open folders
  sectionLock& operator=(const sectionLock&) = delete;

  // Locks the folders that hold "writtenPaths" (symbolic links followed,
  // under the rule of stage), always in the same order. When another run
  // holds one, prints "Waiting for another run (process N) to release
  // FOLDER ..." and waits. Then completes, or undoes, the commits that a
  // killed run left recorded in them, and removes the temporary files that a
  // killed run left for "writtenPaths". A record that is not one this
  // program writes, in every detail, is moved aside and is fatal
  // (see the record check in commit.cpp); so do a completion that fails
  // ("Error writing <target>"), a record of a commit that spans a folder
  // this section does not lock but that renames one of its files, and a
  // folder that can be written but not locked ("Cannot lock FOLDER"). A
  // folder that is missing or cannot be written, and a path that is no
  // regular file, take no lock: writing them reports its own error later,
  // or needs no lock.
  void acquire(const std::vector<std::string>& writtenPaths);
  // Unlocks every folder.
  void release();

 private:
  struct heldFolder {
    dev_t device;
    ino_t inode;
    pathInFolder where;  // the folder itself, open (O_PATH)
    int lockFd;          // what the lock is on: the folder, or its lock file
    bool listed;         // its names can be read
  };
  // Locks every folder of "folders", in the order of their device and inode
  // numbers.
  void lockAll(std::vector<pathInFolder>& folders);
  // Completes or undoes the recorded commits in the locked folders; "targets"
  // are the files this section writes, as folder path and name.
  void recoverCommits(
      const std::vector<std::pair<std::string, std::string>>& targets);
  struct foundRecord;
  // Completes or undoes the commit whose records are "parts", when this run
  // locks every folder it spans; else leaves it, unless it renames one of
  // "targets".
  void settleCommit(
      const std::vector<const foundRecord*>& parts,
      const std::vector<std::pair<std::string, std::string>>& targets) const;

  std::vector<heldFolder> held;
};
