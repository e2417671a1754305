// A deterministic maker of game-server log lines: kills in the wording of the
// five sample templates, chat, joins and server notices, spoken by a few
// thousand players, some of whose names hold blanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The kill-message file the generated kills follow. "was killed by" comes
// before "killed": the other way round, "Bob was killed by Ann" would read
// as a kill by "Bob was" of "by Ann".
constexpr const char* kSampleTemplates =
    "[name2] was killed by [name1]\n"
    "[name1] killed [name2]\n"
    "[name1] fragged [name2] with a rocket launcher\n"
    "[name1] sent [name2]'s ghost home\n"
    "[name2] got telefragged by [name1]\n";

// Kill messages of a game with many ways to die, put in front of the sample
// templates to make a file of 60. Their first texts share beginnings with
// the sample ones ("was", "killed"), but none fits a generated line, so the
// sample templates still decide every kill.
constexpr const char* kMoreTemplates =
    "[name2] was slain by [name1]\n"
    "[name2] was shot by [name1]\n"
    "[name2] was blown up by [name1]\n"
    "[name2] was burnt to a crisp whilst fighting [name1]\n"
    "[name2] was killed by magic whilst trying to escape [name1]\n"
    "[name2] was killed trying to hurt [name1]\n"
    "[name2] was pummeled by [name1]\n"
    "[name2] was fireballed by [name1]\n"
    "[name2] was squashed by a falling anvil whilst fighting [name1]\n"
    "[name2] was impaled by [name1]\n"
    "[name2] was stung to death by [name1]\n"
    "[name2] was frozen to death by [name1]\n"
    "[name2] was poked to death by a sweet berry bush whilst escaping "
    "[name1]\n"
    "[name2] was skewered by a falling stalactite whilst fighting [name1]\n"
    "[name2] was struck by lightning whilst fighting [name1]\n"
    "[name2] was doomed to fall by [name1]\n"
    "[name2] was roasted in dragon's breath by [name1]\n"
    "[name2] was obliterated by a sonically-charged shriek from [name1]\n"
    "[name2] drowned whilst trying to escape [name1]\n"
    "[name2] hit the ground too hard whilst trying to escape [name1]\n"
    "[name2] experienced kinetic energy whilst trying to escape [name1]\n"
    "[name2] walked into fire whilst fighting [name1]\n"
    "[name2] walked into a cactus whilst trying to escape [name1]\n"
    "[name2] walked into the danger zone due to [name1]\n"
    "[name2] tried to swim in lava to escape [name1]\n"
    "[name2] went off with a bang due to a firework fired by [name1]\n"
    "[name2] went up in flames\n"
    "[name2] burned to death\n"
    "[name2] fell from a high place\n"
    "[name2] fell off a ladder\n"
    "[name2] fell off some vines\n"
    "[name2] fell out of the water\n"
    "[name2] fell too far and was finished by [name1]\n"
    "[name2] starved to death whilst fighting [name1]\n"
    "[name2] suffocated in a wall whilst fighting [name1]\n"
    "[name2] was squished too much\n"
    "[name2] withered away whilst fighting [name1]\n"
    "[name2] froze to death\n"
    "[name2] discovered the floor was lava\n"
    "[name2] left the confines of this world\n"
    "[name2] blew up\n"
    "[name2] died because of [name1]\n"
    "[name2] didn't want to live in the same world as [name1]\n"
    "[name1] killed [name2] using magic\n"
    "[name1] killed [name2] with a trident\n"
    "[name1] fragged [name2] with a railgun\n"
    "[name1] fragged [name2] with a plasma gun\n"
    "[name1] sent [name2] flying with a grenade\n"
    "[name1] shot [name2] with an arrow\n"
    "[name1] stabbed [name2] in the back\n"
    "[name1] pushed [name2] off a cliff\n"
    "[name1] telefragged [name2] at spawn\n"
    "[name1] humiliated [name2] with a gauntlet\n"
    "[name1] squished [name2] with an anvil\n"
    "[name1] got [name2] with a sniper rifle\n";

// A kill-message file of "count" templates (at least the five samples),
// ending with the sample templates: the extra ones of kMoreTemplates first,
// then, for larger files, made-up wordings that share their beginnings
// ("[name2] was bitten by a green dragon of [name1]").
inline std::string benchTemplates(size_t count) {
  std::string file;
  size_t made = 0;
  auto add = [&](const std::string& line) {
    file += line;
    ++made;
  };
  if (count >= 60) {
    for (const char* at = kMoreTemplates; *at != '\0'; ++made) {
      const char* end = at;
      while (*end != '\n') ++end;
      file.append(at, end + 1);
      at = end + 1;
    }
  }
  static const char* const verbs[] = {"bitten", "burnt",  "chased", "crushed",
                                      "eaten",  "hit",    "mauled", "shot",
                                      "stung",  "toasted"};
  static const char* const colours[] = {"green", "red",  "blue",  "black",
                                        "white", "grey", "brown", "golden",
                                        "pale",  "dark"};
  for (size_t i = 0; made + 5 < count; ++i) {
    add(std::string("[name2] was ") + verbs[i % 10] + " by a " +
        colours[i / 10 % 10] + " dragon" + std::to_string(i / 100) +
        " of [name1]\n");
  }
  return file + kSampleTemplates;
}

