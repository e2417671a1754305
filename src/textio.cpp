// Reading in pieces and the number rule.
#include "textio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "errorlog.h"
#include "progress.h"

namespace {

// The buffer grows with the file up to this size; big files are read in
// chunks of this size.
constexpr size_t kReadBufferSize = 256 * 1024;
// A small file gets a small buffer.
constexpr size_t kSmallBufferSize = 4096;
// The buffer holds the longest piece twice over, so that a piece never waits
// for the buffer to be compacted more than once.
static_assert(kReadBufferSize >= 2 * kLogPieceLength + 2);

// The newlines among "length" bytes at "data", eight bytes at a time.
size_t countNewlines(const char* data, size_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  constexpr uint64_t kNewlines = kOnes * '\n';
  // Each byte of "sums" counts the newlines at its place; 255 words at most
  // per round keep every byte from overflowing.
  constexpr size_t kRoundWords = 255;
  size_t count = 0;
  size_t i = 0;
  while (length - i >= 8) {
    size_t words = std::min((length - i) / 8, kRoundWords);
    uint64_t sums = 0;
    for (size_t w = 0; w < words; ++w, i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      uint64_t x = word ^ kNewlines;
      // A byte's high bit stays clear only where the byte was a newline.
      uint64_t nonzero = ((x & kLow7) + kLow7) | x;
      sums += (~nonzero >> 7) & kOnes;
    }
    sums =
        (sums & 0x00ff00ff00ff00ffull) + ((sums >> 8) & 0x00ff00ff00ff00ffull);
    count += static_cast<size_t>((sums * 0x0001000100010001ull) >> 48);
  }
  for (; i < length; ++i) count += data[i] == '\n';
  return count;
}

}  // namespace

// A decoding reader reads the file into "bytes" and decodes from there into
// its buffer; "next" is the file offset of the next read. Code units begin
// at even offsets.
struct pieceReader::rawInput {
  static constexpr size_t kSize = 128 * 1024;
  explicit rawInput(logEncoding encoding)
      : encoding(encoding), bytes(new unsigned char[kSize]) {}
  logEncoding encoding;
  std::unique_ptr<unsigned char[]> bytes;
  size_t begin = 0;  // the first byte not decoded
  size_t end = 0;    // one past the last byte read
  off_t next = 0;
  bool ended = false;   // the file gave no more bytes
  bool atStart = true;  // nothing decoded yet: a byte-order mark may come
  void restart() {
    begin = end = 0;
    next = 0;
    ended = false;
    atStart = true;
  }
};

ownedFd openToRead(const std::string& path, int flags) {
  pathInFolder where;
  const walkResult walked = where.walk(path);
  if (walked == walkResult::refusedLink) {
    throw fatalError{errorKind::refusedLink, where.refusedLink(),
                     refusedLinkMessage(where.refusedLink())};
  }
  if (walked != walkResult::found) return ownedFd();
  return where.openFile(flags);
}

pieceReader::pieceReader()
    : fd(-1),
      capacity(0),
      begin(0),
      end(0),
      bufferStart(0),
      atEnd(false),
      knownLineEnd(-1),
      positional(false),
      limit(-1),
      keepsErrors(false),
      readError(0) {}

void pieceReader::decodeAs(logEncoding wanted) {
  decoding.reset();
  char first[kSniffBytes];
  ssize_t got = 0;
  if (wanted == logEncoding::automatic && regularSize() > 0) {
    do {
      got = ::pread(fd, first, sizeof first, 0);
    } while (got < 0 && errno == EINTR);
    // A read error is no sign of UTF-8: the log is not read at all.
    if (got < 0) failed(errno);
  }
  const logEncoding chosen =
      wanted != logEncoding::automatic ? wanted
      : got > 0 ? sniffEncoding({first, static_cast<size_t>(got)})
                : logEncoding::utf8;
  if (chosen == logEncoding::utf8) return;
  decoding = std::make_unique<rawInput>(chosen);
  seek(0);
}

void pieceReader::gunzip() {
  // A compressed log is read as the UTF-8 it holds.
  decoding.reset();
  gzip = std::make_unique<gzInput>(fd, path);
  seek(0);
}

logEncoding pieceReader::encoding() const {
  return decoding ? decoding->encoding : logEncoding::utf8;
}

pieceReader::~pieceReader() { close(); }

