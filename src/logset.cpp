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
// it. One cut short is read up to its last whole line, and no newer file is
// begun before it is complete: its rest comes first. A gzip file read to
// its end keeps its compressed form in its mark: a file with that form is
// known without being decompressed, and the file in hand with it has
// nothing new. A file whose first bytes (decompressed) say UTF-16 (see
// sniffEncoding), or every file when the section names an encoding, is
// likewise the UTF-8 it decodes to: its marks, offsets and tops are those
// of that text, while its compressed form is that of its bytes.
#include "logset.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "creditcache.h"
#include "errorlog.h"
#include "killreader.h"
#include "logdecode.h"
#include "logsetread.h"
#include "logsettext.h"
#include "players.h"
#include "progress.h"
#include "rewrite.h"
#include "textio.h"

namespace {

// A gzip file cut short and not written to for this long is no rotation
// still at work but a file cut for good: waiting for it would hold the set
// back for ever.
constexpr int64_t kStillWritingSeconds = 3600;
// What a gzip file is decompressed into when only its end matters.
constexpr size_t kCompressedScratch = 256 * 1024;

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

struct logSet::candidate {
  std::string path;
  int64_t size = 0;
  int64_t modified = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool gzip = false;  // "size" is then that of the compressed bytes
  packedForm packed;  // of a gzip file
  // UTF-16 is read as the UTF-8 it decodes to, whose bytes its marks and
  // offsets then count. Taken from the first bytes when first asked for
  // (unless the section names it): a compressed file known for read by its
  // time or its compressed form alone is not opened up.
  logEncoding encoding() const {
    if (!sniffed) sniffed = encodingOf(fd->get(), path, gzip);
    return *sniffed;
  }
  bool decoded() const { return encoding() != logEncoding::utf8; }
  mutable std::optional<logEncoding> sniffed;
  std::shared_ptr<ownedFd> fd;
  // The first kHeadBytes of its text (see textHead), once asked for.
  mutable std::optional<std::string> head;
};

struct logSet::reading {
  const killMsg& templates;
  rewriteRules* rules;
  const nearMissTest* nearMisses;
  progressMeter* progress;
  setReads& reads;
};

logSet::logSet(std::vector<std::string> given, std::string status,
               logEncoding encoding)
    : patterns(std::move(given)),
      statusPath(std::move(status)),
      named(encoding) {}

std::vector<logSet::candidate> logSet::matchedFiles() const {
  std::vector<candidate> files;
  std::set<std::pair<dev_t, ino_t>> seen;  // a file reached twice is one
  for (const std::string& pattern : patterns) {
    glob_t found{};
    const int result = ::glob(pattern.c_str(), 0, nullptr, &found);
    for (size_t i = 0; result == 0 && i < found.gl_pathc; ++i) {
      candidate file;
      file.path = found.gl_pathv[i];
      // Without O_NONBLOCK a FIFO that a pattern matches would hold the run
      // until a writer came.
      file.fd = std::make_shared<ownedFd>(
          openToRead(file.path, O_RDONLY | O_NONBLOCK));
      struct stat info;
      if (!file.fd->isOpen() || ::fstat(file.fd->get(), &info) != 0) {
        const int error = errno;
        globfree(&found);
        throw readFailure(file.path, error);
      }
      if (!S_ISREG(info.st_mode)) continue;
      file.gzip = isGzip(file.fd->get(), file.path);
      file.size = static_cast<int64_t>(info.st_size);
      if (file.gzip) file.packed = packedFormOf(file.fd->get(), file.size);
      file.modified = static_cast<int64_t>(info.st_mtime);
      file.device = info.st_dev;
      file.inode = info.st_ino;
      // A named encoding replaces what the first bytes would tell.
      if (named != logEncoding::automatic) file.sniffed = named;
      if (seen.emplace(file.device, file.inode).second) {
        files.push_back(std::move(file));
      }
    }
    globfree(&found);
  }
  std::sort(
      files.begin(), files.end(), [](const candidate& a, const candidate& b) {
        return std::tie(a.modified, a.path) < std::tie(b.modified, b.path);
      });
  return files;
}

logSet::fileStart logSet::startOf(const candidate& file) {
  if (file.size == 0) return fileStart::noLineYet;
  pieceReader probe;
  if (!probe.open(file.path)) throw readFailure(file.path, errno);
  if (!file.gzip && !file.decoded()) {
    return probe.newlineFrom(0) >= 0 ? fileStart::wholeLine
                                     : fileStart::noLineYet;
  }
  if (file.gzip) probe.gunzip();
  if (file.decoded()) probe.decodeAs(file.encoding());
  std::string_view piece;
  const bool whole = probe.next(kLogPieceLength, piece) &&
                     (piece.back() == '\n' || probe.lineCompletes());
  if (whole) return fileStart::wholeLine;
  return file.gzip && probe.gzipSource()->cutShort() ? fileStart::cutShort
                                                     : fileStart::noLineYet;
}

void logSet::endIfAbandoned(const candidate& file) {
  if (file.modified >=
      static_cast<int64_t>(currentTime()) - kStillWritingSeconds) {
    return;
  }
  throw fatalError{errorKind::readFailed, file.path,
                   "Error reading " + file.path +
                       ": unexpected end of file (cut short, and unchanged "
                       "for over an hour)"};
}

bool logSet::sameFile(const candidate& file, const fileMark& mark) {
  return static_cast<uint64_t>(file.device) == mark.device &&
         static_cast<uint64_t>(file.inode) == mark.inode;
}

bool logSet::holds(const candidate& file, const fileMark& mark) const {
  const auto key = std::make_tuple(file.device, file.inode, mark.end,
                                   mark.headHash, mark.tailHash);
  const auto known = held.find(key);
  if (known != held.end()) return known->second;
  bool result;
  if (file.gzip && file.packed.size > 0 && mark.packed == file.packed) {
    // The same compressed bytes: the content that was read to its end,
    // in whatever encoding; it is neither decompressed nor decoded.
    result = true;
  } else if (!file.gzip && !file.decoded()) {
    result = holdsMark(file.fd->get(), file.size, mark);
  } else if (!beginsAs(file, mark)) {
    // Most marks are told apart by the top, decompressed or decoded once
    // per file.
    result = false;
  } else {
    result = file.decoded()
                 ? decodedHoldsMark(file.path, file.gzip, file.encoding(), mark)
                 : gzipHoldsMark(file.fd->get(), file.path, mark);
  }
  held.emplace(key, result);
  return result;
}

bool logSet::beginsAs(const candidate& file, const fileMark& mark) {
  if (!file.head) {
    file.head = textHead(file.fd->get(), file.path, file.gzip, file.encoding());
  }
  const size_t headBytes = static_cast<size_t>(std::min(mark.end, kHeadBytes));
  return file.head->size() >= headBytes &&
         hashBytes(std::string_view(*file.head).substr(0, headBytes)) ==
             mark.headHash;
}

bool logSet::copyBeingWritten(const candidate& file) const {
  if (!file.gzip) return false;
  const auto alike = [&](const fileMark& mark) { return beginsAs(file, mark); };
  if (!(now.hasHand && alike(now.hand)) &&
      std::none_of(now.finished.begin(), now.finished.end(), alike)) {
    return false;
  }
  return cutShortThrough(file);
}

bool logSet::cutShortThrough(const candidate& file) {
  // Decompressed through without a credit, to know whether the rotation
  // has finished it.
  gzInput input(file.fd->get(), file.path);
  std::unique_ptr<char[]> scratch(new char[kCompressedScratch]);
  while (input.read(scratch.get(), kCompressedScratch) > 0) {
  }
  return input.cutShort();
}

std::optional<size_t> logSet::handBeingCompressed(
    const std::vector<candidate>& files) const {
  if (!now.hasHand) return std::nullopt;
  for (size_t i = 0; i < files.size(); ++i) {
    const candidate& file = files[i];
    if (file.gzip && !finishedByForm(file) && beginsAs(file, now.hand) &&
        cutShortThrough(file)) {
      endIfAbandoned(file);
      return i;
    }
  }
  return std::nullopt;
}

const logSet::candidate* logSet::withInode(const std::vector<candidate>& files,
                                           const fileMark& mark) const {
  const auto found = byInode.find({mark.device, mark.inode});
  return found == byInode.end() ? nullptr : &files[found->second];
}

bool logSet::holdsAsCopy(const std::vector<candidate>& files,
                         const candidate& file, const fileMark& mark) const {
  if (sameFile(file, mark)) return holds(file, mark);
  // While the file itself still holds its mark, another that holds it
  // too is a new file that begins with the same bytes.
  const candidate* owner = withInode(files, mark);
  if (owner != nullptr && holds(*owner, mark)) return false;
  return holds(file, mark);
}

bool logSet::readBefore(const std::vector<candidate>& files,
                        const candidate& file) {
  if (file.modified <= now.forgottenUpTo) return true;
  if (finishedByForm(file)) return true;
  // Its own mark first: a file of a folder read before is known at once.
  for (fileMark& mark : now.finished) {
    if (sameFile(file, mark) && holds(file, mark)) {
      return learnPacked(file, mark);
    }
  }
  if (now.hasHand && holdsAsCopy(files, file, now.hand)) return true;
  for (fileMark& mark : now.finished) {
    if (!sameFile(file, mark) && holdsAsCopy(files, file, mark)) {
      return learnPacked(file, mark);
    }
  }
  return false;
}

bool logSet::finishedByForm(const candidate& file) const {
  // Known by its compressed bytes, it is not decompressed.
  return file.gzip && file.packed.size > 0 &&
         std::any_of(
             now.finished.begin(), now.finished.end(),
             [&](const fileMark& mark) { return mark.packed == file.packed; });
}

bool logSet::learnPacked(const candidate& file, fileMark& mark) {
  // A finished file compressed since (delaycompress) is decompressed once:
  // the next run knows it by its compressed bytes.
  if (file.gzip && mark.packed.size == 0) mark.packed = file.packed;
  return true;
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
  // A file finished before is not the one in hand: a finished gzip file is
  // passed over without being decompressed.
  for (size_t i = 0; i < files.size(); ++i) {
    if (better(i) && !finishedByForm(files[i]) && holds(files[i], now.hand)) {
      hand = i;
    }
  }
  return hand;
}

void logSet::openFile(const candidate& file, int64_t start, pieceReader& log,
                      reading& with) {
  if (!log.open(file.path)) throw readFailure(file.path, errno);
  if (file.gzip) log.gunzip();
  if (file.decoded()) log.decodeAs(file.encoding());
  if (!log.seek(static_cast<off_t>(start))) {
    throw readFailure(file.path, errno == 0 ? EIO : errno);
  }
  if (with.progress != nullptr && aheadOf(file, start) > 0) {
    with.progress->beginFile();
    log.showProgress(with.progress);
  }
}

bool logSet::readFile(const candidate& file, int64_t start, int64_t linesBefore,
                      reading& with) {
  pieceReader log;
  openFile(file, start, log, with);
  anyKillReader reader(log, with.templates, with.rules, kSetWindowBytes,
                       with.reads.credits(), with.nearMisses);
  reader.readAll();
  return keepRead(file, start, linesBefore, log, {&reader});
}

bool logSet::keepRead(const candidate& file, int64_t start, int64_t linesBefore,
                      pieceReader& log,
                      const std::vector<const anyKillReader*>& read) {
  fileMark mark;
  mark.modified = file.modified;
  mark.device = static_cast<uint64_t>(file.device);
  mark.inode = static_cast<uint64_t>(file.inode);
  // The decompressing source kept what the mark needs: a compressed file in
  // UTF-8 is not read again, a UTF-16 one is.
  const bool marked =
      file.decoded() ? decodedMark(file.path, file.gzip, file.encoding(), start,
                                   log.offset(), true, mark)
      : file.gzip    ? markOfGzip(*log.gzipSource(), start, mark)
                     : markOf(file.fd->get(),
                              lineEnd(file.fd->get(), start, log.offset()), mark);
  if (!marked) throw readFailure(file.path, errno == 0 ? EIO : errno);
  const bool whole = !file.gzip || !log.gzipSource()->cutShort();
  if (file.gzip && whole) mark.packed = file.packed;
  now.hasHand = true;
  now.hand = mark;
  now.handLines = linesBefore;
  now.handPath = oneLine(file.path);
  for (const anyKillReader* stretch : read) {
    now.handLines += stretch->count();
    if (stretch->count() > 0) now.lastLine = oneLine(stretch->lastLine());
    counted.newLines += stretch->count();
    addFigures(counted, stretch->counted());
  }
  held[std::make_tuple(file.device, file.inode, mark.end, mark.headHash,
                       mark.tailHash)] = true;
  return whole;
}

void logSet::readQueued(const std::vector<candidate>& files, reading& with) {
  with.reads.readQueued([&](size_t file, pieceReader& log,
                            const std::vector<const anyKillReader*>& read) {
    if (now.hasHand) now.finish(now.hand);
    keepRead(files[file], 0, 0, log, read);
  });
}

bool logSet::readHand(const candidate& file, reading& with) {
  // A gzip file read to its end cannot grow: it has nothing new.
  if (file.gzip && file.packed.size > 0 && now.hand.packed == file.packed) {
    return true;
  }
  const bool whole = readFile(file, now.hand.end, now.handLines, with);
  if (!whole) endIfAbandoned(file);
  return whole;
}

void logSet::indexByInode(const std::vector<candidate>& files) {
  byInode.clear();
  for (size_t i = 0; i < files.size(); ++i) {
    byInode.emplace(std::make_pair(static_cast<uint64_t>(files[i].device),
                                   static_cast<uint64_t>(files[i].inode)),
                    i);
  }
}

int64_t logSet::aheadOf(const candidate& file, int64_t start) {
  if (file.gzip || file.decoded()) return file.size;
  return std::max<int64_t>(0, file.size - start);
}

std::unique_ptr<progressMeter> logSet::meterFor(
    const std::vector<candidate>& files, std::optional<size_t> hand) {
  const bool asked = progressAfterNs >= 0;
  if (!asked && !progressMeter::wanted()) return nullptr;
  // Which files a scan reads is known for sure only as it goes: those not
  // read before are counted now, the answers kept for the scan.
  int64_t bytes = 0;
  int count = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const candidate& file = files[i];
    const bool inHand = hand && i == *hand;
    if (!inHand && (file.size == 0 || readBefore(files, file))) continue;
    const int64_t ahead = aheadOf(file, inHand ? now.hand.end : 0);
    if (ahead == 0) continue;
    bytes += ahead;
    ++count;
  }
  return std::make_unique<progressMeter>(
      bytes, count, asked ? progressAfterNs : kFirstProgressNs);
}

