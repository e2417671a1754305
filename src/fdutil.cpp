// Whole reads and writes, and folder operations through descriptors.
#include "fdutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool writeAll(int fd, std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t wrote = ::write(fd, data, left);
    // A signal that comes before any byte is written fails the call with EINTR, so the same bytes
    // are tried again.
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failed too, or the loop could repeat without progress.
    if (wrote <= 0) return false;
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
  return true;
}

bool readAll(int fd, std::string& content, size_t limit) {
  content.clear();
  char chunk[64 * 1024];
  // The size is checked only between reads, so "content" can pass "limit" by up to a chunk: with a
  // limit of 100, a first read of 65536 bytes is kept whole and ends the loop.
  while (content.size() <= limit) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    content.append(chunk, static_cast<size_t>(got));
  }
  return true;
}

void syncFolder(int folderFd) {
  // An O_PATH descriptor cannot be synced, so the folder is opened again for reading through ".".
  ownedFd folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.isOpen()) ::fsync(folder.get());
}

bool entryExists(int folderFd, const std::string& name, struct stat* info) {
  struct stat ignored;
  return ::fstatat(folderFd, name.c_str(), info ? info : &ignored,
                   AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// True when some class of users that may write a folder of mode "mode" may
// not list it.
bool writerCannotList(mode_t mode) {
  // Mode 0730 gives true, as the group has write without read; 0755 gives false.
  return ((mode & S_IWUSR) && !(mode & S_IRUSR)) ||
         ((mode & S_IWGRP) && !(mode & S_IRGRP)) ||
         ((mode & S_IWOTH) && !(mode & S_IROTH));
}

}  // namespace

ownedFd openListing(int folderFd) {
  struct stat info;
  // The mode counts even when this process could list the folder, so that runs of different users
  // get the same answer from it.
  if (::fstat(folderFd, &info) != 0 || writerCannotList(info.st_mode)) {
    errno = EACCES;
    return ownedFd();
  }
  return ownedFd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool isListed(int folderFd) { return openListing(folderFd).isOpen(); }
