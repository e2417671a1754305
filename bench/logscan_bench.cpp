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

#include "logscan.h"
#include "players.h"
#include "server_log_generator.h"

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

void BM_MatchLine(benchmark::State& state) {
  const killMsg templates = killMsg::fromText(kSampleTemplates);
  serverLogGenerator generator(2);
  std::vector<std::string> lines(4096);
  for (std::string& line : lines) {
    generator.appendLine(line);
    line.pop_back();
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(matchLine(templates, lines[i++ % lines.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchLine);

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

void BM_ResumedScan(benchmark::State& state) { scanLog(state, true); }
BENCHMARK(BM_ResumedScan)->Unit(benchmark::kMillisecond);

}  // namespace
