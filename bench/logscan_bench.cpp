// Benchmarks of the log scan: matching one line, and a whole scan of a
// generated log from the top and resumed at its end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "killmsg.h"
#include "killtally.h"
#include "matcher.h"
#include "players.h"
#include "server_log_generator.h"
#include "serverlog.h"
#include "textio.h"

namespace {

constexpr size_t kLogBytes = 64 << 20;

// A directory with the sample templates and a generated log, removed when
// the benchmarks end.
class benchFiles {
 public:
  benchFiles() {
    char pattern[] = "/tmp/logscan-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    std::ofstream(dir + "/messages.txt") << kSampleTemplates;
    std::ofstream log(dir + "/server.log", std::ios::binary);
    serverLogGenerator generator(1);
    std::string chunk;
    for (size_t written = 0; written < kLogBytes; written += chunk.size()) {
      chunk.clear();
      while (chunk.size() < (1 << 20)) generator.appendLine(chunk);
      log << chunk;
    }
  }
  ~benchFiles() { std::filesystem::remove_all(dir); }
  std::string path(const char* name) const { return dir + "/" + name; }

 private:
  std::string dir;
};

const benchFiles& files() {
  static benchFiles made;
  return made;
}

// Matching 100,000 generated lines against the templates of "file".
void matchLines(benchmark::State& state, const std::string& file) {
  const killMsg templates = killMsg::fromText(file);
  serverLogGenerator generator(2);
  constexpr size_t kLines = 100000;
  std::string text;
  for (size_t i = 0; i < kLines; ++i) generator.appendLine(text);
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  size_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (std::string_view line : lines) {
      matched += matchLine(templates, line).matched();
    }
    benchmark::DoNotOptimize(matched);
  }
  state.counters["kills"] = static_cast<double>(matched);
  state.SetItemsProcessed(state.iterations() * kLines);
}

// The lines against a file of range(0) templates: the five samples alone,
// with the 55 more of a bigger game, and among thousands of made-up
// wordings.
void BM_MatchLines(benchmark::State& state) {
  matchLines(state, benchTemplates(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_MatchLines)
    ->Arg(5)
    ->Arg(60)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// The same lines against range(0) templates in runs of 100 that share a
// first text, one per weapon: a kill line holds the first texts of a
// hundred templates or more.
void BM_MatchLinesSharedFirstText(benchmark::State& state) {
  matchLines(state, benchSharedTemplates(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_MatchLinesSharedFirstText)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// One process() with the status file given; "resume" stores the whole log
// as read, so the scan only skips.
void scanLog(benchmark::State& state, bool resume) {
  const std::string statusPath = files().path("status.txt");
  killMsg templates(files().path("messages.txt"));
  std::string status = "0\n0\n";
  if (resume) {
    serverLog first(files().path("server.log"), statusPath);
    playerList master, daily;
    std::ofstream(statusPath, std::ios::trunc);
    first.process(templates, master, daily);
    // Keep count and line, but an old time so that the log counts as changed.
    std::string saved = first.pendingStatus().content();
    size_t countEnd = saved.find('\n');
    size_t timeEnd = saved.find('\n', countEnd + 1);
    status = saved.substr(0, countEnd) + "\n0\n" + saved.substr(timeEnd + 1);
  }
  for (auto _ : state) {
    std::ofstream(statusPath, std::ios::trunc) << status;
    playerList master, daily;
    serverLog server(files().path("server.log"), statusPath);
    server.process(templates, master, daily);
    benchmark::DoNotOptimize(server.pendingStatus().content().data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(
                              files().path("server.log"))));
}

void BM_FullScan(benchmark::State& state) { scanLog(state, false); }
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

// The stages of a first scan, each including those before it: reading the
// log in pieces (0), matching every piece against range(1) templates (1),
// both on one thread, and the whole scan that also credits the kills (2).
// The whole scan passes only the lines its filter lets through to the
// matcher and reads the log in parts side by side, one per processor (at
// most 16, and one per 4 MiB of the log), so it may take less than (1).
void BM_ScanStages(benchmark::State& state) {
  const int64_t stage = state.range(0);
  const killMsg templates =
      killMsg::fromText(benchTemplates(static_cast<size_t>(state.range(1))));
  const std::string logPath = files().path("server.log");
  const std::string statusPath = files().path("status.txt");
  for (auto _ : state) {
    if (stage == 2) {
      std::ofstream(statusPath, std::ios::trunc);
      playerList master, daily;
      serverLog server(logPath, statusPath);
      server.process(templates, master, daily);
      benchmark::DoNotOptimize(server.pendingStatus().content().data());
      continue;
    }
    pieceReader log;
    if (!log.open(logPath)) std::abort();
    std::string_view piece;
    size_t kills = 0;
    while (log.next(kLogPieceLength, piece)) {
      if (stage == 1) {
        std::string_view line = piece;
        if (line.back() == '\n') line.remove_suffix(1);
        kills += matchLine(templates, line).matched();
      }
      benchmark::DoNotOptimize(piece.data());
    }
    benchmark::DoNotOptimize(kills);
  }
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<int64_t>(std::filesystem::file_size(logPath)));
}
BENCHMARK(BM_ScanStages)
    ->ArgsProduct({{0, 1, 2}, {5, 60}})
    ->Unit(benchmark::kMillisecond);

void BM_ResumedScan(benchmark::State& state) { scanLog(state, true); }
BENCHMARK(BM_ResumedScan)->Unit(benchmark::kMillisecond);

// A first scan that also sums its kills for the database, against
// BM_FullScan in the same run: with the sample templates (0), and with the
// rocket launcher's template reading its weapon (1).
void BM_FullScanTallied(benchmark::State& state) {
  std::string text = kSampleTemplates;
  if (state.range(0) == 1) {
    const std::string_view fixed = "with a rocket launcher";
    const size_t at = text.find(fixed);
    if (at == std::string::npos) std::abort();
    text.replace(at, fixed.size(), "with a [weapon]");
  }
  const killMsg templates = killMsg::fromText(text);
  const std::string statusPath = files().path("status.txt");
  int64_t kills = 0;
  for (auto _ : state) {
    std::ofstream(statusPath, std::ios::trunc);
    playerList master, daily;
    killTally tally;
    serverLog server(files().path("server.log"), statusPath);
    server.tallyKills(&tally);
    server.process(templates, master, daily);
    kills = tally.kills();
    benchmark::DoNotOptimize(server.pendingStatus().content().data());
  }
  state.counters["kills"] = static_cast<double>(kills);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(
                              files().path("server.log"))));
}
BENCHMARK(BM_FullScanTallied)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