void logSet::listHand(const std::vector<candidate>& files,
                      std::optional<size_t> hand) {
  if (!now.hasHand) return;
  listed.handWas = now.handPath;
  if (hand) listed.handFound = files[*hand].path;
}

logSetFiles::waitReason logSet::reasonToWait(const candidate& file,
                                             bool behind) const {
  if (behind) {
    return copyBeingWritten(file) ? logSetFiles::waitReason::beingWritten
                                  : logSetFiles::waitReason::behindCutShort;
  }
  // A file without a whole line yet is begun by a later run.
  const fileStart start = startOf(file);
  if (start == fileStart::noLineYet) {
    return logSetFiles::waitReason::noWholeLine;
  }
  // A compressed copy of a file read before, the rotation still writing
  // it, is no new file: it is known when it is complete.
  if (start == fileStart::cutShort || copyBeingWritten(file)) {
    endIfAbandoned(file);
    return logSetFiles::waitReason::beingWritten;
  }
  return logSetFiles::waitReason::none;
}

void logSet::readNewFiles(const std::vector<candidate>& files,
                          std::optional<size_t> hand, bool handWhole,
                          reading& with) {
  // The file in hand that no file holds any more, if any.
  const fileMark* lost = hand || !now.hasHand ? nullptr : &now.hand;
  // After a gzip file cut short, newer files wait: its rest comes first.
  bool waiting = !handWhole;
  for (size_t i = 0; i < files.size(); ++i) {
    if (hand && i == *hand) continue;
    const candidate& file = files[i];
    // Whether a gzip file waits is told by the marks of the files before
    // it: those queued are read first.
    if (file.gzip) readQueued(files, with);
    if (file.size > 0 && readBefore(files, file)) {
      if (listed.finished++ == 0) listed.firstFinished = file.path;
      listed.lastFinished = file.path;
      continue;
    }
    const logSetFiles::waitReason why = reasonToWait(file, waiting);
    if (why != logSetFiles::waitReason::none) {
      listed.waiting.push_back({file.path, why});
      // Newer files wait for a compressed file not complete yet.
      if (why == logSetFiles::waitReason::beingWritten) waiting = true;
      continue;
    }
    // What was in hand, its content gone, is read again as a replaced Log.
    if (lost && sameFile(file, *lost)) {
      listed.replaced = file.path;
    } else {
      listed.fresh.push_back({file.path, file.size});
    }
    // A plain file read to its end cannot leave the next ones waiting.
    if (with.reads.mayQueue(!file.gzip && !file.decoded())) {
      openFile(file, 0, with.reads.queue(i, file.size, file.path), with);
      if (with.reads.full()) readQueued(files, with);
      continue;
    }
    readQueued(files, with);
    if (now.hasHand) now.finish(now.hand);
    waiting = !readFile(file, 0, 0, with);
    if (waiting) {
      endIfAbandoned(file);
      listed.cutShort = file.path;
    }
  }
  readQueued(files, with);
}

