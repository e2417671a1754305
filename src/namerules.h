// Name rules: the players a section keeps off its lists (the Ignore file)
// and the names whose credits go to another (the Aliases file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class patternIndex;

// How far the matching of one pattern on one name may go before the
// pattern gives up on it: the library's steps, the depth of its nested
// backtracking and the memory that holds it (the last two in the
// interpreter only; the machine code has its own stack). A name is at most
// 43 bytes: a pattern with four unbounded repeats such as ".*a.*b.*c.*x"
// takes some 25,000 steps on one that fails, while nested repeats such as
// "([a-z]+)*[0-9]{6}" take millions. A name a pattern gives up on is not
// ignored by it.
constexpr uint32_t kNameMatchLimit = 100000;
constexpr uint32_t kNameDepthLimit = 1000;
constexpr uint32_t kNameHeapLimitKiB = 1024;

// A pattern of the ignore file that gave up on names.
struct patternGaveUp {
  int line;           // in the ignore file, counted from 1
  int64_t names = 0;  // the names it gave up on, each time it was asked
};

// The ignore patterns and the aliases of one section, read once and then
// only looked at, so that the two halves of a scan may share them. Every
// name they are asked about is a name as the lists keep it: cut to the
// players' name length.
class nameRules {
 public:
  // No patterns and no aliases: every name stands for itself.
  nameRules();
  ~nameRules();
  nameRules(nameRules&&) noexcept;
  nameRules& operator=(nameRules&&) noexcept;
  nameRules(const nameRules&) = delete;  // owns compiled code
  nameRules& operator=(const nameRules&) = delete;

  // Reads and compiles the ignore file "path". A file that cannot be opened
  // throws a fatalError with "Cannot open <path>"; a faulty pattern with
  // "<path> line <n>: <reason>".
  void readIgnore(const std::string& path);
  // Reads the aliases file "path"; its failures throw as those
  // of readIgnore do.
  void readAliases(const std::string& path);
  // The same from "text" in place of a file's content, adding to what was
  // read before. False on a faulty line, with "line <n>: <reason>" in
  // "error"; what the text gave is then dropped.
  bool compileIgnore(std::string_view text, std::string& error);
  bool compileAliases(std::string_view text, std::string& error);

  // True when any pattern was read: only then can a name be ignored.
  bool ignoresAny() const { return !patterns.empty(); }
  // True when any alias was read.
  bool hasAliases() const { return !aliasIndex.empty(); }

  // The room for one thread's matches: a thread asks isIgnored with its own.
  class matchSpace {
   public:
    matchSpace();
    ~matchSpace();
    matchSpace(const matchSpace&) = delete;
    matchSpace& operator=(const matchSpace&) = delete;
    struct data;
    std::unique_ptr<data> held;
  };

  // True when a pattern matches the whole of "name", or of the name its
  // credits go to, ignoring case. A pattern that gives up on a name (the
  // limits above) does not ignore it, and counts the name. A name is tried
  // only against the patterns whose literal, first byte or required byte
  // it holds.
  bool isIgnored(std::string_view name, matchSpace& space) const;
  // The name the credits of "name" go to: its canonical name when it is an
  // alias (ASCII capitals folded for the look-up), else "name" itself. The
  // view lives as long as the rules or "name".
  std::string_view canonical(std::string_view name) const;
  // What a list does with a player "name" it holds: none when the player is
  // ignored, else the name the player's counts belong to.
  std::optional<std::string_view> nameFor(std::string_view name,
                                          matchSpace& space) const;
  // The patterns that gave up on a name since they were read, in the
  // order of their lines.
  std::vector<patternGaveUp> gaveUp() const;
  // A key of the texts the rules were read from: rules with the same key
  // give every name the same verdict.
  const std::string& textKey() const { return texts; }

  struct compiledPattern;

 private:
  // A folded name leads to the number of its canonical name.
  struct keyHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  using nameIndex =
      std::unordered_map<std::string, size_t, keyHash, std::equal_to<>>;

  // True when one of "patterns" matches the whole of "subject".
  bool matchesAny(std::string_view subject, matchSpace& space) const;

  std::vector<compiledPattern> patterns;
  std::unique_ptr<patternIndex> index;  // the patterns by what names hold
  std::vector<std::string> canonicals;  // as written, cut to a name's length
  nameIndex aliasIndex;                 // folded alias -> canonical's number
  nameIndex canonicalIndex;             // folded canonical -> its number
  // The texts read, each behind its length and kind: see textKey.
  std::string texts;
};
