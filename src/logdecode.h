// The encodings a server log may be written in, how its first bytes tell
// them apart, and UTF-16 turned into UTF-8 for the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// How the bytes of a log are read. automatic looks at its first bytes.
enum class logEncoding { automatic, utf8, utf16le, utf16be };

// How many first bytes of a log detection looks at.
constexpr size_t kSniffBytes = 512;

// The encoding that "setting" (a LogEncoding value, capitals or not) names:
// automatic for an empty one. False when it names none.
bool encodingNamed(std::string_view setting, logEncoding& named);
// The setting's spelling of "encoding": "utf-8", "utf-16le", "utf-16be".
std::string_view encodingName(logEncoding encoding);

// The encoding of a log whose first bytes are "first": UTF-16 when they
// begin with its byte-order mark (FF FE little-endian, FE FF big-endian)
// and some character after it is below U+0100, or when nine in ten of the even
// or of the odd bytes among the first kSniffBytes are NUL (ASCII text in
// UTF-16: NUL in the odd bytes is little-endian); UTF-8 otherwise, and for
// fewer than eight bytes.
logEncoding sniffEncoding(std::string_view first);
// The length of the byte-order mark of "encoding" that "first" begins
// with: 2 or 0.
size_t byteOrderMarkLength(std::string_view first, logEncoding encoding);

// What one call of decodeUtf16 did.
struct decodeCount {
  size_t read = 0;     // bytes taken from the input
  size_t written = 0;  // bytes of UTF-8 written
};

// Turns the UTF-16 ("encoding", utf16le or utf16be) at "in" into UTF-8 at
// "out", as many whole characters as "inLength" bytes and "room" bytes of
// output hold. A surrogate pair is one character; a surrogate without its
// partner, and with "final" an odd last byte, is U+FFFD. Without "final"
// the input may end in the middle of a character: those bytes are not
// read, and a later call that gives them again with what follows decodes
// them. With "final" every byte is read unless the output is full. Two
// bytes of UTF-16 give at most three of UTF-8, and four bytes of room hold
// any character.
decodeCount decodeUtf16(logEncoding encoding, const unsigned char* in,
                        size_t inLength, char* out, size_t room, bool final);

// Where the first code unit of a newline is among the "length" bytes at
// "bytes", which begin at a code unit (an odd last byte is not looked at);
// "length" when there is none.
size_t newlineUnit(logEncoding encoding, const unsigned char* bytes,
                   size_t length);
