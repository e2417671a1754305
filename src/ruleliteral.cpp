// The text every match of an expression holds, read from the expression.
//
// The reading is cautious: a character counts only where it stands for
// itself at the top of the expression, outside every group and class and
// under no quantifier. What it cannot follow (an option set inside the
// expression, quoted text, an alternative at the top) gives no text, which
// only costs the quick look, never a match.
#include "ruleliteral.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include <cstring>

#include "chunkbits.h"

namespace {

bool isAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// How often a byte stands in a log line, roughly, in tenths of a percent:
// blanks and digits fill a line, lower-case letters as often as in English
// words, capitals a quarter as often, other punctuation and bytes beyond
// ASCII seldom.
int commonness(unsigned char c) {
  static constexpr int kLetters[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70,
                                       2,  8,  40, 24, 67,  75, 19, 1,  60,
                                       63, 91, 28, 10, 24,  2,  20, 1};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'] / 4;
  if (c == ' ') return 150;
  if (c >= '0' && c <= '9') return 50;
  if (c == ':' || c == '.' || c == '-' || c == '_') return 30;
  return c < 0x80 ? 5 : 2;
}

// Past the class that opens at "i" ('['), or npos when it does not close.
size_t pastClass(std::string_view regex, size_t i) {
  ++i;
  if (i < regex.size() && regex[i] == '^') ++i;
  // A "]" first in a class is one of its characters.
  if (i < regex.size() && regex[i] == ']') ++i;
  while (i < regex.size() && regex[i] != ']') {
    if (regex[i] == '\\') {
      i += 2;
    } else if (regex.compare(i, 2, "[:") == 0) {
      const size_t close = regex.find(":]", i + 2);
      if (close == std::string_view::npos) return close;
      i = close + 2;
    } else {
      ++i;
    }
  }
  return i < regex.size() ? i + 1 : std::string_view::npos;
}

// Past the group that opens at "i" ('('), or npos when it does not close.
size_t pastGroup(std::string_view regex, size_t i) {
  int depth = 0;
  while (i < regex.size()) {
    const char c = regex[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '[') {
      // A class holds parentheses that open nothing.
      i = pastClass(regex, i);
    } else {
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return i + 1;
      ++i;
    }
  }
  return std::string_view::npos;
}

// Past the quantifier "{n}", "{n,}", "{n,m}" that opens at "i"; "i" + 1
// when the brace opens none (it then stands for itself).
size_t pastCount(std::string_view regex, size_t i) {
  size_t end = i + 1;
  while (end < regex.size() && ((regex[end] >= '0' && regex[end] <= '9') ||
                                regex[end] == ',' || regex[end] == ' ')) {
    ++end;
  }
  return end < regex.size() && regex[end] == '}' ? end + 1 : i + 1;
}

// Whether the group at "i" changes how the characters after it match:
// options ("(?i)", "(?x:"), or a comment, whose text the walk cannot
// follow.
bool setsOptions(std::string_view regex, size_t i) {
  if (regex.compare(i, 2, "(?") != 0 || i + 2 >= regex.size()) return false;
  return std::strchr("imnsxJUa-^#", regex[i + 2]) != nullptr;
}

// Past the escape at "i" ('\\') that stands for no one character.
size_t pastEscape(std::string_view regex, size_t i) {
  i += 2;
  if (regex[i - 1] == 'c') return i + 1;  // \cX: a control character
  while (i < regex.size() && isAlphanumeric(regex[i])) ++i;
  if (i < regex.size() &&
      (regex[i] == '{' || regex[i] == '<' || regex[i] == '\'')) {
    const char close = regex[i] == '{' ? '}' : regex[i] == '<' ? '>' : '\'';
    const size_t end = regex.find(close, i + 1);
    i = end == std::string_view::npos ? regex.size() : end + 1;
  }
  return i;
}

// The place in "text" of its rarest byte; the first of two as rare.
size_t rarestByte(std::string_view text) {
  size_t rarest = 0;
  for (size_t k = 1; k < text.size(); ++k) {
    if (commonness(static_cast<unsigned char>(text[k])) <
        commonness(static_cast<unsigned char>(text[rarest]))) {
      rarest = k;
    }
  }
  return rarest;
}

}  // namespace

// The walk keeps the run in hand and the longest run ended so far; what
// ends a run is any piece that is not one plain character.
requiredText requiredText::of(std::string_view regex, bool caseless) {
  requiredText made;
  if (caseless) return made;
  if (regex.size() >= 2 && regex.front() == '^' && regex.back() == '$' &&
      regex.find_first_of("\\^$.|?*+()[]{}", 1) == regex.size() - 1) {
    made.text = regex.substr(1, regex.size() - 2);
    made.leading = made.whole = true;
    return made;
  }
  std::string run;
  size_t runStart = 0;
  auto endRun = [&] {
    if (run.size() > made.text.size()) {
      made.text = run;
      made.leading = runStart == 1 && regex.front() == '^';
    }
    run.clear();
  };
  size_t i = 0;
  while (i < regex.size()) {
    const char c = regex[i];
    if (run.empty()) runStart = i;
    if (c == '|' || regex.compare(i, 2, "\\Q") == 0 ||
        regex.compare(i, 2, "\\E") == 0 || setsOptions(regex, i)) {
      return requiredText();
    }
    if (c == '*' || c == '+' || c == '?' || c == '{') {
      // The character before is optional or repeated: not part of a run.
      if (!run.empty()) run.pop_back();
      endRun();
      i = c == '{' ? pastCount(regex, i) : i + 1;
      continue;
    }
    if (c == '(' || c == '[') {
      endRun();
      i = c == '(' ? pastGroup(regex, i) : pastClass(regex, i);
      if (i == std::string_view::npos) return requiredText();
      continue;
    }
    if (c == '\\' && i + 1 < regex.size()) {
      if (isAlphanumeric(regex[i + 1])) {
        endRun();
        i = pastEscape(regex, i);
      } else {
        run += regex[i + 1];
        i += 2;
      }
      continue;
    }
    if (c == '.' || c == '^' || c == '$' || c == '\\' || c == ')') {
      endRun();
      ++i;
      continue;
    }
    run += c;
    ++i;
  }
  endRun();
  made.anchor = rarestByte(made.text);
  return made;
}

