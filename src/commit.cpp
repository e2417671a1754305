// Data files replaced atomically, the commit record that makes a section's
// files change together, and the folder locks that keep runs apart.
//
// A commit of several files leaves a record in each folder that holds one of
// them while the renames run, named ".fragladder-commit-<unique>". Its first
// line is a header; then come fields, each ended by a NUL byte: "copy" and the
// path of every copy of the record, "rename" with a temporary file and the
// target it replaces, and "end":
//
//   fragladder commit record\n
//   copy\0/srv/ladder/.fragladder-commit-4711-9f2c...\0
//   rename\0/srv/ladder/.master.txt.4711-9f2c....new\0/srv/ladder/master.txt\0
//   end\0
//
// Every path is absolute. A temporary file is named ".<target name>.<unique>
// .new" beside its target; <unique> is the process number and 64 random bits,
// and the file is created exclusively, so no other run can hold that name.
#include "commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "errorlog.h"
#include "textio.h"

namespace {

constexpr std::string_view kRecordPrefix = ".fragladder-commit-";
constexpr std::string_view kRecordHeader = "fragladder commit record\n";
constexpr std::string_view kTemporarySuffix = ".new";

// Writes all of "text" to "fd". False when a write fails.
bool writeAll(int fd, std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t wrote = ::write(fd, data, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
  return true;
}

// The whole of the file "path" in "content". False when it cannot be read.
bool readWhole(const std::string& path, std::string& content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content.clear();
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return got == 0;
    }
    content.append(chunk, static_cast<size_t>(got));
  }
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that writing "path" replaces: a symbolic link is followed, so that
// the link stays; the result is absolute when its folder exists.
std::string resolvedTarget(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      std::string target = resolved;
      std::free(resolved);
      return target;
    }
    return path;
  }
  char* folder = ::realpath(folderOf(path).c_str(), nullptr);
  if (folder == nullptr) return path;
  std::string target = folder;
  std::free(folder);
  if (target != "/") target += '/';
  return target + nameOf(path);
}

// A part of a file name that no other run chooses: the process number and
// 64 random bits.
std::string uniquePart() {
  static std::mt19937_64 random = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(),
                       static_cast<unsigned>(::getpid())};
    return std::mt19937_64(seed);
  }();
  char text[48];
  std::snprintf(text, sizeof text, "%ld-%016" PRIx64,
                static_cast<long>(::getpid()), random());
  return text;
}

// True when "name" is a temporary file of the target named "base", this
// program's own or one of a version that used the fixed name ".<base>.new".
bool isTemporaryOf(std::string_view name, std::string_view base) {
  if (name.size() < base.size() + 2 + kTemporarySuffix.size() ||
      name[0] != '.' || name.substr(1, base.size()) != base) {
    return false;
  }
  std::string_view rest = name.substr(1 + base.size());
  if (rest == kTemporarySuffix) return true;
  if (rest[0] != '.' || !rest.ends_with(kTemporarySuffix)) return false;
  std::string_view unique =
      rest.substr(1, rest.size() - 1 - kTemporarySuffix.size());
  return !unique.empty() &&
         std::all_of(unique.begin(), unique.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
         });
}

// Syncs the folder "path", so that renames and removals in it reach the disk.
// A folder that cannot be synced (some file systems refuse) still holds them.
void syncFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void syncFolders(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) syncFolder(folder);
}

// Writes the file "temporary" over "target" in place: for a target that
// cannot be renamed over. The temporary file goes once the target is synced,
// so that a kill before leaves it for the next run to copy again.
bool copyInPlace(const std::string& temporary, const std::string& target) {
  std::string content;
  if (!readWhole(temporary, content)) return false;
  int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok && ::unlink(temporary.c_str()) == 0;
}

