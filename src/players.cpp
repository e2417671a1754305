// Player lists: the records and their blocks, the index of names, finding,
// crediting and renaming players, and the cursor walk. The list file is
// read and written in listfile.cpp, the standings worked out in
// standings.cpp.
#include "players.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <random>
#include <type_traits>

#include "errorlog.h"
#include "textio.h"

namespace {

// Records are 32-byte aligned and what ordering reads lies in their first 32
// bytes, so it never straddles two cache lines.
static_assert(sizeof(playerRecord) % 32 == 0);
static_assert(offsetof(playerRecord, next) + sizeof(playerRecord*) <= 32);
// The rating took padding: a list of a million players is no larger for it.
static_assert(sizeof(playerRecord) == 96);

// Record blocks: the largest fill two large pages of two megabytes.
constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kBlockRecords = 2 * kLargePage / sizeof(playerRecord);

// Eight bytes of a name (fewer at its end, padded with zero bytes) as one
// word, as they stand.
uint64_t plainWord(const char* bytes, size_t count) {
  uint64_t word = 0;
  if (count >= 8) {
    std::memcpy(&word, bytes, 8);
  } else {
    for (size_t i = 0; i < count; ++i) {
      word |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
  }
  return word;
}

// The same with the ASCII capitals A to Z folded to small letters.
//
// Folding and hashing a word at a time instead of a byte at a time: the hash
// is worked out for every credit, and byte by byte it was the larger part of
// a lookup. A byte is a capital when its low seven bits are at least 'A' and
// not above 'Z' and its high bit is clear; each test leaves its answer in
// the byte's high bit, and no sum carries into the next byte.
uint64_t foldedWord(const char* bytes, size_t count) {
  const uint64_t word = plainWord(bytes, count);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = kOnes * 0x80;
  uint64_t low = word & ~kHighBits;
  uint64_t atLeastA = low + kOnes * (0x80 - 'A');
  uint64_t aboveZ = low + kOnes * (0x80 - 'Z' - 1);
  uint64_t capitals = atLeastA & ~aboveZ & ~word & kHighBits;
  // A capital's 0x20 bit is clear: setting it folds the letter.
  return word | (capitals >> 2);
}

// The key of the name index, drawn afresh for every run: names come from
// the game, and with a key no player can choose names that all land in one
// run of slots, which would make every lookup walk them all.
struct hashKey {
  uint64_t k0, k1;
};
const hashKey& indexKey() {
  static const hashKey key = [] {
    std::random_device device;
    auto draw = [&] { return uint64_t{device()} << 32 | device(); };
    return hashKey{draw(), draw()};
  }();
  return key;
}

inline uint64_t rotateLeft(uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// One round of the keyed hash below.
inline void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotateLeft(v1, 13) ^ v0;
  v0 = rotateLeft(v0, 32);
  v2 += v3;
  v3 = rotateLeft(v3, 16) ^ v2;
  v0 += v3;
  v3 = rotateLeft(v3, 21) ^ v0;
  v2 += v1;
  v1 = rotateLeft(v1, 17) ^ v2;
  v2 = rotateLeft(v2, 32);
}

// The high bit of each byte of "word" below 0x0E set, and maybe of bytes
// above such a byte; no bit when there is none (a borrow runs only from
// such a byte). The bytes that no name keeps lie below 0x0E, so a word
// without such a byte holds none of them.
uint64_t lowBytes(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  return (word - kOnes * 0x0E) & ~word & (kOnes * 0x80);
}
static_assert('\0' < 0x0E && '\n' < 0x0E && '\r' < 0x0E);

// A keyed hash (SipHash with one round per word and three to finish) of
// "name", a word at a time, each word read by "wordOf". With "kNotesLow",
// the bytes of "name" below 0x0E are noted in "low" too, as lowBytes notes
// them: the hash reads every byte of the name anyway.
template <uint64_t (*wordOf)(const char*, size_t), bool kNotesLow = false>
uint64_t keyedHash(std::string_view name, uint64_t* low = nullptr) {
  const hashKey& key = indexKey();
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull;
  uint64_t v1 = key.k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull;
  uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
  // Kept apart from "*low" until the end: a write through it might change
  // the name's bytes, as far as the compiler knows.
  uint64_t lows = 0;
  size_t whole = name.size() / 8 * 8;
  for (size_t at = 0; at < whole; at += 8) {
    uint64_t word = wordOf(name.data() + at, 8);
    if constexpr (kNotesLow) lows |= lowBytes(word);
    v3 ^= word;
    sipRound(v0, v1, v2, v3);
    v0 ^= word;
  }
  // The last word holds the rest of the name and, in its top byte, the
  // length.
  uint64_t last = uint64_t{name.size() & 0xff} << 56;
  if (whole < name.size()) {
    const size_t rest = name.size() - whole;
    const uint64_t word = wordOf(name.data() + whole, rest);
    last |= word;
    // The zeros past the name's end in "word" are no bytes of the name.
    if constexpr (kNotesLow) lows |= lowBytes(word | ~uint64_t{0} << 8 * rest);
  }
  v3 ^= last;
  sipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sipRound(v0, v1, v2, v3);
  if constexpr (kNotesLow) *low = lows;
  return v0 ^ v1 ^ v2 ^ v3;
}

// The keyed hash of the name with ASCII capitals folded: equal folded names
// hash alike within a run.
uint32_t foldedHash(std::string_view name) {
  return static_cast<uint32_t>(keyedHash<foldedWord>(name));
}

// True when "name" holds a byte that no name keeps. A word at a time first,
// in words that overlap rather than reach past the name, as nearly no name
// holds one; byte by byte only where a byte below 0x0E may be one.
bool holdsUnkeptByte(std::string_view name) {
  const char* bytes = name.data();
  const size_t size = name.size();
  uint64_t low = 0;
  if (size >= 8) {
    for (size_t at = 0; at + 8 < size; at += 8) {
      low |= lowBytes(plainWord(bytes + at, 8));
    }
    low |= lowBytes(plainWord(bytes + size - 8, 8));
  } else {
    low = lowBytes(plainWord(bytes, size) | ~uint64_t{0} << 8 * size);
  }
  if (low == 0) [[likely]]
    return false;
  bool found = false;
  for (const char c : name) found |= isUnkeptByte(c);
  return found;
}

// Copies "name" to "out", each byte that no name keeps made a blank.
void copyMended(std::string_view name, char* out) {
  for (const char c : name) *out++ = isUnkeptByte(c) ? ' ' : c;
}

}  // namespace

uint64_t spellingHash(std::string_view name) {
  return keyedHash<plainWord>(name);
}

namespace {

// Equal with ASCII case folded. Names in a log mostly come in the case they
// were first credited in, so plain equal bytes settle most lookups.
bool sameFoldedName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  return equalsFolded(a, b);
}

// Adding several non-negative increments one by one, each sum cut to the
// 32-bit range, gives the same as adding their total at once.
int32_t saturatingAdd(int32_t count, int64_t increment) {
  int64_t sum = int64_t{count} + increment;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view cutName(std::string_view name) {
  if (name.size() <= kMaxNameLength) return name;
  // The first byte dropped continues a sequence: drop the sequence whole.
  // A sequence has at most three continuation bytes; a longer run is not
  // UTF-8 and is cut where it falls.
  size_t cut = kMaxNameLength;
  while (cut > kMaxNameLength - 3 && isContinuationByte(name[cut])) --cut;
  if (isContinuationByte(name[cut])) cut = kMaxNameLength;
  return name.substr(0, cut);
}

std::string_view keptName(std::string_view name, nameRoom& room) {
  std::string_view kept = cutName(name);
  if (!holdsUnkeptByte(kept)) [[likely]]
    return kept;
  // The bytes taken off are single bytes, never part of a UTF-8 sequence:
  // what the cut kept stays whole. Nothing is left to mend in what this
  // gives, so a name read back is kept as it was written.
  while (!kept.empty() && isUnkeptByte(kept.front())) kept.remove_prefix(1);
  while (!kept.empty() && isUnkeptByte(kept.back())) kept.remove_suffix(1);
  if (!holdsUnkeptByte(kept)) return kept;
  copyMended(kept, room.bytes);
  return {room.bytes, kept.size()};
}

namespace {

// Makes "name" the name as the lists keep it (see keptName), in "room"
// where need be, and returns the hash of its folded form. Every name that
// becomes a record or a key passes here, a million of them when a list or
// a rating file is read, and nearly none holds a byte that no name keeps:
// the hash, which reads every byte anyway, tells which names may.
uint32_t keepAndHash(std::string_view& name, nameRoom& room) {
  name = cutName(name);
  uint64_t low = 0;
  const auto hash =
      static_cast<uint32_t>(keyedHash<foldedWord, true>(name, &low));
  if (low == 0) [[likely]]
    return hash;
  const std::string_view kept = keptName(name, room);
  if (kept == name) return hash;
  name = kept;
  return foldedHash(name);
}

}  // namespace

playerKey::playerKey(std::string_view name) {
  hash = keepAndHash(name, room);
  inRoom = name.data() == room.bytes;
  given = inRoom ? nullptr : name.data();
  size = static_cast<uint8_t>(name.size());
}

playerList::playerList()
    : count(0),
      minimumKills(0),
      rankByRating(false),
      head(nullptr),
      cursor(nullptr),
      tail(nullptr),
      blockUsed(0),
      blockSize(0),
      slotMask(0),
      indexed(0),
      shadowed(0),
      indexCurrent(false) {}

// The records go with their blocks.
playerList::~playerList() = default;

playerRecord* playerList::newRecord() {
  if (blockUsed == blockSize) {
    // Blocks grow with the list up to a few megabytes each. The big ones ask
    // for large pages: a list of a million players then costs a few hundred
    // page faults and TLB entries instead of tens of thousands.
    size_t records =
        std::clamp<size_t>(static_cast<size_t>(count), 64, kBlockRecords);
    size_t bytes = records * sizeof(playerRecord);
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    if (bytes >= kLargePage) ::madvise(memory, bytes, MADV_HUGEPAGE);
    blocks.emplace_back(static_cast<playerRecord*>(memory),
                        blockRelease{bytes});
    blockSize = records;
    blockUsed = 0;
  }
  return new (blocks.back().get() + blockUsed++) playerRecord();
}

// Records hold plain values only: nothing to do before the memory goes.
static_assert(std::is_trivially_destructible_v<playerRecord>);
void playerList::blockRelease::operator()(playerRecord* records) const {
  ::munmap(records, bytes);
}

playerRecord* playerList::lookup(const playerKey& key) {
  if (!indexCurrent) buildIndex();
  for (size_t slot = key.hash & slotMask;; slot = (slot + 1) & slotMask) {
    playerRecord* record = slots[slot];
    if (record == nullptr) return nullptr;
    if (record->nameHash == key.hash &&
        sameFoldedName(record->nameText(), key.name())) {
      return record;
    }
  }
}

void playerList::buildIndex() {
  size_t slotCount = 64;
  while (slotCount < 2 * static_cast<size_t>(count) + 2) slotCount *= 2;
  slots = std::make_unique<playerRecord*[]>(slotCount);  // all none
  slotMask = slotCount - 1;
  indexed = 0;
  shadowed = 0;
  indexCurrent = true;
  // The chain is mostly in memory order, so a record a few steps ahead is
  // cheap to reach; fetching its slot early hides the random slot accesses.
  constexpr int kAhead = 16;
  const playerRecord* ahead = head;
  for (int i = 0; i < kAhead && ahead != nullptr; ++i) ahead = ahead->next;
  for (playerRecord* record = head; record != nullptr; record = record->next) {
    if (ahead != nullptr) {
      __builtin_prefetch(&slots[ahead->nameHash & slotMask], 1);
      ahead = ahead->next;
    }
    index(record);
  }
}

void playerList::index(playerRecord* record) {
  if ((indexed + 1) * 2 > slotMask + 1) resizeIndex(2 * (slotMask + 1));
  for (size_t slot = record->nameHash & slotMask;;
       slot = (slot + 1) & slotMask) {
    playerRecord* held = slots[slot];
    if (held == nullptr) {
      slots[slot] = record;
      ++indexed;
      return;
    }
    // A duplicate name: the earlier record keeps the credits.
    if (held->nameHash == record->nameHash &&
        sameFoldedName(held->nameText(), record->nameText())) {
      ++shadowed;
      return;
    }
  }
}

void playerList::resizeIndex(size_t slotCount) {
  std::unique_ptr<playerRecord*[]> old = std::move(slots);
  size_t oldCount = slotMask + 1;
  slots = std::make_unique<playerRecord*[]>(slotCount);  // all none
  slotMask = slotCount - 1;
  for (size_t i = 0; i < oldCount; ++i) {
    playerRecord* record = old[i];
    if (record == nullptr) continue;
    size_t slot = record->nameHash & slotMask;
    while (slots[slot] != nullptr) slot = (slot + 1) & slotMask;
    slots[slot] = record;
  }
}

playerRecord* playerList::find(std::string_view name) {
  cursor = lookup(keyOf(name));
  return cursor;
}

void playerList::add(std::string_view name, const ::credit& counts,
                     int64_t lastSeen) {
  // Mended on the way in, whether the name came from the scan or from a
  // file edited by hand: the record holds what the list file will.
  nameRoom room;
  std::string_view kept = name;
  const uint32_t hash = keepAndHash(kept, room);
  playerRecord* record = newRecord();
  std::copy(kept.begin(), kept.end(), record->name);
  record->nameLength = static_cast<uint8_t>(kept.size());
  static_assert(kMaxNameLength <= UINT8_MAX);
  record->nameHash = hash;
  record->kills = saturatingAdd(0, counts.kills);
  record->deaths = saturatingAdd(0, counts.deaths);
  record->lastSeen = lastSeen;
  if (head == nullptr) {
    head = record;
  } else {
    // After a reorder the last record is looked up once.
    if (tail == nullptr) {
      for (tail = head; tail->next != nullptr; tail = tail->next) {
      }
    }
    tail->next = record;
  }
  tail = record;
  ++count;
  cursor = record;
  // Without an index yet (as while loading) the record waits for it.
  if (indexCurrent) index(record);
}

void playerList::credit(std::string_view name, const ::credit& counts) {
  credit(keyOf(name), counts);
}

void playerList::credit(const playerKey& key, const ::credit& counts) {
  creditAndFind(key, counts, currentTime());
}

playerRecord* playerList::creditAndFind(const playerKey& key,
                                        const ::credit& counts, int64_t now) {
  playerRecord* record = lookup(key);
  if (record == nullptr) {
    add(key.name(), counts, now);
    return cursor;
  }
  creditRecord(*record, counts, now);
  return record;
}

void playerList::creditRecord(playerRecord& record, const ::credit& counts,
                              int64_t now) {
  record.kills = saturatingAdd(record.kills, counts.kills);
  record.deaths = saturatingAdd(record.deaths, counts.deaths);
  record.lastSeen = now;
  cursor = &record;
}

void playerList::remapNames(
    const std::function<std::optional<std::string_view>(std::string_view)>&
        nameFor) {
  // First the players who leave; the others whose name changes are noted,
  // so that a merge can only find a player who stays.
  struct renamed {
    playerRecord* record;
    playerKey key;
  };
  std::vector<renamed> moves;
  bool dropped = false;
  playerRecord* before = nullptr;
  for (playerRecord* record = head; record != nullptr;) {
    playerRecord* next = record->next;
    std::optional<std::string_view> target = nameFor(record->nameText());
    if (!target) {
      unlink(before, record);
      dropped = true;
    } else {
      const playerKey kept = keyOf(*target);
      if (!sameFoldedName(kept.name(), record->nameText())) {
        moves.push_back({record, kept});
      }
      before = record;
    }
    record = next;
  }
  if (!dropped && moves.empty()) return;
  indexCurrent = false;
  // A merged player leaves the chain in one walk at the end.
  std::vector<playerRecord*> merged;
  for (const renamed& move : moves) {
    playerRecord& record = *move.record;
    playerRecord* into = lookup(move.key);
    if (into != nullptr) {
      into->kills = saturatingAdd(into->kills, record.kills);
      into->deaths = saturatingAdd(into->deaths, record.deaths);
      into->lastSeen = std::max(into->lastSeen, record.lastSeen);
      merged.push_back(&record);
      continue;
    }
    // The first player of the new name: later ones merge into it.
    rename(record, move.key);
  }
  unlinkAll(merged);
  indexCurrent = false;
  cursor = nullptr;
}

void playerList::rename(playerRecord& record, const playerKey& key) {
  // The slot of the old name is left behind, unused: the index is built
  // anew.
  const std::string_view name = key.name();
  std::copy(name.begin(), name.end(), record.name);
  record.name[name.size()] = '\0';
  record.nameLength = static_cast<uint8_t>(name.size());
  record.nameHash = key.hash;
  index(&record);
}

void playerList::unlinkAll(std::vector<playerRecord*>& leaving) {
  std::sort(leaving.begin(), leaving.end());
  playerRecord* before = nullptr;
  for (playerRecord* record = head; record != nullptr;) {
    playerRecord* next = record->next;
    if (std::binary_search(leaving.begin(), leaving.end(), record)) {
      unlink(before, record);
    } else {
      before = record;
    }
    record = next;
  }
}

void playerList::unlink(playerRecord* before, playerRecord* record) {
  (before == nullptr ? head : before->next) = record->next;
  record->next = nullptr;
  if (tail == record) tail = before;
  --count;
}

playerRecord* playerList::firstShownFrom(playerRecord* record) const {
  while (record != nullptr && !isShown(*record)) record = record->next;
  return record;
}

void playerList::rewind() { cursor = firstShownFrom(head); }

bool playerList::advance() {
  if (cursor == nullptr) return false;
  playerRecord* next = firstShownFrom(cursor->next);
  if (next == nullptr) return false;
  cursor = next;
  return true;
}

std::string_view playerList::currentName() const {
  return cursor == nullptr ? std::string_view() : cursor->nameText();
}

int32_t playerList::currentRank() const {
  return cursor == nullptr ? 0 : cursor->rank;
}

double playerList::currentPercent() const {
  return cursor == nullptr ? 0.0 : cursor->percent;
}

int32_t playerList::currentKills() const {
  return cursor == nullptr ? 0 : cursor->kills;
}

int32_t playerList::currentDeaths() const {
  return cursor == nullptr ? 0 : cursor->deaths;
}

int32_t playerList::currentRating() const {
  return cursor == nullptr ? 0 : cursor->rating;
}

int64_t playerList::currentLastSeen() const {
  return cursor == nullptr ? 0 : cursor->lastSeen;
}
