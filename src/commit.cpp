// Data files replaced atomically, the commit records that make a section's
// files change together, and the folder locks that keep runs apart.
//
// A commit of several files leaves a record in each folder that holds one of
// them while the renames run, named ".fragladder-commit-<unique>" (or
// ".fragladder-commit-unlisted" in a folder some writer cannot list, where
// the next run could not find another name). Its first line is a header;
// then come fields, each ended by a NUL byte: "commit" and the commit's
// <unique> part, the same in every folder; for a commit over several
// folders, "folder" and the absolute path of each, in the order their
// records are written; "rename" with a temporary file and the target it
// replaces, both names in the record's own folder; and "end":
//
//   fragladder commit record\n
//   commit\04711-9f2c...\0
//   folder\0/srv/ladder\0
//   folder\0/srv/state\0
//   rename\0.master.txt.4711-9f2c....new\0master.txt\0
//   end\0
//
// The folder paths only tell which records belong together; nothing is
// opened through them. Records of an earlier version name absolute paths
// instead ("copy" and the path of every copy of the record, "rename" with
// two absolute paths) and are completed when every one lies in the record's
// own folder.
//
// A temporary file is named ".<target name>.<unique>.new" beside its
// target; <unique> is the process number and 64 random bits, and the file is
// created exclusively, so no other run can hold that name.
//
// The record check: the next run trusts a record only when it is one this
// program writes. It is a regular file of at most kRecordLimit bytes, opened
// without following a link and without blocking; it parses whole; every name
// it holds lies in its own folder; every temporary file it names has the
// program's pattern for its target and, when present, is a regular file
// owned like the target (or by the owner of a folder without the sticky
// bit, who may replace its files anyway), and the record's owner is root,
// the folder's owner or that file's owner. Anything else is moved aside under a
// name no run reads, and the program ends naming it, before any record is acted
// on.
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
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "errorlog.h"
#include "textio.h"

namespace {

constexpr std::string_view kRecordPrefix = ".fragladder-commit-";
constexpr std::string_view kUnlistedRecord = ".fragladder-commit-unlisted";
constexpr std::string_view kRefusedPrefix = ".fragladder-refused-";
constexpr std::string_view kRecordHeader = "fragladder commit record\n";
constexpr std::string_view kTemporarySuffix = ".new";
constexpr std::string_view kLockFile = ".fragladder-lock";
// A record names three renames and a few folders: far below this.
constexpr size_t kRecordLimit = 64 * 1024;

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

// Reads from "fd" to its end, at most "limit" bytes and one more, into
// "content". False when a read fails.
bool readAll(int fd, std::string& content, size_t limit) {
  content.clear();
  char chunk[64 * 1024];
  while (content.size() <= limit) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    content.append(chunk, static_cast<size_t>(got));
  }
  return true;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path != "/") path += '/';
  path.append(name);
  return path;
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

bool isUniquePart(std::string_view unique) {
  size_t dash = unique.find('-');
  if (dash == 0 || dash == std::string_view::npos ||
      unique.size() - dash - 1 != 16) {
    return false;
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); };
  std::string_view pid = unique.substr(0, dash);
  std::string_view random = unique.substr(dash + 1);
  return std::all_of(pid.begin(), pid.end(), digit) &&
         std::all_of(random.begin(), random.end(), hex);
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