void logSet::process(const killMsg& templates, playerList& master,
                     playerList& daily, rewriteRules* rules,
                     const nameRules* names) {
  counted = scanFigures();
  listed = logSetFiles();
  held.clear();
  const logSetState before = readLogSetState(statusPath);
  now = before;
  std::vector<candidate> files = matchedFiles();
  indexByInode(files);
  const std::optional<size_t> hand = fileInHand(files);
  listHand(files, hand);
  std::optional<nearMissTest> nearMisses;
  if (lookForNearMisses) nearMisses.emplace(templates);
  const nearMissTest* looking = nearMisses ? &*nearMisses : nullptr;
  setReads reads({templates, rules, names, rating, tally != nullptr, looking,
                  setReads::partsFor(partsForTesting, tally != nullptr),
                  sideThread, stretchBytesForTesting});
  const std::unique_ptr<progressMeter> meter = meterFor(files, hand);
  reading with{templates, rules, looking, meter.get(), reads};
  // What rules remember runs on over the files in the order they are read
  // here, one after the other: from one run to the next it is kept beside
  // the status file, and only a set read from its start begins with none.
  const bool remembers = rules != nullptr && rules->usesMemory();
  if (remembers) rules->startMemory(memoryPath(), before.hasHand);
  const int32_t playersBefore = master.size();
  bool handWhole = !hand || readHand(files[*hand], with);
  if (!handWhole) listed.cutShort = files[*hand].path;
  // Not found, the file in hand may be in a compressed copy that the
  // rotation is still writing, too short yet to hold its mark: begun
  // before that copy is complete, a newer file would finish it, and the
  // lines past its offset would be lost.
  if (!hand && now.hasHand) {
    const std::optional<size_t> copy = handBeingCompressed(files);
    if (copy) {
      listed.handFound = files[*copy].path;
      listed.handCompressing = true;
      handWhole = false;
    }
  }
  readNewFiles(files, hand, handWhole, with);
  reads.flush(master, daily, tally);
  counted.logLines = now.handLines;
  counted.newPlayers = master.size() - playersBefore;
  counted.state = !before.hasHand        ? scanFigures::logState::firstRead
                  : counted.newLines > 0 ? scanFigures::logState::grown
                                         : scanFigures::logState::unchanged;
  if (rules != nullptr) counted.rules = reads.uses();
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
