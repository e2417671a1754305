// Writes a deterministic game-server log on standard output:
//   make_server_log BYTES [SEED]        lines until at least BYTES bytes
//   make_server_log --lines N [SEED]    exactly N lines
//   make_server_log --templates [N]     the kill-message file they follow;
//                                       with N, one of N templates
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server_log_generator.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--templates") == 0) {
    size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 5;
    std::fputs(benchTemplates(count).c_str(), stdout);
    return 0;
  }
  bool byLines = argc >= 2 && std::strcmp(argv[1], "--lines") == 0;
  int first = byLines ? 2 : 1;
  if (argc <= first) {
    std::fprintf(
        stderr, "usage: %s BYTES [SEED] | --lines N [SEED] | --templates [N]\n",
        argv[0]);
    return 1;
  }
  unsigned long long target = std::strtoull(argv[first], nullptr, 10);
  unsigned long long seed =
      argc > first + 1 ? std::strtoull(argv[first + 1], nullptr, 10) : 1;
  serverLogGenerator generator(seed);
  std::string chunk;
  unsigned long long written = 0;
  unsigned long long lines = 0;
  while (byLines ? lines < target : written < target) {
    chunk.clear();
    while (chunk.size() < (1 << 20) &&
           (byLines ? lines < target : written + chunk.size() < target)) {
      generator.appendLine(chunk);
      ++lines;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size()) {
      return 1;
    }
    written += chunk.size();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
