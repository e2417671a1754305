// The index of the ignore patterns; see ignoreindex.h.
//
// The literal of a pattern is read from its text by a reader that knows
// only the plain parts of the syntax and gives up on the rest: a literal
// it gives must be in every name the pattern matches, or a name that the
// pattern matches would never be tried against it. So it takes characters
// outside every group only, drops one that a quantifier makes optional,
// ends a run at anything that is not a plain character, and gives nothing
// at all for a text it cannot read for sure. In "\[TAG\] .*" the literal
// is "[tag] "; in "bot[0-9]+" it is "bot"; in "x(bot)?y", "bot|cpu" and
// "(?i)bot" it is nothing.
#include "ignoreindex.h"

#include <cstring>
#include <optional>

namespace {

char foldedByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// Escapes of one letter that stand for a class or an assertion and take
// no argument; every other letter or digit after a backslash makes the
// text one the reader gives up on.
constexpr const char* kPlainEscapes = "dDwWsShHvVRXbBAzZG";

// Where the class that opens at "at" ends (just past its "]"), or none.
std::optional<size_t> classEnd(std::string_view text, size_t at) {
  size_t i = at + 1;
  if (i < text.size() && text[i] == '^') ++i;
  // A "]" first is a member.
  if (i < text.size() && text[i] == ']') ++i;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      // Quoting inside a class is beyond the reader.
      if (text[i + 1] == 'Q' || text[i + 1] == 'E') return std::nullopt;
      i += 2;
    } else if (c == '[' && i + 1 < text.size() &&
               std::strchr(":.=", text[i + 1]) != nullptr) {
      // A POSIX class such as [:alpha:], ended by the same mark and "]".
      const char mark[] = {text[i + 1], ']', '\0'};
      const size_t close = text.find(mark, i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 2;
    } else if (c == ']') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// The least count of the quantifier at "at", and where it ends; none when
// no quantifier starts there. A brace that does not open "{n}", "{n,}" or
// "{n,m}" gives a least count of -1: the reader gives up.
struct quantifier {
  int least;
  size_t end;
};
std::optional<quantifier> quantifierAt(std::string_view text, size_t at) {
  if (at >= text.size()) return std::nullopt;
  size_t end = at + 1;
  int least = 0;
  switch (text[at]) {
    case '?':
    case '*':
      break;
    case '+':
      least = 1;
      break;
    case '{': {
      size_t i = at + 1;
      const size_t digits = i;
      least = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' &&
             least < 100000) {
        least = least * 10 + (text[i++] - '0');
      }
      if (i == digits) return quantifier{-1, at};
      if (i < text.size() && text[i] == ',') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      }
      if (i >= text.size() || text[i] != '}') return quantifier{-1, at};
      end = i + 1;
      break;
    }
    default:
      return std::nullopt;
  }
  // A lazy or possessive mark belongs to the quantifier.
  if (end < text.size() && (text[end] == '?' || text[end] == '+')) ++end;
  return quantifier{least, end};
}

// One item of a pattern read at "at": the character it stands for when it
// is a plain one, where the next begins, and whether the reader gives up.
// "depth", the groups open around it, goes up and down with parentheses.
struct item {
  bool giveUp = false;
  std::optional<char> plain;
  size_t next = 0;
};
item itemAt(std::string_view text, size_t at, int& depth) {
  const item unread{true, std::nullopt, 0};
  const char c = text[at];
  item read{false, std::nullopt, at + 1};
  if (c == '\\') {
    if (at + 1 >= text.size()) return unread;
    const char escaped = text[at + 1];
    read.next = at + 2;
    if (!isAlnum(escaped)) {
      read.plain = escaped;
    } else if (std::strchr(kPlainEscapes, escaped) == nullptr) {
      return unread;
    }
  } else if (c == '[') {
    const std::optional<size_t> end = classEnd(text, at);
    if (!end) return unread;
    read.next = *end;
  } else if (c == '(') {
    // Only a plain group: "(?" and "(*" open options, assertions, names
    // and verbs, each of which may change how the rest is read.
    if (at + 1 < text.size() && (text[at + 1] == '?' || text[at + 1] == '*')) {
      if (text[at + 1] == '*' || at + 2 >= text.size() || text[at + 2] != ':') {
        return unread;
      }
      read.next = at + 3;
    }
    ++depth;
  } else if (c == ')') {
    if (depth == 0) return unread;
    --depth;
  } else if (c == '|') {
    // An alternative of the whole pattern needs none of the others' bytes.
    if (depth == 0) return unread;
  } else if (c == '?' || c == '*' || c == '+' || c == '{') {
    // A quantifier of a group, a class or a dot.
    const std::optional<quantifier> after = quantifierAt(text, at);
    if (!after || after->least < 0) return unread;
    read.next = after->end;
  } else if (c != '.' && c != '^' && c != '$') {
    read.plain = c;
  }
  return read;
}

}  // namespace

std::string requiredLiteral(std::string_view text) {
  std::string best;
  std::string run;
  auto endRun = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  int depth = 0;
  for (size_t i = 0; i < text.size();) {
    const item read = itemAt(text, i, depth);
    if (read.giveUp) return {};
    size_t next = read.next;
    if (!read.plain || depth > 0) {
      endRun();
      i = next;
      continue;
    }
    const std::optional<quantifier> after = quantifierAt(text, next);
    if (after && after->least < 0) return {};
    // A character repeated may stand more than once, or not at all.
    if (!after || after->least > 0) run += foldedByte(*read.plain);
    if (after) {
      endRun();
      next = after->end;
    }
    i = next;
  }
  if (depth != 0) return {};
  endRun();
  return best;
}

void patternIndex::add(uint32_t pattern, const patternKey& key) {
  if (key.literal.size() >= kLiteralLength) {
    const uint32_t gram = gramAt(key.literal, 0);
    const uint32_t bit = (gram * 0x9e3779b1u) >> 16;
    gramBits[bit >> 6] |= uint64_t{1} << (bit & 63);
    byGram[gram].push_back({pattern, key.literal});
  } else if (!key.firstBytes.empty()) {
    // A name looks in the list of its first byte only: it meets the
    // pattern once, however many lists hold it.
    for (char first : key.firstBytes) {
      byFirstByte[static_cast<unsigned char>(first)].push_back(pattern);
    }
  } else {
    others.emplace_back(pattern, key.requiredByte);
  }
}
