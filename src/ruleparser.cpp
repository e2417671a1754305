// The rules file's lines read into rules.
//
// A rule is an s command, an address followed by d or !d, or an address
// followed by a memory command; "when FLAG" or "unless FLAG" before any of
// them has it act only while the flag is set, or clear:
//
//   /\tplayer\t(?:Connect|Rename)\t([^\t]*)\t([0-9]+)/ store name[$2] = $1
//   /\tgame\tgame_start/ forget name
//   /Warmup_Start/ set warmup
//   when warmup /killed/d
#include "ruleparser.h"

#include "textio.h"

namespace {

bool isAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// Reads rules-file lines one rule at a time.
class ruleParser {
 public:
  explicit ruleParser(std::string_view line) : text(line) {}

  // Parses the rule into "rule"; false with the reason in "error".
  bool parse(ruleText& rule, std::string& error) {
    return parseCondition(rule, error) && parseCommand(rule, error);
  }

 private:
  bool parseCommand(ruleText& rule, std::string& error) {
    char command = text[0];
    if (command == 's') {
      position = 1;
      if (!takeDelimiter(error)) return false;
      rule.command = ruleCommand::substitute;
      if (!takePart(false, rule.regex) || !takePart(true, rule.replacement)) {
        error = "unterminated s command";
        return false;
      }
      for (; position < text.size(); ++position) {
        char flag = text[position];
        if (flag == 'g') {
          rule.global = true;
        } else if (flag == 'i') {
          rule.caseless = true;
        } else if (isBlank(flag)) {
          // Blanks may follow the flags, nothing else.
          if (!onlyBlanksFrom(position)) {
            error = "unknown flag '" + std::string(1, text[nextWord()]) +
                    "' in s command";
            return false;
          }
          break;
        } else {
          error = "unknown flag '" + std::string(1, flag) + "' in s command";
          return false;
        }
      }
      return true;
    }
    if (command == '/' || command == '\\') {
      position = command == '/' ? 0 : 1;
      if (!takeDelimiter(error)) return false;
      if (!takePart(false, rule.regex)) {
        error = "unterminated address regex";
        return false;
      }
      skipBlanks();
      if (position < text.size() && isNameStart(text[position]) &&
          text[position] != 'd') {
        return parseMemoryCommand(rule, error);
      }
      rule.command = ruleCommand::dropIfMatch;
      if (position < text.size() && text[position] == '!') {
        rule.command = ruleCommand::dropUnlessMatch;
        ++position;
        skipBlanks();
      }
      if (position >= text.size() || text[position] != 'd' ||
          !onlyBlanksFrom(position + 1)) {
        error = "expected d or !d after the address";
        return false;
      }
      return true;
    }
    error =
        "unknown command: a rule is s/REGEX/REPLACEMENT/FLAGS, /REGEX/d or "
        "/REGEX/!d";
    return false;
  }

  // Reads "when FLAG " or "unless FLAG " before the rule, if it is there,
  // into "rule"; false with the reason in "error".
  bool parseCondition(ruleText& rule, std::string& error) {
    const std::string_view word = takeWord();
    if (word != "when" && word != "unless") {
      position = 0;
      return true;
    }
    rule.whenSet = word == "when";
    skipBlanks();
    rule.condition = takeName();
    if (rule.condition.empty()) {
      error = std::string(word) + " stands before a flag's name";
      return false;
    }
    skipBlanks();
    if (position >= text.size()) {
      error = "no rule after " + std::string(word) + " " + rule.condition;
      return false;
    }
    text.remove_prefix(position);
    position = 0;
    return true;
  }

  // Reads "store TABLE[KEY] = VALUE", "forget TABLE[KEY]", "forget TABLE",
  // "set FLAG" or "clear FLAG" after an address.
  bool parseMemoryCommand(ruleText& rule, std::string& error) {
    const size_t start = position;
    const std::string word(takeWord());
    if (word != "set" && word != "clear" && word != "store" &&
        word != "forget") {
      // Not a memory command: the address wants d or !d, as always.
      position = start;
      error = "expected d or !d after the address";
      return false;
    }
    skipBlanks();
    rule.name = takeName();
    if (word == "set" || word == "clear") {
      rule.command =
          word == "set" ? ruleCommand::setFlag : ruleCommand::clearFlag;
      if (rule.name.empty()) {
        error = word + " stands before a flag's name";
        return false;
      }
      return endsHere(word, error);
    }
    if (rule.name.empty()) {
      error = word + " stands before a table's name";
      return false;
    }
    const bool keyed = position < text.size() && text[position] == '[';
    if (keyed && !takeKey(rule.key)) {
      error = word + " " + rule.name + "[ without its ]";
      return false;
    }
    if (word == "forget") {
      rule.command = keyed ? ruleCommand::forget : ruleCommand::forgetTable;
      return endsHere(word, error);
    }
    rule.command = ruleCommand::store;
    skipBlanks();
    if (!keyed || position >= text.size() || text[position] != '=') {
      error = "store is \"store TABLE[KEY] = VALUE\"";
      return false;
    }
    ++position;
    skipBlanks();
    std::string_view value = text.substr(position);
    while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
    rule.replacement = unescaped(value);
    return true;
  }

