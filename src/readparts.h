// The reading of a log's stretches side by side: one reader each, on
// threads of their own when they can be started.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "killreader.h"
#include "rewrite.h"

// No more stretches than this are read at once: with 10, 12 and 15 parts a
// first scan of 1 GiB took 1.7, 1.6 and 1.3 times wc -l, and each keeps a
// megabyte of buffers and tables.
constexpr int kMaxParts = 16;
// A scan that tallies kills for the database reads in at most this many
// parts at once: the parts count their kills by victim into one matrix,
// in batches under a lock, and on the bench log 16 parts waited on it for
// half again the processor time of three.
constexpr int kTallyParts = 3;

// The processors this process may run on; 1 when that cannot be told.
int usableCores();

// Where the stretches after the first begin when "file", of "size" bytes,
// is cut into up to "count" about even ones: right after the first
// newline from each k/count of it on. A k/count that the last cut already
// passed gives none, so a long line that spans several gives one cut, not
// parts of a line each; nothing is cut after the last line's start.
std::vector<off_t> stretchStarts(const pieceReader& file, off_t size,
                                 int64_t count);

// Runs task(0) to task("count" - 1), on this thread and, when "threads",
// on up to "count" - 1 others as far as they can be started, each taking
// the next task not yet taken; without threads, in turn on this one. Every
// thread is joined before the first failure, the earliest task's, is
// thrown here.
void readInPool(size_t count, const std::function<void(size_t)>& task,
                bool threads);
// Has every reader of "readers" read all of its stretch, a thread each.
void readSideBySide(std::vector<std::unique_ptr<anyKillReader>>& readers,
                    bool threads);

// The use of "rules" over the new lines, with that of "copies", the other
// stretches' copies of them.
std::vector<rewriteRules::ruleUse> ruleUses(
    const rewriteRules& rules, const std::vector<const rewriteRules*>& copies);
