// Writes a deterministic log in the shape a Quake III-engine server writes
// ("games.log"), for timing the rewrite rules:
//
//   make_quake3_log BYTES [SEED]
//
// About one line in ten is a kill, as on a busy real server; the rest are
// items, chat (some of it quoting the kill wording), user-info changes,
// connections and the score lines at the end of a match.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class quake3LogGenerator {
 public:
  explicit quake3LogGenerator(uint64_t seed) : state(seed * 2654435761u + 1) {}

  void appendLine(std::string& out) {
    advanceClock();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%3u:%02u ", seconds / 60, seconds % 60);
    out += stamp;
    uint32_t roll = next() % 100;
    uint32_t killer = next() % kClients;
    uint32_t victim = next() % kClients;
    if (roll < 10) {
      // One kill in twenty by the world, one in twenty a suicide.
      uint32_t kind = next() % 20;
      if (kind == 0) killer = kWorld;
      if (kind == 1) killer = victim;
      uint32_t means = next() % kMeansCount;
      out += "Kill: " + std::to_string(killer) + " " + std::to_string(victim) +
             " " + std::to_string(means) + ": " + name(killer) + " killed " +
             name(victim) + " by " + kMeans[means];
    } else if (roll < 50) {
      out += "Item: " + std::to_string(killer) + " " +
             kItems[next() % (sizeof kItems / sizeof kItems[0])];
    } else if (roll < 65) {
      out += "say: " + name(killer) + ": " +
             (next() % 4 == 0 ? name(victim) + " killed me by luck"
                              : std::string("gg, one more map?"));
    } else if (roll < 75) {
      out += "ClientUserinfoChanged: " + std::to_string(killer) + " n\\" +
             name(killer) +
             "\\t\\0\\model\\sarge\\hmodel\\sarge\\c1\\4\\c2\\5\\hc\\100\\w\\0"
             "\\l\\0\\tt\\0\\tl\\0";
    } else if (roll < 85) {
      out += (next() % 2 == 0 ? "ClientConnect: " : "ClientBegin: ") +
             std::to_string(killer);
    } else if (roll < 95) {
      out += "score: " + std::to_string(next() % 40) +
             "  ping: " + std::to_string(next() % 200) +
             "  client: " + std::to_string(killer) + " " + name(killer);
    } else if (roll < 98) {
      out += "------------------------------------------------------------";
    } else {
      out +=
          "InitGame: \\sv_hostname\\Bench Arena\\g_gametype\\0"
          "\\sv_maxclients\\32\\fraglimit\\50\\timelimit\\20\\mapname\\q3dm";
      out += std::to_string(next() % 19 + 1);
    }
    out += '\n';
  }

 private:
  static constexpr uint32_t kClients = 64;
  static constexpr uint32_t kWorld = 1022;
  static constexpr const char* kMeans[] = {
      "MOD_SHOTGUN",     "MOD_GAUNTLET",      "MOD_MACHINEGUN", "MOD_GRENADE",
      "MOD_ROCKET",      "MOD_ROCKET_SPLASH", "MOD_PLASMA",     "MOD_RAILGUN",
      "MOD_LIGHTNING",   "MOD_BFG",           "MOD_FALLING",    "MOD_SUICIDE",
      "MOD_TRIGGER_HURT"};
  static constexpr uint32_t kMeansCount = sizeof kMeans / sizeof kMeans[0];
  static constexpr const char* kItems[] = {
      "weapon_railgun",    "weapon_rocketlauncher", "item_armor_body",
      "item_health_large", "ammo_rockets",          "item_quad"};

  // Client "index" keeps one name; some hold blanks or colour codes.
  static std::string name(uint32_t index) {
    if (index == kWorld) return "<world>";
    static const char* const stems[] = {
        "Ann Lee",       "^1Bob", "Cy",  "Dee^7x",
        "Eve the Brave", "Fox",   "Gus", "Hal"};
    return std::string(stems[index % 8]) + std::to_string(index);
  }

  void advanceClock() {
    if (next() % 4 == 0) seconds = (seconds + 1) % (60 * 60);
  }

  uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(state >> 33);
  }

  uint64_t state;
  uint32_t seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BYTES [SEED]\n", argv[0]);
    return 2;
  }
  uint64_t bytes = std::strtoull(argv[1], nullptr, 10);
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  quake3LogGenerator generator(seed);
  std::string block;
  uint64_t written = 0;
  while (written < bytes) {
    block.clear();
    while (block.size() < (1 << 20)) generator.appendLine(block);
    std::fwrite(block.data(), 1, block.size(), stdout);
    written += block.size();
  }
  return 0;
}
