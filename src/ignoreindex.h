// The index of the ignore patterns: what every name a pattern matches must
// hold, so that a name is tried against the few patterns it could match
// rather than against all of them. Part of the name rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The shortest literal the index files a pattern by, under its first bytes
// of this length: a name of the longest length has 40 places to look at.
constexpr size_t kLiteralLength = 4;

// Bytes that every whole-name match of the expression "text" holds in one
// piece, ASCII capitals folded: the longest run of plain characters outside
// every group, each one that must appear. Empty when the expression gives
// no such run for sure: an alternation at its top, an option setting, a
// quoted part or an escape that takes an argument, among others.
std::string requiredLiteral(std::string_view text);

// What every match of one pattern holds, as the index files it; bytes are
// folded, -1 for none.
struct patternKey {
  std::string literal;     // used when kLiteralLength bytes or more
  std::string firstBytes;  // a name begins with one of them; empty: any
  int requiredByte = -1;   // a byte a name must hold
};

// The patterns by their keys.
class patternIndex {
 public:
  // Files the pattern numbered "pattern" by the strongest of "key"'s parts.
  void add(uint32_t pattern, const patternKey& key);

  // Calls "tryPattern" with the number of each pattern that "folded", a
  // name with its ASCII capitals folded, could match, each once, until a
  // call returns true; returns whether one did.
  template <typename tryFunction>
  bool anyMatch(std::string_view folded, const tryFunction& tryPattern) const;

 private:
  struct filed {
    uint32_t pattern;
    std::string literal;
  };
  static uint32_t gramAt(std::string_view text, size_t at);
  bool maybeFiled(uint32_t gram) const;

  // Patterns with a literal, under its first kLiteralLength bytes; a bit
  // per hashed gram says whether any pattern may be there.
  std::unordered_map<uint32_t, std::vector<filed>> byGram;
  std::vector<uint64_t> gramBits = std::vector<uint64_t>(1024, 0);
  std::array<std::vector<uint32_t>, 256> byFirstByte;
  // The others, each with its required byte or -1.
  std::vector<std::pair<uint32_t, int>> others;
};

inline uint32_t patternIndex::gramAt(std::string_view text, size_t at) {
  static_assert(kLiteralLength == sizeof(uint32_t));
  uint32_t gram;
  std::memcpy(&gram, text.data() + at, sizeof gram);
  return gram;
}

inline bool patternIndex::maybeFiled(uint32_t gram) const {
  const uint32_t bit = (gram * 0x9e3779b1u) >> 16;
  return (gramBits[bit >> 6] >> (bit & 63) & 1) != 0;
}

template <typename tryFunction>
bool patternIndex::anyMatch(std::string_view folded,
                            const tryFunction& tryPattern) const {
  if (!folded.empty()) {
    for (uint32_t pattern :
         byFirstByte[static_cast<unsigned char>(folded[0])]) {
      if (tryPattern(pattern)) return true;
    }
  }
  if (!byGram.empty()) {
    for (size_t at = 0; at + kLiteralLength <= folded.size(); ++at) {
      const uint32_t gram = gramAt(folded, at);
      if (!maybeFiled(gram)) continue;
      auto found = byGram.find(gram);
      if (found == byGram.end()) continue;
      for (const filed& each : found->second) {
        const size_t length = each.literal.size();
        if (folded.compare(at, length, each.literal) != 0) continue;
        // A literal that stands twice had its pattern tried at the first.
        if (folded.substr(0, at + length - 1).find(each.literal) !=
            std::string_view::npos) {
          continue;
        }
        if (tryPattern(each.pattern)) return true;
      }
    }
  }
  for (const auto& [pattern, required] : others) {
    if (required >= 0 &&
        folded.find(static_cast<char>(required)) == std::string_view::npos) {
      continue;
    }
    if (tryPattern(pattern)) return true;
  }
  return false;
}