// Puts "temporary" in the place of "target": a rename, or for a target that is
// a mount point of its own (which no rename replaces) a copy in place.
bool moveOver(const std::string& temporary, const std::string& target) {
  if (::rename(temporary.c_str(), target.c_str()) == 0) return true;
  if (errno != EBUSY && errno != EXDEV) return false;
  return copyInPlace(temporary, target);
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

struct commitRecord {
  std::vector<std::string> copies;
  std::vector<std::pair<std::string, std::string>> renames;  // from, to

  std::string render() const {
    std::string text(kRecordHeader);
    auto field = [&](std::string_view value) {
      text.append(value);
      text += '\0';
    };
    for (const std::string& copy : copies) {
      field("copy");
      field(copy);
    }
    for (const auto& [from, to] : renames) {
      field("rename");
      field(from);
      field(to);
    }
    field("end");
    return text;
  }

  // False for a text that is not a whole record.
  bool parse(std::string_view text) {
    copies.clear();
    renames.clear();
    if (!text.starts_with(kRecordHeader)) return false;
    text.remove_prefix(kRecordHeader.size());
    auto next = [&](std::string_view& value) {
      size_t end = text.find('\0');
      if (end == std::string_view::npos) return false;
      value = text.substr(0, end);
      text.remove_prefix(end + 1);
      return true;
    };
    std::string_view kind, first, second;
    while (next(kind)) {
      if (kind == "end") return text.empty() && !copies.empty();
      if (kind == "copy" && next(first)) {
        copies.emplace_back(first);
      } else if (kind == "rename" && next(first) && next(second)) {
        renames.emplace_back(first, second);
      } else {
        return false;
      }
    }
    return false;
  }

  // The folders of every copy and every target.
  std::vector<std::string> folders() const {
    std::vector<std::string> all;
    for (const std::string& copy : copies) all.push_back(folderOf(copy));
    for (const auto& rename : renames) all.push_back(folderOf(rename.second));
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }

  // Writes every copy: each in full under a temporary name, synced, renamed
  // into place and its folder synced, so that a copy is either whole or
  // absent. The commit counts as made once the last copy stands. False, with
  // no copy left, when one cannot be written.
  bool write() const {
    std::string text = render();
    for (size_t i = 0; i < copies.size(); ++i) {
      std::string partial = copies[i] + std::string(kTemporarySuffix);
      int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      0600);
      bool ok = fd >= 0 && writeAll(fd, text) && ::fsync(fd) == 0;
      if (fd >= 0 && ::close(fd) != 0) ok = false;
      if (ok) ok = ::rename(partial.c_str(), copies[i].c_str()) == 0;
      if (!ok) {
        ::unlink(partial.c_str());
        remove(i);
        return false;
      }
      syncFolder(folderOf(copies[i]));
    }
    return true;
  }

  // Removes the first "count" copies (all by default) and syncs their
  // folders.
  void remove(size_t count = SIZE_MAX) const {
    count = std::min(count, copies.size());
    for (size_t i = 0; i < count; ++i) ::unlink(copies[i].c_str());
    for (size_t i = 0; i < count; ++i) syncFolder(folderOf(copies[i]));
  }
};

// The process holding an advisory lock on the file "device"/"inode", from
// the kernel's list of locks; 0 when it does not say.
long lockHolder(dev_t device, ino_t inode) {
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

}  // namespace

// --- stagedFile -------------------------------------------------------------

stagedFile::~stagedFile() { discard(); }

bool stagedFile::stage(const std::string& path, std::string content) {
  discard();
  std::string target = resolvedTarget(path);
  // The same test as opening the file for writing, without emptying it.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A device or a pipe cannot be replaced by renaming a file over it: that
  // would put a regular file in its place (/dev/null among them).
  struct stat info;
  inPlace = ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
  ::close(fd);
  staged = true;
  shownPath = path;
  targetPath = target;
  text = std::move(content);
  return true;
}

bool stagedFile::targetHoldsText() const {
  int fd = ::open(targetPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<uint64_t>(info.st_size) == text.size();
  // Compared a chunk at a time: a list read back mostly differs in its first
  // chunk (the date line, or the first ranks) when it differs at all.
  char chunk[64 * 1024];
  for (size_t at = 0; same && at < text.size();) {
    ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, text.size() - at));
    if (got < 0 && errno == EINTR) continue;
    same = got > 0 &&
           std::memcmp(chunk, text.data() + at, static_cast<size_t>(got)) == 0;
    at += got > 0 ? static_cast<size_t>(got) : 0;
  }
  ::close(fd);
  return same;
}

