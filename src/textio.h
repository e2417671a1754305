// Text helpers shared by every reader: reading a file in pieces, the number
// rule, and the comparisons of names and keywords.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "gzreader.h"
#include "logdecode.h"
#include "safepath.h"

class progressMeter;

// Piece limits: a piece is at most this many characters, its newline included.
constexpr size_t kPieceLength = 99;       // every file but the server log
constexpr size_t kLogPieceLength = 9999;  // the server log
// Characters of a log line that take part in matching and in the status file.
constexpr size_t kLogLineLength = 100;

// Opens the file "path" for reading with "flags" (O_RDONLY and the like;
// O_CLOEXEC is added), reached as the files a run writes are
// (pathInFolder::walk): a run as root follows no symbolic link that another
// user made, here either. Not open, with errno, when it cannot be opened; a
// link refused so throws a fatalError (refusedLink) with refusedLinkMessage.
ownedFd openToRead(const std::string& path, int flags);

// Reads a file in pieces, the way a fixed buffer of N characters reads a
// text line: a piece is the rest of the current line up to and including its
// newline, but at most "maxLength" characters; a longer line arrives as
// several pieces. Reads through a large buffer; no allocation per piece.
class pieceReader {
 public:
  // The bytes past the end of any view handed out that may be read (whose
  // values mean nothing): whoever takes bytes a word at a time need not
  // stop at a view's end.
  static constexpr size_t kReadableAfter = 64;

  pieceReader();
  ~pieceReader();
  pieceReader(const pieceReader&) = delete;  // owns its file
  pieceReader& operator=(const pieceReader&) = delete;

  // What opening a FIFO needs: a FIFO that no program holds open for
  // writing reads as empty, or cannot be opened at all.
  enum class fifoWriter { optional, required };

  // Opens "path" for reading (through openToRead, whose refused link
  // throws), without waiting for a writer when it is a FIFO. False when it
  // cannot be opened or is a directory (errno tells why), and, when
  // "writer" is required, for a FIFO without a writer.
  // A read error after opening throws a fatalError with
  // "Error reading <path>: <reason>" (but see openSame).
  bool open(const std::string& path, fifoWriter writer = fifoWriter::optional);
  bool isOpen() const { return fd >= 0; }
  void close();

  // Hands out the next piece of at most "maxLength" characters (at most the
  // buffer size). The view stays valid until the next call of any operation.
  // False at the end of the file.
  bool next(size_t maxLength, std::string_view& piece);
  // Steps over up to "count" pieces, exactly as that many calls of next()
  // would, without handing them out; counts line ends a block at a time.
  // Returns how many pieces there were.
  size_t skip(size_t count, size_t maxLength);
  // The bytes read ahead and not handed out yet: at least "want" of them
  // (at most half the buffer) unless the file ends first, empty at its end.
  // The view stays valid until the next call of any operation.
  std::string_view peek(size_t want);
  // Hands out the first "count" bytes of what peek() showed.
  void advance(size_t count) { begin += count; }
  // After a piece without a newline: true when a newline follows in the file
  // (the piece's line is complete), false when the file ends first.
  bool lineCompletes();
  // Goes back to the first byte of the file. False when the file cannot seek.
  bool rewind() { return seek(0); }
  // Goes to "position", a value that offset() gave. False when it cannot.
  bool seek(off_t position);
  // Bytes handed out so far, counted from the start of the file.
  off_t offset() const { return bufferStart + static_cast<off_t>(begin); }

  // Opens a second reader on the file "other" has open (the same file even
  // if it was renamed or replaced since), reading from the file's start. It
  // reads at positions of its own: the two may read side by side, each on a
  // thread of its own. False when the file cannot be read so. Its read
  // errors are not thrown on that thread: it stops reading as at
  // the file's end, and endIfFailed throws them later.
  bool openSame(const pieceReader& other);
  // Throws a fatalError with "Error reading <path>: <reason>" when a read
  // error stopped this reader (only a reader from openSame keeps one).
  void endIfFailed() const;
  // The size of the open file; -1 when it is not a regular file.
  off_t regularSize() const;
  // Whether the open file is a device (/dev/zero, a terminal, a disk).
  bool isDevice() const;
  // The position of the first newline at or after "position", looked for in
  // the file without moving the read position; -1 when none follows.
  off_t newlineFrom(off_t position) const;
  // Reads no further than "position": the file seems to end there. For a
  // reader that decodes, "position" is at a character's start.
  void stopAt(off_t position) { limit = position; }