// True when "name" is exactly the temporary file this program makes for
// the target "base": ".<base>.<pid>-<16 hex digits>.new".
bool isOwnTemporaryOf(std::string_view name, std::string_view base) {
  if (name.size() < base.size() + 2 + kTemporarySuffix.size() ||
      name[0] != '.' || name.substr(1, base.size()) != base ||
      name[1 + base.size()] != '.' || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  return isUniquePart(
      name.substr(base.size() + 2,
                  name.size() - base.size() - 2 - kTemporarySuffix.size()));
}

// A name that stays in its folder: no slash, not "." or "..".
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

// True when some class of users that may write a folder of mode "mode" may
// not list it (0300, 0730, a drop box of 0733): runs of such users can
// neither lock the folder itself nor find names in it, so every run locks
// the lock file inside and uses the one fixed record name there.
bool writerCannotList(mode_t mode) {
  return ((mode & S_IWUSR) && !(mode & S_IRUSR)) ||
         ((mode & S_IWGRP) && !(mode & S_IRGRP)) ||
         ((mode & S_IWOTH) && !(mode & S_IROTH));
}

// The folder "folderFd" (O_PATH) opened for reading, or -1 when it cannot be
// listed, by its mode for some writer or by this process.
int openListing(int folderFd) {
  struct stat info;
  if (::fstat(folderFd, &info) != 0 || writerCannotList(info.st_mode)) {
    errno = EACCES;
    return -1;
  }
  return ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool isListed(int folderFd) {
  int fd = openListing(folderFd);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The names in the folder "listing" (an open folder, which this closes)
// that "keep" accepts.
template <typename Keep>
std::vector<std::string> namesIn(int listing, Keep keep) {
  std::vector<std::string> names;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return names;
  }
  while (dirent* entry = ::readdir(folder)) {
    if (keep(std::string_view(entry->d_name)))
      names.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  return names;
}

// Syncs the folder "folderFd", so that renames and removals in it reach the
// disk. A folder that cannot be opened for that, or synced (some file systems
// refuse), still holds them.
void syncFolder(int folderFd) {
  int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool exists(int folderFd, const std::string& name, struct stat* info) {
  struct stat ignored;
  return ::fstatat(folderFd, name.c_str(), info ? info : &ignored,
                   AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes the file "temporary" over "target" in place, both in "folderFd":
// for a target that cannot be renamed over. The temporary file goes once
// the target is synced, so that a kill before leaves it for the next run to
// copy again.
bool copyInPlace(int folderFd, const std::string& temporary,
                 const std::string& target) {
  int in = ::openat(folderFd, temporary.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  std::string content;
  bool read = readAll(in, content, SIZE_MAX - 1);
  ::close(in);
  if (!read) return false;
  int fd = ::openat(folderFd, target.c_str(),
                    O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok && ::unlinkat(folderFd, temporary.c_str(), 0) == 0;
}

// Puts "temporary" in the place of "target", both in "folderFd": a rename,
// or for a target that is a mount point of its own (which no rename
// replaces) a copy in place.
bool moveOver(int folderFd, const std::string& temporary,
              const std::string& target) {
  if (::renameat(folderFd, temporary.c_str(), folderFd, target.c_str()) == 0) {
    return true;
  }
  if (errno != EBUSY && errno != EXDEV) return false;
  return copyInPlace(folderFd, temporary, target);
}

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

// --- commit records ---------------------------------------------------------

// One folder's record of a commit.
struct commitRecord {
  std::string id;                    // the commit's unique part
  std::vector<std::string> folders;  // several folders: all, in write order
  std::vector<std::pair<std::string, std::string>> renames;  // from, to

  std::string render() const {
    std::string text(kRecordHeader);
    auto field = [&](std::string_view value) {
      text.append(value);
      text += '\0';
    };
    field("commit");
    field(id);
    for (const std::string& folder : folders) {
      field("folder");
      field(folder);
    }
    for (const auto& [from, to] : renames) {
      field("rename");
      field(from);
      field(to);
    }
    field("end");
    return text;
  }

  // Reads "text", the record "name" in the folder "folder". Empty when it
  // reads whole, else why it is refused.
  std::string parse(std::string_view text, const std::string& folder,
                    const std::string& name) {
    const std::string_view kMalformed = "not a commit record";
    const std::string_view kOutside = "names a file outside its folder";
    if (!text.starts_with(kRecordHeader)) return std::string(kMalformed);
    text.remove_prefix(kRecordHeader.size());
    auto next = [&](std::string_view& value) {
      size_t end = text.find('\0');
      if (end == std::string_view::npos) return false;
      value = text.substr(0, end);
      text.remove_prefix(end + 1);
      return true;
    };
    // A name of an earlier version's record is absolute: its folder must be
    // this one.
    bool outside = false;
    auto local = [&](std::string_view path, bool absolute) {
      if (!absolute) {
        if (!isPlainName(path)) outside = true;
        return std::string(path);
      }
      size_t slash = path.rfind('/');
      std::string_view in = path.substr(0, slash == 0 ? 1 : slash);
      std::string_view base = path.substr(slash + 1);
      if (slash == std::string_view::npos || in != folder ||
          !isPlainName(base)) {
        outside = true;
      }
      return std::string(base);
    };
    bool earlier = false, ended = false;
    std::string_view kind, first, second;
    while (!ended && next(kind)) {
      if (kind == "end") {
        ended = true;
      } else if (kind == "commit" && id.empty() && !earlier && next(first) &&
                 isUniquePart(first)) {
        id = first;
      } else if (kind == "folder" && next(first) && first.starts_with('/')) {
        folders.emplace_back(first);
      } else if (kind == "copy" && id.empty() && next(first)) {
        earlier = true;
        if (local(first, true) != name) outside = true;
      } else if (kind == "rename" && next(first) && next(second)) {
        renames.emplace_back(local(first, earlier), local(second, earlier));
      } else {
        return std::string(kMalformed);
      }
    }
    if (!ended || !text.empty()) return std::string(kMalformed);
    if (outside) return std::string(kOutside);
    if (earlier) {
      if (!folders.empty()) return std::string(kMalformed);
      id = name;
    }
    if (id.empty() || folders.size() == 1) return std::string(kMalformed);
    return "";
  }
};

// Writes "text" as the record "name" in "folderFd": in full under a
// temporary name, synced, renamed into place and the folder synced, so that
// a record is either whole or absent. When root writes it, it belongs to
// the folder's owner, like the files it names, so that the owner's own
// runs can read it. False, with nothing left, when it cannot be written.
bool writeRecordFile(int folderFd, const std::string& name,
                     const std::string& text) {
  std::string partial = name + std::string(kTemporarySuffix);
  // The fixed name may hold a record of a commit that this run cannot
  // complete: it is never replaced.
  if (name == kUnlistedRecord && exists(folderFd, name, nullptr)) {
    errno = EEXIST;
    return false;
  }
  int fd = ::openat(folderFd, partial.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  struct stat folder;
  if (ok && ::geteuid() == 0 && ::fstat(folderFd, &folder) == 0) {
    (void)!::fchown(fd, folder.st_uid, folder.st_gid);
  }
  ok = ok && writeAll(fd, text) && ::fsync(fd) == 0;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok) {
    ok = ::renameat(folderFd, partial.c_str(), folderFd, name.c_str()) == 0;
  }
  if (!ok) {
    ::unlinkat(folderFd, partial.c_str(), 0);
    return false;
  }
  syncFolder(folderFd);
  return true;
}

// The name a record gets in "folderFd" for the commit "id".
std::string recordName(int folderFd, const std::string& id) {
  return isListed(folderFd) ? std::string(kRecordPrefix) + id
                            : std::string(kUnlistedRecord);
}

// Walks "where" to the folder of the file "path" names; false when the
// folder cannot be reached. A link on the way that another user planted
// ends the program.
bool reachFolder(const std::string& path, pathInFolder& where) {
  const walkResult walked = where.walk(path);
  if (walked == walkResult::refusedLink) {
    throw fatalError{errorKind::refusedLink, where.refusedLink(),
                     refusedLinkMessage(where.refusedLink())};
  }
  return walked == walkResult::found;
}

}  // namespace

// --- stagedFile -------------------------------------------------------------

stagedFile::~stagedFile() { discard(); }

bool stagedFile::stage(const std::string& path, std::string content) {
  discard();
  where.close();
  if (!reachFolder(path, where)) return false;
  // The same test as opening the file for writing, without emptying it.
  int fd = ::openat(where.folder(), where.name().c_str(),
                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    int error = errno;
    where.close();
    errno = error;
    return false;
  }
  // A device or a pipe cannot be replaced by renaming a file over it: that
  // would put a regular file in its place (/dev/null among them).
  struct stat info;
  inPlace = ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
  ::close(fd);
  staged = true;
  shownPath = path;
  text = std::move(content);
  return true;
}

bool couldStage(const std::string& path) {
  pathInFolder where;
  if (!reachFolder(path, where)) return false;
  // Opening for writing without O_TRUNC changes nothing; a pipe without a
  // reader is not waited for.
  int fd = ::openat(where.folder(), where.name().c_str(),
                    O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == ENXIO) return true;
  if (errno != ENOENT) return false;
  return ::faccessat(where.folder(), ".", W_OK, AT_EACCESS) == 0;
}

bool stagedFile::targetHoldsText() const {
  int fd = ::openat(where.folder(), where.name().c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    temporaryName =
        "." + where.name() + "." + uniquePart() + std::string(kTemporarySuffix);
    fd = ::openat(where.folder(), temporaryName.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temporaryName.clear();
    return false;
  }
  // An existing target keeps its permission bits, and, when root replaces
  // it, its owner and group: a list left owned by root would stop every
  // later run of the service's own user. A file system that keeps no owners
  // refuses the change and the file stays as created.
  struct stat info;
  bool ok = true;
  if (exists(where.folder(), where.name(), &info) && S_ISREG(info.st_mode)) {
    if (::geteuid() == 0) (void)!::fchown(fd, info.st_uid, info.st_gid);
    ok = ::fchmod(fd, info.st_mode & 07777) == 0;
  }
  if (ok) ok = writeAll(fd, text);
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlinkat(where.folder(), temporaryName.c_str(), 0);
    temporaryName.clear();
  }
  return ok;
}

bool stagedFile::replaceTarget() {
  if (!staged) return true;
  bool ok = true;
  if (sameContent) {
    // Nothing to do: the target holds the content.
  } else if (inPlace) {
    int fd = ::openat(where.folder(), where.name().c_str(),
                      O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    ok = fd >= 0 && writeAll(fd, text);
    if (fd >= 0 && ::close(fd) != 0) ok = false;
  } else {
    if (temporaryName.empty()) return false;
    ok = ::renameat(where.folder(), temporaryName.c_str(), where.folder(),
                    where.name().c_str()) == 0;
    // A mount point of its own waits, staged, for copyOverTarget.
    if (!ok && (errno == EBUSY || errno == EXDEV)) return false;
    // A failed rename keeps the temporary file: a commit record may name it.
    if (ok) temporaryName.clear();
  }
  forgetContent();
  return ok;
}

bool stagedFile::copyOverTarget() {
  bool ok = copyInPlace(where.folder(), temporaryName, where.name());
  if (ok) temporaryName.clear();
  forgetContent();
  return ok;
}

void stagedFile::forgetContent() {
  staged = false;
  inPlace = false;
  sameContent = false;
  text.clear();
}

void stagedFile::keepTemporary() {
  temporaryName.clear();
  forgetContent();
}

void stagedFile::discard() {
  if (!temporaryName.empty() && where.isOpen()) {
    ::unlinkat(where.folder(), temporaryName.c_str(), 0);
  }
  temporaryName.clear();
  forgetContent();
}

bool createIfMissing(const std::string& path) {
  pathInFolder where;
  if (!reachFolder(path, where)) return false;
  int fd = ::openat(where.folder(), where.name().c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// --- commitFiles ------------------------------------------------------------

namespace {

// The records of one commit, one per folder, while it runs.
class recordSet {
 public:
  struct part {
    int folderFd;
    std::string folder;
    std::string name;  // the record's name there, once written
    commitRecord record;
  };

  // Adds the rename of "file" to its folder's record.
  void add(const stagedFile& file) {
    auto found = std::find_if(parts.begin(), parts.end(), [&](const part& p) {
      return p.folder == file.folder();
    });
    if (found == parts.end()) {
      parts.push_back({file.folderFd(), file.folder(), "", {}});
      found = parts.end() - 1;
    }
    found->record.renames.emplace_back(file.temporary(), file.name());
  }
  size_t renameCount() const {
    size_t count = 0;
    for (const part& p : parts) count += p.record.renames.size();
    return count;
  }

  // Writes every folder's record, in the order of the folders' paths; the
  // commit counts as made once the last stands. False, with none left, when
  // one cannot be written; "failed" then names it.
  bool write(std::string& failed) {
    std::sort(parts.begin(), parts.end(),
              [](const part& a, const part& b) { return a.folder < b.folder; });
    std::string id = uniquePart();
    std::vector<std::string> folders;
    if (parts.size() > 1) {
      for (const part& p : parts) folders.push_back(p.folder);
    }
    for (part& p : parts) {
      p.record.id = id;
      p.record.folders = folders;
      p.name = recordName(p.folderFd, id);
      if (!writeRecordFile(p.folderFd, p.name, p.record.render())) {
        failed = joined(p.folder, p.name);
        p.name.clear();
        remove();
        return false;
      }
    }
    return true;
  }

  // Removes the records written, in the order written, and syncs their
  // folders.
  void remove() {
    for (part& p : parts) {
      if (p.name.empty()) continue;
      ::unlinkat(p.folderFd, p.name.c_str(), 0);
      syncFolder(p.folderFd);
      p.name.clear();
    }
  }

 private:
  std::vector<part> parts;
};

}  // namespace

void commitFiles(std::initializer_list<stagedFile*> files) {
  auto discardAll = [&] {
    for (stagedFile* other : files) other->discard();
  };
  for (stagedFile* file : files) {
    if (file->writeTemporary()) continue;
    discardAll();
    throw writeFailure(file->path());
  }
  recordSet records;
  std::vector<int> folders;  // one descriptor per folder to sync
  std::vector<std::string> folderPaths;
  for (stagedFile* file : files) {
    // A target that holds its content already is neither renamed nor synced.
    if (!file->isStaged() || file->unchanged()) continue;
    if (std::find(folderPaths.begin(), folderPaths.end(), file->folder()) ==
        folderPaths.end()) {
      folderPaths.push_back(file->folder());
      folders.push_back(file->folderFd());
    }
    if (!file->isInPlace()) records.add(*file);
  }

  auto writeRecords = [&] {
    std::string failed;
    if (!records.write(failed)) {
      discardAll();
      throw writeFailure(failed);
    }
  };
  // One rename is atomic by itself; several need the records, so that a
  // kill between two of them is completed by the next run instead of
  // leaving the section half committed.
  bool recorded = records.renameCount() > 1;
  if (recorded) writeRecords();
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
      if (!recorded) writeRecords();
      recorded = true;
      touched = true;
      if (file->copyOverTarget()) continue;
    }
    // Before the first target changed, the commit is undone; after it, the
    // records stay and the next run completes them.
    if (!touched) {
      records.remove();
      discardAll();
    } else {
      // The recorded renames need the temporary files that are still to
      // move: they must outlive this run, however it ends.
      for (stagedFile* other : files) other->keepTemporary();
    }
    throw writeFailure(file->path());
  }
  for (int folder : folders) syncFolder(folder);
  if (recorded) records.remove();
}

// --- sectionLock ------------------------------------------------------------

namespace {

// Opens, creating it when missing, the lock file of the folder "folderFd";
// -1 when it cannot (errno tells why). Anyone who may write the folder may
// open it for the lock, which needs no more than reading.
int openLockFile(int folderFd) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::openat(folderFd, kLockFile.data(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::openat(folderFd, kLockFile.data(),
                  O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::fchmod(fd, 0644);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

void sectionLock::acquire(const std::vector<std::string>& writtenPaths) {
  std::vector<pathInFolder> folders;
  std::vector<std::pair<std::string, std::string>> targets;
  for (const std::string& path : writtenPaths) {
    pathInFolder where;
    // A missing folder takes no lock: writing into it fails later.
    if (!reachFolder(path, where)) continue;
    struct stat info;
    // A device or a pipe is written in place: nothing to rename, no lock.
    if (exists(where.folder(), where.name(), &info) && !S_ISREG(info.st_mode)) {
      continue;
    }
    targets.emplace_back(where.folderPath(), where.name());
    folders.push_back(std::move(where));
  }
  lockAll(folders);
  recoverCommits(targets);
  // No other run writes these targets now: their temporary files are what a
  // killed run left. A folder that cannot be listed keeps them.
  for (const auto& target : targets) {
    // Named, not bound: clang 14 cannot capture a structured binding in a
    // lambda, and the fuzzers are built with clang.
    const std::string& folderPath = target.first;
    const std::string& base = target.second;
    auto folder = std::find_if(held.begin(), held.end(), [&](auto& h) {
      return h.where.folderPath() == folderPath;
    });
    if (folder == held.end() || !folder->listed) continue;
    int folderFd = folder->where.folder();
    int listing = openListing(folderFd);
    if (listing < 0) continue;
    for (const std::string& leftover :
         namesIn(listing, [&](std::string_view name) {
           return isTemporaryOf(name, base);
         })) {
      ::unlinkat(folderFd, leftover.c_str(), 0);
    }
  }
}

void sectionLock::release() {
  for (heldFolder& folder : held) {
    if (folder.lockFd >= 0) ::close(folder.lockFd);
  }
  held.clear();
}

void sectionLock::lockAll(std::vector<pathInFolder>& folders) {
  release();
  for (pathInFolder& folder : folders) {
    struct stat info;
    if (::fstat(folder.folder(), &info) != 0) continue;
    // A folder named twice is locked once: two locks of one process on one
    // folder would wait for each other.
    bool twice = std::any_of(held.begin(), held.end(), [&](auto& h) {
      return h.device == info.st_dev && h.inode == info.st_ino;
    });
    if (twice) continue;
    int lockFd = openListing(folder.folder());
    bool listed = lockFd >= 0;
    if (!listed) {
      lockFd = openLockFile(folder.folder());
      // A folder this run may not write takes no lock: writing into it
      // fails later with its own message.
      if (lockFd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        continue;
      }
      struct stat lockInfo;
      if (lockFd < 0 || ::fstat(lockFd, &lockInfo) != 0 ||
          !S_ISREG(lockInfo.st_mode)) {
        throw fatalError{errorKind::lockFailed, folder.folderPath(),
                         "Cannot lock " + folder.folderPath()};
      }
      // A root run can list such a folder all the same.
      int listing =
          ::openat(folder.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      listed = listing >= 0;
      if (listed) ::close(listing);
    }
    held.push_back(
        {info.st_dev, info.st_ino, std::move(folder), lockFd, listed});
  }
  // Every run takes the locks in one order, so that two runs that share
  // several folders never each hold one the other waits for.
  std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  });
  for (heldFolder& folder : held) {
    if (::flock(folder.lockFd, LOCK_EX | LOCK_NB) == 0) continue;
    if (errno == EWOULDBLOCK) {
      struct stat lockInfo;
      long holder = ::fstat(folder.lockFd, &lockInfo) == 0
                        ? lockHolder(lockInfo.st_dev, lockInfo.st_ino)
                        : 0;
      printLine("Waiting for another run" +
                (holder > 0 ? " (process " + std::to_string(holder) + ")"
                            : std::string()) +
                " to release " + folder.where.folderPath() + " ...");
    }
    while (::flock(folder.lockFd, LOCK_EX) != 0) {
      if (errno != EINTR)
        throw fatalError{errorKind::lockFailed, folder.where.folderPath(),
                         "Cannot lock " + folder.where.folderPath()};
    }
  }
}

namespace {

// The folder "folder" opened for reading its names, or -1.
int openNames(int folderFd, bool listed) {
  return listed ? ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                : -1;
}

// Moves the record "name" of the folder "folderFd" (at "folder") aside,
// under a name no run reads as a record, and ends the program naming it
// and "reason".
[[noreturn]] void refuseRecord(int folderFd, const std::string& folder,
                               const std::string& name,
                               const std::string& reason) {
  std::string message =
      "Untrusted commit record " + joined(folder, name) + " (" + reason + ")";
  std::string aside = std::string(kRefusedPrefix) + uniquePart();
  if (::renameat(folderFd, name.c_str(), folderFd, aside.c_str()) == 0) {
    syncFolder(folderFd);
    message += " moved to " + joined(folder, aside);
  }
  throw fatalError{errorKind::commitRecord, joined(folder, name), message};
}

[[noreturn]] void readFailed(const std::string& path, int error) {
  throw readFailure(path, error);
}

// Why the temporary files that "record" (whose status is "recordInfo")
// names in "folderFd" (whose status is "folderInfo") are not this program's
// own; empty when they are. A temporary file that is gone was moved into
// place already.
std::string checkTemporaries(int folderFd, const struct stat& folderInfo,
                             const struct stat& recordInfo,
                             const commitRecord& record) {
  const std::string notOwn = "names a temporary file that is not its own";
  const uid_t user = ::geteuid();
  for (const auto& [from, to] : record.renames) {
    if (!isPlainName(to) || !isOwnTemporaryOf(from, to)) return notOwn;
    struct stat temporary;
    if (!exists(folderFd, from, &temporary)) continue;
    if (!S_ISREG(temporary.st_mode)) return notOwn;
    // Root writes the record as the folder's owner, a temporary file as the
    // target's; any other run writes both as itself.
    uid_t writer = recordInfo.st_uid;
    if (writer != 0 && writer != folderInfo.st_uid &&
        writer != temporary.st_uid) {
      return notOwn;
    }
    // Owned like the target; or by the user of this run, who wrote the
    // record too; or by the owner of a folder without the sticky bit, who
    // may replace any file in it anyway.
    struct stat target;
    if (exists(folderFd, to, &target) && temporary.st_uid != target.st_uid &&
        !(temporary.st_uid == user && writer == user) &&
        !(temporary.st_uid == folderInfo.st_uid &&
          !(folderInfo.st_mode & S_ISVTX))) {
      return notOwn;
    }
  }
  return "";
}

// Reads and checks the record "name" in "folderFd" (at "folder") into
// "record". False when it is gone meanwhile. A record that fails the check
// ends the program (refuseRecord), and so does one that cannot be read.
bool readRecord(int folderFd, const std::string& folder,
                const std::string& name, commitRecord& record) {
  const std::string path = joined(folder, name);
  struct stat info;
  if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    readFailed(path, errno);
  }
  const std::string notRegular = "not a regular file";
  const std::string tooLarge = "larger than 64 KiB";
  static_assert(kRecordLimit == 64 * 1024, "the message says 64 KiB");
  if (!S_ISREG(info.st_mode)) refuseRecord(folderFd, folder, name, notRegular);
  if (static_cast<uint64_t>(info.st_size) > kRecordLimit) {
    refuseRecord(folderFd, folder, name, tooLarge);
  }
  // Without blocking and without following a link: a pipe or a link put in
  // its place meanwhile is refused, not waited on or followed.
  int fd = ::openat(folderFd, name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP || errno == ENXIO) {
      refuseRecord(folderFd, folder, name, notRegular);
    }
    readFailed(path, errno);
  }
  std::string text;
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  bool read = regular && readAll(fd, text, kRecordLimit);
  int error = errno;
  ::close(fd);
  if (!regular) refuseRecord(folderFd, folder, name, notRegular);
  if (!read) readFailed(path, error);
  if (text.size() > kRecordLimit) {
    refuseRecord(folderFd, folder, name, tooLarge);
  }
  std::string reason = record.parse(text, folder, name);
  struct stat folderInfo;
  if (reason.empty() && ::fstat(folderFd, &folderInfo) == 0) {
    reason = checkTemporaries(folderFd, folderInfo, info, record);
  }
  if (!reason.empty()) refuseRecord(folderFd, folder, name, reason);
  return true;
}

}  // namespace

// A record found in a locked folder.
struct sectionLock::foundRecord {
  int folderFd;
  std::string folder;
  std::string name;
  commitRecord record;
};

void sectionLock::settleCommit(
    const std::vector<const foundRecord*>& parts,
    const std::vector<std::pair<std::string, std::string>>& targets) const {
  auto holdsFolder = [&](const std::string& path) {
    return std::any_of(held.begin(), held.end(), [&](const heldFolder& h) {
      return h.where.folderPath() == path;
    });
  };
  const std::vector<std::string>& folders = parts.front()->record.folders;
  // A commit over several folders is settled only by a run that locks them
  // all: it alone sees whether every folder's record stood.
  std::string unheld;
  for (const std::string& folder : folders) {
    if (unheld.empty() && !holdsFolder(folder)) unheld = folder;
  }
  std::vector<std::string> partFolders;
  for (const foundRecord* part : parts) {
    partFolders.push_back(part->folder);
    if (!folders.empty() && unheld.empty() &&
        std::find(folders.begin(), folders.end(), part->folder) ==
            folders.end()) {
      unheld = folders.front();
    }
  }
  if (!unheld.empty()) {
    // Left for such a run, unless it would replace a file of this section:
    // reading that file now would lose what the commit holds.
    for (const foundRecord* part : parts) {
      for (const auto& rename : part->record.renames) {
        if (std::find(targets.begin(), targets.end(),
                      std::pair(part->folder, rename.second)) !=
            targets.end()) {
          const std::string record = joined(part->folder, part->name);
          throw fatalError{errorKind::commitRecord, record,
                           "Commit record " + record +
                               " waits for a run that writes in " + unheld};
        }
      }
    }
    return;
  }
  bool made = std::all_of(
      folders.begin(), folders.end(), [&](const std::string& folder) {
        return std::find(partFolders.begin(), partFolders.end(), folder) !=
               partFolders.end();
      });
  for (const foundRecord* part : parts) {
    for (const auto& [from, to] : part->record.renames) {
      if (!made) {
        // The run died while it wrote the records, before any target
        // changed: its commit is undone.
        ::unlinkat(part->folderFd, from.c_str(), 0);
      } else if (exists(part->folderFd, from, nullptr) &&
                 !moveOver(part->folderFd, from, to)) {
        // A temporary file that is gone was already moved into place.
        throw writeFailure(joined(part->folder, to));
      }
    }
  }
  for (const foundRecord* part : parts) syncFolder(part->folderFd);
  for (const foundRecord* part : parts) {
    ::unlinkat(part->folderFd, part->name.c_str(), 0);
    syncFolder(part->folderFd);
  }
}

void sectionLock::recoverCommits(
    const std::vector<std::pair<std::string, std::string>>& targets) {
  // Every record is read and checked first: a record refused leaves every
  // other one, and every file, as it was.
  std::vector<foundRecord> found;
  std::vector<std::pair<int, std::string>> partials;
  for (heldFolder& folder : held) {
    int folderFd = folder.where.folder();
    std::vector<std::string> names;
    int listing = openNames(folderFd, folder.listed);
    if (listing >= 0) {
      names = namesIn(listing, [](std::string_view name) {
        return name.starts_with(kRecordPrefix);
      });
    } else {
      // A folder this run cannot list has its records under the one name.
      std::string unlisted(kUnlistedRecord);
      for (std::string name : {unlisted, unlisted + ".new"}) {
        if (exists(folderFd, name, nullptr)) names.push_back(name);
      }
    }
    for (const std::string& name : names) {
      // A copy cut short by a kill never became the record.
      if (name.ends_with(kTemporarySuffix)) {
        partials.emplace_back(folderFd, name);
        continue;
      }
      commitRecord record;
      if (!readRecord(folderFd, folder.where.folderPath(), name, record)) {
        continue;
      }
      found.push_back({folderFd, folder.where.folderPath(), name, record});
    }
  }

  // The records of one commit, by its unique part and its folders.
  std::map<std::string, std::vector<const foundRecord*>> commits;
  for (const foundRecord& part : found) {
    std::string key = part.record.id;
    for (const std::string& folder : part.record.folders) key += "\n" + folder;
    commits[key].push_back(&part);
  }
  for (const auto& [key, parts] : commits) settleCommit(parts, targets);
  for (const auto& [folderFd, name] : partials) {
    ::unlinkat(folderFd, name.c_str(), 0);
  }
}

std::vector<std::string> commitRecordsBeside(
    const std::vector<std::string>& writtenPaths) {
  std::vector<std::string> folders;
  for (const std::string& path : writtenPaths) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  std::vector<std::string> records;
  for (const std::string& folder : folders) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
      // A folder that cannot be listed has its record under the one name.
      const std::string unlisted = folder + "/" + std::string(kUnlistedRecord);
      struct stat info;
      if (::lstat(unlisted.c_str(), &info) == 0) records.push_back(unlisted);
      continue;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      // A copy cut short by a kill never became a record.
      if (name.starts_with(kRecordPrefix) &&
          !name.ends_with(kTemporarySuffix)) {
        records.push_back(folder + "/" + std::string(name));
      }
    }
    ::closedir(listing);
  }
  std::sort(records.begin(), records.end());
  return records;
}
