// End to end: every game profile keeps the map in play as game[map], from
// the line its server writes at each change of map, and not from chat or
// other lines that quote those words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

class profileMapTest : public tempDirTest {};

TEST_F(profileMapTest, EveryProfileKeepsTheMapInPlay) {
  struct Case {
    const char* profile;
    const char* rules;
    std::vector<std::string> lines;
    const char* map;
    size_t mapLine = 0;  // the last of "lines" that names the map
  };
  const Case cases[] = {
      {"quake3",
       "rewrite.txt",
       {"  0:00 InitGame: \\sv_hostname\\Frag Fest\\g_gametype\\4\\mapname\\"
        "ut4_turnpike\\sv_maxclients\\16\r",
        "  1:02 Kill: 2 4 10: ^1Ann ^7Lee killed Bob by MOD_RAILGUN",
        "  1:20 say: ^1Ann ^7Lee: InitGame: \\mapname\\fake"},
       "ut4_turnpike"},
      {"cod",
       "rewrite.txt",
       {"  0:00 InitGame: \\g_gametype\\war\\mapname\\mp_crash\\protocol\\6",
        "  4:27 K;3a9f;3;allies;Bob Smith;77c1;5;axis;^1Ann;m14_mp;50;"
        "MOD_RIFLE_BULLET;torso_lower",
        "  4:30 say;77c1;5;Ann;InitGame: \\mapname\\fake"},
       "mp_crash"},
      {"halflife",
       "rewrite.txt",
       {"L 12/15/2026 - 20:14:00: Loading map \"de_dust2\"",
        "L 12/15/2026 - 20:15:01: \"Ann Lee<2><STEAM_0:1:12345><CT>\" killed "
        "\"Bob<3><BOT><TERRORIST>\" with \"ak47\"",
        "L 12/15/2026 - 20:15:05: \"Ann Lee<2><STEAM_0:1:12345><CT>\" say "
        "\"Loading map \"fake\"\""},
       "de_dust2"},
      // The line that names the map begins a warm-up: it is kept all the
      // same.
      {"halflife",
       "rewrite-tournament.txt",
       {"L 12/15/2026 - 21:00:00: Started map \"cp_badlands\" (CRC "
        "\"-1932154924\")",
        "L 12/15/2026 - 21:01:00: \"Ann<2><[U:1:1]><Red>\" killed "
        "\"Bob<3><[U:1:2]><Blue>\" with \"scattergun\""},
       "cp_badlands"},
      {"halflife",
       "rewrite-warmup.txt",
       {"L 12/15/2026 - 20:12:00: Loading map \"de_dust2\"",
        "L 12/15/2026 - 20:13:00: World triggered \"Warmup_Start\"",
        "L 12/15/2026 - 20:14:00: Loading map \"de_inferno\""},
       "de_inferno",
       2},
      {"minecraft",
       "rewrite.txt",
       {"[15Dec2026 20:15:01.123] [Server thread/INFO] "
        "[net.minecraft.server.MinecraftServer/]: Preparing level \"Survival "
        "Isle\"\r",
        "[20:16:00] [Server thread/INFO]: <Ann> Preparing level \"fake\"",
        "[20:16:05] [Server thread/INFO]: Bob was slain by Ann"},
       "Survival Isle"},
      {"unreal",
       "rewrite.txt",
       {"0.00\tmap\tName\tDM-Oblivion.unr",
        "0.00\tplayer\tConnect\tBlake\t0\tFalse",
        "1.00\tsay\t0\tmap\tName\tfake"},
       "DM-Oblivion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.rules);
    scopedTempDir dir;
    const std::string folder = std::string("games/") + c.profile + "/";
    writeSection({.config = sectionConfig() + "Rewrite = rewrite.txt\n",
                  .messages = readFile(examplePath(folder + "messages.txt"))});
    writeFile("rewrite.txt", readFile(examplePath(folder + c.rules)));
    std::string log;
    for (const std::string& line : c.lines) log += line + "\n";
    datedLog().write(log);

    const runResult check = runBinary(PROGRAM_PATH, {"--check"});
    EXPECT_NE(std::string::npos, check.out.find("game 1 entry")) << check.out;
    const runResult explained =
        runBinary(PROGRAM_PATH, {"--explain", c.lines[c.mapLine]});
    EXPECT_NE(
        std::string::npos,
        explained.out.find(std::string(" stored game[map] = ") + c.map + ".\n"))
        << explained.out;
    const runResult run = runBinary(PROGRAM_PATH, {});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos,
              readFile("status.txt.memory")
                  .find(std::string("entry game map\t") + c.map + "\n"))
        << readFile("status.txt.memory");
  }
}

}  // namespace
