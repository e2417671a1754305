// Reading in pieces, the number rule, and atomically replaced data files.
#include "textio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errorlog.h"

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

// Writes all of "text" to "fd". False when a write fails.
bool writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t wrote = ::write(fd, data, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

pieceReader::pieceReader()
    : fd(-1),
      capacity(0),
      begin(0),
      end(0),
      bufferStart(0),
      atEnd(false),
      knownLineEnd(-1) {}

pieceReader::~pieceReader() { close(); }

bool pieceReader::open(const std::string& path) {
  close();
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  size_t size =
      examined && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  reserve(size < kSmallBufferSize  ? kSmallBufferSize
          : size < kReadBufferSize ? size + 1
                                   : kReadBufferSize);
  return true;
}

void pieceReader::reserve(size_t size) {
  if (size <= capacity) return;
  std::unique_ptr<char[]> larger(new char[size]);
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
}

void pieceReader::fill(size_t want) {
  if (fd < 0) return;
  while (!atEnd && end - begin < want) {
    if (end == capacity) {
      // Move the bytes not yet handed out to the front.
      std::memmove(buffer.get(), buffer.get() + begin, end - begin);
      bufferStart += static_cast<off_t>(begin);
      end -= begin;
      begin = 0;
    }
    ssize_t got = ::read(fd, buffer.get() + end, capacity - end);
    if (got < 0 && errno == EINTR) continue;
    // A read error counts as the end of the file.
    if (got <= 0) {
      atEnd = true;
      break;
    }
    end += static_cast<size_t>(got);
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
  const void* newline = std::memchr(buffer.get() + begin, '\n', end - begin);
  if (newline != nullptr) {
    knownLineEnd =
        bufferStart + (static_cast<const char*>(newline) - buffer.get());
    return true;
  }
  if (atEnd) return false;
  off_t position = bufferStart + static_cast<off_t>(end);
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = ::pread(fd, chunk, sizeof chunk, position);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    const void* found = std::memchr(chunk, '\n', static_cast<size_t>(got));
    if (found != nullptr) {
      knownLineEnd = position + (static_cast<const char*>(found) - chunk);
      return true;
    }
    position += got;
  }
}

bool pieceReader::seek(off_t position) {
  if (fd < 0 || ::lseek(fd, position, SEEK_SET) != position) return false;
  begin = end = 0;
  bufferStart = position;
  atEnd = false;
  knownLineEnd = -1;
  return true;
}

std::string_view withoutNewline(std::string_view piece) {
  size_t newline = piece.find('\n');
  return newline == std::string_view::npos ? piece : piece.substr(0, newline);
}

int32_t parseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a magnitude that saturates just past the 32-bit range.
  constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kCap) magnitude = kCap;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool equalsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

// --- stagedFile -------------------------------------------------------------

stagedFile::~stagedFile() { discard(); }

bool stagedFile::stage(const std::string& path, std::string content) {
  discard();
  // The target is the file a symbolic link points to, so that the link stays.
  std::string target = path;
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      target = resolved;
      std::free(resolved);
    }
  }
  // The same test as opening the file for writing, without emptying it.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A device or a pipe cannot be replaced by renaming a file over it: that
  // would put a regular file in its place (/dev/null among them).
  inPlace = ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
  ::close(fd);
  staged = true;
  shownPath = path;
  targetPath = target;
  text = std::move(content);
  return true;
}

bool stagedFile::targetHoldsText() const {
  int fd = ::open(targetPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<uint64_t>(info.st_size) == text.size();
  // Compared a chunk at a time: a list read back mostly differs in its first
  // chunk (the date line, or the first ranks) when it differs at all.
  char chunk[64 * 1024];
  for (size_t at = 0; same && at < text.size();) {
    ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, text.size() - at));
    if (got < 0 && errno == EINTR) continue;
    same = got > 0 &&
           std::memcmp(chunk, text.data() + at, static_cast<size_t>(got)) == 0;
    at += got > 0 ? static_cast<size_t>(got) : 0;
  }
  ::close(fd);
  return same;
}

bool stagedFile::writeTemporary() {
  if (!staged || inPlace) return true;
  // A quiet cycle produces the same lists again: rewriting and syncing them
  // would only wear the disk and touch their times.
  sameContent = targetHoldsText();
  if (sameContent) return true;
  size_t slash = targetPath.rfind('/');
  std::string base =
      slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
  temporaryPath = folder() + "/." + base + ".new";

  // A temporary file left by a run that was killed is replaced.
  ::unlink(temporaryPath.c_str());
  int fd = ::open(temporaryPath.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    temporaryPath.clear();
    return false;
  }
  // An existing target keeps its permission bits.
  struct stat info;
  bool ok = true;
  if (::stat(targetPath.c_str(), &info) == 0) {
    ok = ::fchmod(fd, info.st_mode & 07777) == 0;
  }
  if (ok) ok = writeAll(fd, text);
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
  }
  return ok;
}

std::string stagedFile::folder() const {
  size_t slash = targetPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : targetPath.substr(0, slash);
}

bool stagedFile::replaceTarget() {
  if (!staged) return true;
  bool ok = true;
  if (sameContent) {
    // Nothing to do: the target holds the content.
  } else if (inPlace) {
    int fd = ::open(targetPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ok = fd >= 0 && writeAll(fd, text);
    if (fd >= 0 && ::close(fd) != 0) ok = false;
  } else {
    if (temporaryPath.empty()) return false;
    ok = ::rename(temporaryPath.c_str(), targetPath.c_str()) == 0;
    if (!ok) ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
  }
  staged = false;
  inPlace = false;
  sameContent = false;
  text.clear();
  return ok;
}

void stagedFile::discard() {
  if (!temporaryPath.empty()) ::unlink(temporaryPath.c_str());
  temporaryPath.clear();
  staged = false;
  inPlace = false;
  sameContent = false;
  text.clear();
}

void commitFiles(std::initializer_list<stagedFile*> files) {
  for (stagedFile* file : files) {
    if (file->writeTemporary()) continue;
    for (stagedFile* other : files) other->discard();
    fatalError("Error writing " + file->path());
  }
  // Only folders where a file is renamed need syncing.
  std::vector<std::string> folders;
  for (stagedFile* file : files) {
    if (file->isStaged() && !file->unchanged()) {
      folders.push_back(file->folder());
    }
  }
  // The renames follow one another directly: a kill can only fall between
  // two of them, never leave a target half written.
  for (stagedFile* file : files) {
    if (file->replaceTarget()) continue;
    for (stagedFile* other : files) other->discard();
    fatalError("Error writing " + file->path());
  }
  // The renames reach the disk with their folders; a folder that cannot be
  // synced (some file systems refuse) still holds the renamed files.
  for (const std::string& folder : folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
}
