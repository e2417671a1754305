// Advisory locks on the folders a section writes, taken in one order.
#include "folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "errorlog.h"
#include "fdutil.h"
#include "stagedfile.h"
#include "textio.h"

namespace {

constexpr std::string_view kLockFile = ".fragladder-lock";

// Opens, creating it when missing, the lock file of the folder "folderFd";
// not open when it cannot (errno tells why). Anyone who may write the folder
// may open it for the lock, which needs no more than reading.
ownedFd openLockFile(int folderFd) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ownedFd lock(::openat(folderFd, kLockFile.data(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (lock.isOpen() || errno != ENOENT) return lock;
    lock.reset(::openat(folderFd, kLockFile.data(),
                        O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644));
    if (lock.isOpen()) {
      (void)!::fchmod(lock.get(), 0644);
      return lock;
    }
    if (errno != EEXIST) return ownedFd();
  }
  return ownedFd();
}

// The process holding an advisory lock on the file "device"/"inode", from
// one reading of the kernel's list of locks; 0 when it does not say.
long lockHolderRead(dev_t device, ino_t inode) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  char line[256];
  long holder = 0;
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 4711 fd:01:1234 0 EOF"; waiters show "->".
    if (std::strstr(line, "->") != nullptr) continue;
    char kind[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long number = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid,
                    &major, &minor, &number) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 && number == inode &&
        major == major(device) && minor == minor(device)) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

// The same, read again when a lock is not found: the kernel writes its list
// a piece at a time, and locks that other processes take or drop between
// two pieces can shift a lock out of the reading altogether.
long lockHolder(dev_t device, ino_t inode) {
  constexpr int kReadings = 4;
  long holder = 0;
  for (int reading = 0; reading < kReadings && holder == 0; ++reading) {
    holder = lockHolderRead(device, inode);
  }
  return holder;
}

[[noreturn]] void cannotLock(const std::string& folderPath) {
  throw fatalError{errorKind::lockFailed, folderPath,
                   "Cannot lock " + folderPath};
}

// Takes the lock of "folder", waiting for another run that holds it.
void lockHeld(const folderLock::heldFolder& folder) {
  const int lock = folder.lock.get();
  if (::flock(lock, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    struct stat lockInfo;
    long holder = ::fstat(lock, &lockInfo) == 0
                      ? lockHolder(lockInfo.st_dev, lockInfo.st_ino)
                      : 0;
    printLine("Waiting for another run" +
              (holder > 0 ? " (process " + std::to_string(holder) + ")"
                          : std::string()) +
              " to release " + folder.where.folderPath() + " ...");
  }
  // The lock is tried again every few milliseconds rather than waited for:
  // a stop signal that came just before a blocking wait began would not end
  // it. Nothing of the section was read yet: a stop ends the wait and the
  // run.
  constexpr timespec kTryAgain{0, 20 * 1000 * 1000};
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      cannotLock(folder.where.folderPath());
    }
    if (stopAsked()) {
      throw fatalError{errorKind::stopped, folder.where.folderPath(),
                       "Stopped while waiting for another run to release " +
                           folder.where.folderPath()};
    }
    ::nanosleep(&kTryAgain, nullptr);
  }
}

}  // namespace

std::vector<pathInFolder> lockedFiles(
    const std::vector<std::string>& writtenPaths) {
  std::vector<pathInFolder> files;
  for (const std::string& path : writtenPaths) {
    pathInFolder where;
    // A missing folder takes no lock: writing into it fails later.
    if (!reachFolder(path, where)) continue;
    struct stat info;
    // A device or a pipe is written in place: nothing to rename, no lock.
    if (entryExists(where.folder(), where.name(), &info) &&
        !S_ISREG(info.st_mode)) {
      continue;
    }
    files.push_back(std::move(where));
  }
  return files;
}

void folderLock::acquire(const std::vector<std::string>& writtenPaths) {
  std::vector<pathInFolder> files = lockedFiles(writtenPaths);
  release();
  for (pathInFolder& file : files) hold(file);
  // Every run takes the locks in one order, so that two runs that share
  // several folders never each hold one the other waits for.
  std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  });
  for (const heldFolder& folder : held) lockHeld(folder);
}

void folderLock::release() { held.clear(); }

const folderLock::heldFolder* folderLock::find(
    const std::string& folderPath) const {
  auto found = std::find_if(held.begin(), held.end(), [&](const auto& h) {
    return h.where.folderPath() == folderPath;
  });
  return found == held.end() ? nullptr : &*found;
}

void folderLock::hold(pathInFolder& folder) {
  struct stat info;
  if (::fstat(folder.folder(), &info) != 0) return;
  // A folder named twice is locked once: two locks of one process on one
  // folder would wait for each other.
  bool twice = std::any_of(held.begin(), held.end(), [&](const auto& h) {
    return h.device == info.st_dev && h.inode == info.st_ino;
  });
  if (twice) return;
  ownedFd lock = openListing(folder.folder());
  bool listed = lock.isOpen();
  if (!listed) {
    lock = openLockFile(folder.folder());
    // A folder this run may not write takes no lock: writing into it
    // fails later with its own message.
    if (!lock.isOpen() &&
        (errno == EACCES || errno == EPERM || errno == EROFS)) {
      return;
    }
    struct stat lockInfo;
    if (!lock.isOpen() || ::fstat(lock.get(), &lockInfo) != 0 ||
        !S_ISREG(lockInfo.st_mode)) {
      cannotLock(folder.folderPath());
    }
    // A root run can list such a folder all the same.
    listed = ownedFd(::openat(folder.folder(), ".",
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                 .isOpen();
  }
  held.push_back(
      {info.st_dev, info.st_ino, std::move(folder), std::move(lock), listed});
}
