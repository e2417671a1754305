// The encodings of a log, their detection, and UTF-16 to UTF-8.
//
// Some servers write their log in UTF-16, little-endian and without a
// byte-order mark, two bytes a character for ASCII:
//
//   30 00 2e 00 30 00 30 00 09 00 70 00 ...   "0.00<TAB>p..."
//
// The scan reads such a log as the UTF-8 these bytes decode to, with its
// line ends as they are ("\r\n" stays "\r\n").
#include "logdecode.h"

#include <cstring>

namespace {

bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// What a surrogate without its partner, or half a code unit, decodes to.
constexpr uint32_t kNoCharacter = 0xfffd;

// Writes "code", a scalar value, as UTF-8 at "out"; returns its length.
size_t putUtf8(uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xc0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3f));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (code & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (code & 0x3f));
  return 4;
}

// The code unit at "at".
template <bool littleEndian>
uint32_t unitAt(const unsigned char* at) {
  return littleEndian ? at[0] | (uint32_t{at[1]} << 8)
                      : (uint32_t{at[0]} << 8) | at[1];
}

template <bool littleEndian>
decodeCount decode(const unsigned char* in, size_t inLength, char* out,
                   size_t room, bool final) {
  decodeCount done;
  // Four ASCII characters at a time: eight bytes whose high bytes are NUL
  // and whose low bytes are below 0x80.
  constexpr uint64_t kNotAscii =
      littleEndian ? 0xff80ff80ff80ff80ull : 0x80ff80ff80ff80ffull;
  while (done.read < inLength) {
    const size_t left = inLength - done.read;
    const unsigned char* at = in + done.read;
    if (left >= 8 && room - done.written >= 4) {
      uint64_t word;
      std::memcpy(&word, at, 8);
      if ((word & kNotAscii) == 0) {
        const size_t low = littleEndian ? 0 : 1;
        for (size_t i = 0; i < 4; ++i) {
          out[done.written + i] = static_cast<char>(at[2 * i + low]);
        }
        done.read += 8;
        done.written += 4;
        continue;
      }
    }
    uint32_t code;
    size_t used = 2;
    if (left < 2) {
      // An odd last byte: half a character.
      if (!final) break;
      code = kNoCharacter;
      used = 1;
    } else {
      code = unitAt<littleEndian>(at);
      if (code >= 0xd800 && code < 0xdc00) {
        if (left < 4 && !final) break;
        const uint32_t next = left >= 4 ? unitAt<littleEndian>(at + 2) : 0;
        if (next >= 0xdc00 && next < 0xe000) {
          code = 0x10000 + ((code - 0xd800) << 10) + (next - 0xdc00);
          used = 4;
        } else {
          code = kNoCharacter;
        }
      } else if (code >= 0xdc00 && code < 0xe000) {
        code = kNoCharacter;
      }
    }
    // Only whole characters are written: a reader that stops at a line's
    // start gets exactly the bytes before it.
    const size_t length = code < 0x80      ? 1
                          : code < 0x800   ? 2
                          : code < 0x10000 ? 3
                                           : 4;
    if (room - done.written < length) break;
    done.written += putUtf8(code, out + done.written);
    done.read += used;
  }
  return done;
}

}  // namespace

bool encodingNamed(std::string_view setting, logEncoding& named) {
  if (setting.empty()) {
    named = logEncoding::automatic;
    return true;
  }
  constexpr logEncoding kNamed[] = {logEncoding::utf8, logEncoding::utf16le,
                                    logEncoding::utf16be};
  for (logEncoding each : kNamed) {
    if (sameFolded(setting, encodingName(each))) {
      named = each;
      return true;
    }
  }
  return false;
}

std::string_view encodingName(logEncoding encoding) {
  switch (encoding) {
    case logEncoding::utf16le:
      return "utf-16le";
    case logEncoding::utf16be:
      return "utf-16be";
    default:
      return "utf-8";
  }
}

logEncoding sniffEncoding(std::string_view first) {
  const size_t sampled =
      (first.size() < kSniffBytes ? first.size() : kSniffBytes) & ~size_t{1};
  size_t evenNuls = 0;
  size_t oddNuls = 0;
  for (size_t i = 0; i < sampled; i += 2) {
    evenNuls += first[i] == '\0';
    oddNuls += first[i + 1] == '\0';
  }
  // A byte-order mark counts when some character after it is below U+0100
  // (a digit, a tab, a line end): bytes FF FE alone begin many a binary
  // file, and a few logs of bytes.
  if (byteOrderMarkLength(first, logEncoding::utf16le) != 0 && oddNuls > 0) {
    return logEncoding::utf16le;
  }
  if (byteOrderMarkLength(first, logEncoding::utf16be) != 0 && evenNuls > 0) {
    return logEncoding::utf16be;
  }
  if (sampled < 8) return logEncoding::utf8;
  const size_t pairs = sampled / 2;
  if (oddNuls * 10 >= pairs * 9) return logEncoding::utf16le;
  if (evenNuls * 10 >= pairs * 9) return logEncoding::utf16be;
  return logEncoding::utf8;
}

size_t byteOrderMarkLength(std::string_view first, logEncoding encoding) {
  if (first.size() < 2) return 0;
  const auto a = static_cast<unsigned char>(first[0]);
  const auto b = static_cast<unsigned char>(first[1]);
  if (encoding == logEncoding::utf16le) return a == 0xff && b == 0xfe ? 2 : 0;
  if (encoding == logEncoding::utf16be) return a == 0xfe && b == 0xff ? 2 : 0;
  return 0;
}

decodeCount decodeUtf16(logEncoding encoding, const unsigned char* in,
                        size_t inLength, char* out, size_t room, bool final) {
  return encoding == logEncoding::utf16be
             ? decode<false>(in, inLength, out, room, final)
             : decode<true>(in, inLength, out, room, final);
}

size_t newlineUnit(logEncoding encoding, const unsigned char* bytes,
                   size_t length) {
  const size_t high = encoding == logEncoding::utf16be ? 0 : 1;
  for (size_t i = 0; i + 1 < length; i += 2) {
    if (bytes[i + 1 - high] == '\n' && bytes[i + high] == 0) return i;
  }
  return length;
}
