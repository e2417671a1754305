// The decompressed content of a gzip file, read from its start: the source
// a pieceReader reads a compressed log through.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Whether the file open at "fd", named "path", begins with gzip's two magic
// bytes, whatever its name. A file that cannot be read throws a fatalError
// with "Error reading <path>: <reason>".
bool isGzip(int fd, const std::string& path);

// Reads the gzip file open at "fd" (not owned; read with pread, so the
// descriptor's position is left alone) as the bytes it decompresses to,
// member after member. A file cut short (a rotation still writing it) ends
// where its whole bytes end; a corrupt one throws a fatalError with
// "Error reading <path>: <zlib's reason>". It keeps the first kHeadKept
// bytes and the kBeforeKept bytes before the last newline read, so that
// whoever reads it through need not decompress it again to know them.
class gzInput {
 public:
  static constexpr size_t kHeadKept = 4096;
  static constexpr size_t kBeforeKept = 1024;

  gzInput(int fd, std::string path);
  ~gzInput();
  gzInput(const gzInput&) = delete;  // owns zlib's state
  gzInput& operator=(const gzInput&) = delete;

  // Decompresses up to "room" bytes to "at": how many, 0 at the end.
  ssize_t read(char* at, size_t room);
  // Goes back to the file's first byte.
  void restart();
  // Whether the file ended before its last member did: cut short.
  bool cutShort() const { return ended && !streamEnded; }
  // The compressed bytes read so far.
  int64_t consumed() const { return next; }
  // The bytes decompressed so far.
  int64_t produced() const { return out; }
  // The first bytes decompressed, up to kHeadKept of them.
  std::string_view head() const { return first; }
  // The offset after the last newline decompressed so far (0 before one),
  // and the up to kBeforeKept bytes that precede that offset.
  int64_t lastLineEnd() const { return lineEnd; }
  std::string_view beforeLastLineEnd() const { return beforeLineEnd; }

 private:
  struct state;
  // Reads more compressed bytes; false at the file's end.
  bool refill();
  // Notes what "count" bytes at "at", just decompressed, hold.
  void keep(const char* at, size_t count);

  int fd;
  std::string path;
  std::unique_ptr<state> z;
  off_t next = 0;            // file offset of the next compressed read
  bool ended = false;        // the file gave no more compressed bytes
  bool streamEnded = false;  // the last member read was whole
  int64_t out = 0;
  std::string first;
  std::string recent;  // the last kBeforeKept bytes decompressed
  int64_t lineEnd = 0;
  std::string beforeLineEnd;
};
