// The scan of a log set.
//
// The files are those that any pattern matches (glob(3), a pattern that
// matches nothing adds nothing), regular, each once
// however many patterns or hard links reach it. The file in hand is the
// largest of those that hold its mark: renamed, or copied before it was
// truncated, it is the same content under another name. It is read on from
// its offset first. Then the others, by modification time and then name:
// one that holds the mark of a finished file, or of the file in hand (a
// copy), or that is no newer than the forgotten files, was read before; one
// without a whole line yet waits for a later run; any other is begun from
// its top, and the file in hand becomes finished before it.
//
// A gzip file (known by its first two bytes, whatever its name) is the
// content it decompresses to: its marks, offsets and lines are those of
// that content, so a file and its compressed copy hold the same marks. Of
// the files that hold the mark of the file in hand, a plain one is taken
// before a compressed one, which cannot grow but by its rotation finishing
// it. One cut short is read up to its last whole line.
#include "logset.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "creditcache.h"
#include "errorlog.h"
#include "killreader.h"
#include "players.h"
#include "rewrite.h"
#include "textio.h"

namespace {

constexpr size_t kSetWindowBytes = 256 * 1024;

fatalError unwritableSetStatus(const std::string& statusPath) {
  return {errorKind::cannotWrite, statusPath, "Cannot open " + statusPath};
}

// Where the lines read from "start" up to "offset" end: after the last
// newline, since a last line without one is left for a later run. Such a
// line is at most one piece long.
int64_t lineEnd(int fd, int64_t start, int64_t offset) {
  if (offset <= start) return start;
  const int64_t from =
      std::max(start, offset - static_cast<int64_t>(kLogPieceLength));
  std::string bytes(static_cast<size_t>(offset - from), '\0');
  if (::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(from)) !=
      static_cast<ssize_t>(bytes.size())) {
    return start;
  }
  const size_t newline = bytes.rfind('\n');
  return newline == std::string::npos
             ? start
             : from + static_cast<int64_t>(newline) + 1;
}

// "text" with no line end in it, for a line of the status file.
std::string oneLine(std::string_view text) {
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', '?');
  return line;
}

}  // namespace

std::vector<std::string> logPatterns(const std::string& setting) {
  std::vector<std::string> patterns;
  size_t at = 0;
  while (at < setting.size()) {
    const size_t blank = setting.find_first_of(" \t", at);
    const size_t end = blank == std::string::npos ? setting.size() : blank;
    if (end > at) patterns.push_back(setting.substr(at, end - at));
    at = end + 1;
  }
  return patterns;
}

struct logSet::candidate {
  std::string path;
  int64_t size = 0;
  int64_t modified = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool gzip = false;  // "size" is then that of the compressed bytes
  std::shared_ptr<ownedFd> fd;
};

struct logSet::reading {
  const killMsg& templates;
  rewriteRules* rules;
  creditCache& credits;
  const nearMissTest* nearMisses;
};

logSet::logSet(std::vector<std::string> given, std::string status)
    : patterns(std::move(given)), statusPath(std::move(status)) {}

std::vector<logSet::candidate> logSet::matchedFiles() const {
  std::vector<candidate> files;
  for (const std::string& pattern : patterns) {
    glob_t found{};
    const int result = ::glob(pattern.c_str(), 0, nullptr, &found);
    for (size_t i = 0; result == 0 && i < found.gl_pathc; ++i) {
      candidate file;
      file.path = found.gl_pathv[i];
      file.fd = std::make_shared<ownedFd>(openToRead(file.path, O_RDONLY));
      struct stat info;
      if (!file.fd->isOpen() || ::fstat(file.fd->get(), &info) != 0) {
        const int error = errno;
        globfree(&found);
        throw readFailure(file.path, error);
      }
      if (!S_ISREG(info.st_mode)) continue;
      file.gzip = isGzip(file.fd->get());
      file.size = static_cast<int64_t>(info.st_size);
      file.modified = static_cast<int64_t>(info.st_mtime);
      file.device = info.st_dev;
      file.inode = info.st_ino;
      const bool known =
          std::any_of(files.begin(), files.end(), [&](const candidate& other) {
            return other.device == file.device && other.inode == file.inode;
          });
      if (!known) files.push_back(std::move(file));
    }
    globfree(&found);
  }
  std::sort(
      files.begin(), files.end(), [](const candidate& a, const candidate& b) {
        return std::tie(a.modified, a.path) < std::tie(b.modified, b.path);
      });
  return files;
}

bool logSet::hasWholeLine(const candidate& file) {
  pieceReader probe;
  if (!probe.open(file.path)) return false;
  if (!file.gzip) return probe.newlineFrom(0) >= 0;
  probe.gunzip();
  std::string_view piece;
  return probe.next(kLogPieceLength, piece) &&
         (piece.back() == '\n' || probe.lineCompletes());
}

bool logSet::holds(const candidate& file, const fileMark& mark) {
  if (file.gzip) return gzipHoldsMark(file.fd->get(), file.path, mark);
  return holdsMark(file.fd->get(), file.size, mark);
}

const logSet::candidate* logSet::withInode(const std::vector<candidate>& files,
                                           const fileMark& mark) {
  for (const candidate& file : files) {
    if (file.device == mark.device && file.inode == mark.inode) return &file;
  }
  return nullptr;
}

