// Open file descriptors owned, and paths of the files the program writes and
// reads, walked one name at a time so that a run as root never follows a
// symbolic link that another user controls.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An open file descriptor that this object owns and closes when it goes.
// Closing it by reset or by the destructor leaves errno as it was, so that a
// function may return a failure's errno after its descriptors are gone.
class ownedFd {
 public:
  ownedFd() = default;
  explicit ownedFd(int fd) : fd(fd) {}
  ~ownedFd() { reset(); }
  ownedFd(const ownedFd&) = delete;  // one owner closes it
  ownedFd& operator=(const ownedFd&) = delete;
  ownedFd(ownedFd&& other) noexcept : fd(other.release()) {}
  ownedFd& operator=(ownedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  bool isOpen() const { return fd >= 0; }
  // The descriptor, or -1; still owned by this object.
  int get() const { return fd; }
  // Hands the descriptor over to the caller, who closes it; leaves -1.
  int release() { return std::exchange(fd, -1); }
  // Closes the descriptor held, if any, and owns "other" instead.
  void reset(int other = -1);
  // Closes the descriptor held now. False, with errno, when close reports an
  // error (a write the kernel could not complete, on some file systems):
  // a file just written checks it. True when none was held.
  bool close();

 private:
  int fd = -1;
};

// The path of "name" in the folder "folder" (an absolute path).
std::string inFolder(const std::string& folder, std::string_view name);

// True when a symbolic link with the status "link" may be followed by this
// process: always, unless it runs as root and the link is not root's own. A
// link made by the owner of a data folder could otherwise lead root to
// write a file that user could not write, or to copy one that user could
// not read into a page.
bool mayFollowLink(const struct stat& link);

// How walking a path ended.
enum class walkResult {
  found,        // the folder is open; the last name may or may not exist
  refusedLink,  // a link on the path may not be followed (refusedLink())
  failed,       // a folder on the path is missing or cannot be entered: errno
};

// A folder or file that a walk went through: its status and its absolute
// path.
struct walkedEntry {
  struct stat info;
  std::string path;
};

// The folder of a path, opened without read access (O_PATH), its absolute
// path with every link resolved, and the last name in it. Every symbolic
// link on the way, the last name's included, is followed only when
// mayFollowLink allows it, and walked itself, name by name: once found, the
// folder stays the one that was checked whatever is renamed meanwhile, and
// its files are reached relative to it (openat with O_NOFOLLOW, renameat).
// A last name that is a link of /proc naming no path (/dev/stdin on a pipe)
// is left for the kernel to follow when the file is opened (openFile).
class pathInFolder {
 public:
  pathInFolder() = default;
  pathInFolder(const pathInFolder&) = delete;  // owns an open folder
  pathInFolder& operator=(const pathInFolder&) = delete;
  pathInFolder(pathInFolder&& other) noexcept = default;
  pathInFolder& operator=(pathInFolder&& other) noexcept = default;

  // Walks "path", relative paths from the current folder. A last name that
  // is missing is found too: the file is then to be created there.
  walkResult walk(const std::string& path);
  // Walks to the folder "path" itself (its name must not be empty).
  walkResult walkFolder(const std::string& path);
  // Walks "path" as walk() does, and puts on "trail" every folder entered,
  // in order (the first one, "/" again after an absolute link, the parent
  // for ".."), then the last name when it exists and is no link. A failed
  // walk leaves the folders entered until then.
  walkResult walkRecorded(const std::string& path,
                          std::vector<walkedEntry>& trail);
  bool isOpen() const { return fd.isOpen(); }
  // The open folder (an O_PATH descriptor), for the *at system calls.
  int folder() const { return fd.get(); }
  const std::string& folderPath() const { return shownFolder; }
  const std::string& name() const { return lastName; }
  // The folder's path and the name joined.
  std::string fullPath() const;
  // After walkResult::refusedLink: the link's absolute path.
  const std::string& refusedLink() const { return refused; }
  // After walkResult::found: the last name opened in the folder with
  // "flags" (O_CLOEXEC added), without following a link that a walk did
  // not check (O_NOFOLLOW). Not open, with errno, when it cannot be.
  ownedFd openFile(int flags) const;
  void close() { fd.reset(); }

 private:
  walkResult walkNames(const std::string& path, bool wantFolder,
                       std::vector<walkedEntry>* trail);

  ownedFd fd;
  std::string shownFolder;
  std::string lastName;
  std::string refused;
  bool kernelLink = false;  // the last name is a link only the kernel follows
};

// The message for a link that may not be followed: "Not following another
// user's link PATH".
std::string refusedLinkMessage(const std::string& linkPath);