bool pieceReader::open(const std::string& name, fifoWriter writer) {
  close();
  // Without O_NONBLOCK a FIFO's open waits for a writer, for ever if none
  // comes, with the section's locks held and before any stop can be seen.
  fd = openToRead(name, O_RDONLY | O_NONBLOCK).release();
  if (fd < 0) return false;
  struct stat info;
  bool examined = ::fstat(fd, &info) == 0;
  // A directory opens but gives no bytes: it is not a file to read, and a
  // caller must report it as one that cannot be opened, not read it as empty.
  if (examined && S_ISDIR(info.st_mode)) {
    close();
    errno = EISDIR;
    return false;
  }
  path = name;
  size_t size =
      examined && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  reserve(size < kSmallBufferSize  ? kSmallBufferSize
          : size < kReadBufferSize ? size + 1
                                   : kReadBufferSize);
  pipe = examined && S_ISFIFO(info.st_mode);
  if (pipe && writer == fifoWriter::required) {
    // Bytes, or EAGAIN while a writer holds it open; nothing at all means
    // no writer: waiting for one could take for ever.
    ssize_t got;
    do {
      got = ::read(fd, buffer.get(), capacity);
    } while (got < 0 && errno == EINTR);
    if (got == 0 || (got < 0 && errno != EAGAIN)) {
      int error = got == 0 ? ENXIO : errno;
      close();
      errno = error;
      return false;
    }
    if (got > 0) end = static_cast<size_t>(got);
  }
  // Reads of a file wait for their bytes as usual; a pipe's do not (see
  // waitForPipe), and one whose writers are gone reads as ended.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && !pipe) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool pieceReader::openSame(const pieceReader& other) {
  close();
  // A compressed file is read from its start, by one reader only.
  if (other.fd < 0 || other.gzip) return false;
  // The copy shares the other's read position, which only the other moves:
  // this reader reads with pread at positions of its own.
  fd = ::fcntl(other.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  positional = true;
  path = other.path;
  keepsErrors = true;
  reserve(other.capacity);
  progress = other.progress;
  if (other.decoding) {
    decoding = std::make_unique<rawInput>(other.decoding->encoding);
  }
  return true;
}

bool pieceReader::isDevice() const {
  struct stat info;
  return fd >= 0 && ::fstat(fd, &info) == 0 &&
         (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode));
}

off_t pieceReader::regularSize() const {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

void pieceReader::failed(int error) const {
  if (!keepsErrors) {
    throw readFailure(path, error);
  }
  if (readError == 0) readError = error;
}

void pieceReader::endIfFailed() const {
  if (readError != 0) {
    throw readFailure(path, readError);
  }
}

void pieceReader::waitForPipe() const {
  // A pipe's reads do not wait (O_NONBLOCK): a writer that holds it open
  // but writes nothing is waited for here, a quarter of a second at a time,
  // so that a stop signal that came just before the wait still ends it.
  constexpr int kLookAgainMs = 250;
  pollfd wanted{fd, POLLIN, 0};
  ::poll(&wanted, 1, kLookAgainMs);
}

off_t pieceReader::newlineFrom(off_t position) const {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = ::pread(fd, chunk, sizeof chunk, position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed(errno);
    if (got <= 0) return -1;
    const void* found = std::memchr(chunk, '\n', static_cast<size_t>(got));
    if (found != nullptr) {
      return position + (static_cast<const char*>(found) - chunk);
    }
    position += got;
  }
}

void pieceReader::reserve(size_t size) {
  if (size <= capacity) return;
  // Zeroed, with room past the end: see kReadableAfter.
  std::unique_ptr<char[]> larger(new char[size + kReadableAfter]());
  if (end > begin) std::memcpy(larger.get(), buffer.get() + begin, end - begin);
  bufferStart += static_cast<off_t>(begin);
  end -= begin;
  begin = 0;
  buffer = std::move(larger);
  capacity = size;
}

void pieceReader::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  begin = end = 0;
  bufferStart = 0;
  atEnd = false;
  knownLineEnd = -1;
  positional = false;
  pipe = false;
  limit = -1;
  path.clear();
  keepsErrors = false;
  readError = 0;
  decoding.reset();
  gzip.reset();
  progress = nullptr;
  compressedShown = 0;
}

void pieceReader::fill(size_t want) {
  if (fd < 0) return;
  while (!atEnd && end - begin < want) {
    // A decoded character takes up to four bytes: it needs that much room.
    if (end == capacity || (decoding && capacity - end < 4)) {
      // Move the bytes not yet handed out to the front.
      std::memmove(buffer.get(), buffer.get() + begin, end - begin);
      bufferStart += static_cast<off_t>(begin);
      end -= begin;
      begin = 0;
    }
    const off_t position = bufferStart + static_cast<off_t>(end);
    size_t room = capacity - end;
    if (limit >= 0) {
      if (position >= limit) {
        atEnd = true;
        break;
      }
      room = std::min(room, static_cast<size_t>(limit - position));
    }
    // Only a pipe's read waits on: a stop signal ends the wait, and the run
    // goes on with what it read.
    if (pipe && stopAsked()) {
      atEnd = true;
      break;
    }
    ssize_t got = decoding ? readDecoded(buffer.get() + end, room)
                           : readSome(buffer.get() + end, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && pipe && errno == EAGAIN) {
      waitForPipe();
      continue;
    }
    // A read error is never taken for the end of the file: a list or a
    // status file read short would be written back short.
    if (got < 0) failed(errno);
    if (got <= 0) {
      atEnd = true;
      break;
    }
    end += static_cast<size_t>(got);
  }
}

