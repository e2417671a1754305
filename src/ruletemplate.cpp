// The texts that rules make from a match.
#include "ruletemplate.h"

#include "rulememory.h"
#include "ruleparser.h"
#include "textio.h"

namespace {

// Reads the group that "text" names from "i" on, a number or a name, and
// moves "i" past it; "code" has "groups" groups. -1 with the reason in
// "error" when there is no such group.
int readGroup(std::string_view text, size_t& i, const pcre2_code* code,
              uint32_t groups, const std::string& part, std::string& error) {
  const size_t start = i;
  // Digits are taken greedily, so "$12" is group 12 and never group 1 before a "2"; "${1}2" writes
  // that.
  if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // More digits than any group number has are no group either.
    const int group =
        i - start > 5 ? 100000 : parseNumber(text.substr(start, i - start));
    // Group 0, the whole match, passes this test even for a regex without groups.
    if (static_cast<uint32_t>(group) > groups) {
      error = part + ": no group " +
              std::string(text.substr(start, i - start)) + " in the regex";
      return -1;
    }
    return group;
  }
  if (i < text.size() && isNameStart(text[i])) {
    while (i < text.size() && isNameCharacter(text[i])) ++i;
    // PCRE2 wants a name that ends in a null, which a view into "text" does not have, hence the
    // copy.
    std::string name(text.substr(start, i - start));
    const int group = pcre2_substring_number_from_name(
        code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    // A name that several groups share, as (?J) allows, gives a negative code as well and is
    // refused here.
    if (group < 0) {
      error = part + ": no group named '" + name + "' in the regex";
      return -1;
    }
    return group;
  }
  error = part + ": a $ stands before $, a group number or a group name";
  return -1;
}

// Reads "${table[KEY]}" from "i", which stands after "${", into a lookup of
// "made"; "i" then stands after the "}". False with the reason in "error".
bool readLookup(std::string_view text, size_t& i, const pcre2_code* code,
                ruleMemory& memory, const std::string& part, textTemplate& made,
                std::string& error) {
  // The caller has already seen a name and a "[" after it, so the loop below needs no check for
  // the end of "text" and stops on the "[".
  const size_t start = i;
  while (isNameCharacter(text[i])) ++i;
  const std::string_view table = text.substr(start, i - start);
  // The first "]" ends the key, so a key cannot contain one: "${seen[a]b]}" is refused because "b"
  // follows that "]".
  const size_t close = text.find(']', i);
  if (close == std::string_view::npos || close + 1 >= text.size() ||
      text[close + 1] != '}') {
    error = part + ": ${" + std::string(table) + "[ without its ]}";
    return false;
  }
  textTemplate key;
  // A null memory makes parseTemplate refuse a lookup within the key, so the two functions call
  // each other one level deep at most.
  if (!parseTemplate(text.substr(i + 1, close - i - 1), code, nullptr, "key",
                     key, error)) {
    return false;
  }
  // The index is taken before the lookup is pushed: the first lookup gets 0, the second 1.
  // Swapping the two statements would make each piece point one too far.
  made.pieces.push_back({0, 0, -2, static_cast<int>(made.lookups.size())});
  made.lookups.push_back(
      {memory.table(table), std::move(key.pieces), std::move(key.literals)});
  i = close + 2;
  return true;
}

// Serves a whole template and a lookup's key alike: "pieces" and "literals" belong together, as
// offsets in one point into the other, while lookups come from "made". "data" must hold a
// successful match of this same "subject".
bool expandPieces(const textTemplate& made,
                  const std::vector<replacementPiece>& pieces,
                  const std::string& literals, pcre2_match_data* data,
                  std::string_view subject, const ruleMemory& memory,
                  std::string& out, std::string& missing, std::string* notes) {
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
  const uint32_t pairs = pcre2_get_ovector_count(data);
  for (const replacementPiece& piece : pieces) {
    if (piece.group == -1) {
      out.append(literals, piece.offset, piece.length);
      continue;
    }
    if (piece.group == -2) {
      // A key looks up nothing itself: it always expands.
      const textTemplate::lookup& look = made.lookups[piece.lookup];
      std::string key;
      // The key has its own literals. It passes no notes, since only the value found is worth one.
      expandPieces(made, look.key, look.keyLiterals, data, subject, memory, key,
                   missing, nullptr);
      const std::string* value = memory.find(look.table, key);
      if (value == nullptr) {
        missing = memory.tableName(look.table) + "[" + key + "]";
        return false;
      }
      if (notes != nullptr) {
        // Notes are added to and not cleared, so one string can collect the lookups of several
        // templates.
        if (!notes->empty()) *notes += ", ";
        *notes += memory.tableName(look.table) + "[" + key + "] = " + *value;
      }
      // The value goes in as it stands; a "$" in it is not read as a group.
      out.append(*value);
      continue;
    }
    auto group = static_cast<uint32_t>(piece.group);
    // A group that took no part in the match inserts nothing, as in sed.
    if (group >= pairs || offsets[2 * group] == PCRE2_UNSET) continue;
    // The offsets are byte positions in "subject": a pair of 4 and 7 copies the three bytes from 4
    // on.
    out.append(subject.substr(offsets[2 * group],
                              offsets[2 * group + 1] - offsets[2 * group]));
  }
  return true;
}

}  // namespace

