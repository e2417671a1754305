// The rules file's lines read into rules as written, before their regular
// expressions are compiled. Part of the rewrite module.
#pragma once

#include <string>
#include <string_view>

enum class ruleCommand {
  substitute,       // s/REGEX/REPLACEMENT/FLAGS
  dropIfMatch,      // /REGEX/d
  dropUnlessMatch,  // /REGEX/!d
  store,            // /REGEX/store TABLE[KEY] = VALUE
  forget,           // /REGEX/forget TABLE[KEY]
  forgetTable,      // /REGEX/forget TABLE
  setFlag,          // /REGEX/set FLAG
  clearFlag,        // /REGEX/clear FLAG
};

// A rule as written.
struct ruleText {
  ruleCommand command = ruleCommand::substitute;
  std::string regex;
  // The replacement of s; the value that store stores.
  std::string replacement;
  bool global = false;
  bool caseless = false;
  // The flag that "when FLAG" or "unless FLAG" before the rule names, or
  // empty; whether it must be set for the rule to act.
  std::string condition;
  bool whenSet = true;
  // The table or flag that a memory command names, and the key of store
  // and forget, in the replacement's syntax.
  std::string name;
  std::string key;
};

// Reads "line", a rule without the blanks before it, into "rule"; false
// with the reason in "error".
bool parseRule(std::string_view line, ruleText& rule, std::string& error);

// True when "c" may begin, or continue, the name of a table, a flag or a
// group.
inline bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool isNameCharacter(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9');
}
