// Benchmarks of the player pages at 100,000 players: the first write of
// every page, and the cycle after 100 kills, which writes only the pages of
// the players who scored or died. The reference, timed in the same run, is
// the master ladder page of the same list (see time_playerpages.sh for the
// ratios).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "database.h"
#include "errorlog.h"
#include "killtally.h"
#include "playerdetails.h"
#include "playerpages.h"
#include "players.h"
#include "report.h"
#include "textio.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kPlayers = 100000;
constexpr int kKills = 100;

const char kPlayerTemplate[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title><name> &middot; <server></title></head><body>\n"
    "<h1><name></h1><p>Rank <rank> of <players></p>\n"
    "<table><tr><th>Kills</th><td><kill></td></tr>"
    "<tr><th>Deaths</th><td><death></td></tr>"
    "<tr><th>Percent</th><td><percent></td></tr><tr><th>K/D</th><td><kd></td>"
    "</tr><tr><th>Last seen</th><td><lastseen></td></tr></table>\n"
    "<p><a href=\"<listpage>\">Ladder</a></p></body></html>\n";

// A fresh folder for one benchmark, removed when it ends.
struct benchFolder {
  benchFolder() {
    char pattern[] = "/tmp/fragladder-bench-pages-XXXXXX";
    path = mkdtemp(pattern);
    writeTo("player.tmpl", kPlayerTemplate);
    writeTo("ladder.tmpl",
            "<table>\n<loop>\n<tr><td><rank></td><td><a href=\"<playerpage>\">"
            "<name></a></td><td><kill></td><td><death></td></tr>\n</loop>\n"
            "</table>\n");
  }
  ~benchFolder() { fs::remove_all(path); }
  void writeTo(const std::string& name, const std::string& text) const {
    FILE* file = std::fopen((path + "/" + name).c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  std::string at(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

void fill(playerList& list) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> count(0, 500);
  const int64_t now = currentTime();
  for (int64_t i = 0; i < kPlayers; ++i) {
    list.add("Player number " + std::to_string(i),
             {count(random), count(random)}, now - i);
  }
}

void BM_LadderPageReference(benchmark::State& state) {
  benchFolder folder;
  playerList master;
  fill(master);
  master.computeStandings(folder.at("list.txt"));
  playerPages pages(folder.at("players"), folder.at("player.tmpl"), {});
  pages.assign(master);
  pageFacts facts;
  facts.playerLink = [&pages](std::string_view name) {
    return "players/" + pages.fileOf(name);
  };
  for (auto _ : state) {
    htmlFormatter(folder.at("ladder.tmpl"), folder.at("master.html"), master,
                  facts)
        .generate();
  }
}
BENCHMARK(BM_LadderPageReference)->Unit(benchmark::kMillisecond);

void BM_PlayerPagesFirstWrite(benchmark::State& state) {
  benchFolder folder;
  playerList master;
  fill(master);
  master.computeStandings(folder.at("list.txt"));
  size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder.at("players"));
    state.ResumeTiming();
    playerPages pages(folder.at("players"), folder.at("player.tmpl"), {});
    pages.assign(master);
    written = pages.write(master, {}).written;
  }
  state.counters["files"] = static_cast<double>(written);
}
BENCHMARK(BM_PlayerPagesFirstWrite)->Unit(benchmark::kMillisecond);

// One cycle after 100 kills: the standings ordered again, names assigned
// and the changed pages written, as a run does it.
void BM_PlayerPagesAfterKills(benchmark::State& state) {
  benchFolder folder;
  playerList master;
  fill(master);
  master.computeStandings(folder.at("list.txt"));
  {
    playerPages pages(folder.at("players"), folder.at("player.tmpl"), {});
    pages.assign(master);
    pages.write(master, {});
  }
  std::mt19937 random(11);
  std::uniform_int_distribution<int64_t> player(0, kPlayers - 1);
  size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kKills; ++i) {
      master.credit("Player number " + std::to_string(player(random)), {1, 0});
      master.credit("Player number " + std::to_string(player(random)), {0, 1});
    }
    master.computeStandings(folder.at("list.txt"));
    state.ResumeTiming();
    playerPages pages(folder.at("players"), folder.at("player.tmpl"), {});
    pages.assign(master);
    written = pages.write(master, {}).written;
  }
  state.counters["files"] = static_cast<double>(written);
}
BENCHMARK(BM_PlayerPagesAfterKills)->Unit(benchmark::kMillisecond);

// The first write with the database's figures: every page's weapons,
// victims, streak and days read from a database of the same players, each
// of whom killed the next with a weapon of ten.
void BM_PlayerPagesFirstWriteFromDatabase(benchmark::State& state) {
  benchFolder folder;
  playerList master;
  fill(master);
  master.computeStandings(folder.at("list.txt"));
  {
    killTally tally;
    for (int64_t i = 0; i < kPlayers; ++i) {
      tally.add(
          tally.player("Player number " + std::to_string(i)),
          tally.player("Player number " + std::to_string((i + 1) % kPlayers)),
          tally.weapon("weapon " + std::to_string(i % 10)), false);
    }
    sectionDatabase database(folder.at("ladder.db"));
    database.add(tally, master, {currentTime(), 30, false});
    database.commit("bench");
  }
  size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder.at("players"));
    state.ResumeTiming();
    databaseDetails details(folder.at("ladder.db"), currentTime());
    playerPages pages(folder.at("players"), folder.at("player.tmpl"), {});
    pages.assign(master);
    written = pages
                  .write(master,
                         [&details](playerFigures& figures) {
                           details.fill(figures);
                         })
                  .written;
  }
  state.counters["files"] = static_cast<double>(written);
}
BENCHMARK(BM_PlayerPagesFirstWriteFromDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