  // Reads the open file, from its start, as the UTF-8 that "encoding"
  // decodes it to (see decodeUtf16): a byte-order mark that begins it is
  // dropped, and offsets, seeks and line ends are those of the decoded
  // text. automatic takes the encoding from the first bytes of a regular
  // file (see sniffEncoding), and utf8 for any other file; utf8 reads the
  // bytes as they stand.
  void decodeAs(logEncoding encoding);
  // Reads the open file, a gzip file (see isGzip), as what it decompresses
  // to, from its start (see gzInput: a file cut short ends at its last whole
  // byte, a corrupt one throws); offsets, seeks and line ends are those of
  // the decompressed text, read as UTF-8 (or, with decodeAs called after
  // this with an encoding named, as the UTF-8 it decodes to). The plain
  // reads are untouched.
  void gunzip();
  // The decompressing source after gunzip; null for any other reader.
  const gzInput* gzipSource() const { return gzip.get(); }
  // What the reader decodes: utf8 for bytes as they stand.
  logEncoding encoding() const;
  // Has "meter" count the bytes of the file read, from the next read on;
  // a reader from openSame counts to the same meter.
  void showProgress(progressMeter* meter) { progress = meter; }

 private:
  // The bytes of the file not decoded yet, for a reader that decodes.
  struct rawInput;
  // Makes at least "want" bytes available after "begin" unless the file ends.
  void fill(size_t want);
  // Grows the buffer to at least "size" bytes, keeping what it holds.
  void reserve(size_t size);
  // A read failed with "error": throws a fatalError, or, for a reader that
  // keeps its errors, remembers it.
  void failed(int error) const;
  // For a pipe that has no bytes yet: waits a little for some, or for its
  // end.
  void waitForPipe() const;
  // Reads up to "room" bytes at "at" of the file, or of its decoding: a
  // read's result and errno.
  ssize_t readSome(char* at, size_t room);
  ssize_t readDecoded(char* at, size_t room);
  // lineCompletes for a reader that decodes, past what it decoded.
  bool rawLineCompletes() const;
  // lineCompletes for a reader that decompresses: reads ahead into the
  // buffer without handing the bytes out.
  bool gzipLineCompletes();
  // Whether a newline follows in what is buffered; notes where it is.
  bool bufferedLineEnd();

  int fd;
  std::unique_ptr<char[]> buffer;
  size_t capacity;
  size_t begin;       // next byte to hand out
  size_t end;         // one past the last byte read into the buffer
  off_t bufferStart;  // file offset of buffer[0]
  bool atEnd;         // the file gave no more bytes
  off_t
      knownLineEnd;   // offset of a newline found ahead by lineCompletes, or -1
  bool positional;    // reads with pread at bufferStart + end (see openSame)
  bool pipe = false;  // a FIFO: a read may wait for its writer
  off_t limit;        // reads stop at this offset; -1: at the file's end
  std::string path;   // for the messages
  bool keepsErrors;   // a read error is kept, not fatal (see openSame)
  mutable int readError;  // the errno of a kept read error; 0: none
  std::unique_ptr<rawInput> decoding;  // none: the bytes as they stand
  std::unique_ptr<gzInput> gzip;       // none: the file is not compressed
  progressMeter* progress = nullptr;   // counts the bytes read, when given
  int64_t compressedShown = 0;  // of a gzip file's bytes, those counted so
};

// While it lives, the reads of "reader" (and of the readers opened from it
// with openSame) show their progress on standard error when that is a
// terminal (see progressMeter), of the file's size; the line is cleared at
// its end. Nothing is shown otherwise.
class readProgress {
 public:
  explicit readProgress(pieceReader& reader);
  ~readProgress();
  readProgress(const readProgress&) = delete;  // the reader points at it
  readProgress& operator=(const readProgress&) = delete;

 private:
  pieceReader& reader;
  std::unique_ptr<progressMeter> meter;
};

