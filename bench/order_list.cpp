// Orders a player list file the way a cycle does, for timing next to
// sort(1) on the same file:
//   order_list --make N [SEED]   a list file of N players in random order
//   order_list LIST OUT          loads LIST, orders it, saves it as OUT
// The players of --make are named "Player number <i>" and have between 0
// and 500 kills and deaths, last seen now.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "commit.h"
#include "errorlog.h"
#include "players.h"
#include "textio.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--make") == 0) {
    const auto players = std::strtoull(argv[2], nullptr, 10);
    std::mt19937 random(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1);
    std::uniform_int_distribution<int> count(0, 500);
    std::vector<uint64_t> order(players);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    const auto now = static_cast<long long>(currentTime());
    std::string out = dateStamp() + "\n";
    for (uint64_t i : order) {
      out += "Player number " + std::to_string(i) + ":" +
             std::to_string(count(random)) + ":" +
             std::to_string(count(random)) + ":" + std::to_string(now) + "\n";
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s --make N [SEED] | LIST OUT\n", argv[0]);
    return 1;
  }
  playerList list;
  list.load(argv[1], INT32_MAX);
  list.computeStandings(argv[2]);
  commitFiles({&list.pendingFile()});
  return 0;
}
