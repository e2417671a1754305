// Whole reads and writes on open descriptors, and the folder operations the
// data files' commit makes through a folder's descriptor.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "safepath.h"

// Writes all of "text" to "fd", again after an interrupted or short write.
// False, with errno, when a write fails.
bool writeAll(int fd, std::string_view text);

// Reads from "fd" to its end into "content", stopping once it holds more
// than "limit" bytes (so a caller can tell a file over the limit). False,
// with errno, when a read fails.
bool readAll(int fd, std::string& content, size_t limit);

// Syncs the folder "folderFd", so that renames and removals in it reach the
// disk. A folder that cannot be opened for that, or synced (some file
// systems refuse), still holds them: nothing is reported.
void syncFolder(int folderFd);

// True when the folder "folderFd" holds an entry "name", a link not
// followed; its status goes to "info" when that is given.
bool entryExists(int folderFd, const std::string& name,
                 struct stat* info = nullptr);

// The folder "folderFd" (O_PATH) opened for reading its names; not open,
// with errno, when it cannot be listed by this process, or by some class of
// users that may write it (EACCES: mode 0300, 0730, a drop box of 0733).
// Runs of such users can neither lock the folder itself nor find names in
// it, so every run locks the lock file inside and uses the one fixed record
// name there.
ownedFd openListing(int folderFd);

// Whether openListing succeeds for "folderFd".
bool isListed(int folderFd);

// The names in the open folder "listing" that "keep" accepts, in the order
// the folder gives them. A folder that cannot be read gives none.
template <typename Keep>
std::vector<std::string> namesIn(ownedFd listing, Keep keep) {
  std::vector<std::string> names;
  DIR* folder = ::fdopendir(listing.get());
  if (folder == nullptr) return names;
  listing.release();  // closedir closes it
  while (dirent* entry = ::readdir(folder)) {
    if (keep(std::string_view(entry->d_name))) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(folder);
  return names;
}
