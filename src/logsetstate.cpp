// The status file of a log set, and the marks that know a file by content.
//
// Text lines, each a keyword and its fields; a path or a line of the log
// comes last on its line, as it stands (with blanks, without a line end):
//
//   fragladder log set 1
//   hand 1834 31 9f2c4a1b00e3d5c7 04ab1277c2e9f001 1765781234 2049 131 a b.gz
//   last 10:20:34 Kill: 2 3 7: Ann killed Bob by MOD_ROCKET
//   gzip 611 44aa01c2e3f40516 3b2a190807065d4c
//   finished 90112 77aa01c2e3f40516 c01d2e3f4a5b6c7d 1765780001 2049 130
//   finished 5120 0c1d2e3f4a5b6c7d 9e8f7a6b5c4d3e2f 1765780002 2049 140 gzip
//   1932 77aa01c2e3f40516 5d4c3b2a19080706
//   forgotten 1765000000
//
// (the last "finished" line is one line, wrapped here). "hand": the offset
// in bytes after the last line read, the lines read, the mark's two hashes
// in hexadecimal, the modification time, the device and inode, the path.
// A "finished" line is the mark of a file read to its end: its length, two
// hashes, time, device and inode, oldest first. "forgotten": files modified
// then or earlier were finished but are no longer listed. Hashes are 64-bit
// FNV-1a. A finished gzip file's line ends with "gzip" and its compressed
// form: the size of its compressed bytes and their two hashes. A "gzip"
// line of its own, after "last", is that of the file in hand when it is a
// gzip file read to its end. Neither is written for a plain file.
#include "logsetstate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "errorlog.h"
#include "textio.h"

namespace {

constexpr std::string_view kFirstLine = "fragladder log set 1";

fatalError unreadable(const std::string& path, const std::string& what) {
  return {errorKind::readFailed, path,
          "Unreadable log set status " + path + ": " + what};
}

// Reads "count" bytes at "at" of "fd" into "bytes"; false when fewer come.
bool readAt(int fd, int64_t at, int64_t count, std::string& bytes) {
  bytes.resize(static_cast<size_t>(count));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got,
                              static_cast<off_t>(at) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// The next blank-separated field of "rest"; empty at its end.
std::string_view field(std::string_view& rest) {
  const size_t blank = rest.find(' ');
  std::string_view word = rest.substr(0, blank);
  rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
  return word;
}

bool unsignedNumber(std::string_view word, uint64_t& value, int base = 10) {
  if (word.empty() || word.size() > 20 || word[0] == '-' || word[0] == '+') {
    return false;
  }
  std::string text(word);
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str(), &end, base);
  return errno == 0 && *end == '\0';
}

bool number(std::string_view word, int64_t& value) {
  uint64_t read = 0;
  if (!unsignedNumber(word, read) || read > INT64_MAX) return false;
  value = static_cast<int64_t>(read);
  return true;
}

// Reads "head tail modified device inode" from "rest" into "mark".
bool parseHashes(std::string_view& rest, fileMark& mark) {
  return unsignedNumber(field(rest), mark.headHash, 16) &&
         unsignedNumber(field(rest), mark.tailHash, 16) &&
         number(field(rest), mark.modified) &&
         unsignedNumber(field(rest), mark.device) &&
         unsignedNumber(field(rest), mark.inode);
}

// Reads "SIZE HEAD TAIL" from "rest" into "packed".
bool parsePacked(std::string_view& rest, packedForm& packed) {
  return number(field(rest), packed.size) && packed.size > 0 &&
         unsignedNumber(field(rest), packed.headHash, 16) &&
         unsignedNumber(field(rest), packed.tailHash, 16);
}

std::string packedText(const packedForm& packed) {
  return std::to_string(packed.size) + " " + hex(packed.headHash) + " " +
         hex(packed.tailHash);
}

std::string hashesText(const fileMark& mark) {
  return hex(mark.headHash) + " " + hex(mark.tailHash) + " " +
         std::to_string(mark.modified) + " " + std::to_string(mark.device) +
         " " + std::to_string(mark.inode);
}

// Reads one line of the status file into "state"; false for one it never
// writes.
bool parseLine(std::string_view line, logSetState& state) {
  std::string_view rest = line;
  const std::string_view key = field(rest);
  if (key == "hand") {
    if (!number(field(rest), state.hand.end) ||
        !number(field(rest), state.handLines) ||
        !parseHashes(rest, state.hand)) {
      return false;
    }
    state.hasHand = true;
    state.handPath = std::string(rest);
    return true;
  }
  if (key == "last") {
    state.lastLine = std::string(rest);
    return true;
  }
  if (key == "finished") {
    fileMark mark;
    if (!number(field(rest), mark.end) || !parseHashes(rest, mark)) {
      return false;
    }
    if (!rest.empty() &&
        (field(rest) != "gzip" || !parsePacked(rest, mark.packed))) {
      return false;
    }
    state.finished.push_back(mark);
    return rest.empty();
  }
  if (key == "gzip") {
    return state.hasHand && parsePacked(rest, state.hand.packed) &&
           rest.empty();
  }
  if (key == "forgotten") return number(rest, state.forgottenUpTo);
  return false;
}

}  // namespace

