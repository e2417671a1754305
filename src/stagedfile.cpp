// Staged data files: a new content written in full to a temporary file
// beside its target, synced, and renamed over it.
//
// A temporary file is named ".<target name>.<unique>.new" beside its
// target, "<unique>" being uniquePart(), and is created exclusively, so no
// other run can hold that name:
//
//   .master.txt.4711-9f2c03d8a1b4e657.new
//
// Versions before used ".<target name>.new"; the recovery of a killed run
// removes leftovers of both forms.
#include "stagedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "errorlog.h"
#include "fdutil.h"

namespace {

// How a written file is opened: never through a link (the folder walk
// followed those it may), never waiting for a pipe's reader.
constexpr int kWriteTest = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A written file is never a pipe: writing one would wait for a reader, for
// ever if none comes, with the section's folders locked.
[[noreturn]] void refuseFifo(const std::string& path) {
  throw fatalError{
      errorKind::cannotWrite, path,
      "Not writing " + path + ": it is a FIFO (named pipe), not a file"};
}

// Writes the file "temporary" over "target" in place, both in "folderFd":
// for a target that cannot be renamed over. The temporary file goes once
// the target is synced, so that a kill before leaves it for the next run to
// copy again.
bool copyInPlace(int folderFd, const std::string& temporary,
                 const std::string& target) {
  std::string content;
  {
    ownedFd in(::openat(folderFd, temporary.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.isOpen() || !readAll(in.get(), content, SIZE_MAX - 1)) {
      return false;
    }
  }
  ownedFd out(::openat(folderFd, target.c_str(), kWriteTest | O_TRUNC));
  if (!out.isOpen()) return false;
  bool ok = writeAll(out.get(), content) && ::fsync(out.get()) == 0;
  if (!out.close()) ok = false;
  return ok && ::unlinkat(folderFd, temporary.c_str(), 0) == 0;
}

}  // namespace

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

bool moveOver(int folderFd, const std::string& temporary,
              const std::string& target) {
  if (::renameat(folderFd, temporary.c_str(), folderFd, target.c_str()) == 0) {
    return true;
  }
  if (errno != EBUSY && errno != EXDEV) return false;
  return copyInPlace(folderFd, temporary, target);
}

bool reachFolder(const std::string& path, pathInFolder& where) {
  const walkResult walked = where.walk(path);
  if (walked == walkResult::refusedLink) {
    throw fatalError{errorKind::refusedLink, where.refusedLink(),
                     refusedLinkMessage(where.refusedLink())};
  }
  return walked == walkResult::found;
}

stagedFile::~stagedFile() { discard(); }

bool stagedFile::stage(const std::string& path, std::string content) {
  discard();
  where.close();
  if (!reachFolder(path, where)) return false;
  // The same test as opening the file for writing, without emptying it; a
  // pipe is not waited for.
  ownedFd target(::openat(where.folder(), where.name().c_str(),
                          kWriteTest | O_CREAT, 0666));
  if (!target.isOpen()) {
    if (errno == ENXIO) refuseFifo(path);
    where.close();
    return false;
  }
  // A device cannot be replaced by renaming a file over it: that would put
  // a regular file in its place (/dev/null among them).
  struct stat info;
  const bool examined = ::fstat(target.get(), &info) == 0;
  if (examined && S_ISFIFO(info.st_mode)) refuseFifo(path);
  inPlace = examined && !S_ISREG(info.st_mode);
  staged = true;
  shownPath = path;
  text = std::move(content);
  return true;
}

bool couldStage(const std::string& path) {
  pathInFolder where;
  if (!reachFolder(path, where)) return false;
  // Opening for writing without O_TRUNC changes nothing; a pipe without a
  // reader is not waited for, and is refused as stage refuses it.
  const ownedFd target(
      ::openat(where.folder(), where.name().c_str(), kWriteTest));
  struct stat info;
  if (target.isOpen()) {
    if (::fstat(target.get(), &info) == 0 && S_ISFIFO(info.st_mode)) {
      refuseFifo(path);
    }
    return true;
  }
  if (errno == ENXIO) refuseFifo(path);
  if (errno != ENOENT) return false;
  return ::faccessat(where.folder(), ".", W_OK, AT_EACCESS) == 0;
}

bool stagedFile::targetHoldsText() const {
  const ownedFd target(
      ::openat(where.folder(), where.name().c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!target.isOpen()) return false;
  struct stat info;
  bool same = ::fstat(target.get(), &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<uint64_t>(info.st_size) == text.size();
  // Compared a chunk at a time: a list read back mostly differs in its first
  // chunk (the date line, or the first ranks) when it differs at all.
  char chunk[64 * 1024];
  for (size_t at = 0; same && at < text.size();) {
    ssize_t got =
        ::read(target.get(), chunk, std::min(sizeof chunk, text.size() - at));
    if (got < 0 && errno == EINTR) continue;
    same = got > 0 &&
           std::memcmp(chunk, text.data() + at, static_cast<size_t>(got)) == 0;
    at += got > 0 ? static_cast<size_t>(got) : 0;
  }
  return same;
}

bool stagedFile::writeTemporary() {
  if (!staged || inPlace) return true;
  // A quiet cycle produces the same lists and pages again: rewriting and
  // syncing them would only wear the disk and touch their times.
  sameContent = targetHoldsText();
  if (sameContent) return true;
  ownedFd temporary;
  // A name taken, however unlikely, is passed over for another.
  for (int attempt = 0; !temporary.isOpen() && attempt < 8; ++attempt) {
    temporaryName =
        "." + where.name() + "." + uniquePart() + std::string(kTemporarySuffix);
    temporary.reset(::openat(where.folder(), temporaryName.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!temporary.isOpen() && errno != EEXIST) break;
  }
  if (!temporary.isOpen()) {
    temporaryName.clear();
    return false;
  }
  // An existing target keeps its permission bits, and, when root replaces
  // it, its owner and group: a list left owned by root would stop every
  // later run of the service's own user. A file system that keeps no owners
  // refuses the change and the file stays as created.
  const int fd = temporary.get();
  struct stat info;
  bool ok = true;
  if (entryExists(where.folder(), where.name(), &info) &&
      S_ISREG(info.st_mode)) {
    if (::geteuid() == 0) (void)!::fchown(fd, info.st_uid, info.st_gid);
    ok = ::fchmod(fd, info.st_mode & 07777) == 0;
  }
  if (ok) ok = writeAll(fd, text);
  if (ok) ok = ::fsync(fd) == 0;
  if (!temporary.close()) ok = false;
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
    // A pipe put in the device's place meanwhile is not waited for.
    ownedFd target(
        ::openat(where.folder(), where.name().c_str(), kWriteTest | O_TRUNC));
    ok = target.isOpen() && writeAll(target.get(), text);
    if (!target.close()) ok = false;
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
  const ownedFd file(
      ::openat(where.folder(), where.name().c_str(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  struct stat info;
  if (file.isOpen() && ::fstat(file.get(), &info) == 0 &&
      S_ISFIFO(info.st_mode)) {
    refuseFifo(path);
  }
  return file.isOpen();
}
