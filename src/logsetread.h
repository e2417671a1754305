// The reads of one log set scan: the credits of each file in the set's
// order, the plain files read several at a time side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "creditcache.h"
#include "killreader.h"
#include "killtally.h"
#include "rewrite.h"
#include "textio.h"

class killMsg;
class nameRules;
class playerList;

// Each file of a set is read in windows of this many bytes.
constexpr size_t kSetWindowBytes = 256 * 1024;

// A file's credits go to a credit cache of their own when it is read side
// by side with others, else to the one of the reads in turn before and
// after it; flush hands every cache to the lists in the set's order, so
// that the lists, ratings and tally end as one cache over the whole set
// would leave them.
class setReads {
 public:
  struct settings {
    const killMsg& templates;
    rewriteRules* rules;
    const nameRules* names;
    bool rating;
    bool tallying;
    const nearMissTest* nearMisses;
    int parts;     // files read side by side at once; below 2, none
    bool threads;  // false: side by side, yet on this thread in turn
    // Files from this size on may be read in stretches; 0: the default.
    int64_t stretchBytes = 0;
  };
  explicit setReads(const settings& given);
  // How many plain files are read side by side at once: "forTesting" when
  // above 0, else one per processor, up to kMaxParts (kTallyParts when
  // "tallying").
  static int partsFor(int forTesting, bool tallying);

  // Whether a file may wait in the queue: a plain file (not decoded, not
  // compressed, whose end is known only once it is read), while no rule
  // remembers (a remembered text may decide a later line).
  bool mayQueue(bool plain) const;
  // A new reader for file number "file" of the caller's, of "bytes" bytes,
  // to open at its start; read by readQueued, after those queued before it.
  pieceReader& queue(size_t file, int64_t bytes, const std::string& path);
  bool full() const {
    return queued.size() >= kQueuedPerPart * static_cast<size_t>(with.parts);
  }
  // Reads the queued files side by side, "parts" at a time, then hands each, in
  // the order queued, to "done" with the reader that read to its end and
  // the readers of its stretches in order (one, but for a file longer than
  // a share, which is read in stretches side by side); the queue is left
  // empty.
  using doneRead =
      std::function<void(size_t file, pieceReader& log,
                         const std::vector<const anyKillReader*>& read)>;
  void readQueued(const doneRead& done);

  // The cache of a read on this thread, in turn: it follows every queued
  // file read so far.
  creditCache& credits() { return *stretches.back(); }
  // Puts every file's credits into "master" and "daily" (and "tally", when
  // given) in the set's order.
  void flush(playerList& master, playerList& daily, killTally* tally);
  // The rules' use over every file read.
  std::vector<rewriteRules::ruleUse> uses() const;

 private:
  // The queue holds a few files per thread, so that the runs of files the
  // threads read are even in bytes and few caches are flushed, while the
  // read buffers of the files queued (a window each) stay some megabytes.
  static constexpr size_t kQueuedPerPart = 8;
  struct queuedFile {
    size_t file = 0;
    int64_t bytes = 0;
    std::string path;
    pieceReader log;
    // The stretches after the first of a file read in stretches, and where
    // each begins: right after a newline.
    std::vector<std::unique_ptr<pieceReader>> more;
    std::vector<off_t> starts;
  };
  // A stretch of a queued file, as the threads take them.
  struct queuedStretch {
    pieceReader* log;
    int64_t bytes;
  };
  // Hands each queued file to "done" with the readers of its stretches.
  void handOver(const std::vector<std::unique_ptr<anyKillReader>>& readers,
                const doneRead& done);
  // Cuts each queued file longer than a share of the queue into stretches.
  void splitLong();
  std::vector<queuedStretch> queuedStretches();
  std::unique_ptr<creditCache> newCache() const;
  // Where each run of queued files read on one thread begins, and then the
  // queue's end.
  static std::vector<size_t> runStarts(const std::vector<queuedStretch>& units,
                                       int64_t bytes, int parts);
  // Moves the tallies of the caches read to their end into "held".
  void holdTallies();

  settings with;
  // The numbering of players that every cache's tally shares.
  std::shared_ptr<tallyCells> cells;
  std::vector<std::unique_ptr<creditCache>> stretches;
  // The kill lines that the caches before stretches[heldUpTo] tallied, by
  // folded name: a cache's sums by victim take up to 16 MiB, and a set of
  // many files makes a few caches for every run of them.
  killTally held;
  size_t heldUpTo = 0;
  std::vector<std::unique_ptr<queuedFile>> queued;
  int64_t queuedBytes = 0;
  // The copies of the rules that queued files were read with.
  std::vector<std::unique_ptr<rewriteRules>> copies;
};
