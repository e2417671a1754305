// The rewrite rules' memory: the tables and flags that rules store, read and
// test, and the file that keeps them from one run to the next. Part of the
// rewrite module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// How many entries one table holds at most, and how many bytes of a key or
// a value are kept: a rule stores what a log line says, and a log may say
// anything.
constexpr size_t kMaxTableEntries = 65536;
constexpr size_t kMaxMemoryText = 255;

// The tables (key -> value) and flags of one rules file. Their names are
// fixed when the rules are compiled; what they hold changes line by line.
class ruleMemory {
 public:
  // The number of the table, or of the flag, "name"; a new name gets the
  // next number.
  int table(std::string_view name);
  int flag(std::string_view name);
  size_t tables() const { return tableNames.size(); }
  size_t flags() const { return flagNames.size(); }
  // True when the rules name any table or flag.
  bool used() const { return !tableNames.empty() || !flagNames.empty(); }
  const std::string& tableName(int id) const { return tableNames[id]; }
  const std::string& flagName(int id) const { return flagNames[id]; }

  // Empties every table and clears every flag.
  void clear();
  // The value of "key" in table "id", or null when it holds none.
  const std::string* find(int id, std::string_view key) const {
    const auto& entries = content[id];
    const auto found = entries.find(key);
    return found == entries.end() ? nullptr : &found->second;
  }
  // Stores "value" under "key" in table "id" (each cut to kMaxMemoryText
  // bytes). A full table takes no new key; false then.
  bool store(int id, std::string_view key, std::string_view value);
  void forget(int id, std::string_view key);
  void forgetAll(int id);
  size_t entries(int id) const { return content[id].size(); }
  bool isSet(int id) const { return flagsSet[id]; }
  void setFlag(int id, bool on) {
    flagsSet[id] = on;
    if (noting) flagsTouched[id] = true;
  }

  // Empties the memory and from now on notes the tables emptied and the
  // flags set or cleared, so that followWith can put what changed over the
  // memory of the lines before. For rules that forget no single key.
  void noteChanges();
  // Makes this memory what it would be had the lines that made "later"
  // (which noted its changes from its start) been read after this memory's
  // lines: the tables later emptied are emptied, its entries stored, and
  // the flags it set or cleared take its value.
  void followWith(const ruleMemory& later);

  // What the memory holds, in the memory file's format.
  std::string text() const;
  // Replaces what the memory holds with "text", in the memory file's
  // format. Tables and flags that the rules no longer name are passed over.
  // False with "line <n>: <reason>" in "error"; the memory is then empty.
  bool read(std::string_view text, std::string& error);

 private:
  std::vector<std::string> tableNames;
  std::vector<std::string> flagNames;
  // Looked up by the text of a key as it stands, with no string made for it.
  struct keyHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  using entryMap =
      std::unordered_map<std::string, std::string, keyHash, std::equal_to<>>;
  std::vector<entryMap> content;
  // The entries of emptied tables, kept for the keys stored next: a table
  // emptied at every new match would otherwise give back and take again
  // the memory of each entry. Not copied with the memory.
  struct spareEntries {
    std::vector<entryMap::node_type> nodes;
    spareEntries() = default;
    spareEntries(const spareEntries&) {}
    spareEntries& operator=(const spareEntries&) { return *this; }
    spareEntries(spareEntries&&) = default;
    spareEntries& operator=(spareEntries&&) = default;
  };
  spareEntries spare;
  std::vector<bool> flagsSet;
  // The changes noted (see noteChanges): the tables emptied and the flags
  // set or cleared.
  bool noting = false;
  std::vector<bool> tablesEmptied;
  std::vector<bool> flagsTouched;
};