void logSetState::finish(const fileMark& mark) {
  if (std::find(finished.begin(), finished.end(), mark) != finished.end()) {
    return;
  }
  finished.push_back(mark);
  while (finished.size() > kFinishedKept) {
    forgottenUpTo = std::max(forgottenUpTo, finished.front().modified);
    finished.erase(finished.begin());
  }
}

std::string renderLogSetState(const logSetState& state) {
  std::string text(kFirstLine);
  text += '\n';
  if (state.hasHand) {
    text += "hand " + std::to_string(state.hand.end) + " " +
            std::to_string(state.handLines) + " " + hashesText(state.hand) +
            " " + state.handPath + "\n";
    text += "last " + state.lastLine + "\n";
    if (state.hand.packed.size > 0) {
      text += "gzip " + packedText(state.hand.packed) + "\n";
    }
  }
  for (const fileMark& mark : state.finished) {
    text += "finished " + std::to_string(mark.end) + " " + hashesText(mark);
    if (mark.packed.size > 0) text += " gzip " + packedText(mark.packed);
    text += "\n";
  }
  if (state.forgottenUpTo > 0) {
    text += "forgotten " + std::to_string(state.forgottenUpTo) + "\n";
  }
  return text;
}

logSetState parseLogSetState(std::string_view text, const std::string& path) {
  logSetState state;
  if (text.empty()) return state;
  size_t lineNumber = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      throw unreadable(path, "its last line has no line end");
    }
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    ++lineNumber;
    const bool known =
        lineNumber == 1 ? line == kFirstLine : parseLine(line, state);
    if (!known) {
      throw unreadable(path, "line " + std::to_string(lineNumber) +
                                 " is not one this program writes");
    }
  }
  return state;
}

logSetState readLogSetState(const std::string& path) {
  const ownedFd file = openToRead(path, O_RDONLY);
  // A missing status file is a set of which nothing was read yet.
  if (!file.isOpen() && errno == ENOENT) return {};
  if (!file.isOpen()) throw readFailure(path, errno);
  std::string text;
  char block[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw readFailure(path, errno);
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  return parseLogSetState(text, path);
}

uint64_t hashBytes(std::string_view bytes, uint64_t hash) {
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool markOf(int fd, int64_t end, fileMark& mark) {
  std::string head;
  std::string tail;
  const int64_t tailBytes = std::min(end, kTailBytes);
  if (!readAt(fd, 0, std::min(end, kHeadBytes), head) ||
      !readAt(fd, end - tailBytes, tailBytes, tail)) {
    return false;
  }
  mark.end = end;
  mark.headHash = hashBytes(head);
  mark.tailHash = hashBytes(tail);
  return true;
}

packedForm packedFormOf(int fd, int64_t size) {
  fileMark whole;
  if (size <= 0 || !markOf(fd, size, whole)) return {};
  return {size, whole.headHash, whole.tailHash};
}

bool holdsMark(int fd, int64_t size, const fileMark& mark) {
  if (size < mark.end) return false;
  fileMark found;
  return markOf(fd, mark.end, found) && found.headHash == mark.headHash &&
         found.tailHash == mark.tailHash;
}

bool markOfGzip(const gzInput& input, int64_t atLeast, fileMark& mark) {
  // "atLeast" ends a line (or is 0), so with no newline after it the last
  // newline is the one before it; one before that is a file that changed.
  const int64_t at = input.lastLineEnd();
  if (at < atLeast) return false;
  const std::string_view head = input.head();
  const std::string_view before = input.beforeLastLineEnd();
  mark.end = at;
  mark.headHash =
      hashBytes(head.substr(0, static_cast<size_t>(std::min(at, kHeadBytes))));
  mark.tailHash = hashBytes(before.substr(
      before.size() - static_cast<size_t>(std::min(at, kTailBytes))));
  return true;
}

bool gzipHoldsMark(int fd, const std::string& path, const fileMark& mark) {
  static_assert(gzInput::kHeadKept >= kHeadBytes &&
                gzInput::kBeforeKept >= kTailBytes);
  gzInput input(fd, path);
  std::string tail;
  std::unique_ptr<char[]> chunk(new char[64 * 1024]);
  const int64_t headBytes = std::min(mark.end, kHeadBytes);
  bool headChecked = false;
  while (input.produced() < mark.end) {
    const size_t room = static_cast<size_t>(
        std::min<int64_t>(64 * 1024, mark.end - input.produced()));
    const ssize_t got = input.read(chunk.get(), room);
    if (got <= 0) return false;
    tail.append(chunk.get(), static_cast<size_t>(got));
    if (tail.size() > static_cast<size_t>(kTailBytes)) {
      tail.erase(0, tail.size() - static_cast<size_t>(kTailBytes));
    }
    if (!headChecked && input.produced() >= headBytes) {
      // A file with another top is told apart without reading it all.
      headChecked = true;
      const std::string_view head = input.head();
      if (hashBytes(head.substr(0, static_cast<size_t>(headBytes))) !=
          mark.headHash) {
        return false;
      }
    }
  }
  if (!headChecked && hashBytes({}) != mark.headHash) return false;
  const size_t tailBytes = static_cast<size_t>(std::min(mark.end, kTailBytes));
  return hashBytes(std::string_view(tail).substr(tail.size() - tailBytes)) ==
         mark.tailHash;
}
