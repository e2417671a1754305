// A data file's new content, staged and then written beside the file and
// renamed over it; the temporary files' names; and the walk to a written
// file's folder.
#pragma once

#include <string>
#include <string_view>

#include "safepath.h"

// What ends the name of every temporary file, and of a record being written.
constexpr std::string_view kTemporarySuffix = ".new";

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

// Walks "where" to the folder of the file "path" names (as stage does);
// false, with errno, when the folder cannot be reached. A link on the way
// that may not be followed (see mayFollowLink) throws a fatalError with "Not
// following another user's link PATH".
bool reachFolder(const std::string& path, pathInFolder& where);

// Whether stage could stage "path", found without creating, emptying or
// changing anything: an existing target must open for writing, a missing
// one must have a folder this process may write. False, with errno, when
// not. A link that stage refuses throws as stage does.
bool couldStage(const std::string& path);

// Makes sure the file "path" exists, creating it empty when it is missing,
// under the same rule for links as stage. False when it can be neither
// opened for writing nor created; errno tells why.
bool createIfMissing(const std::string& path);

// A part of a file name that no other run chooses: the process number, a
// dash and 64 random bits in 16 hexadecimal digits ("4711-9f2c...").
std::string uniquePart();
// True when "unique" has the form uniquePart gives.
bool isUniquePart(std::string_view unique);

// True when "name" is a temporary file of the target named "base", this
// program's own or one of a version that used the fixed name ".<base>.new".
bool isTemporaryOf(std::string_view name, std::string_view base);
// True when "name" is exactly the temporary file this program makes for the
// target "base": ".<base>.<uniquePart>.new".
bool isOwnTemporaryOf(std::string_view name, std::string_view base);

// Puts the file "temporary" in the place of "target", both names in the
// folder "folderFd": a rename, or for a target that is a mount point of its
// own (which no rename replaces) a copy in place, after which the temporary
// file goes. False, with errno, when that fails; a copy cut short leaves the
// temporary file.
bool moveOver(int folderFd, const std::string& temporary,
              const std::string& target);
