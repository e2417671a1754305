// Benchmarks of the player lists: crediting, ordering and saving, and the
// whole load, order and save of a list file, at 1k to 1M players.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commit.h"
#include "errorlog.h"
#include "players.h"
#include "textio.h"

namespace {

// A folder for the list files, removed at exit.
const std::string& benchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/fragladder-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    std::string path = made;
    static std::string removeAtExit;
    removeAtExit = path;
    std::atexit([] {
      std::remove((removeAtExit + "/list.txt").c_str());
      rmdir(removeAtExit.c_str());
    });
    return path;
  }();
  return folder;
}

std::string playerName(int64_t i) {
  return "Player number " + std::to_string(i);
}

// Fills "list" with "players" players with random counts, in random order.
void fill(playerList& list, int64_t players, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> count(0, 500);
  std::vector<int64_t> order(static_cast<size_t>(players));
  for (int64_t i = 0; i < players; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), random);
  uint32_t now = static_cast<uint32_t>(currentTime());
  for (int64_t i : order)
    list.add(playerName(i), {count(random), count(random)}, now);
}

void BM_Credit(benchmark::State& state) {
  int64_t players = state.range(0);
  playerList list;
  fill(list, players, 1);
  // Credits go to existing players in random order, with ASCII case changed.
  std::mt19937 random(2);
  std::uniform_int_distribution<int64_t> pick(0, players - 1);
  std::vector<std::string> names(4096);
  for (std::string& name : names) {
    name = "PLAYER number " + std::to_string(pick(random));
  }
  size_t next = 0;
  for (auto _ : state) {
    list.credit(names[next], {.kills = 1});
    next = (next + 1) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetComplexityN(players);
}
BENCHMARK(BM_Credit)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();

// Names built to collide in an index hashed without a key, as the name
// index once was: 16 bytes each, whose second word cancels the state the
// first leaves, so that every one ends in the same hash. With a keyed hash
// they are ordinary names.
std::vector<std::string> collidingNames(int64_t count) {
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
  constexpr uint64_t kTarget = 0x0123456789abcdefull;
  std::vector<std::string> names;
  for (uint64_t i = 0; static_cast<int64_t>(names.size()) < count; ++i) {
    char first[9];
    std::snprintf(first, sizeof first, "c%07llu",
                  static_cast<unsigned long long>(i));
    uint64_t word;
    std::memcpy(&word, first, 8);
    uint64_t state = (16 * kMultiplier ^ word) * kMultiplier;
    state ^= state >> 29;
    uint64_t second = state ^ kTarget;
    char bytes[8];
    std::memcpy(bytes, &second, 8);
    // A capital letter would be folded and change the word.
    if (std::any_of(bytes, bytes + 8,
                    [](char c) { return c >= 'A' && c <= 'Z'; }))
      continue;
    names.push_back(std::string(first, 8) + std::string(bytes, 8));
  }
  return names;
}

// Crediting names that collide under an unkeyed hash, each once, into a new
// list; against ordinary names of the same length.
void creditEach(benchmark::State& state,
                const std::vector<std::string>& names) {
  for (auto _ : state) {
    playerList list;
    for (const std::string& name : names) list.credit(name, {.kills = 1});
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CreditCraftedNames(benchmark::State& state) {
  creditEach(state, collidingNames(state.range(0)));
}
BENCHMARK(BM_CreditCraftedNames)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

void BM_CreditOrdinaryNames(benchmark::State& state) {
  std::vector<std::string> names;
  for (int64_t i = 0; i < state.range(0); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ordinary%08lld",
                  static_cast<long long>(i));
    names.emplace_back(name);
  }
  creditEach(state, names);
}
BENCHMARK(BM_CreditOrdinaryNames)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

void BM_StandingsAndSave(benchmark::State& state) {
  int64_t players = state.range(0);
  std::string path = benchFolder() + "/list.txt";
  uint32_t seed = 3;
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<playerList>();
    fill(*list, players, seed++);
    state.ResumeTiming();
    list->computeStandings(path);
    commitFiles({&list->pendingFile()});
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * players);
  state.SetComplexityN(players);
}
BENCHMARK(BM_StandingsAndSave)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// The list file is written in random order, as a run that credited every
// player anew would leave it before ordering.
void BM_LoadOrderSave(benchmark::State& state) {
  int64_t players = state.range(0);
  std::string path = benchFolder() + "/list.txt";
  for (auto _ : state) {
    state.PauseTiming();
    {
      playerList unordered;
      fill(unordered, players, 4);
      unordered.save(path);
      commitFiles({&unordered.pendingFile()});
    }
    state.ResumeTiming();
    playerList list;
    list.load(path, 30);
    list.computeStandings(path);
    commitFiles({&list.pendingFile()});
  }
  state.SetItemsProcessed(state.iterations() * players);
  state.SetComplexityN(players);
}
BENCHMARK(BM_LoadOrderSave)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// A run as it usually is: the list file is in standing order from the last
// run, and one player in a hundred has been credited since.
void BM_CycleOnOrderedFile(benchmark::State& state) {
  int64_t players = state.range(0);
  std::string path = benchFolder() + "/list.txt";
  {
    playerList unordered;
    fill(unordered, players, 5);
    unordered.computeStandings(path);
    commitFiles({&unordered.pendingFile()});
  }
  std::mt19937 random(6);
  std::uniform_int_distribution<int64_t> pick(0, players - 1);
  for (auto _ : state) {
    playerList list;
    list.load(path, 30);
    for (int64_t i = 0; i < players / 100; ++i) {
      list.credit(playerName(pick(random)),
                  {.kills = 1 - i % 2, .deaths = i % 2});
    }
    list.computeStandings(path);
    commitFiles({&list.pendingFile()});
  }
  state.SetItemsProcessed(state.iterations() * players);
  state.SetComplexityN(players);
}
BENCHMARK(BM_CycleOnOrderedFile)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace
