// The reading of a log's stretches side by side.
#include "readparts.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

int usableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

// A container may allow no thread: the readers that no thread took are
// then read on this one, in turn. Nothing is thrown on a side thread (its
// read errors and a lack of memory are handed back).
void readInPool(std::vector<std::unique_ptr<anyKillReader>>& readers,
                size_t workers, bool threads) {
  std::vector<std::exception_ptr> failures(readers.size());
  std::atomic<size_t> next{0};
  const auto work = [&readers, &failures, &next] {
    for (size_t i = next.fetch_add(1); i < readers.size();
         i = next.fetch_add(1)) {
      try {
        readers[i]->readAll();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::jthread> started;
  if (threads) {
    const size_t more = std::min(workers, readers.size()) - 1;
    started.reserve(more);
    try {
      while (started.size() < more) started.emplace_back(work);
    } catch (const std::system_error&) {
    }
  }
  work();
  for (std::jthread& thread : started) thread.join();
  // Failures are reported on the program's own thread, the earliest
  // reader's first.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

void readSideBySide(std::vector<std::unique_ptr<anyKillReader>>& readers,
                    bool threads) {
  if (!readers.empty()) readInPool(readers, readers.size(), threads);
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
