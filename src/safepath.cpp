// Descriptors owned, and paths walked name by name under the rule for other
// users' links.
#include "safepath.h"

#include <fcntl.h>
#include <limits.h>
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

// Where a walk stands: the folder reached, open, its absolute path, and the
// names still to walk, the next one last.
struct walkPosition {
  ownedFd folder;
  std::string folderPath;
  std::vector<std::string> names;
  int links = 0;

  // Steps up to the parent folder. False, with errno, when it cannot be
  // opened.
  bool enterParent() {
    ownedFd parent(
        ::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen()) return false;
    folder = std::move(parent);
    folderPath = parentOf(folderPath);
    return true;
  }

  // Puts the names of the destination of the link "entry" before the names
  // still to walk; an absolute one starts again from "/". False, with errno,
  // when the link cannot be read or is one too many.
  bool followLink(const ownedFd& entry) {
    if (++links > kMaxLinks) return falseWith(ELOOP);
    char target[PATH_MAX];
    ssize_t length = ::readlinkat(entry.get(), "", target, sizeof target);
    if (length < 0) return false;
    if (length == 0) return falseWith(ENOENT);
    if (static_cast<size_t>(length) >= sizeof target) {
      return falseWith(ENAMETOOLONG);
    }
    std::string_view destination(target, static_cast<size_t>(length));
    pushNames(destination, names);
    if (destination[0] == '/') {
      ownedFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!root.isOpen()) return false;
      folder = std::move(root);
      folderPath = "/";
    }
    return true;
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
  return walkNames(path, false);
}

walkResult pathInFolder::walkFolder(const std::string& path) {
  return walkNames(path, true);
}

// Every name is opened by itself (O_PATH|O_NOFOLLOW) and examined through
// that descriptor: a link is read from the very link whose owner was
// checked, and a folder entered is the very folder that was examined. A
// failure returns with errno; the descriptors then close without changing it.
walkResult pathInFolder::walkNames(const std::string& path, bool wantFolder) {
  close();
  shownFolder.clear();
  lastName.clear();
  refused.clear();
  if (path.empty()) return failWith(ENOENT);
  walkPosition at;
  pushNames(path, at.names);
  const bool absolute = path[0] == '/';
  at.folder.reset(
      ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.folder.isOpen()) return walkResult::failed;
  at.folderPath = absolute ? "/" : currentFolder();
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
      if (!at.followLink(entry)) return walkResult::failed;
      // A link to "/" itself, or to "." at the end, leaves a folder where a
      // file was asked for.
      if (at.names.empty() && !wantFolder) return failWith(EISDIR);
      continue;
    }
    if (isLast) {
      lastName = name;
      break;
    }
    if (!S_ISDIR(info.st_mode)) return failWith(ENOTDIR);
    at.folder = std::move(entry);
    at.folderPath = inFolder(at.folderPath, name);
  }
  if (!wantFolder && lastName.empty()) return failWith(EISDIR);
  fd = std::move(at.folder);
  shownFolder = std::move(at.folderPath);
  return walkResult::found;
}
