// SIGTERM and SIGINT: how they stop the program between sections, end its
// waits, and at the second one end a section at once.
//
// Outside a section they stay blocked and are looked for after each
// section and during the sleep. During a section the first one is only
// noted, so that the section's files are written and committed whole (a
// wait for a lock or for a quiet pipe's next line ends there, see
// askStop); a second one ends the program at once, as its default action
// does, and the commit keeps the files whole then as after any kill.
#include "stopsignals.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <ctime>

#include "errorlog.h"

namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

volatile sig_atomic_t stopSignal = 0;  // the stop signal noted, or 0

extern "C" void noteStop(int number) {
  if (stopSignal != 0) {
    // Blocked while this handler runs: the default action follows at once.
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  stopSignal = number;
  askStop();
}

}  // namespace

void handleStopSignals() {
  sigset_t signals = stopSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  struct sigaction action {};
  action.sa_handler = noteStop;
  // No SA_RESTART: a call that waits (a pipe's read, another run's lock)
  // is interrupted, and ends as askStop says.
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

signalsDuringSection::signalsDuringSection() {
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

signalsDuringSection::~signalsDuringSection() {
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool stopRequested() {
  if (stopSignal != 0) return true;
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGINT) == 1;
}

bool sleepFor(int32_t seconds) {
  sigset_t signals = stopSignals();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec wait{
        static_cast<time_t>(whole.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole)
                .count())};
    if (sigtimedwait(&signals, nullptr, &wait) > 0) return false;
    // Interrupted by another signal, or the time is up: look at the clock.
  }
}