ssize_t pieceReader::readSome(char* at, size_t room) {
  if (gzip) {
    // A compressed file's progress is in its own bytes, as its size is.
    const ssize_t got = gzip->read(at, room);
    if (progress != nullptr && gzip->consumed() > compressedShown) {
      progress->add(gzip->consumed() - compressedShown);
    }
    compressedShown = gzip->consumed();
    return got;
  }
  const off_t position =
      decoding ? decoding->next : bufferStart + static_cast<off_t>(end);
  ssize_t got =
      positional ? ::pread(fd, at, room, position) : ::read(fd, at, room);
  if (got > 0 && progress != nullptr) progress->add(got);
  return got;
}

// Reads the file on until some whole character can be decoded, or to its
// end: 0 only there, as a read's end.
ssize_t pieceReader::readDecoded(char* at, size_t room) {
  rawInput& raw = *decoding;
  for (;;) {
    const unsigned char* from = raw.bytes.get() + raw.begin;
    if (raw.atStart && (raw.end - raw.begin >= 2 || raw.ended)) {
      raw.atStart = false;
      const std::string_view first(reinterpret_cast<const char*>(from),
                                   raw.end - raw.begin);
      raw.begin += byteOrderMarkLength(first, raw.encoding);
      continue;
    }
    const decodeCount count = decodeUtf16(
        raw.encoding, from, raw.end - raw.begin, at, room, raw.ended);
    raw.begin += count.read;
    if (count.written > 0 || raw.ended) {
      return static_cast<ssize_t>(count.written);
    }
    // What is left is part of one character: read more behind it.
    std::memmove(raw.bytes.get(), raw.bytes.get() + raw.begin,
                 raw.end - raw.begin);
    raw.end -= raw.begin;
    raw.begin = 0;
    const ssize_t got =
        readSome(reinterpret_cast<char*>(raw.bytes.get()) + raw.end,
                 rawInput::kSize - raw.end);
    if (got < 0) return got;
    raw.ended = got == 0;
    raw.end += static_cast<size_t>(got);
    raw.next += got;
  }
}

