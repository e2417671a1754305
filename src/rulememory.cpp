// The rewrite rules' memory and its file.
//
// The memory file keeps, beside the status file, what the rules remembered
// at the end of the lines counted: a first line that names the format, then
// one line per flag that is set and one per table entry, in no set order:
//
//   fragladder rule memory 1
//   flag warmup
//   entry name 0<TAB>adrak0
//   entry name 1<TAB>Blake
//   entry game map<TAB>DM-Deck16][
//
// An entry is "entry", the table's name, a blank, the key, a tab and the
// value. In keys and values a backslash is written "\\", a tab "\t", a
// newline "\n" and a carriage return "\r"; every other byte stands as it is.
#include "rulememory.h"

#include <algorithm>

namespace {

constexpr std::string_view kFirstLine = "fragladder rule memory 1";

int numberOf(std::vector<std::string>& names, std::string_view name) {
  const auto found = std::find(names.begin(), names.end(), name);
  if (found != names.end()) return static_cast<int>(found - names.begin());
  names.emplace_back(name);
  return static_cast<int>(names.size() - 1);
}

int findName(const std::vector<std::string>& names, std::string_view name) {
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

// The text that "text" escapes; false when a backslash stands before
// anything but a backslash, t, n or r.
bool unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

int ruleMemory::table(std::string_view name) {
  const int id = numberOf(tableNames, name);
  content.resize(tableNames.size());
  return id;
}

int ruleMemory::flag(std::string_view name) {
  const int id = numberOf(flagNames, name);
  flagsSet.resize(flagNames.size(), false);
  return id;
}

void ruleMemory::clear() {
  for (auto& entries : content) entries.clear();
  std::fill(flagsSet.begin(), flagsSet.end(), false);
}

void ruleMemory::forget(int id, std::string_view key) {
  auto& entries = content[id];
  const auto found = entries.find(key);
  if (found != entries.end()) entries.erase(found);
}

void ruleMemory::forgetAll(int id) {
  auto& entries = content[id];
  while (!entries.empty()) {
    spare.nodes.push_back(entries.extract(entries.begin()));
  }
  if (!noting) return;
  tablesEmptied[id] = true;
}

void ruleMemory::noteChanges() {
  clear();
  noting = true;
  tablesEmptied.assign(tableNames.size(), false);
  flagsTouched.assign(flagNames.size(), false);
}

void ruleMemory::followWith(const ruleMemory& later) {
  for (size_t id = 0; id < content.size(); ++id) {
    if (later.tablesEmptied[id]) content[id].clear();
    // Past kMaxTableEntries in all, which keys a table keeps may differ
    // from a reading in order; no rule reads such a memory.
    for (const auto& [key, value] : later.content[id]) {
      store(static_cast<int>(id), key, value);
    }
  }
  for (size_t id = 0; id < flagsSet.size(); ++id) {
    if (later.flagsTouched[id]) flagsSet[id] = later.flagsSet[id];
  }
}

bool ruleMemory::store(int id, std::string_view key, std::string_view value) {
  auto& entries = content[id];
  key = key.substr(0, kMaxMemoryText);
  value = value.substr(0, kMaxMemoryText);
  const auto found = entries.find(key);
  if (found != entries.end()) {
    found->second.assign(value);
    return true;
  }
  if (entries.size() >= kMaxTableEntries) return false;
  if (spare.nodes.empty()) {
    entries.emplace(std::string(key), std::string(value));
    return true;
  }
  entryMap::node_type entry = std::move(spare.nodes.back());
  spare.nodes.pop_back();
  entry.key().assign(key);
  entry.mapped().assign(value);
  entries.insert(std::move(entry));
  return true;
}

std::string ruleMemory::text() const {
  std::string out(kFirstLine);
  out += '\n';
  for (size_t i = 0; i < flagNames.size(); ++i) {
    if (flagsSet[i]) out += "flag " + flagNames[i] + "\n";
  }
  for (size_t i = 0; i < tableNames.size(); ++i) {
    // Sorted, so that the same memory always writes the same file.
    std::vector<const std::pair<const std::string, std::string>*> sorted;
    for (const auto& entry : content[i]) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : sorted) {
      out += "entry " + tableNames[i] + " ";
      appendEscaped(out, entry->first);
      out += '\t';
      appendEscaped(out, entry->second);
      out += '\n';
    }
  }
  return out;
}

bool ruleMemory::read(std::string_view text, std::string& error) {
  clear();
  int lineNumber = 0;
  std::string key;
  std::string value;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size()
                                                         : newline + 1);
    ++lineNumber;
    std::string reason;
    if (lineNumber == 1) {
      if (line != kFirstLine) reason = "not a rule memory file";
    } else if (line.substr(0, 5) == "flag ") {
      const int id = findName(flagNames, line.substr(5));
      if (id >= 0) flagsSet[id] = true;
    } else if (line.substr(0, 6) == "entry ") {
      const std::string_view rest = line.substr(6);
      const size_t blank = rest.find(' ');
      const size_t tab = rest.find('\t', blank == rest.npos ? 0 : blank);
      if (blank == rest.npos || tab == rest.npos ||
          !unescape(rest.substr(blank + 1, tab - blank - 1), key) ||
          !unescape(rest.substr(tab + 1), value)) {
        reason = "an entry is \"entry TABLE KEY<TAB>VALUE\"";
      } else if (const int id = findName(tableNames, rest.substr(0, blank));
                 id >= 0) {
        store(id, key, value);
      }
    } else if (!line.empty()) {
      reason = "a line is \"flag NAME\" or \"entry TABLE KEY<TAB>VALUE\"";
    }
    if (!reason.empty()) {
      clear();
      error = "line " + std::to_string(lineNumber) + ": " + reason;
      return false;
    }
  }
  return true;
}