// Cuts the text at each "$" and adds to "made" without clearing it. "a$1b$$" gives the literals
// "ab$" and three pieces: text at 0 of length 1, group 1, text at 1 of length 2.
bool parseTemplate(std::string_view text, const pcre2_code* code,
                   ruleMemory* memory, const char* part, textTemplate& made,
                   std::string& error) {
  uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  auto addText = [&made](std::string_view piece) {
    if (piece.empty()) return;
    std::vector<replacementPiece>& pieces = made.pieces;
    // Literals grow only through this function, so the last text piece ends where they end and can
    // simply be lengthened.
    if (!pieces.empty() && pieces.back().group == -1) {
      pieces.back().length += piece.size();
    } else {
      pieces.push_back({made.literals.size(), piece.size(), -1});
    }
    made.literals.append(piece);
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t dollar = text.find('$', i);
    // Without another "$" the length is huge, and substr cuts it to the rest of the text.
    addText(text.substr(i, dollar - i));
    if (dollar == std::string_view::npos) break;
    i = dollar + 1;
    if (i < text.size() && text[i] == '$') {
      addText("$");
      ++i;
      continue;
    }
    bool braced = i < text.size() && text[i] == '{';
    if (braced) ++i;
    if (braced && i < text.size() && isNameStart(text[i])) {
      size_t end = i;
      while (end < text.size() && isNameCharacter(text[end])) ++end;
      // Looks ahead with "end" and leaves "i" at the name, where both readLookup and readGroup
      // must start. Without braces, "$name[" is a group followed by plain text.
      if (end < text.size() && text[end] == '[') {
        if (memory == nullptr) {
          error = std::string(part) + ": a key looks up no table";
          return false;
        }
        if (!readLookup(text, i, code, *memory, part, made, error)) {
          return false;
        }
        continue;
      }
    }
    const int group = readGroup(text, i, code, groups, part, error);
    if (group < 0) return false;
    if (braced) {
      if (i >= text.size() || text[i] != '}') {
        error = std::string(part) + ": ${ without its }";
        return false;
      }
      ++i;
    }
    made.pieces.push_back({0, 0, group});
  }
  return true;
}

bool expandTemplate(const textTemplate& made, pcre2_match_data* data,
                    std::string_view subject, const ruleMemory& memory,
                    std::string& out, std::string& missing,
                    std::string* notes) {
  // On false, "out" keeps what the pieces before the missing value appended.
  return expandPieces(made, made.pieces, made.literals, data, subject, memory,
                      out, missing, notes);
}