int anchorBytes::add(char byte) {
  for (size_t k = 0; k < count; ++k) {
    if (rows[k][0] == byte) return static_cast<int>(k);
  }
  if (count == kMaxBytes) return -1;
  std::memset(rows[count], byte, sizeof rows[count]);
  return static_cast<int>(count++);
}

uint32_t anchorBytes::presentIn(std::string_view line, cpuPath path) const {
  static_assert(kMaxBytes <= 32, "one bit per byte in the result");
  if (count == 0 || line.empty()) return 0;
  // A line shorter than sixteen bytes is padded with its first byte, which
  // finds nothing the line does not hold; one shorter than 32 takes the
  // SSE2 path's blocks on the AVX2 path.
  char padded[16];
  if (line.size() < sizeof padded) {
    std::memset(padded, line[0], sizeof padded);
    std::memcpy(padded, line.data(), line.size());
    line = {padded, sizeof padded};
  }
#if defined(__SSE2__)
  if (path == cpuPath::avx2 && line.size() >= 32) return presentInAvx2(line);
  if (path != cpuPath::portable) return presentInSse2(line);
#else
  (void)path;
#endif
  return presentInWords(line);
}

// Each path reads the line, at least one block long, in whole blocks, the
// last one its last bytes, which overlap the block before.
uint32_t anchorBytes::presentInWords(std::string_view line) const {
  constexpr size_t kBlock = 8;
  const char* const data = line.data();
  const size_t size = line.size();
  uint32_t present = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint64_t spread = swar::load(rows[k]);
    uint64_t found = swar::equalBytes(swar::load(data + size - kBlock), spread);
    for (size_t at = 0; at + kBlock <= size; at += kBlock) {
      found |= swar::equalBytes(swar::load(data + at), spread);
    }
    present |= uint32_t{found != 0} << k;
  }
  return present;
}

uint32_t anchorBytes::presentInSse2(std::string_view line) const {
#if defined(__SSE2__)
  constexpr size_t kBlock = 16;
  const char* const data = line.data();
  const size_t size = line.size();
  auto block = [data](size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
  };
  uint32_t present = 0;
  for (size_t k = 0; k < count; ++k) {
    const __m128i spread =
        _mm_load_si128(reinterpret_cast<const __m128i*>(rows[k]));
    __m128i found = _mm_cmpeq_epi8(block(size - kBlock), spread);
    for (size_t at = 0; at + kBlock <= size; at += kBlock) {
      found = _mm_or_si128(found, _mm_cmpeq_epi8(block(at), spread));
    }
    present |= uint32_t{_mm_movemask_epi8(found) != 0} << k;
  }
  return present;
#else
  return presentInWords(line);
#endif
}

#if defined(__SSE2__)
// Four anchors at a time, each block of the line read once for the four:
// their bytes and what was found stay in registers. The rows past "count"
// hold zero bytes; what they find is masked off.
__attribute__((target("avx2"))) uint32_t anchorBytes::presentInAvx2(
    std::string_view line) const {
  static_assert(kMaxBytes % 4 == 0, "whole groups of four rows");
  constexpr size_t kBlock = 32;
  const char* const data = line.data();
  const size_t size = line.size();
  const auto* blocks = reinterpret_cast<const __m256i*>(data);
  const __m256i last = _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(data + size - kBlock));
  uint32_t present = 0;
  for (size_t group = 0; group < count; group += 4) {
    const auto* row = reinterpret_cast<const __m256i*>(rows[group]);
    const __m256i s0 = _mm256_load_si256(row);
    const __m256i s1 = _mm256_load_si256(row + 1);
    const __m256i s2 = _mm256_load_si256(row + 2);
    const __m256i s3 = _mm256_load_si256(row + 3);
    __m256i f0 = _mm256_cmpeq_epi8(last, s0);
    __m256i f1 = _mm256_cmpeq_epi8(last, s1);
    __m256i f2 = _mm256_cmpeq_epi8(last, s2);
    __m256i f3 = _mm256_cmpeq_epi8(last, s3);
    for (size_t at = 0; at + kBlock <= size; at += kBlock) {
      const __m256i block = _mm256_loadu_si256(blocks + at / kBlock);
      f0 = _mm256_or_si256(f0, _mm256_cmpeq_epi8(block, s0));
      f1 = _mm256_or_si256(f1, _mm256_cmpeq_epi8(block, s1));
      f2 = _mm256_or_si256(f2, _mm256_cmpeq_epi8(block, s2));
      f3 = _mm256_or_si256(f3, _mm256_cmpeq_epi8(block, s3));
    }
    present |= (uint32_t{_mm256_movemask_epi8(f0) != 0} |
                uint32_t{_mm256_movemask_epi8(f1) != 0} << 1 |
                uint32_t{_mm256_movemask_epi8(f2) != 0} << 2 |
                uint32_t{_mm256_movemask_epi8(f3) != 0} << 3)
               << group;
  }
  return present & ((uint32_t{1} << count) - 1);
}
#else
uint32_t anchorBytes::presentInAvx2(std::string_view line) const {
  // Never called: no processor has AVX2 here.
  return presentInWords(line);
}
#endif
