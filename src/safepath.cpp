// Descriptors owned, and paths walked name by name under the rule for other
// users' links.
#include "safepath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

// As many links as the kernel follows on one path before it gives ELOOP.
constexpr int kMaxLinks = 40;

// Puts the names of "path" on "names" so that the first comes off first.
void pushNames(std::string_view path, std::vector<std::string>& names) {
  size_t end = path.size();
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > begin) names.emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

std::string parentOf(const std::string& folder) {
  size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return folder.substr(0, slash);
}

std::string currentFolder() {
  char path[PATH_MAX];
  return ::getcwd(path, sizeof path) != nullptr ? path : ".";
}

walkResult failWith(int error) {
  errno = error;
  return walkResult::failed;
}

bool falseWith(int error) {
  errno = error;
  return false;
}

// True when "folderFd" lies in /proc, whose links the kernel makes: one
// that leads to a pipe or a deleted file reads as no path at all.
bool inProcFolder(int folderFd) {
  struct statfs info;
  return ::fstatfs(folderFd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Where a walk stands: the folder reached, open, its absolute path, and the
// names still to walk, the next one last. With a "trail", every folder
// entered and the last name found are put on it.
struct walkPosition {
  ownedFd folder;
  std::string folderPath;
  std::vector<std::string> names;
  int links = 0;
  std::vector<walkedEntry>* trail = nullptr;

  // Puts "info", the status of "path", on the trail, if there is one.
  void record(const struct stat& info, const std::string& path) {
    if (trail != nullptr) trail->push_back({info, path});
  }

  // Makes "entry", of status "info", the folder reached, at "path".
  void enter(ownedFd entry, const struct stat& info, std::string path) {
    folder = std::move(entry);
    folderPath = std::move(path);
    record(info, folderPath);
  }

  // Starts again from "/" when "absolute", else from the current folder.
  // False, with errno, when it cannot be opened.
  bool start(bool absolute) {
    ownedFd first(
        ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!first.isOpen() || ::fstat(first.get(), &info) != 0) return false;
    enter(std::move(first), info, absolute ? "/" : currentFolder());
    return true;
  }

  // Steps up to the parent folder. False, with errno, when it cannot be
  // opened.
  bool enterParent() {
    ownedFd parent(
        ::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!parent.isOpen() || ::fstat(parent.get(), &info) != 0) return false;
    enter(std::move(parent), info, parentOf(folderPath));
    return true;
  }

  // Puts the names of the destination of the link "entry" before the names
  // still to walk; an absolute one starts again from "/". False, with errno,
  // when the link cannot be read or is one too many. For the "last" name,
  // a link of /proc that names no path (a pipe's, "pipe:[1234]") only sets
  // "opaque": only the kernel can follow it.
  bool followLink(const ownedFd& entry, bool last, bool& opaque) {
    if (++links > kMaxLinks) return falseWith(ELOOP);
    char target[PATH_MAX];
    ssize_t length = ::readlinkat(entry.get(), "", target, sizeof target);
    if (length < 0) return false;
    if (length == 0) return falseWith(ENOENT);
    if (static_cast<size_t>(length) >= sizeof target) {
      return falseWith(ENAMETOOLONG);
    }
    std::string_view destination(target, static_cast<size_t>(length));
    opaque = last && destination[0] != '/' && inProcFolder(folder.get());
    if (opaque) return true;
    pushNames(destination, names);
    return destination[0] != '/' || start(true);
  }
};

}  // namespace

void ownedFd::reset(int other) {
  if (fd >= 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  fd = other;
}

bool ownedFd::close() {
  if (fd < 0) return true;
  return ::close(std::exchange(fd, -1)) == 0;
}

std::string inFolder(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path != "/") path += '/';
  path.append(name);
  return path;
}

bool mayFollowLink(const struct stat& link) {
  return ::geteuid() != 0 || link.st_uid == 0;
}

std::string refusedLinkMessage(const std::string& linkPath) {
  return "Not following another user's link " + linkPath;
}

std::string pathInFolder::fullPath() const {
  return inFolder(shownFolder, lastName);
}

walkResult pathInFolder::walk(const std::string& path) {
  return walkNames(path, false, nullptr);
}

walkResult pathInFolder::walkFolder(const std::string& path) {
  return walkNames(path, true, nullptr);
}

walkResult pathInFolder::walkRecorded(const std::string& path,
                                      std::vector<walkedEntry>& trail) {
  trail.clear();
  return walkNames(path, false, &trail);
}

ownedFd pathInFolder::openFile(int flags) const {
  // The kernel follows a link of its own that names no path (see walk);
  // any other last name is opened as the very entry the walk examined.
  const int follow = kernelLink ? 0 : O_NOFOLLOW;
  return ownedFd(
      ::openat(fd.get(), lastName.c_str(), flags | follow | O_CLOEXEC));
}

// Every name is opened by itself (O_PATH|O_NOFOLLOW) and examined through
// that descriptor: a link is read from the very link whose owner was
// checked, and a folder entered is the very folder that was examined. A
// failure returns with errno; the descriptors then close without changing it.
walkResult pathInFolder::walkNames(const std::string& path, bool wantFolder,
                                   std::vector<walkedEntry>* trail) {
  // Nothing of an earlier walk stays: its folder closes.
  *this = pathInFolder();
  if (path.empty()) return failWith(ENOENT);
  walkPosition at;
  at.trail = trail;
  pushNames(path, at.names);
  if (!at.start(path[0] == '/')) return walkResult::failed;
  while (!at.names.empty()) {
    std::string name = std::move(at.names.back());
    at.names.pop_back();
    if (name == ".") continue;
    const bool isLast = at.names.empty() && !wantFolder;
    if (name == "..") {
      if (isLast) return failWith(EISDIR);
      if (!at.enterParent()) return walkResult::failed;
      continue;
    }
    ownedFd entry(::openat(at.folder.get(), name.c_str(),
                           O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // A missing last name is the file to be created.
    if (!entry.isOpen() && isLast && errno == ENOENT) {
      lastName = name;
      break;
    }
    struct stat info;
    if (!entry.isOpen() || ::fstat(entry.get(), &info) != 0) {
      return walkResult::failed;
    }
    if (S_ISLNK(info.st_mode)) {
      if (!mayFollowLink(info)) {
        refused = inFolder(at.folderPath, name);
        return walkResult::refusedLink;
      }
      bool opaque = false;
      if (!at.followLink(entry, isLast, opaque)) return walkResult::failed;
      if (opaque) {
        kernelLink = true;
        lastName = name;
        break;
      }
      // A link to "/" itself, or to "." at the end, leaves a folder where a
      // file was asked for.
      if (at.names.empty() && !wantFolder) return failWith(EISDIR);
      continue;
    }
    if (isLast) {
      at.record(info, inFolder(at.folderPath, name));
      lastName = name;
      break;
    }
    if (!S_ISDIR(info.st_mode)) return failWith(ENOTDIR);
    at.enter(std::move(entry), info, inFolder(at.folderPath, name));
  }
  if (!wantFolder && lastName.empty()) return failWith(EISDIR);
  fd = std::move(at.folder);
  shownFolder = std::move(at.folderPath);
  return walkResult::found;
}
