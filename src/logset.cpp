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
// it. One cut short is read up to its last whole line. A file whose first
// bytes (decompressed) say UTF-16 (see sniffEncoding) is, likewise, the
// UTF-8 it decodes to.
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
#include "logdecode.h"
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

// The encoding of the file open at "fd", named "path", from its first
// bytes, or the first it decompresses to when "gzip".
logEncoding encodingOf(int fd, const std::string& path, bool gzip) {
  char first[kSniffBytes];
  ssize_t got = 0;
  if (gzip) {
    gzInput input(fd, path);
    for (ssize_t more = 1; more > 0 && got < static_cast<ssize_t>(kSniffBytes);
         got += more) {
      more = input.read(first + got, kSniffBytes - static_cast<size_t>(got));
      if (more < 0) return logEncoding::utf8;
    }
  } else {
    got = ::pread(fd, first, sizeof first, 0);
  }
  return got > 0 ? sniffEncoding({first, static_cast<size_t>(got)})
                 : logEncoding::utf8;
}

// The mark of what the UTF-16 file "path" (compressed when "gzip") decodes
// to as "encoding", up to "end" of the decoded bytes, or with "toLineEnd"
// up to the end of the last whole line there (but not before "start").
// False when the file ends first. The file is decoded from its top: the
// reads of the scan keep nothing of it.
bool decodedMark(const std::string& path, bool gzip, logEncoding encoding,
                 int64_t start, int64_t end, bool toLineEnd, fileMark& mark) {
  pieceReader text;
  if (!text.open(path)) return false;
  if (gzip) text.gunzip();
  text.decodeAs(encoding);
  // What follows the last line end is less than a piece.
  const size_t kept = static_cast<size_t>(kTailBytes) + kLogPieceLength;
  std::string head;
  std::string recent;
  int64_t at = 0;
  int64_t lastLineEnd = start;
  std::string_view piece;
  while (at < end && text.next(kLogPieceLength, piece)) {
    piece = piece.substr(0, static_cast<size_t>(std::min<int64_t>(
                                static_cast<int64_t>(piece.size()), end - at)));
    if (head.size() < static_cast<size_t>(kHeadBytes)) {
      head.append(
          piece.substr(0, static_cast<size_t>(kHeadBytes) - head.size()));
    }
    const size_t newline = piece.rfind('\n');
    if (newline != std::string_view::npos) {
      lastLineEnd =
          std::max(lastLineEnd, at + static_cast<int64_t>(newline) + 1);
    }
    recent.append(piece);
    if (recent.size() > kept) recent.erase(0, recent.size() - kept);
    at += static_cast<int64_t>(piece.size());
  }
  if (at < end) return false;
  const int64_t markEnd = toLineEnd ? lastLineEnd : end;
  const int64_t tailBytes = std::min(markEnd, kTailBytes);
  const int64_t recentStart = at - static_cast<int64_t>(recent.size());
  // A last line longer than what was kept: the mark is read again.
  if (markEnd - tailBytes < recentStart) {
    return decodedMark(path, gzip, encoding, 0, markEnd, false, mark);
  }
  mark.end = markEnd;
  mark.headHash = hashBytes(std::string_view(head).substr(
      0, static_cast<size_t>(std::min(markEnd, kHeadBytes))));
  mark.tailHash = hashBytes(std::string_view(recent).substr(
      static_cast<size_t>(markEnd - tailBytes - recentStart),
      static_cast<size_t>(tailBytes)));
  return true;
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
  // UTF-16 is read as the UTF-8 it decodes to, whose bytes its marks and
  // offsets then count. Taken from the first bytes when first asked for: a
  // compressed file known for read by its time alone is not opened up.
  logEncoding encoding() const {
    if (!sniffed) sniffed = encodingOf(fd->get(), path, gzip);
    return *sniffed;
  }
  mutable std::optional<logEncoding> sniffed;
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
  const bool decoded = file.encoding() != logEncoding::utf8;
  if (!file.gzip && !decoded) return probe.newlineFrom(0) >= 0;
  if (file.gzip) probe.gunzip();
  if (decoded) probe.decodeAs(file.encoding());
  std::string_view piece;
  return probe.next(kLogPieceLength, piece) &&
         (piece.back() == '\n' || probe.lineCompletes());
}

bool logSet::holds(const candidate& file, const fileMark& mark) {
  if (file.encoding() != logEncoding::utf8) {
    fileMark found;
    return decodedMark(file.path, file.gzip, file.encoding(), 0, mark.end,
                       false, found) &&
           found.headHash == mark.headHash && found.tailHash == mark.tailHash;
  }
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
  if (file.encoding() != logEncoding::utf8) log.decodeAs(file.encoding());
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
  // The decompressing source kept what the mark needs: a compressed file in
  // UTF-8 is not read again, a UTF-16 one is.
  const bool marked =
      file.encoding() != logEncoding::utf8
          ? decodedMark(file.path, file.gzip, file.encoding(), start,
                        log.offset(), true, mark)
      : file.gzip ? markOfGzip(*log.gzipSource(), start, mark)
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
  if (tally != nullptr) credits.tallyKills();
  reading with{templates, rules, credits, nearMisses ? &*nearMisses : nullptr};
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
  creditCache::flush({&credits}, master, daily, tally);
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
  if (!status.stage(statusPath, renderLogSetState(now))) {
    throw unwritableSetStatus(statusPath);
  }
}
