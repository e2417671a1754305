// The progress of a long read, shown on standard error while it is a
// terminal: bytes done of the total, the rate and the time left.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

// Nothing is shown of a read that takes less than this.
inline constexpr int64_t kFirstProgressNs = 1000000000;

// The line shown after "seconds" of work that did "done" bytes of "total"
// (total below 0: not known), as in "412 MiB of 1.2 GiB, 180 MiB/s, 5 s
// left"; the rate and the time left only once a rate can be told.
std::string progressText(int64_t done, int64_t total, double seconds);
// The same, for a read of several files, begun with file "file" of "files":
// "file 3 of 100: 412 MiB of 1.2 GiB, ...". With "files" 0, as above.
std::string progressText(int64_t done, int64_t total, double seconds, int file,
                         int files);

// The progress of one scan. Readers add the bytes they read, from any
// thread; the line is drawn after the first second, at most four times a
// second, redrawn in place with a carriage return, and cleared by finish.
class progressMeter {
 public:
  // A meter of a read of "total" bytes (below 0: not known).
  explicit progressMeter(int64_t total);
  // A meter of a read of "files" files of "total" bytes in all, drawn
  // after "firstDrawNs" nanoseconds of it.
  progressMeter(int64_t total, int files, int64_t firstDrawNs);
  ~progressMeter() { finish(); }
  progressMeter(const progressMeter&) = delete;  // readers point at it
  progressMeter& operator=(const progressMeter&) = delete;

  // Whether standard error is a terminal: a meter is of no use otherwise.
  static bool wanted();
  // Counts "bytes" more read, and draws the line when it is time to.
  void add(int64_t bytes);
  // Counts one more file begun, of the files the meter was made for.
  void beginFile() { filesBegun.fetch_add(1, std::memory_order_relaxed); }
  // Clears the line if it was drawn.
  void finish();

 private:
  int64_t total;
  int files = 0;
  std::atomic<int> filesBegun{0};
  int64_t startNs;
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> nextDrawNs;
  std::atomic<bool> drawing{false};
  std::atomic<bool> drawn{false};
};
