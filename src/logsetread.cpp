// The reads of one log set scan.
#include "logsetread.h"

#include <algorithm>
#include <string>

#include "errorlog.h"
#include "readparts.h"

namespace {

// A file is read in stretches side by side only from this size on, so
// that each thread reads for milliseconds, as a long Log's parts do.
constexpr off_t kStretchBytes = 4 * 1024 * 1024;

}  // namespace

setReads::setReads(const settings& given)
    : with(given),
      cells(given.tallying ? std::make_shared<tallyCells>() : nullptr) {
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
  if (with.tallying) cache->tallyKills(cells);
  return cache;
}

bool setReads::mayQueue(bool plain) const {
  return with.parts > 1 && plain &&
         (with.rules == nullptr || !with.rules->usesMemory());
}

pieceReader& setReads::queue(size_t file, int64_t bytes,
                             const std::string& path) {
  queued.push_back(std::make_unique<queuedFile>());
  queued.back()->file = file;
  queued.back()->bytes = bytes;
  queued.back()->path = path;
  queuedBytes += bytes;
  return queued.back()->log;
}

// Each thread reads a run of queued stretches one after another into one
// cache, as the parts of a long Log are read: the runs hold about as many
// bytes each, and the caches are few, since each holds every name its files
// gave and the flush goes through them all. The credits of the files read
// in turn before stay in the cache before the runs' own; the reads in turn
// after them get a fresh one.
void setReads::readQueued(const doneRead& done) {
  if (queued.empty()) return;
  splitLong();
  const std::vector<queuedStretch> units = queuedStretches();
  const std::vector<size_t> starts = runStarts(units, queuedBytes, with.parts);
  std::vector<std::unique_ptr<anyKillReader>> readers(units.size());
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
              *units[i].log, with.templates, own[run], kSetWindowBytes,
              *caches[run], with.nearMisses);
          readers[i]->readAll();
        }
      },
      with.threads);
  handOver(readers, done);
  readers.clear();
  queued.clear();
  queuedBytes = 0;
  holdTallies();
  stretches.push_back(newCache());
}

void setReads::handOver(
    const std::vector<std::unique_ptr<anyKillReader>>& readers,
    const doneRead& done) {
  size_t unit = 0;
  for (const std::unique_ptr<queuedFile>& each : queued) {
    std::vector<const anyKillReader*> read = {readers[unit++].get()};
    pieceReader* last = &each->log;
    for (size_t k = 0; k < each->more.size(); ++k) {
      each->more[k]->endIfFailed();
      // A stretch that ended before the next began was cut short as it was
      // read: the lines between are gone, and those after it are counted.
      // The run fails, and the next reads the file whole.
      if (last->offset() != each->starts[k]) {
        throw cutBackWhileRead(each->path);
      }
      read.push_back(readers[unit++].get());
      last = each->more[k].get();
    }
    done(each->file, *last, read);
  }
}

// A file of more than a share of the queue, and of kStretchBytes, is
// cut as a long Log is: at newlines, into about even stretches, the last
// reading on to the file's end.
void setReads::splitLong() {
  const int64_t share =
      queuedBytes / std::max<int64_t>(1, static_cast<int64_t>(with.parts));
  for (const std::unique_ptr<queuedFile>& each : queued) {
    pieceReader& first = each->log;
    const off_t size = first.regularSize();
    const off_t least =
        with.stretchBytes > 0 ? with.stretchBytes : kStretchBytes;
    if (each->bytes <= share || size < least || first.offset() != 0) {
      continue;
    }
    const int64_t pieces =
        std::min<int64_t>(with.parts, (size + share - 1) / share);
    pieceReader* previous = &first;
    for (const off_t start : stretchStarts(first, size, pieces)) {
      auto more = std::make_unique<pieceReader>();
      if (!more->openSame(first) || !more->seek(start)) break;
      previous->stopAt(start);
      previous = more.get();
      each->more.push_back(std::move(more));
      each->starts.push_back(start);
    }
  }
}

std::vector<setReads::queuedStretch> setReads::queuedStretches() {
  std::vector<queuedStretch> units;
  for (const std::unique_ptr<queuedFile>& each : queued) {
    off_t from = 0;
    pieceReader* log = &each->log;
    for (size_t k = 0; k < each->more.size(); ++k) {
      units.push_back({log, each->starts[k] - from});
      from = each->starts[k];
      log = each->more[k].get();
    }
    units.push_back({log, std::max<int64_t>(0, each->bytes - from)});
  }
  return units;
}

// A run ends where the bytes queued up to it pass the next k/parts of them
// all; a stretch longer than a share makes a run of its own.
std::vector<size_t> setReads::runStarts(const std::vector<queuedStretch>& units,
                                        int64_t bytes, int parts) {
  std::vector<size_t> starts = {0};
  const size_t runs = std::min(units.size(), static_cast<size_t>(parts));
  int64_t upTo = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    upTo += units[i].bytes;
    const int64_t share = bytes * static_cast<int64_t>(starts.size()) /
                          static_cast<int64_t>(runs);
    if (upTo >= share && i + 1 < units.size()) starts.push_back(i + 1);
  }
  starts.push_back(units.size());
  return starts;
}

void setReads::holdTallies() {
  if (!with.tallying) return;
  for (; heldUpTo < stretches.size(); ++heldUpTo) {
    stretches[heldUpTo]->moveTally(held);
  }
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