// A kill-message file of "count" templates (at least the five samples) in
// runs of 100 that share a first text and differ after the second name, one
// per weapon ("[name1] killed [name2] with a red axe"), ending with the
// sample templates. The first five runs have the samples' first texts, so a
// generated kill line holds the first texts of 100 to 200 templates that do
// not fit it before its sample does; the other runs' made-up first texts
// ("was bitten by a green dragon of") fit no line.
inline std::string benchSharedTemplates(size_t count) {
  static const char* const samples[][2] = {
      {"[name2] was killed by", "[name1]"},
      {"[name1] killed", "[name2]"},
      {"[name1] fragged", "[name2]"},
      {"[name1] sent", "[name2]"},
      {"[name2] got telefragged by", "[name1]"}};
  static const char* const verbs[] = {"bitten", "burnt",  "chased", "crushed",
                                      "eaten",  "hit",    "mauled", "shot",
                                      "stung",  "toasted"};
  static const char* const colours[] = {"green", "red",  "blue",  "black",
                                        "white", "grey", "brown", "golden",
                                        "pale",  "dark"};
  static const char* const weapons[] = {"axe",   "bow",   "club", "dagger",
                                        "flail", "lance", "mace", "pike",
                                        "spear", "sword"};
  std::string file;
  for (size_t made = 0; made + 5 < count; ++made) {
    const size_t run = made / 100;
    const size_t member = made % 100;
    if (run < 5) {
      file += std::string(samples[run][0]) + " " + samples[run][1];
    } else {
      file += std::string("[name2] was ") + verbs[run % 10] + " by a " +
              colours[run / 10 % 10] + " dragon" + std::to_string(run / 100) +
              " of [name1]";
    }
    file += std::string(" with a ") + colours[member % 10] + " " +
            weapons[member / 10 % 10] + "\n";
  }
  return file + kSampleTemplates;
}

class serverLogGenerator {
 public:
  static constexpr uint32_t kPlayers = 5000;

  explicit serverLogGenerator(uint64_t seed) : state(seed * 2654435761u + 1) {}

  // Appends one log line, its newline included, to "out".
  void appendLine(std::string& out) {
    uint32_t roll = next() % 100;
    std::string killer = playerName(next() % kPlayers);
    std::string victim = playerName(next() % kPlayers);
    if (roll < 12) {
      out += killer + " killed " + victim;
    } else if (roll < 20) {
      out += victim + " was killed by " + killer;
    } else if (roll < 28) {
      out += killer + " fragged " + victim + " with a rocket launcher";
    } else if (roll < 34) {
      out += killer + " sent " + victim + "'s ghost home";
    } else if (roll < 40) {
      out += victim + " got telefragged by " + killer;
    } else if (roll < 80) {
      out += killer + " says: " + chat();
    } else if (roll < 88) {
      out += killer + " joined the game";
    } else if (roll < 96) {
      out += killer + " left the game";
    } else {
      out += "Server: map changed to dm" + std::to_string(next() % 20);
    }
    out += '\n';
  }

  // Player "index" has the same name in every run: one to three syllables,
  // a number, and for one player in five a clan word before a blank.
  static std::string playerName(uint32_t index) {
    static const char* const syllables[] = {"ka",  "zor", "mi", "vel", "tra",
                                            "no",  "gr",  "ix", "ul",  "bre",
                                            "sha", "do",  "qu", "el",  "ry"};
    constexpr uint32_t kSyllables = sizeof syllables / sizeof syllables[0];
    std::string name;
    if (index % 5 == 0) name = index % 2 == 0 ? "Mr " : "The ";
    uint32_t rest = index;
    for (int i = 0; i < 1 + static_cast<int>(index % 3); ++i) {
      name += syllables[rest % kSyllables];
      rest /= kSyllables;
    }
    name[index % 5 == 0 ? (index % 2 == 0 ? 3 : 4) : 0] -= 'a' - 'A';
    return name + std::to_string(index % 97);
  }

 private:
  std::string chat() {
    static const char* const words[] = {"gg",    "nice",   "shot",  "lag",
                                        "again", "who",    "camps", "the",
                                        "rail",  "rocket", "lol",   "map"};
    constexpr uint32_t kWords = sizeof words / sizeof words[0];
    std::string text;
    uint32_t count = 1 + next() % 7;
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) text += ' ';
      text += words[next() % kWords];
    }
    return text;
  }

  // xorshift64*: fast, and the same sequence on every machine.
  uint32_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 2685821657736338717ull) >> 32);
  }

  uint64_t state;
};
