// Paths of the files the program writes, walked one name at a time so that
// a run as root never follows a symbolic link that another user controls.
#pragma once

#include <sys/stat.h>

#include <string>

// True when a symbolic link with the status "link" may be followed by this
// process: always, unless it runs as root and the link is not root's own. A
// link made by the owner of a data folder could otherwise lead root to
// write a file that user could not write.
bool mayFollowLink(const struct stat& link);

// How walking a path ended.
enum class walkResult {
  found,        // the folder is open; the last name may or may not exist
  refusedLink,  // a link on the path may not be followed (refusedLink())
  failed,       // a folder on the path is missing or cannot be entered: errno
};

// The folder of a path, opened without read access (O_PATH), its absolute
// path with every link resolved, and the last name in it. Every symbolic
// link on the way, the last name's included, is followed only when
// mayFollowLink allows it, and walked itself, name by name: once found, the
// folder stays the one that was checked whatever is renamed meanwhile, and
// its files are reached relative to it (openat with O_NOFOLLOW, renameat).
class pathInFolder {
 public:
  pathInFolder() = default;
  ~pathInFolder() { close(); }
  pathInFolder(const pathInFolder&) = delete;  // owns an open folder
  pathInFolder& operator=(const pathInFolder&) = delete;
  pathInFolder(pathInFolder&& other) noexcept;
  pathInFolder& operator=(pathInFolder&& other) noexcept;

  // Walks "path", relative paths from the current folder. A last name that
  // is missing is found too: the file is then to be created there.
  walkResult walk(const std::string& path);
  // Walks to the folder "path" itself (its name must not be empty).
  walkResult walkFolder(const std::string& path);
  bool isOpen() const { return fd >= 0; }
  // The open folder (an O_PATH descriptor), for the *at system calls.
  int folder() const { return fd; }
  const std::string& folderPath() const { return shownFolder; }
  const std::string& name() const { return lastName; }
  // The folder's path and the name joined.
  std::string fullPath() const;
  // After walkResult::refusedLink: the link's absolute path.
  const std::string& refusedLink() const { return refused; }
  void close();

 private:
  walkResult walkNames(const std::string& path, bool wantFolder);

  int fd = -1;
  std::string shownFolder;
  std::string lastName;
  std::string refused;
};

// The message for a link that may not be followed: "Not following another
// user's link PATH".
std::string refusedLinkMessage(const std::string& linkPath);