bool logSet::holdsAsCopy(const std::vector<candidate>& files,
                         const candidate& file, const fileMark& mark) {
  if (withInode({file}, mark) != nullptr) return holds(file, mark);
  // While the file itself still holds its mark, another that holds it
  // too is a new file that begins with the same bytes.
  const candidate* owner = withInode(files, mark);
  if (owner != nullptr && holds(*owner, mark)) return false;
  return holds(file, mark);
}

bool logSet::readBefore(const std::vector<candidate>& files,
                        const candidate& file) const {
  if (file.modified <= now.forgottenUpTo) return true;
  // Its own mark first: a file of a folder read before is known at once.
  for (const fileMark& mark : now.finished) {
    if (withInode({file}, mark) != nullptr && holds(file, mark)) return true;
  }
  if (now.hasHand && holdsAsCopy(files, file, now.hand)) return true;
  return std::any_of(now.finished.begin(), now.finished.end(),
                     [&](const fileMark& mark) {
                       return withInode({file}, mark) == nullptr &&
                              holdsAsCopy(files, file, mark);
                     });
}

std::optional<size_t> logSet::fileInHand(
    const std::vector<candidate>& files) const {
  if (!now.hasHand) return std::nullopt;
  const candidate* itself = withInode(files, now.hand);
  if (itself != nullptr && holds(*itself, now.hand)) {
    return static_cast<size_t>(itself - files.data());
  }
  // Renamed to another file system, or copied before it was truncated: the
  // largest file that holds its mark.
  // A compressed copy only when no plain file holds it.
  std::optional<size_t> hand;
  const auto better = [&](size_t i) {
    if (!hand) return true;
    const candidate& was = files[*hand];
    if (was.gzip != files[i].gzip) return was.gzip;
    return !files[i].gzip && files[i].size > was.size;
  };
  for (size_t i = 0; i < files.size(); ++i) {
    if (better(i) && holds(files[i], now.hand)) hand = i;
  }
  return hand;
}

void logSet::readFile(const candidate& file, int64_t start, int64_t linesBefore,
                      reading& with) {
  pieceReader log;
  if (!log.open(file.path)) throw readFailure(file.path, errno);
  if (file.gzip) log.gunzip();
  if (!log.seek(static_cast<off_t>(start))) {
    throw readFailure(file.path, errno == 0 ? EIO : errno);
  }
  anyKillReader reader(log, with.templates, with.rules, kSetWindowBytes,
                       with.credits, with.nearMisses);
  reader.readAll();
  fileMark mark;
  mark.modified = file.modified;
  mark.device = static_cast<uint64_t>(file.device);
  mark.inode = static_cast<uint64_t>(file.inode);
  // The decompressing source kept what the mark needs: it is not read again.
  const bool marked =
      file.gzip ? markOfGzip(*log.gzipSource(), start, mark)
                : markOf(file.fd->get(),
                         lineEnd(file.fd->get(), start, log.offset()), mark);
  if (!marked) throw readFailure(file.path, errno == 0 ? EIO : errno);
  now.hasHand = true;
  now.hand = mark;
  now.handLines = linesBefore + reader.count();
  now.handPath = oneLine(file.path);
  if (reader.count() > 0) now.lastLine = oneLine(reader.lastLine());
  counted.newLines += reader.count();
  addFigures(counted, reader.counted());
}

void logSet::process(const killMsg& templates, playerList& master,
                     playerList& daily, rewriteRules* rules,
                     const nameRules* names) {
  counted = scanFigures();
  const logSetState before = readLogSetState(statusPath);
  now = before;
  std::vector<candidate> files = matchedFiles();
  const std::optional<size_t> hand = fileInHand(files);
  std::optional<nearMissTest> nearMisses;
  if (lookForNearMisses) nearMisses.emplace(templates);
  creditCache credits;
  credits.useNames(names);
  if (rating) credits.rateKills();
  reading with{templates, rules, credits, nearMisses ? &*nearMisses : nullptr};
  // What rules remember runs on over the files in the order they are read
  // here, one after the other: from one run to the next it is kept beside
  // the status file, and only a set read from its start begins with none.
  const bool remembers = rules != nullptr && rules->usesMemory();
  if (remembers) rules->startMemory(memoryPath(), before.hasHand);
  const int32_t playersBefore = master.size();
  if (hand) readFile(files[*hand], now.hand.end, now.handLines, with);
  for (size_t i = 0; i < files.size(); ++i) {
    if (hand && i == *hand) continue;
    const candidate& file = files[i];
    if (file.size == 0 || readBefore(files, file)) continue;
    // A file without a whole line yet is begun by a later run.
    if (!hasWholeLine(file)) continue;
    if (now.hasHand) now.finish(now.hand);
    readFile(file, 0, 0, with);
  }
  creditCache::flush({&credits}, master, daily);
  counted.logLines = now.handLines;
  counted.newPlayers = master.size() - playersBefore;
  counted.state = !before.hasHand        ? scanFigures::logState::firstRead
                  : counted.newLines > 0 ? scanFigures::logState::grown
                                         : scanFigures::logState::unchanged;
  if (rules != nullptr) counted.rules = rules->uses();
  if (readOnly) {
    if (!couldStage(statusPath)) throw unwritableSetStatus(statusPath);
    return;
  }
  if (now == before) return;
  // Staged with the status file, to be committed with it and the lists.
  if (remembers) rules->stageMemory(memoryPath());
  if (!status.stage(statusPath, renderLogSetState(now))) {
    throw unwritableSetStatus(statusPath);
  }
}
