// The reads of one log set scan.
#include "logsetread.h"

#include <algorithm>

#include "readparts.h"

setReads::setReads(const settings& given) : with(given) {
  stretches.push_back(newCache());
}

int setReads::partsFor(int forTesting) {
  if (forTesting > 0) return forTesting;
  return std::min(usableCores(), kMaxParts);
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

pieceReader& setReads::queue(size_t file) {
  queued.push_back(std::make_unique<queuedFile>());
  queued.back()->file = file;
  return queued.back()->log;
}

// The credits of the files read in turn so far stay in the cache before
// the queued files' own; the reads in turn after them get a fresh one.
void setReads::readQueued(const doneRead& done) {
  if (queued.empty()) return;
  std::vector<std::unique_ptr<anyKillReader>> readers;
  for (const std::unique_ptr<queuedFile>& each : queued) {
    stretches.push_back(newCache());
    rewriteRules* own = nullptr;
    if (with.rules != nullptr) {
      copies.push_back(std::make_unique<rewriteRules>(with.rules->copy()));
      own = copies.back().get();
    }
    readers.push_back(std::make_unique<anyKillReader>(
        each->log, with.templates, own, kSetWindowBytes, *stretches.back(),
        with.nearMisses));
  }
  readInPool(readers, static_cast<size_t>(with.parts), with.threads);
  for (size_t i = 0; i < queued.size(); ++i) {
    done(queued[i]->file, queued[i]->log, *readers[i]);
  }
  readers.clear();
  queued.clear();
  stretches.push_back(newCache());
}

void setReads::flush(playerList& master, playerList& daily, killTally* tally) {
  std::vector<creditCache*> order;
  order.reserve(stretches.size());
  for (const std::unique_ptr<creditCache>& each : stretches) {
    order.push_back(each.get());
  }
  creditCache::flush(order, master, daily, tally);
}

std::vector<rewriteRules::ruleUse> setReads::uses() const {
  if (with.rules == nullptr) return {};
  std::vector<const rewriteRules*> used;
  for (const std::unique_ptr<rewriteRules>& each : copies) {
    used.push_back(each.get());
  }
  return ruleUses(*with.rules, used);
}