bool stagedFile::writeTemporary() {
  if (!staged || inPlace) return true;
  // A quiet cycle produces the same lists and pages again: rewriting and
  // syncing them would only wear the disk and touch their times.
  sameContent = targetHoldsText();
  if (sameContent) return true;
  int fd = -1;
  // A name taken, however unlikely, is passed over for another.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temporaryPath = folder() + "/." + nameOf(targetPath) + "." + uniquePart() +
                    std::string(kTemporarySuffix);
    fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temporaryPath.clear();
    return false;
  }
  // An existing target keeps its permission bits, and, when root replaces
  // it, its owner and group: a list left owned by root would stop every
  // later run of the service's own user. A file system that keeps no owners
  // refuses the change and the file stays as created.
  struct stat info;
  bool ok = true;
  if (::stat(targetPath.c_str(), &info) == 0) {
    if (::geteuid() == 0) (void)!::fchown(fd, info.st_uid, info.st_gid);
    ok = ::fchmod(fd, info.st_mode & 07777) == 0;
  }
  if (ok) ok = writeAll(fd, text);
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
  }
  return ok;
}

std::string stagedFile::folder() const { return folderOf(targetPath); }

bool stagedFile::replaceTarget() {
  if (!staged) return true;
  bool ok = true;
  if (sameContent) {
    // Nothing to do: the target holds the content.
  } else if (inPlace) {
    int fd = ::open(targetPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ok = fd >= 0 && writeAll(fd, text);
    if (fd >= 0 && ::close(fd) != 0) ok = false;
  } else {
    if (temporaryPath.empty()) return false;
    ok = ::rename(temporaryPath.c_str(), targetPath.c_str()) == 0;
    // A mount point of its own waits, staged, for copyOverTarget.
    if (!ok && (errno == EBUSY || errno == EXDEV)) return false;
    // A failed rename keeps the temporary file: a commit record may name it.
    if (ok) temporaryPath.clear();
  }
  forgetContent();
  return ok;
}

bool stagedFile::copyOverTarget() {
  bool ok = copyInPlace(temporaryPath, targetPath);
  if (ok) temporaryPath.clear();
  forgetContent();
  return ok;
}

void stagedFile::forgetContent() {
  staged = false;
  inPlace = false;
  sameContent = false;
  text.clear();
}

void stagedFile::discard() {
  if (!temporaryPath.empty()) ::unlink(temporaryPath.c_str());
  temporaryPath.clear();
  forgetContent();
}

// --- commitFiles ------------------------------------------------------------

void commitFiles(std::initializer_list<stagedFile*> files) {
  auto discardAll = [&] {
    for (stagedFile* other : files) other->discard();
  };
  for (stagedFile* file : files) {
    if (file->writeTemporary()) continue;
    discardAll();
    fatalError("Error writing " + file->path());
  }
  commitRecord record;
  std::vector<std::string> folders;
  for (stagedFile* file : files) {
    // A target that holds its content already is neither renamed nor synced.
    if (!file->isStaged() || file->unchanged()) continue;
    folders.push_back(file->folder());
    if (!file->isInPlace()) {
      record.renames.emplace_back(file->temporary(), file->target());
    }
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

  auto writeRecord = [&] {
    std::string name = std::string(kRecordPrefix) + uniquePart();
    for (const std::string& folder : record.folders()) {
      record.copies.push_back(folder + "/" + name);
    }
    if (!record.write()) {
      std::string failed = record.copies.front();
      discardAll();
      fatalError("Error writing " + failed);
    }
  };
  // One rename is atomic by itself; several need the record, so that a kill
  // between two of them is completed by the next run instead of leaving the
  // section half committed.
  bool recorded = record.renames.size() > 1;
  if (recorded) writeRecord();
  bool touched = false;
  for (stagedFile* file : files) {
    if (file->replaceTarget()) {
      touched = true;
      continue;
    }
    if (file->isStaged()) {
      // A mount point of its own takes no rename: the content is copied over
      // it in place, which a kill or a full disk can cut short. So the copy
      // is made under the record (a lone rename gets one now), and a copy
      // that fails leaves the record for the next run to complete.
      if (!recorded) writeRecord();
      recorded = true;
      touched = true;
      if (file->copyOverTarget()) continue;
    }
    // Before the first target changed, the commit is undone; after it, the
    // record stays and the next run completes it.
    if (!touched) {
      record.remove();
      discardAll();
    }
    fatalError("Error writing " + file->path());
  }
  syncFolders(folders);
  if (recorded) record.remove();
}

// --- sectionLock ------------------------------------------------------------

void sectionLock::acquire(const std::vector<std::string>& writtenPaths) {
  std::vector<std::string> folders;
  std::vector<std::string> targets;
  for (const std::string& path : writtenPaths) {
    std::string target = resolvedTarget(path);
    struct stat info;
    // A device or a pipe is written in place: nothing to rename, no lock.
    if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) continue;
    targets.push_back(target);
    folders.push_back(folderOf(target));
  }
  for (;;) {
    lockAll(folders);
    std::vector<std::string> missing;
    recoverCommits(missing);
    bool added = false;
    for (const std::string& folder : missing) {
      if (std::find(folders.begin(), folders.end(), folder) != folders.end()) {
        continue;
      }
      folders.push_back(folder);
      added = true;
    }
    if (!added) break;
  }
  // No other run writes these targets now: their temporary files are what a
  // killed run left.
  for (const std::string& target : targets) {
    std::string folder = folderOf(target);
    std::string base = nameOf(target);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) continue;
    std::vector<std::string> leftovers;
    while (dirent* entry = ::readdir(listing)) {
      if (isTemporaryOf(entry->d_name, base)) {
        leftovers.push_back(folder + "/" + entry->d_name);
      }
    }
    ::closedir(listing);
    for (const std::string& leftover : leftovers) ::unlink(leftover.c_str());
  }
}

