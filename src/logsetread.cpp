// The reads of one log set scan.
#include "logsetread.h"

#include <algorithm>

#include "readparts.h"

setReads::setReads(const settings& given) : with(given) {
  stretches.push_back(newCache());
}

int setReads::partsFor(int forTesting, bool tallying) {
  if (forTesting > 0) return forTesting;
  return std::min(usableCores(), tallying ? kTallyParts : kMaxParts);
}

std::unique_ptr<creditCache> setReads::newCache() const {
  auto cache = std::make_unique<creditCache>();
  cache->useNames(with.names);
  if (with.rating) cache->rateKills();
  if (with.tallying) cache->tallyKills();
  return cache;
}

bool setReads::mayQueue(bool plain) const {
  return with.parts > 1 && plain &&
         (with.rules == nullptr || !with.rules->usesMemory());
}

pieceReader& setReads::queue(size_t file, int64_t bytes) {
  queued.push_back(std::make_unique<queuedFile>());
  queued.back()->file = file;
  queued.back()->bytes = bytes;
  queuedBytes += bytes;
  return queued.back()->log;
}

// Each thread reads a run of queued files one after another into one
// cache, as the parts of a long Log are read: the runs hold about as many
// bytes each, and the caches are few, since each holds every name its files
// gave and the flush goes through them all. The credits of the files read
// in turn before stay in the cache before the runs' own; the reads in turn
// after them get a fresh one.
void setReads::readQueued(const doneRead& done) {
  if (queued.empty()) return;
  const std::vector<size_t> starts = runStarts();
  std::vector<std::unique_ptr<anyKillReader>> readers(queued.size());
  std::vector<creditCache*> caches;
  std::vector<rewriteRules*> own;
  for (size_t run = 0; run + 1 < starts.size(); ++run) {
    stretches.push_back(newCache());
    caches.push_back(stretches.back().get());
    own.push_back(nullptr);
    if (with.rules != nullptr) {
      copies.push_back(std::make_unique<rewriteRules>(with.rules->copy()));
      own.back() = copies.back().get();
    }
  }
  readInPool(
      caches.size(),
      [&](size_t run) {
        for (size_t i = starts[run]; i < starts[run + 1]; ++i) {
          readers[i] = std::make_unique<anyKillReader>(
              queued[i]->log, with.templates, own[run], kSetWindowBytes,
              *caches[run], with.nearMisses);
          readers[i]->readAll();
        }
      },
      with.threads);
  for (size_t i = 0; i < queued.size(); ++i) {
    done(queued[i]->file, queued[i]->log, *readers[i]);
  }
  readers.clear();
  queued.clear();
  queuedBytes = 0;
  holdTallies();
  stretches.push_back(newCache());
}

void setReads::holdTallies() {
  if (!with.tallying) return;
  for (; heldUpTo < stretches.size(); ++heldUpTo) {
    stretches[heldUpTo]->moveTally(held);
  }
}

// A run ends where the bytes queued up to it pass the next k/parts of them
// all; a file longer than a share makes a run of its own.
std::vector<size_t> setReads::runStarts() const {
  std::vector<size_t> starts = {0};
  const size_t runs = std::min(queued.size(), static_cast<size_t>(with.parts));
  int64_t upTo = 0;
  for (size_t i = 0; i < queued.size(); ++i) {
    upTo += queued[i]->bytes;
    const int64_t share = queuedBytes * static_cast<int64_t>(starts.size()) /
                          static_cast<int64_t>(runs);
    if (upTo >= share && i + 1 < queued.size()) starts.push_back(i + 1);
  }
  starts.push_back(queued.size());
  return starts;
}

void setReads::flush(playerList& master, playerList& daily, killTally* tally) {
  std::vector<creditCache*> order;
  order.reserve(stretches.size());
  for (const std::unique_ptr<creditCache>& each : stretches) {
    order.push_back(each.get());
  }
  holdTallies();
  creditCache::flush(order, master, daily, nullptr);
  if (tally == nullptr || !with.tallying) return;
  // The tally goes by the names of the master records, as the caches'
  // own would have gone; each folded name leads to one.
  std::vector<std::string> names;
  names.reserve(held.playerNames().size());
  for (const std::string& folded : held.playerNames()) {
    const playerRecord* record = master.find(folded);
    names.emplace_back(record != nullptr ? record->nameText() : folded);
  }
  tally->append(std::move(held), &names);
  held = killTally();
}

std::vector<rewriteRules::ruleUse> setReads::uses() const {
  if (with.rules == nullptr) return {};
  std::vector<const rewriteRules*> used;
  for (const std::unique_ptr<rewriteRules>& each : copies) {
    used.push_back(each.get());
  }
  return ruleUses(*with.rules, used);
}
