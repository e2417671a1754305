// Benchmarks of the awards of a busy server: 2,000 players who all play
// every day, with five weapons. The awards of the day and the week are read
// by the day's rows through the tables' keys, so a history of 180 days
// should cost what one of 7 days costs: the 7-day run is the reference
// (see time_awards.sh for the ratio).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "awards.h"
#include "database.h"
#include "killtally.h"
#include "players.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPlayers = 2000;
constexpr int kKillsPerDay = 20000;
// Monday 2027-01-04 12:00 UTC.
constexpr std::time_t kMonday = 1799064000;

// A database of "days" days of play in a fresh folder, removed at the end.
struct playedDatabase {
  explicit playedDatabase(int days) {
    ::setenv("TZ", "UTC", 1);
    char pattern[] = "/tmp/fragladder-bench-awards-XXXXXX";
    folder = mkdtemp(pattern);
    path = folder + "/ladder.db";
    std::mt19937 random(7);
    std::uniform_int_distribution<int> player(0, kPlayers - 1), weapon(0, 4);
    playerList master;
    for (int day = 0; day < days; ++day) {
      killTally tally;
      for (int i = 0; i < kKillsPerDay; ++i) {
        const std::string killer = "Player " + std::to_string(player(random));
        const std::string victim = "Player " + std::to_string(player(random));
        tally.add(tally.player(killer), tally.player(victim),
                  tally.weapon("weapon " + std::to_string(weapon(random))),
                  false);
        master.credit(killer, {1, 0});
        master.credit(victim, {0, 1});
      }
      sectionDatabase database(path);
      database.add(tally, master,
                   {kMonday + static_cast<std::time_t>(day - days + 1) * 86400,
                    365, false});
      database.commit("1-0123456789abcdef");
    }
  }
  ~playedDatabase() { fs::remove_all(folder); }
  std::string folder, path;
};

// The awards of the last day, after "state.range(0)" days of play.
void BM_AwardsOfTheDay(benchmark::State& state) {
  const playedDatabase played(static_cast<int>(state.range(0)));
  size_t awards = 0;
  for (auto _ : state) {
    awardsSource source(played.path);
    const awardsReport report = source.read(localDay(kMonday), {false, 5});
    awards = report.daily.size() + report.weekly.size();
  }
  state.counters["awards"] = static_cast<double>(awards);
}
BENCHMARK(BM_AwardsOfTheDay)->Arg(7)->Arg(180)->Unit(benchmark::kMillisecond);

}  // namespace
