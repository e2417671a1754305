// Commit records: their text, and the check that a record is this
// program's own before a run acts on it.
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
// A commit that a database's transaction joins has "database" and the
// database's name, before the renames, in the record of its folder: that
// transaction commits with the commit's <unique> part as its generation
// after every record stands and before the first rename, and that moment
// is the commit's. A later run completes the renames only when the
// database took that generation, and undoes them when it did not.
//
// The folder paths only tell which records belong together; nothing is
// opened through them. Records of an earlier version name absolute paths
// instead ("copy" and the path of every copy of the record, "rename" with
// two absolute paths) and are completed when every one lies in the record's
// own folder.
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
#include "commitrecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "errorlog.h"
#include "fdutil.h"
#include "stagedfile.h"

namespace {

constexpr std::string_view kRefusedPrefix = ".fragladder-refused-";
constexpr std::string_view kRecordHeader = "fragladder commit record\n";
// A record names three renames and a few folders: far below this.
constexpr size_t kRecordLimit = 64 * 1024;

// A name that stays in its folder: no slash, not "." or "..".
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

// The fields of a record's text after its header, one at a time; the names
// of an earlier version's record, absolute, are made local to "folder".
class fieldReader {
 public:
  fieldReader(std::string_view text, const std::string& folder)
      : text(text), folder(folder) {}
  // The next field into "value"; false when no NUL ends one.
  bool next(std::string_view& value) {
    size_t end = text.find('\0');
    if (end == std::string_view::npos) return false;
    value = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
  }
  bool atEnd() const { return text.empty(); }
  // "path" as a name in the folder: a name of an earlier version's record
  // ("absolute") must lie in this folder. One that does not marks the
  // record as naming a file outside it.
  std::string local(std::string_view path, bool absolute) {
    if (!absolute) {
      if (!isPlainName(path)) outside = true;
      return std::string(path);
    }
    size_t slash = path.rfind('/');
    std::string_view in = path.substr(0, slash == 0 ? 1 : slash);
    std::string_view base = path.substr(slash + 1);
    if (slash == std::string_view::npos || in != folder || !isPlainName(base)) {
      outside = true;
    }
    return std::string(base);
  }
  bool outside = false;

 private:
  std::string_view text;
  const std::string& folder;
};

// Moves the record "name" of the folder "folderFd" (at "folder") aside,
// under a name no run reads as a record, and ends the program naming it
// and "reason".
[[noreturn]] void refuseRecord(int folderFd, const std::string& folder,
                               const std::string& name,
                               const std::string& reason) {
  std::string message =
      "Untrusted commit record " + inFolder(folder, name) + " (" + reason + ")";
  std::string aside = std::string(kRefusedPrefix) + uniquePart();
  if (::renameat(folderFd, name.c_str(), folderFd, aside.c_str()) == 0) {
    syncFolder(folderFd);
    message += " moved to " + inFolder(folder, aside);
  }
  throw fatalError{errorKind::commitRecord, inFolder(folder, name), message};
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
    if (!entryExists(folderFd, from, &temporary)) continue;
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
    if (entryExists(folderFd, to, &target) &&
        temporary.st_uid != target.st_uid &&
        !(temporary.st_uid == user && writer == user) &&
        !(temporary.st_uid == folderInfo.st_uid &&
          !(folderInfo.st_mode & S_ISVTX))) {
      return notOwn;
    }
  }
  return "";
}

}  // namespace

std::string commitRecord::render() const {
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
  if (!database.empty()) {
    field("database");
    field(database);
  }
  for (const auto& [from, to] : renames) {
    field("rename");
    field(from);
    field(to);
  }
  field("end");
  return text;
}

std::string commitRecord::parse(std::string_view text,
                                const std::string& folder,
                                const std::string& name) {
  const std::string_view kMalformed = "not a commit record";
  const std::string_view kOutside = "names a file outside its folder";
  if (!text.starts_with(kRecordHeader)) return std::string(kMalformed);
  fieldReader fields(text.substr(kRecordHeader.size()), folder);
  bool earlier = false, ended = false;
  std::string_view kind, first, second;
  while (!ended && fields.next(kind)) {
    if (kind == "end") {
      ended = true;
    } else if (kind == "commit" && id.empty() && !earlier &&
               fields.next(first) && isUniquePart(first)) {
      id = first;
    } else if (kind == "folder" && fields.next(first) &&
               first.starts_with('/')) {
      folders.emplace_back(first);
    } else if (kind == "database" && database.empty() && !earlier &&
               fields.next(first) && !first.empty()) {
      database = fields.local(first, false);
    } else if (kind == "copy" && id.empty() && fields.next(first)) {
      earlier = true;
      if (fields.local(first, true) != name) fields.outside = true;
    } else if (kind == "rename" && fields.next(first) && fields.next(second)) {
      renames.emplace_back(fields.local(first, earlier),
                           fields.local(second, earlier));
    } else {
      return std::string(kMalformed);
    }
  }
  if (!ended || !fields.atEnd()) return std::string(kMalformed);
  if (fields.outside) return std::string(kOutside);
  if (earlier) {
    if (!folders.empty()) return std::string(kMalformed);
    id = name;
  }
  if (id.empty() || folders.size() == 1) return std::string(kMalformed);
  return "";
}

std::string recordName(int folderFd, const std::string& id) {
  return isListed(folderFd) ? std::string(kRecordPrefix) + id
                            : std::string(kUnlistedRecord);
}

bool writeRecordFile(int folderFd, const std::string& name,
                     const commitRecord& record) {
  std::string partial = name + std::string(kTemporarySuffix);
  // The fixed name may hold a record of a commit that this run cannot
  // complete: it is never replaced.
  if (name == kUnlistedRecord && entryExists(folderFd, name)) {
    errno = EEXIST;
    return false;
  }
  ownedFd file(::openat(folderFd, partial.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
  bool ok = file.isOpen();
  struct stat folder;
  if (ok && ::geteuid() == 0 && ::fstat(folderFd, &folder) == 0) {
    (void)!::fchown(file.get(), folder.st_uid, folder.st_gid);
  }
  ok = ok && writeAll(file.get(), record.render()) && ::fsync(file.get()) == 0;
  if (!file.close()) ok = false;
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

bool readTrustedRecord(int folderFd, const std::string& folder,
                       const std::string& name, commitRecord& record) {
  const std::string path = inFolder(folder, name);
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
  ownedFd file(::openat(folderFd, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.isOpen()) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP || errno == ENXIO) {
      refuseRecord(folderFd, folder, name, notRegular);
    }
    readFailed(path, errno);
  }
  std::string text;
  bool regular = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
  bool read = regular && readAll(file.get(), text, kRecordLimit);
  int error = errno;
  file.reset();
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
