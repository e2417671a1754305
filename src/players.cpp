// Placeholder for the player lists; replaced by the real module.
#include "players.h"

playerList::playerList() : count(0), head(nullptr), cursor(nullptr) {}
playerList::~playerList() {
  while (head != nullptr) {
    playerRecord* next = head->next;
    delete head;
    head = next;
  }
}
void playerList::load(const std::string&, int32_t) {}
playerRecord* playerList::find(std::string_view) { return nullptr; }
void playerList::add(std::string_view, int32_t, int32_t, uint32_t) {}
void playerList::credit(std::string_view, int32_t, int32_t) {}
void playerList::computeStandings(const std::string&) {}
void playerList::save(const std::string&) {}
void playerList::rewind() {}
bool playerList::advance() { return false; }
std::string_view playerList::currentName() const { return {}; }
int32_t playerList::currentRank() const { return 0; }
double playerList::currentPercent() const { return 0.0; }
int32_t playerList::currentKills() const { return 0; }
int32_t playerList::currentDeaths() const { return 0; }
