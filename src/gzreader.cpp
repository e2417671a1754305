// Reading a gzip file through zlib.
//
// inflateInit2 with 15 + 32 takes a gzip header and checks the trailer's
// CRC and length; a file of several members (gzip's concatenation) goes on
// after each member's end. Each run of decompression hands out what it
// produced at once; the compressed bytes are read a block at a time.
#include "gzreader.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errorlog.h"

namespace {

constexpr size_t kCompressedBlock = 128 * 1024;

}  // namespace

struct gzInput::state {
  z_stream stream{};
  std::unique_ptr<unsigned char[]> input{new unsigned char[kCompressedBlock]};
  bool begun = false;  // stream holds zlib's state
};

bool isGzip(int fd, const std::string& path) {
  unsigned char magic[2] = {0, 0};
  ssize_t got;
  do {
    got = ::pread(fd, magic, 2, 0);
  } while (got < 0 && errno == EINTR);
  // Taken for plain text, a compressed file would be read as bytes.
  if (got < 0) throw readFailure(path, errno);
  return got == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

gzInput::gzInput(int fd, std::string path)
    : fd(fd), path(std::move(path)), z(std::make_unique<state>()) {
  restart();
}

gzInput::~gzInput() {
  if (z->begun) inflateEnd(&z->stream);
}

void gzInput::restart() {
  if (z->begun) inflateEnd(&z->stream);
  z->stream = z_stream{};
  if (inflateInit2(&z->stream, 15 + 32) != Z_OK) {
    throw fatalError{errorKind::readFailed, path,
                     "Error reading " + path + ": out of memory"};
  }
  z->begun = true;
  next = 0;
  ended = false;
  streamEnded = false;
  out = 0;
  first.clear();
  recent.clear();
  lineEnd = 0;
  beforeLineEnd.clear();
}

bool gzInput::refill() {
  ssize_t got;
  do {
    got = ::pread(fd, z->input.get(), kCompressedBlock, next);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw readFailure(path, errno);
  if (got == 0) return false;
  next += got;
  z->stream.next_in = z->input.get();
  z->stream.avail_in = static_cast<uInt>(got);
  return true;
}

ssize_t gzInput::read(char* at, size_t room) {
  z_stream& stream = z->stream;
  while (!ended) {
    if (stream.avail_in == 0 && !refill()) {
      ended = true;
      break;
    }
    if (streamEnded) {
      // Bytes after a member's end: the next member. Gzip ignores zeros
      // that pad a file; so do we.
      if (stream.next_in[0] == 0) {
        stream.avail_in = 0;
        continue;
      }
      inflateReset(&stream);
      streamEnded = false;
    }
    stream.next_out = reinterpret_cast<unsigned char*>(at);
    stream.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) streamEnded = true;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      const std::string reason =
          stream.msg != nullptr ? stream.msg : "not gzip data";
      throw fatalError{errorKind::readFailed, path,
                       "Error reading " + path + ": " + reason};
    }
    const size_t made =
        static_cast<size_t>(reinterpret_cast<char*>(stream.next_out) - at);
    if (made > 0) {
      keep(at, made);
      return static_cast<ssize_t>(made);
    }
  }
  return 0;
}

void gzInput::keep(const char* at, size_t count) {
  if (first.size() < kHeadKept) {
    first.append(at, std::min(count, kHeadKept - first.size()));
  }
  const void* found = memrchr(at, '\n', count);
  if (found != nullptr) {
    const size_t after =
        static_cast<size_t>(static_cast<const char*>(found) - at) + 1;
    lineEnd = out + static_cast<int64_t>(after);
    // The bytes before it: the end of what came before, then these.
    const size_t own = std::min(after, kBeforeKept);
    const size_t earlier = std::min(recent.size(), kBeforeKept - own);
    beforeLineEnd.assign(recent, recent.size() - earlier, earlier);
    beforeLineEnd.append(at + after - own, own);
  }
  out += static_cast<int64_t>(count);
  if (count >= kBeforeKept) {
    recent.assign(at + count - kBeforeKept, kBeforeKept);
  } else {
    recent.append(at, count);
    if (recent.size() > kBeforeKept) {
      recent.erase(0, recent.size() - kBeforeKept);
    }
  }
}
