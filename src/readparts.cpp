// The reading of a log's stretches side by side.
#include "readparts.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

int usableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

// A container may allow no thread: the readers whose thread could not
// start are then read after the first, in turn. Nothing is thrown on a side
// thread (its read errors and a lack of memory are handed back).
void readSideBySide(std::vector<std::unique_ptr<anyKillReader>>& readers,
                    bool threads) {
  if (readers.empty()) return;
  std::vector<std::exception_ptr> failures(readers.size());
  std::vector<std::jthread> started;
  size_t next = 1;
  if (threads) {
    started.reserve(readers.size() - 1);
    try {
      for (; next < readers.size(); ++next) {
        anyKillReader& reader = *readers[next];
        std::exception_ptr& failure = failures[next];
        started.emplace_back([&reader, &failure] {
          try {
            reader.readAll();
          } catch (...) {
            failure = std::current_exception();
          }
        });
      }
    } catch (const std::system_error&) {
    }
  }
  try {
    readers[0]->readAll();
    for (size_t i = next; i < readers.size(); ++i) readers[i]->readAll();
  } catch (...) {
    failures[0] = std::current_exception();
  }
  for (std::jthread& thread : started) thread.join();
  // Failures are reported on the program's own thread, the earliest
  // reader's first.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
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