// The first "count" bytes at "at", at most sixteen, as two words, the bytes
// after them zero: a short text taken at once, without a branch on its
// length. Sixteen bytes are read, so "at" must be readable that far (a
// pieceReader's views are; see kReadableAfter).
struct sixteenBytes {
  uint64_t first = 0;
  uint64_t second = 0;
  bool operator==(const sixteenBytes&) const = default;
};
inline sixteenBytes firstSixteen(const char* at, size_t count) {
  // Sixteen bytes of ones, then sixteen of zeros: the mask of k bytes
  // starts 16 - k bytes in.
  static constexpr unsigned char kMask[32] = {
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  const size_t kept = count < 16 ? count : 16;
  sixteenBytes bytes;
  uint64_t mask;
  std::memcpy(&bytes.first, at, 8);
  std::memcpy(&mask, kMask + 16 - kept, 8);
  bytes.first &= mask;
  std::memcpy(&bytes.second, at + 8, 8);
  std::memcpy(&mask, kMask + 24 - kept, 8);
  bytes.second &= mask;
  return bytes;
}

// The first piece of "text": up to and including its first newline, but at
// most "maxLength" characters (the whole of a shorter text without one).
inline std::string_view firstPiece(std::string_view text, size_t maxLength) {
  std::string_view window = text.substr(0, maxLength);
  size_t newline = window.find('\n');
  return newline == std::string_view::npos ? window
                                           : window.substr(0, newline + 1);
}

// Calls "visit" with each piece of "text", exactly as a file of that content
// is read.
template <typename Visit>
void forEachPieceOf(std::string_view text, size_t maxLength, Visit visit) {
  while (!text.empty()) {
    std::string_view piece = firstPiece(text, maxLength);
    visit(piece);
    text.remove_prefix(piece.size());
  }
}

// Reads the whole of "path" in pieces and calls "visit" with each piece.
// False when the file cannot be opened.
template <typename Visit>
bool forEachPiece(const std::string& path, size_t maxLength, Visit visit) {
  pieceReader reader;
  if (!reader.open(path)) return false;
  std::string_view piece;
  while (reader.next(maxLength, piece)) visit(piece);
  return true;
}

// The whole of "path" appended to "text", read in pieces. False when the
// file cannot be opened.
bool readWholeFile(const std::string& path, std::string& text);

// The text before the first newline of "piece" (the whole piece without one).
std::string_view withoutNewline(std::string_view piece);

// Line ends. A line ends at a newline, and a carriage return right before
// it is part of the line's end (a file saved with Windows line ends): the
// line's text is the same whichever way it was saved. A carriage return
// anywhere else is a character of the line, and so is one that ends a
// piece of the log cut from a longer line (see withoutLineEnd; the files
// read whole look at what follows such a piece, see forEachLineOf).

// "line", the text before a newline, without the carriage return that ends
// it, if any.
inline std::string_view withoutReturn(std::string_view line) {
  size_t size = line.size();
  if (size != 0 && line[size - 1] == '\r') --size;
  return {line.data(), size};
}
// The text of "piece" without its line end. With "lastOfText", the piece
// ends the text it was read from (a last line without a newline), and a
// carriage return at its end is a line end too.
inline std::string_view withoutLineEnd(std::string_view piece,
                                       bool lastOfText = false) {
  if (!piece.empty() && piece.back() == '\n') {
    return withoutReturn(piece.substr(0, piece.size() - 1));
  }
  return lastOfText ? withoutReturn(piece) : piece;
}

// Calls "visit" with each piece of "text", read as forEachPieceOf reads it,
// as the piece's text without its line end and whether the piece ends its
// line. A carriage return that ends the text is a line end, and so is one
// that ends a piece cut right before the newline: the newline, a piece of
// its own then, is not visited. So a line that fits a piece with a newline
// alone fits it with a carriage return and a newline too.
template <typename Visit>
void forEachLineOf(std::string_view text, size_t maxLength, Visit visit) {
  while (!text.empty()) {
    std::string_view piece = firstPiece(text, maxLength);
    text.remove_prefix(piece.size());
    bool endsLine = piece.back() == '\n' || text.empty();
    if (!endsLine && piece.back() == '\r' && text.front() == '\n') {
      text.remove_prefix(1);
      endsLine = true;
    }
    visit(endsLine ? withoutLineEnd(piece, true) : piece, endsLine);
  }
}

// The number rule used everywhere: base 10, leading white space and one sign
// allowed, reading stops at the first non-digit, no digits give 0, and values
// beyond the signed 32-bit range give the nearest limit.
int32_t parseNumber(std::string_view text);
// The same rule over the signed 64-bit range, for times.
int64_t parseWideNumber(std::string_view text);

// True for the white space of the C locale: space, tab, newline, vertical
// tab, form feed, carriage return.
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Calls "visit" with the number (counted from 1) and the text of every line
// of a rules file's "text" that is neither blank nor a comment (its first
// non-blank character a '#'), without its line end (see withoutReturn; a
// carriage return that ends the text is one too); stops at the first visit
// that returns false, and returns false then.
template <typename Visit>
bool forEachRuleLine(std::string_view text, Visit visit) {
  int lineNumber = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size()
                                                         : newline + 1);
    ++lineNumber;
    line = withoutReturn(line);
    size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    if (first == line.size() || line[first] == '#') continue;
    if (!visit(lineNumber, line)) return false;
  }
  return true;
}

// Folds the ASCII capitals A to Z to small letters; other bytes stay.
inline char foldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Equal after folding the ASCII capitals.
bool equalsFolded(std::string_view a, std::string_view b);

// "number" in decimal with a comma between groups of three digits
// ("1,204").
std::string withCommas(int64_t number);
