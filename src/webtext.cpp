// Names and times for the pages and the JSON documents.
//
// Game servers write player names as the player's system typed them: most in
// UTF-8, older ones in Windows-1252 ("Il N\xE8gre"). A name is read as UTF-8
// wherever its bytes form valid sequences, and every other byte is taken as
// the Windows-1252 character it stands for; the lists keep the bytes as they
// are. Windows-1252 is a superset of the printable ISO-8859-1 and holds the
// letters that such names use (é, ß, Œ, €, ...).
#include "webtext.h"

#include <cstdint>
#include <cstdio>

#include "errorlog.h"

namespace {

// The characters of the bytes 0x80 to 0x9F, where Windows-1252 differs from
// ISO-8859-1; every other byte stands for the code point of its own value.
// The five bytes that are undefined in Windows-1252 take U+FFFD rather than
// the C1 control codes of their value: a control code shows as nothing, or
// as garbage, on a page and in a chat message, where the replacement
// character says that a byte stood there.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void appendUtf8(char32_t character, std::string& out) {
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | (character >> 6));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    out += static_cast<char>(0xE0 | (character >> 12));
    out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (character >> 18));
    out += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

// Calls "valid" with each valid UTF-8 sequence of "text" and "stray" with
// each byte that is no part of one, in order.
template <typename Valid, typename Stray>
void decode(std::string_view text, Valid valid, Stray stray) {
  size_t i = 0;
  while (i < text.size()) {
    size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) {
      stray(static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      valid(text.substr(i, length));
      i += length;
    }
  }
}

// "when" in local time; tm_gmtoff holds its offset from UTC in seconds.
std::tm localTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

// "+hhmm" or, with "colon", "+hh:mm": the offset of "local" from UTC.
std::string offsetText(const std::tm& local, bool colon) {
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[48];  // room for any two longs, though an offset has four digits
  std::snprintf(text, sizeof text, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld",
                sign, offset / 3600, offset / 60 % 60);
  return text;
}

}  // namespace

char32_t windows1252Character(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
  return byte;
}

size_t utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  char32_t character;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    character = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    character = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    character = lead & 0x07;
  } else {
    return 0;  // a continuation byte, or a lead of an overlong or too long form
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
    character = (character << 6) | (byte(i) & 0x3F);
  }
  // Overlong three- and four-byte forms, surrogates, and beyond U+10FFFF.
  if (length == 3 &&
      (character < 0x800 || (character >= 0xD800 && character <= 0xDFFF))) {
    return 0;
  }
  if (length == 4 && (character < 0x10000 || character > 0x10FFFF)) return 0;
  return length;
}

void appendAsUtf8(std::string_view text, std::string& out) {
  decode(
      text, [&](std::string_view sequence) { out += sequence; },
      [&](unsigned char byte) { appendUtf8(windows1252Character(byte), out); });
}

void appendHtml(std::string_view text, nameBytes bytes, std::string& out) {
  const auto escaped = [&](std::string_view sequence) {
    for (char c : sequence) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          out += c;
      }
    }
  };
  if (bytes == nameBytes::asTheyStand) {
    escaped(text);
    return;
  }
  decode(text, escaped, [&](unsigned char byte) {
    out += "&#";
    out += std::to_string(static_cast<uint32_t>(windows1252Character(byte)));
    out += ';';
  });
}

bool isHiddenCharacter(std::string_view sequence) {
  if (sequence.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(sequence[0]);
    return c < 0x20 || c == 0x7F;
  }
  // The C1 controls (U+0080 to U+009F), and ALM (U+061C).
  if (sequence.size() == 2) {
    return sequence[0] == '\xC2'
               ? static_cast<unsigned char>(sequence[1]) < 0xA0
               : sequence == "\xD8\x9C";
  }
  if (sequence.size() != 3 || sequence[0] != '\xE2') return false;
  const unsigned char second = static_cast<unsigned char>(sequence[1]);
  const unsigned char third = static_cast<unsigned char>(sequence[2]);
  // LRM and RLM, the embeddings and overrides, and the isolates.
  if (second == 0x80)
    return third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE);
  return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

namespace {

constexpr std::string_view kReplacementReference = "&#65533;";

// Appends the valid UTF-8 "sequence" for markup: a hidden character as the
// replacement character, markup's own characters escaped ("quotes" too).
void appendMarkupSequence(std::string_view sequence, bool quotes,
                          std::string& out) {
  if (isHiddenCharacter(sequence)) {
    out += kReplacementReference;
    return;
  }
  if (sequence.size() > 1) {
    out += sequence;
    return;
  }
  switch (sequence[0]) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += quotes ? "&quot;" : "\"";
      break;
    case '\'':
      out += quotes ? "&#39;" : "'";
      break;
    default:
      out += sequence;
  }
}

}  // namespace

void appendHtmlAttribute(std::string_view text, nameBytes bytes,
                         std::string& out) {
  decode(
      text,
      [&](std::string_view sequence) {
        appendMarkupSequence(sequence, true, out);
      },
      [&](unsigned char byte) {
        if (bytes == nameBytes::asTheyStand) {
          out += static_cast<char>(byte);
          return;
        }
        out += "&#";
        out +=
            std::to_string(static_cast<uint32_t>(windows1252Character(byte)));
        out += ';';
      });
}

void appendUrlSegment(std::string_view text, std::string& out) {
  std::string decoded;
  appendAsUtf8(text, decoded);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : decoded) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                       c == '~';
    if (plain) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
}

void appendSvgText(std::string_view text, std::string& out) {
  std::string decoded;
  appendAsUtf8(text, decoded);
  decode(
      decoded,
      [&](std::string_view sequence) {
        // Tab, line feed and carriage return are XML's own white space.
        if (sequence == "\t" || sequence == "\n" || sequence == "\r") {
          out += sequence;
          return;
        }
        appendMarkupSequence(sequence, false, out);
      },
      [](unsigned char) {});
}

void appendJsonString(std::string_view text, std::string& out) {
  out += '"';
  const auto escaped = [&](std::string_view sequence) {
    for (char c : sequence) {
      unsigned char byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20) {
        char code[8];
        std::snprintf(code, sizeof code, "\\u%04x", byte);
        out += code;
      } else {
        out += c;
      }
    }
  };
  decode(text, escaped, [&](unsigned char byte) {
    appendUtf8(windows1252Character(byte), out);
  });
  out += '"';
}

std::string zonedMinuteStamp(std::time_t when) {
  std::tm local = localTime(when);
  std::string stamp = minuteStamp(when);
  char zone[64];
  size_t length = std::strftime(zone, sizeof zone, "%Z", &local);
  stamp += ' ';
  stamp += length > 0 ? std::string(zone, length) : offsetText(local, false);
  return stamp;
}

std::string rfc3339Stamp(std::time_t when) {
  std::tm local = localTime(when);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text + offsetText(local, true);
}
