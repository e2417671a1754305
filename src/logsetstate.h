// The status file of a log set: where the file in hand was left, and which
// files were read to their end, each known by its content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gzreader.h"

// How many finished files the status file keeps by their marks; older ones
// are known only by the newest modification time among them.
constexpr size_t kFinishedKept = 512;
// The bytes of a file's top and of the bytes before a position that a mark
// hashes.
constexpr int64_t kHeadBytes = 4096;
constexpr int64_t kTailBytes = 1024;

// The compressed bytes of a whole gzip file, known without decompressing
// them: their size and the hashes of their first kHeadBytes and of their
// last kTailBytes, which end with the trailer's CRC-32 and length of what
// they decompress to. A size of 0 is a form not known.
struct packedForm {
  int64_t size = 0;
  uint64_t headHash = 0;
  uint64_t tailHash = 0;
  bool operator==(const packedForm&) const = default;
};

// A file's content up to "end", known whatever its name: the hash of its
// first min(end, kHeadBytes) bytes and that of the min(end, kTailBytes)
// bytes before "end". A file holds the mark when it has at least "end"
// bytes and both hashes agree.
struct fileMark {
  int64_t end = 0;
  uint64_t headHash = 0;
  uint64_t tailHash = 0;
  int64_t modified = 0;  // seconds since the epoch, when the mark was taken
  // The file's device and inode then: of two files that hold one mark, the
  // one with these is the file itself, the other a new file that begins
  // with the same bytes.
  uint64_t device = 0;
  uint64_t inode = 0;
  // For a gzip file read to its end, its compressed form: a file with the
  // same one decompresses to the same content, and need not be.
  packedForm packed;
  bool operator==(const fileMark&) const = default;
};

// The state of a log set between runs.
struct logSetState {
  bool hasHand = false;  // false before a first line of any file was read
  fileMark hand;         // the file in hand, up to where it was read
  int64_t handLines = 0;
  std::string handPath;  // the name it had then (shown, never trusted)
  std::string lastLine;  // the first kLogLineLength bytes of its last line
  std::vector<fileMark> finished;  // oldest first, at most kFinishedKept
  // Files modified no later than this were finished and then forgotten
  // (see kFinishedKept); 0 when none was.
  int64_t forgottenUpTo = 0;

  // Adds "mark" to the finished files, forgetting the oldest past
  // kFinishedKept.
  void finish(const fileMark& mark);
  bool operator==(const logSetState&) const = default;
};

// The text of "state" as the status file holds it.
std::string renderLogSetState(const logSetState& state);
// Reads "text", as renderLogSetState writes it. Throws a fatalError with
// "Unreadable log set status <path>: <what>" for a text it did not write.
logSetState parseLogSetState(std::string_view text, const std::string& path);
// Reads the status file "path": a missing one is a new state. A file that
// cannot be read throws a fatalError with "Error reading <path>: <reason>".
logSetState readLogSetState(const std::string& path);

// The 64-bit FNV-1a hash of "bytes", continued from "hash".
uint64_t hashBytes(std::string_view bytes,
                   uint64_t hash = 0xcbf29ce484222325ULL);
// The mark of the file open at "fd" up to "end", its time, device and inode
// taken from "mark"; false when its bytes cannot be read so far.
bool markOf(int fd, int64_t end, fileMark& mark);
// The mark of what "input" decompressed up to its last newline (see
// gzInput); false when that comes before "atLeast", a line end where the
// reading began.
bool markOfGzip(const gzInput& input, int64_t atLeast, fileMark& mark);
// Whether the gzip file open at "fd", named "path", decompresses to bytes
// that hold "mark". Decompresses no further than the mark's end, and only
// the top when the top differs; a corrupt file throws (see gzInput).
bool gzipHoldsMark(int fd, const std::string& path, const fileMark& mark);
// The compressed form of the gzip file open at "fd", of "size" bytes; one
// of size 0 when its bytes cannot be read.
packedForm packedFormOf(int fd, int64_t size);
// Whether the file open at "fd", of "size" bytes, holds "mark".
bool holdsMark(int fd, int64_t size, const fileMark& mark);