bool pieceReader::rawLineCompletes() const {
  const rawInput& raw = *decoding;
  const size_t pending = raw.end - raw.begin;
  const unsigned char* from = raw.bytes.get() + raw.begin;
  const size_t whole = pending & ~size_t{1};
  if (newlineUnit(raw.encoding, from, whole) < whole) return true;
  // The file from the code unit after those, without moving the reads.
  off_t position = raw.next - static_cast<off_t>(pending - whole);
  unsigned char chunk[64 * 1024];
  for (;;) {
    ssize_t got = ::pread(fd, chunk, sizeof chunk, position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed(errno);
    if (got < 2) return false;
    const size_t length = static_cast<size_t>(got) & ~size_t{1};
    if (newlineUnit(raw.encoding, chunk, length) < length) return true;
    position += static_cast<off_t>(length);
  }
}

bool pieceReader::bufferedLineEnd() {
  const void* newline = std::memchr(buffer.get() + begin, '\n', end - begin);
  if (newline == nullptr) return false;
  knownLineEnd =
      bufferStart + (static_cast<const char*>(newline) - buffer.get());
  return true;
}

bool pieceReader::gzipLineCompletes() {
  for (;;) {
    fill(std::min(capacity, end - begin + 64 * 1024));
    if (bufferedLineEnd()) return true;
    if (atEnd) return false;
    // A line longer than the whole buffer is taken as complete: only the
    // end of a file cut short could leave it unfinished.
    if (end - begin == capacity) return true;
  }
}

bool pieceReader::next(size_t maxLength, std::string_view& piece) {
  if (maxLength > kReadBufferSize / 2) maxLength = kReadBufferSize / 2;
  reserve(2 * maxLength + 2);
  if (end - begin < maxLength) fill(maxLength);
  size_t available = end - begin;
  if (available == 0) return false;
  piece =
      firstPiece(std::string_view(buffer.get() + begin, available), maxLength);
  begin += piece.size();
  return true;
}

std::string_view pieceReader::peek(size_t want) {
  if (want > kReadBufferSize / 2) want = kReadBufferSize / 2;
  reserve(2 * want + 2);
  if (end - begin < want) fill(want);
  return {buffer.get() + begin, end - begin};
}

size_t pieceReader::skip(size_t count, size_t maxLength) {
  if (maxLength > kReadBufferSize / 2) maxLength = kReadBufferSize / 2;
  // A FIFO's buffer starts small: a piece must fit, as in next().
  reserve(2 * maxLength + 2);
  size_t skipped = 0;
  while (skipped < count) {
    if (end - begin < maxLength) fill(maxLength);
    size_t available = end - begin;
    if (available == 0) break;
    const char* start = buffer.get() + begin;
    size_t length = available < maxLength ? available : maxLength;
    // Within "length" bytes of a piece's start every newline ends a piece:
    // no piece between two of them can reach maxLength.
    size_t newlines = countNewlines(start, length);
    if (newlines == 0) {
      // One piece without a newline: maxLength bytes, or the file's rest.
      begin += length;
      ++skipped;
    } else if (newlines <= count - skipped) {
      size_t last = length - 1;
      while (start[last] != '\n') --last;
      begin += last + 1;
      skipped += newlines;
    } else {
      // The last pieces to skip end within these bytes.
      while (skipped < count) {
        const char* here = buffer.get() + begin;
        const void* newline = std::memchr(here, '\n', end - begin);
        begin +=
            static_cast<size_t>(static_cast<const char*>(newline) - here) + 1;
        ++skipped;
      }
    }
  }
  return skipped;
}

bool pieceReader::lineCompletes() {
  off_t here = offset();
  if (knownLineEnd >= here) return true;
  // Look in what is buffered first, then further on in the file without
  // moving the read position.
  if (bufferedLineEnd()) return true;
  if (atEnd) return false;
  // Decoded decompressed text is looked through as decompressed text is.
  if (gzip) return gzipLineCompletes();
  if (decoding) return rawLineCompletes();
  const off_t found = newlineFrom(bufferStart + static_cast<off_t>(end));
  if (found < 0) return false;
  knownLineEnd = found;
  return true;
}

bool pieceReader::seek(off_t position) {
  if (fd < 0) return false;
  // Decoded and decompressed text is read again from the file's start up
  // to "position".
  const off_t target = decoding || gzip ? 0 : position;
  if (!positional && ::lseek(fd, target, SEEK_SET) != target) return false;
  begin = end = 0;
  bufferStart = target;
  atEnd = false;
  knownLineEnd = -1;
  if (!decoding && !gzip) return true;
  if (decoding) decoding->restart();
  if (gzip) gzip->restart();
  while (offset() < position) {
    if (end == begin) fill(1);
    if (end == begin) return false;
    begin += std::min(end - begin, static_cast<size_t>(position - offset()));
  }
  return true;
}

readProgress::readProgress(pieceReader& reader) : reader(reader) {
  if (!progressMeter::wanted()) return;
  meter = std::make_unique<progressMeter>(reader.regularSize());
  reader.showProgress(meter.get());
}

readProgress::~readProgress() {
  if (!meter) return;
  reader.showProgress(nullptr);
  meter->finish();
}

bool readWholeFile(const std::string& path, std::string& text) {
  return forEachPiece(path, kLogPieceLength,
                      [&text](std::string_view piece) { text.append(piece); });
}

std::string_view withoutNewline(std::string_view piece) {
  size_t newline = piece.find('\n');
  return newline == std::string_view::npos ? piece : piece.substr(0, newline);
}

namespace {

// The number rule with values beyond [-"limit" - 1, "limit"] giving the
// nearest of them.
int64_t parseClamped(std::string_view text, int64_t limit) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a magnitude that saturates just past the limit.
  const uint64_t cap = static_cast<uint64_t>(limit) + 1;
  uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    magnitude = magnitude > (cap - digit) / 10 ? cap : magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude == cap ? -limit - 1 : -static_cast<int64_t>(magnitude);
  }
  return magnitude >= cap ? limit : static_cast<int64_t>(magnitude);
}

}  // namespace

int32_t parseNumber(std::string_view text) {
  return static_cast<int32_t>(parseClamped(text, INT32_MAX));
}

int64_t parseWideNumber(std::string_view text) {
  return parseClamped(text, INT64_MAX);
}

bool equalsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

std::string withCommas(int64_t number) {
  const bool negative = number < 0;
  std::string digits = std::to_string(number);
  if (negative) digits.erase(0, 1);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return negative ? "-" + text : text;
}
