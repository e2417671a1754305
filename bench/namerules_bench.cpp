// Benchmarks of the name rules on a quiet cycle: a list file loaded and its
// players put through the ignore patterns, against the same load without
// them, both timed in each iteration. The counter "vs_load" is the time of
// load and rules over the time of the load alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "commit.h"
#include "errorlog.h"
#include "namerules.h"
#include "players.h"
#include "section.h"

namespace {

// A folder for the list files, removed at exit.
const std::string& benchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/fragladder-rules-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    static std::string removeAtExit;
    removeAtExit = made;
    std::atexit([] {
      for (const char* file : {"/players.txt", "/renamers.txt"}) {
        std::remove((removeAtExit + file).c_str());
      }
      rmdir(removeAtExit.c_str());
    });
    return removeAtExit;
  }();
  return folder;
}

// A word of "syllables" syllables.
std::string word(std::mt19937& random, int syllables) {
  static const char* const kSyllables[] = {
      "ka", "ro", "mi", "ne", "sa", "to", "li", "da", "ve", "no", "ra", "ti",
      "lo", "be", "gu", "fa", "ze", "po", "hu", "ji", "wo", "ce", "ya", "xe"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kSyllables) - 1);
  std::string out;
  for (int i = 0; i < syllables; ++i) out += kSyllables[pick(random)];
  return out;
}

// An ignore file of "count" patterns in the shapes admins write: bots by
// name and number, clan tags, words anywhere, alternatives and classes.
std::string ignoreFile(int count) {
  std::mt19937 random(11);
  std::string text = "# bots and clans\n";
  for (int i = 0; i < count; ++i) {
    const int shape = i % 10;
    if (shape < 4) {
      text += word(random, 3) + "bot[0-9]*\n";
    } else if (shape < 6) {
      text += "\\[" + word(random, 2) + "\\].*\n";
    } else if (shape < 8) {
      text += ".*" + word(random, 3) + "bot.*\n";
    } else if (shape == 8) {
      text += "(" + word(random, 2) + "|" + word(random, 2) + ")[0-9]+\n";
    } else {
      text += "[a-z]" + word(random, 2) + "_cpu[0-9]{2,}\n";
    }
  }
  return text;
}

// Writes the list file "path" of "names" as the last run left it: the
// players that "rules" ignore are gone already.
void writeList(const std::string& path, const std::vector<std::string>& names,
               const nameRules& rules) {
  playerList list;
  const int64_t now = currentTime();
  for (size_t i = 0; i < names.size(); ++i) {
    list.add(names[i], {static_cast<int32_t>(i % 50), 3}, now);
  }
  applyNames(rules, list);
  list.computeStandings(path);
  commitFiles({&list.pendingFile()});
}

// Loads "path" and applies "rules" in each iteration, timing the load alone
// and the load with the rules.
void quietCycle(benchmark::State& state, const std::string& path,
                const nameRules& rules) {
  using clock = std::chrono::steady_clock;
  clock::duration loadOnly{};
  clock::duration withRules{};
  for (auto _ : state) {
    const clock::time_point start = clock::now();
    {
      playerList plain;
      plain.load(path, 30);
      benchmark::DoNotOptimize(plain.first());
    }
    const clock::time_point loaded = clock::now();
    playerList list;
    list.load(path, 30);
    applyNames(rules, list);
    benchmark::DoNotOptimize(list.first());
    loadOnly += loaded - start;
    withRules += clock::now() - loaded;
  }
  state.counters["vs_load"] = static_cast<double>(withRules.count()) /
                              static_cast<double>(loadOnly.count());
}

// 20,000 players and 5,000 patterns, none of which matches any of them.
void BM_QuietCycleManyPatterns(benchmark::State& state) {
  static const std::string path = [] {
    nameRules rules;
    std::string error;
    if (!rules.compileIgnore(ignoreFile(5000), error)) std::abort();
    std::mt19937 random(12);
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
      std::string name = word(random, 2 + i % 3);
      if (i % 4 == 0) name = "[" + word(random, 1) + "]" + name;
      if (i % 3 == 0) name += std::to_string(i % 1000);
      names.push_back(name);
    }
    const std::string file = benchFolder() + "/players.txt";
    writeList(file, names, rules);
    return file;
  }();
  nameRules rules;
  std::string error;
  if (!rules.compileIgnore(ignoreFile(5000), error)) std::abort();
  quietCycle(state, path, rules);
}
BENCHMARK(BM_QuietCycleManyPatterns)->Unit(benchmark::kMillisecond);

// 300 long names of letters, made by a player who renames, and one pattern
// with nested repeats that tries every way to split them.
void BM_QuietCycleNestedRepeat(benchmark::State& state) {
  const std::string pattern = "([a-z]+)*[0-9]{6}\n";
  static const std::string path = [&pattern] {
    nameRules rules;
    std::string error;
    if (!rules.compileIgnore(pattern, error)) std::abort();
    std::mt19937 random(13);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
      names.push_back(word(random, 10 + i % 11).substr(0, kMaxNameLength));
    }
    const std::string file = benchFolder() + "/renamers.txt";
    writeList(file, names, rules);
    return file;
  }();
  nameRules rules;
  std::string error;
  if (!rules.compileIgnore(pattern, error)) std::abort();
  quietCycle(state, path, rules);
}
BENCHMARK(BM_QuietCycleNestedRepeat)->Unit(benchmark::kMillisecond);

}  // namespace