void sectionLock::release() {
  for (heldFolder& folder : held) ::close(folder.fd);
  held.clear();
}

bool sectionLock::holds(const std::string& folder) const {
  // A folder that is gone or cannot be opened takes no lock.
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return true;
  if (std::find(unopened.begin(), unopened.end(), folder) != unopened.end()) {
    return true;
  }
  return std::any_of(held.begin(), held.end(), [&](const heldFolder& h) {
    return h.device == info.st_dev && h.inode == info.st_ino;
  });
}

void sectionLock::lockAll(const std::vector<std::string>& folders) {
  release();
  unopened.clear();
  std::vector<heldFolder> wanted;
  for (const std::string& path : folders) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      unopened.push_back(path);
      continue;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      ::close(fd);
      continue;
    }
    // A folder named twice is locked once: two locks of one process on one
    // folder would wait for each other.
    bool twice = std::any_of(wanted.begin(), wanted.end(), [&](auto& w) {
      return w.device == info.st_dev && w.inode == info.st_ino;
    });
    if (twice) {
      ::close(fd);
      continue;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    std::string shown = real != nullptr ? real : path;
    std::free(real);
    wanted.push_back({info.st_dev, info.st_ino, shown, fd});
  }
  // Every run takes the locks in one order, so that two runs that share
  // several folders never each hold one the other waits for.
  std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  });
  for (heldFolder& folder : wanted) {
    if (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      long holder = lockHolder(folder.device, folder.inode);
      printLine("Waiting for another run" +
                (holder > 0 ? " (process " + std::to_string(holder) + ")"
                            : std::string()) +
                " to release " + folder.path + " ...");
      while (::flock(folder.fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    held.push_back(folder);
  }
}

void sectionLock::recoverCommits(std::vector<std::string>& missing) {
  for (const heldFolder& folder : held) {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.path.c_str())) {
      while (dirent* entry = ::readdir(listing)) {
        if (std::string_view(entry->d_name).starts_with(kRecordPrefix)) {
          names.emplace_back(entry->d_name);
        }
      }
      ::closedir(listing);
    }
    for (const std::string& name : names) {
      std::string path = folder.path + "/" + name;
      // A copy cut short by a kill never became the record.
      if (name.ends_with(kTemporarySuffix)) {
        ::unlink(path.c_str());
        continue;
      }
      std::string text;
      // Gone meanwhile: completed through another copy.
      if (!readWhole(path, text)) continue;
      commitRecord record;
      if (!record.parse(text)) {
        ::unlink(path.c_str());
        continue;
      }
      bool complete = true;
      for (const std::string& other : record.folders()) {
        if (!holds(other)) {
          missing.push_back(other);
          complete = false;
        }
      }
      if (!complete) continue;
      bool made =
          std::all_of(record.copies.begin(), record.copies.end(),
                      [](const std::string& copy) { return exists(copy); });
      if (!made) {
        // The run died while it wrote the record's copies, before any
        // target changed: its commit is undone.
        for (const auto& rename : record.renames) {
          ::unlink(rename.first.c_str());
        }
        record.remove();
        continue;
      }
      // A temporary file that is gone was already moved into place.
      std::vector<std::string> targetFolders;
      for (const auto& [from, to] : record.renames) {
        targetFolders.push_back(folderOf(to));
        if (exists(from) && !moveOver(from, to)) {
          fatalError("Error writing " + to);
        }
      }
      syncFolders(targetFolders);
      record.remove();
    }
  }
}
