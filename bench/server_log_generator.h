// A deterministic maker of game-server log lines: kills in the wording of the
// five sample templates, chat, joins and server notices, spoken by a few
// thousand players, some of whose names hold blanks.
#pragma once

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