  bool endsHere(const std::string& word, std::string& error) const {
    if (onlyBlanksFrom(position)) return true;
    error = "unexpected text after " + word + ": '" +
            std::string(text.substr(nextWord())) + "'";
    return false;
  }
  // The letters from here on, which are then passed.
  std::string_view takeWord() {
    const size_t start = position;
    while (position < text.size() && text[position] >= 'a' &&
           text[position] <= 'z') {
      ++position;
    }
    return text.substr(start, position - start);
  }
  // A table's or a flag's name from here on, which is then passed; empty
  // when none begins here.
  std::string takeName() {
    const size_t start = position;
    if (position < text.size() && isNameStart(text[position])) {
      while (position < text.size() && isNameCharacter(text[position])) {
        ++position;
      }
    }
    return std::string(text.substr(start, position - start));
  }
  // Reads "[KEY]" from here on into "key", escapes resolved as in a
  // replacement ("\]" is a bracket); false without the closing bracket.
  bool takeKey(std::string& key) {
    ++position;
    std::string written;
    while (position < text.size()) {
      const char c = text[position++];
      if (c == ']') {
        key = unescaped(written);
        return true;
      }
      if (c == '\\' && position < text.size() && text[position] == ']') {
        written += ']';
        ++position;
        continue;
      }
      written += c;
      if (c == '\\' && position < text.size()) written += text[position++];
    }
    return false;
  }
  // "written" with "\t", "\n" and "\\" read as in a replacement.
  static std::string unescaped(std::string_view written) {
    std::string out;
    for (size_t i = 0; i < written.size(); ++i) {
      if (written[i] != '\\' || i + 1 == written.size()) {
        out += written[i];
        continue;
      }
      const char next = written[++i];
      if (next == 't') {
        out += '\t';
      } else if (next == 'n') {
        out += '\n';
      } else if (next == '\\') {
        out += '\\';
      } else {
        out += '\\';
        out += next;
      }
    }
    return out;
  }

  bool takeDelimiter(std::string& error) {
    if (position >= text.size() || text[position] == '\\' ||
        isBlank(text[position])) {
      error = "a backslash, a newline or a blank cannot be a delimiter";
      return false;
    }
    delimiter = text[position++];
    return true;
  }

  // Reads up to the next delimiter that no backslash escapes, into "part".
  bool takePart(bool isReplacement, std::string& part) {
    while (position < text.size()) {
      char c = text[position++];
      if (c == delimiter) return true;
      if (c != '\\' || position >= text.size()) {
        part += c;
        continue;
      }
      char next = text[position++];
      if (next == delimiter) {
        // An escaped delimiter is an ordinary character. In a regex, a
        // backslash before a non-alphanumeric character keeps it literal; in
        // a replacement only "$" needs doubling.
        if (isReplacement) {
          part += next == '$' ? "$$" : std::string(1, next);
        } else if (isAlphanumeric(next)) {
          part += next;
        } else {
          part += '\\';
          part += next;
        }
      } else if (isReplacement && next == '\\') {
        part += '\\';
      } else if (isReplacement && next == 't') {
        part += '\t';
      } else if (isReplacement && next == 'n') {
        part += '\n';
      } else {
        part += '\\';
        part += next;
      }
    }
    return false;
  }

  void skipBlanks() {
    while (position < text.size() && isBlank(text[position])) ++position;
  }
  bool onlyBlanksFrom(size_t from) const {
    for (size_t i = from; i < text.size(); ++i) {
      if (!isBlank(text[i])) return false;
    }
    return true;
  }
  size_t nextWord() const {
    size_t i = position;
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
  }

  std::string_view text;
  size_t position = 0;
  char delimiter = '/';
};

}  // namespace

bool parseRule(std::string_view line, ruleText& rule, std::string& error) {
  return ruleParser(line).parse(rule, error);
}
