// The text of a log set's file as its marks count it. A gzip file in UTF-8
// is read through its descriptor; a UTF-16 one, plain or compressed, is
// opened again and decoded from its top, since the marks hash the UTF-8 it
// decodes to and the scan's reads keep none of it. And the patterns of a Logs
// setting.
#include "logsettext.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "errorlog.h"
#include "gzreader.h"
#include "logset.h"
#include "textio.h"

// Plain bytes come through pread, which leaves the descriptor's offset alone; a failed read gives
// -1 and falls to utf8 like an empty file.
logEncoding encodingOf(int fd, const std::string& path, bool gzip) {
  char first[kSniffBytes];
  ssize_t got = 0;
  if (gzip) {
    gzInput input(fd, path);
    // A decompressing read may return fewer bytes than asked, so it is repeated until the buffer
    // is full or a read gives 0. A negative result returns before it could be added to "got".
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

std::string textHead(int fd, const std::string& path, bool gzip,
                     logEncoding encoding) {
  std::string top;
  top.reserve(static_cast<size_t>(kHeadBytes));
  if (encoding == logEncoding::utf8 && !gzip) {
    top.resize(static_cast<size_t>(kHeadBytes));
    const ssize_t got = ::pread(fd, top.data(), top.size(), 0);
    if (got < 0) throw readFailure(path, errno);
    // Cut to what was read, or a short file's top would end in zero bytes that are not in it.
    top.resize(static_cast<size_t>(got));
    return top;
  }
  if (encoding == logEncoding::utf8) {
    gzInput input(fd, path);
    top.resize(static_cast<size_t>(kHeadBytes));
    size_t got = 0;
    ssize_t n;
    // A read of 0 and a negative one both end the loop, keeping what was decompressed before.
    while (got < top.size() &&
           (n = input.read(top.data() + got, top.size() - got)) > 0) {
      got += static_cast<size_t>(n);
    }
    top.resize(got);
    return top;
  }
  pieceReader text;
  if (!text.open(path)) throw readFailure(path, errno);
  if (gzip) text.gunzip();
  text.decodeAs(encoding);
  std::string_view piece;
  while (top.size() < static_cast<size_t>(kHeadBytes) &&
         text.next(kLogPieceLength, piece)) {
    // Only what is still lacking is taken: with 4000 bytes held, a piece of 300 adds 96.
    top.append(piece.substr(0, static_cast<size_t>(kHeadBytes) - top.size()));
  }
  return top;
}

// Decodes in one pass, keeping just the top and the latest bytes. "start" and "end" count decoded
// bytes, and "start" must not lie past "end". Only the end and the two hashes of "mark" are set;
// its time, device, inode and packed form stay as the caller left them.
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
    // Cut at "end", so that a newline beyond it is not taken for the last line end and "at" stops
    // exactly there.
    piece = piece.substr(0, static_cast<size_t>(std::min<int64_t>(
                                static_cast<int64_t>(piece.size()), end - at)));
    if (head.size() < static_cast<size_t>(kHeadBytes)) {
      head.append(
          piece.substr(0, static_cast<size_t>(kHeadBytes) - head.size()));
    }
    const size_t newline = piece.rfind('\n');
    if (newline != std::string_view::npos) {
      // Decoding begins at the top, so newlines before "start" turn up too; the maximum keeps them
      // from moving the mark back.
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
  // The decoded offset of the first byte in "recent".
  const int64_t recentStart = at - static_cast<int64_t>(recent.size());
  // A last line longer than what was kept: the mark is read again.
  if (markEnd - tailBytes < recentStart) {
    // This goes one level deep at most: the second pass stops at "markEnd" itself, so its "recent"
    // holds the whole tail.
    return decodedMark(path, gzip, encoding, 0, markEnd, false, mark);
  }
  mark.end = markEnd;
  // "head" may reach past the mark: with "end" 3000 and the last line end at 2900, only 2900 bytes
  // are hashed.
  mark.headHash = hashBytes(std::string_view(head).substr(
      0, static_cast<size_t>(std::min(markEnd, kHeadBytes))));
  // With "markEnd" 4990 and "recentStart" 3000, the tail's 1024 bytes begin at 966 in "recent".
  mark.tailHash = hashBytes(std::string_view(recent).substr(
      static_cast<size_t>(markEnd - tailBytes - recentStart),
      static_cast<size_t>(tailBytes)));
  return true;
}

bool decodedHoldsMark(const std::string& path, bool gzip, logEncoding encoding,
                      const fileMark& mark) {
  fileMark found;
  return decodedMark(path, gzip, encoding, 0, mark.end, false, found) &&
         found.headHash == mark.headHash && found.tailHash == mark.tailHash;
}

std::vector<std::string> logPatterns(const std::string& setting) {
  std::vector<std::string> patterns;
  size_t at = 0;
  while (at < setting.size()) {
    const size_t blank = setting.find_first_of(" \t", at);
    const size_t end = blank == std::string::npos ? setting.size() : blank;
    // Leading or doubled blanks give an empty stretch, which is skipped.
    if (end > at) patterns.push_back(setting.substr(at, end - at));
    at = end + 1;
  }
  return patterns;
}
