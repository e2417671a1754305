// The text that every match of a rule's expression holds, read from the
// expression itself, and the quick look for it in a line that lets a rule
// pass over most lines without a call into the library. Part of the rewrite
// module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cpupath.h"

// A run of plain characters that every match of one expression holds.
class requiredText {
 public:
  // None: every line may match.
  requiredText() = default;

  // The whole of "regex" between "^" and "$" when nothing else stands in
  // it but plain characters; else the longest run of plain characters of
  // "regex" that no quantifier,
  // group, class or alternative at the top takes away from a match; none
  // when the expression has an alternative at its top, when "caseless"
  // (either case would match) or when it sets options or quotes text itself,
  // where the characters may not stand for themselves.
  static requiredText of(std::string_view regex, bool caseless);

  // True when there is no such text.
  bool none() const { return text.empty() && !whole; }
  const std::string& value() const { return text; }
  // The byte of the text that mayMatch looks for first.
  char anchorByte() const { return text[anchor]; }
  // True when the text must begin the line (the expression begins "^" and
  // the run right after it).
  bool atStart() const { return leading; }
  // True when the text is the whole of every line that matches ("^TEXT$"),
  // but for a newline at its end, which "$" passes over.
  bool wholeLine() const { return whole; }

  // False when "line" does not hold the text, so that no match can be in
  // it; true when it may be. In the header: every rule runs it on most
  // lines.
  bool mayMatch(std::string_view line) const {
    const size_t length = text.size();
    if (whole) {
      return line.substr(0, length) == text &&
             (line.size() == length ||
              (line.size() == length + 1 && line.back() == '\n'));
    }
    if (length == 0) return true;
    if (line.size() < length) return false;
    if (leading) return std::memcmp(line.data(), text.data(), length) == 0;
    // The anchor byte stands "anchor" bytes into the text, and the text
    // must fit around it.
    const char* from = line.data() + anchor;
    const char* const end = line.data() + line.size() - (length - anchor - 1);
    while (from < end) {
      const void* found = std::memchr(from, text[anchor], end - from);
      if (found == nullptr) return false;
      const char* at = static_cast<const char*>(found);
      if (std::memcmp(at - anchor, text.data(), length) == 0) return true;
      from = at + 1;
    }
    return false;
  }

 private:
  std::string text;
  // The place in "text" of its rarest byte in log lines: the one the line is
  // searched for before the rest is compared.
  size_t anchor = 0;
  bool leading = false;
  bool whole = false;
};

// The anchor bytes of the texts of several rules, looked for in a line in
// one pass: a rule whose byte the line lacks is passed over without a look
// of its own.
class anchorBytes {
 public:
  static constexpr size_t kMaxBytes = 8;

  // The bit of "byte" in what presentIn gives (a byte added twice keeps its
  // bit); -1 when kMaxBytes others hold every bit.
  int add(char byte);
  bool empty() const { return count == 0; }
  // Bit i set when the byte of bit i stands in "line": 32 bytes of the
  // line at once on the AVX2 path, sixteen on the SSE2 path, eight in a
  // word on the others ("path").
  uint32_t presentIn(std::string_view line, cpuPath path) const;

 private:
  uint32_t presentInWords(std::string_view line) const;
  uint32_t presentInSse2(std::string_view line) const;
  uint32_t presentInAvx2(std::string_view line) const;

  // Each byte 32 times, the width of the widest block.
  alignas(32) char rows[kMaxBytes][32] = {};
  size_t count = 0;
};
