// Paths walked name by name under the rule for other users' links.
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

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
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

}  // namespace

bool mayFollowLink(const struct stat& link) {
  return ::geteuid() != 0 || link.st_uid == 0;
}

std::string refusedLinkMessage(const std::string& linkPath) {
  return "Not following another user's link " + linkPath;
}

pathInFolder::pathInFolder(pathInFolder&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      shownFolder(std::move(other.shownFolder)),
      lastName(std::move(other.lastName)),
      refused(std::move(other.refused)) {}

pathInFolder& pathInFolder::operator=(pathInFolder&& other) noexcept {
  if (this != &other) {
    close();
    fd = std::exchange(other.fd, -1);
    shownFolder = std::move(other.shownFolder);
    lastName = std::move(other.lastName);
    refused = std::move(other.refused);
  }
  return *this;
}

void pathInFolder::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string pathInFolder::fullPath() const {
  return joined(shownFolder, lastName);
}

walkResult pathInFolder::walk(const std::string& path) {
  return walkNames(path, false);
}

walkResult pathInFolder::walkFolder(const std::string& path) {
  return walkNames(path, true);
}

// Every name is opened by itself (O_PATH|O_NOFOLLOW) and examined through
// that descriptor: a link is read from the very link whose owner was
// checked, and a folder entered is the very folder that was examined.
walkResult pathInFolder::walkNames(const std::string& path, bool wantFolder) {
  close();
  shownFolder.clear();
  lastName.clear();
  refused.clear();
  if (path.empty()) {
    errno = ENOENT;
    return walkResult::failed;
  }
  std::vector<std::string> names;  // the names still to walk, last first
  pushNames(path, names);
  const bool absolute = path[0] == '/';
  int current = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return walkResult::failed;
  std::string currentPath = absolute ? "/" : currentFolder();
  auto fail = [&](int error) {
    ::close(current);
    errno = error;
    return walkResult::failed;
  };
  int links = 0;
  while (!names.empty()) {
    std::string name = std::move(names.back());
    names.pop_back();
    if (name == ".") continue;
    const bool isLast = names.empty() && !wantFolder;
    if (name == "..") {
      if (isLast) return fail(EISDIR);
      int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) return fail(errno);
      ::close(current);
      current = parent;
      currentPath = parentOf(currentPath);
      continue;
    }
    int entry =
        ::openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) {
      // A missing last name is the file to be created.
      if (isLast && errno == ENOENT) {
        lastName = name;
        break;
      }
      return fail(errno);
    }
    struct stat info;
    if (::fstat(entry, &info) != 0) {
      int error = errno;
      ::close(entry);
      return fail(error);
    }
    if (S_ISLNK(info.st_mode)) {
      if (!mayFollowLink(info)) {
        ::close(entry);
        ::close(current);
        refused = joined(currentPath, name);
        return walkResult::refusedLink;
      }
      if (++links > kMaxLinks) {
        ::close(entry);
        return fail(ELOOP);
      }
      char target[PATH_MAX];
      ssize_t length = ::readlinkat(entry, "", target, sizeof target);
      int error = errno;
      ::close(entry);
      if (length < 0) return fail(error);
      if (length == 0) return fail(ENOENT);
      if (static_cast<size_t>(length) >= sizeof target) {
        return fail(ENAMETOOLONG);
      }
      std::string_view destination(target, static_cast<size_t>(length));
      pushNames(destination, names);
      if (destination[0] == '/') {
        int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return fail(errno);
        ::close(current);
        current = root;
        currentPath = "/";
      }
      // A link to "/" itself, or to "." at the end, leaves a folder where a
      // file was asked for.
      if (names.empty() && !wantFolder) return fail(EISDIR);
      continue;
    }
    if (isLast) {
      ::close(entry);
      lastName = name;
      break;
    }
    if (!S_ISDIR(info.st_mode)) {
      ::close(entry);
      return fail(ENOTDIR);
    }
    ::close(current);
    current = entry;
    currentPath = joined(currentPath, name);
  }
  if (!wantFolder && lastName.empty()) return fail(EISDIR);
  fd = current;
  shownFolder = currentPath;
  return walkResult::found;
}
