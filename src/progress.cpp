// The progress line of a long read.
#include "progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace {

// The line is drawn again no sooner than this.
constexpr int64_t kRedrawNs = 250000000;

int64_t nowNs() {
  // The monotonic clock does not jump when the system time is set, so differences between two
  // readings stay valid for the rate and the redraw time.
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// "bytes" in the largest unit that keeps it at 1 or more: "512 B",
// "3.4 MiB", "120 MiB" (one decimal below ten).
std::string sizeText(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // The bound on "unit" stops at TiB, so larger sizes stay in TiB with a growing number. 1536
  // bytes take one division and give "1.5 KiB".
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0 || bytes >= 10) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

// "seconds" as "42 s", "3 min 05 s" or "2 h 07 min".
std::string timeText(double seconds) {
  // Rounded before the unit is chosen, so 59.6 seconds become 60 and show as "1 min 00 s", not "60
  // s".
  const auto whole = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(whole));
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min %02lld s",
                  static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld h %02lld min",
                  static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60));
  }
  return text;
}

}  // namespace

std::string progressText(int64_t done, int64_t total, double seconds) {
  std::string text = sizeText(static_cast<double>(done));
  if (total >= 0) text += " of " + sizeText(static_cast<double>(total));
  // Without time or bytes there is no rate, and the divisions below would have a zero divisor.
  if (seconds <= 0 || done <= 0) return text;
  const double rate = static_cast<double>(done) / seconds;
  text += ", " + sizeText(rate) + "/s";
  // False for an unknown total, and for a read that has passed its total, so the time left is
  // never negative. 100 MiB of 400 MiB in 2 s gives 50 MiB/s and "6 s left".
  if (total >= done) {
    text += ", " + timeText(static_cast<double>(total - done) / rate) + " left";
  }
  return text;
}

std::string progressText(int64_t done, int64_t total, double seconds, int file,
                         int files) {
  const std::string bytes = progressText(done, total, seconds);
  if (files <= 0) return bytes;
  return "file " + std::to_string(file) + " of " + std::to_string(files) +
         ": " + bytes;
}

progressMeter::progressMeter(int64_t total)
    : progressMeter(total, 0, kFirstProgressNs) {}

// "nextDrawNs" is computed from "startNs", which must therefore stay declared before it in the
// class.
progressMeter::progressMeter(int64_t total, int files, int64_t firstDrawNs)
    : total(total),
      files(files),
      startNs(nowNs()),
      nextDrawNs(startNs + firstDrawNs) {}

bool progressMeter::wanted() { return ::isatty(STDERR_FILENO) == 1; }

void progressMeter::add(int64_t bytes) {
  // fetch_add returns the count before the addition, hence the second "+ bytes".
  const int64_t sum = done.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  const int64_t now = nowNs();
  if (now < nextDrawNs.load(std::memory_order_relaxed)) return;
  // One reader draws; one that finds another drawing goes on reading.
  if (drawing.exchange(true, std::memory_order_acquire)) return;
  nextDrawNs.store(now + kRedrawNs, std::memory_order_relaxed);
  // The closing escape sequence erases what a longer earlier line left to the right.
  const std::string line =
      "\r" +
      progressText(sum, total, static_cast<double>(now - startNs) / 1e9,
                   filesBegun.load(std::memory_order_relaxed), files) +
      "\033[K";
  // A terminal that takes no more is of no matter to the scan.
  [[maybe_unused]] ssize_t written =
      ::write(STDERR_FILENO, line.data(), line.size());
  drawn.store(true, std::memory_order_relaxed);
  // Pairs with the acquiring exchange above, handing the drawing over to the next reader.
  drawing.store(false, std::memory_order_release);
}

void progressMeter::finish() {
  // The exchange makes a second call do nothing, as when the destructor follows an explicit
  // finish. An add after this may draw the line again, so readers should be done first.
  if (!drawn.exchange(false)) return;
  static const char kClear[] = "\r\033[K";
  [[maybe_unused]] ssize_t written =
      ::write(STDERR_FILENO, kClear, sizeof kClear - 1);
}
