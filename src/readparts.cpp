// The reading of a log's stretches side by side.
#include "readparts.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "textio.h"

std::vector<off_t> stretchStarts(const pieceReader& file, off_t size,
                                 int64_t count) {
  std::vector<off_t> starts;
  for (int64_t k = 1; k < count; ++k) {
    const off_t from = static_cast<off_t>(size * k / count);
    if (!starts.empty() && from < starts.back()) continue;
    const off_t newline = file.newlineFrom(from);
    if (newline < 0 || newline + 1 >= size) break;
    starts.push_back(newline + 1);
  }
  return starts;
}

int usableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

// A container may allow no thread: the tasks that no thread took are then
// run on this one, in turn. Nothing is thrown on a side thread (its
// read errors and a lack of memory are handed back).
void readInPool(size_t count, const std::function<void(size_t)>& task,
                bool threads) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        task(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::jthread> started;
  if (threads && count > 1) {
    started.reserve(count - 1);
    try {
      while (started.size() < count - 1) started.emplace_back(work);
    } catch (const std::system_error&) {
    }
  }
  work();
  for (std::jthread& thread : started) thread.join();
  // Failures are reported on the program's own thread, the earliest
  // task's first.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

void readSideBySide(std::vector<std::unique_ptr<anyKillReader>>& readers,
                    bool threads) {
  readInPool(
      readers.size(), [&readers](size_t i) { readers[i]->readAll(); }, threads);
}

std::vector<rewriteRules::ruleUse> ruleUses(
    const rewriteRules& rules, const std::vector<const rewriteRules*>& copies) {
  std::vector<rewriteRules::ruleUse> uses = rules.uses();
  for (const rewriteRules* copy : copies) {
    const std::vector<rewriteRules::ruleUse> more = copy->uses();
    for (size_t i = 0; i < more.size() && i < uses.size(); ++i) {
      uses[i].matched += more[i].matched;
    }
  }
  return uses;
}
