// The texts that rules make from a match: a replacement, a key, a value to
// store, each of text, groups and values looked up in the rules' memory.
// Part of the rewrite module.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <string_view>
#include <vector>

class ruleMemory;

// One piece of a template: text to copy, a group to insert, or the value a
// table holds under a key.
struct replacementPiece {
  size_t offset;  // of the text in the template's "literals"
  size_t length;
  int group;        // the group's number; -1 for text, -2 for a lookup
  int lookup = -1;  // the lookup's place in the template's "lookups"
};

// A text made from a match.
struct textTemplate {
  std::string literals;
  std::vector<replacementPiece> pieces;
  // The table of each lookup, and the key it looks up (text and groups).
  struct lookup {
    int table;
    std::vector<replacementPiece> key;
    std::string keyLiterals;
  };
  std::vector<lookup> lookups;
};

// Reads "text" into "made" for the groups of "code": "$$" is a dollar sign,
// "$n" and "${n}" group n, "$name" and "${name}" the group of that name, and
// "${table[KEY]}" the value that the table of "memory" holds under KEY (text
// and groups). Without "memory" no table may be looked up. "part" names the
// text in messages ("replacement", "key", "value"). False with the reason
// in "error".
bool parseTemplate(std::string_view text, const pcre2_code* code,
                   ruleMemory* memory, const char* part, textTemplate& made,
                   std::string& error);

// Appends "made" for the match in "data" of "subject" to "out", with the
// values it looks up in "memory". False when a table holds no value under a
// key: "missing" then names it as "table[key]". With "notes", each value
// looked up is added there, as "table[key] = value", commas between.
bool expandTemplate(const textTemplate& made, pcre2_match_data* data,
                    std::string_view subject, const ruleMemory& memory,
                    std::string& out, std::string& missing, std::string* notes);
