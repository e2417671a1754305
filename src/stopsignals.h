// The stop signals, SIGTERM and SIGINT: noted during a section, looked for
// between sections and during the sleep.
#pragma once

#include <cstdint>

// Blocks the stop signals and installs the handler that notes them (the
// first one, and askStop; a second during a section ends the program by
// its default action). Outside a section they stay blocked.
void handleStopSignals();

// Lets the stop signals in while it lives: for the length of a section.
class signalsDuringSection {
 public:
  signalsDuringSection();
  ~signalsDuringSection();
  signalsDuringSection(const signalsDuringSection&) = delete;
  signalsDuringSection& operator=(const signalsDuringSection&) = delete;
};

// Whether a stop signal came or waits, blocked.
bool stopRequested();

// Sleeps "seconds" seconds; false when a stop signal ended the sleep early.
bool sleepFor(int32_t seconds);
