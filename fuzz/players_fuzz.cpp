// Fuzzes the list file: reading it, crediting, standings and rendering it
// back. The input is a list file; its lines after the first also serve as
// names to credit. What is saved must read back as the same players.
#include <climits>
#include <cstring>
#include <string_view>

#include "fuzzcommon.h"
#include "players.h"

namespace {

struct player {
  std::string name;
  int32_t kills, deaths;
  bool operator==(const player&) const = default;
};

std::vector<player> playersOf(const playerList& list) {
  std::vector<player> players;
  for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
    players.push_back({std::string(r->nameText()), r->kills, r->deaths});
  }
  return players;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = fuzzPath("input.txt");
  static const std::string saved = fuzzPath("saved.txt");
  writeInput(input, data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // No player expires, so every player saved must come back.
  playerList list;
  list.load(input, INT32_MAX);
  // Every line names a player to credit, as a log line would: no newline.
  size_t start = 0;
  for (int credits = 0; start < text.size() && credits < 64; ++credits) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = text.substr(start, end - start);
    list.credit(name, {.kills = 1 - credits % 2, .deaths = credits % 2});
    start = end + 1;
  }
  try {
    list.computeStandings(saved);
  } catch (const fatalError&) {
    abort();  // the scratch folder is always writable
  }
  // The rendered file is read back from a plain copy: committing it would
  // only add a rename and a sync per input.
  const std::string& rendered = list.pendingFile().content();
  writeInput(saved, reinterpret_cast<const uint8_t*>(rendered.data()),
             rendered.size());
  list.pendingFile().discard();

  int32_t rank = 0;
  for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
    if (r->rank != ++rank || r->nameLength > kMaxNameLength) abort();
    if (r->next != nullptr && r->percent < r->next->percent) abort();
  }
  if (rank != list.size()) abort();

  playerList again;
  again.load(saved, INT32_MAX);
  if (playersOf(again) != playersOf(list)) abort();
  return 0;
}
