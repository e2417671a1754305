// Tests of the choice of the scan's processor path. The unit tests run once
// per path in CI, with FRAGLADDER_CPU set to each.
#include "cpupath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "killmsg.h"
#include "matcher.h"
#include "testutil.h"

namespace {

constexpr cpuPath kPaths[] = {cpuPath::portable, cpuPath::sse2, cpuPath::avx2};

// The path FRAGLADDER_CPU names in this process, by name alone, or the
// best when it names none.
cpuPath namedPath() {
  const char* value = std::getenv("FRAGLADDER_CPU");
  if (value == nullptr || *value == '\0') return bestCpuPath();
  for (cpuPath path : kPaths) {
    if (std::string(value) == cpuPathName(path)) return path;
  }
  ADD_FAILURE() << "FRAGLADDER_CPU=" << value << " names no path";
  return bestCpuPath();
}

}  // namespace

// The path the process takes is the named one, and the filter (and with it
// the scan and the index) really takes it: the AVX2 code only on the AVX2
// path.
TEST(cpuPathTest, TheScanTakesThePathFragladderCpuNames) {
  const cpuPath expected = namedPath();
  SCOPED_TRACE(cpuPathName(expected));
  EXPECT_EQ(expected, scanPath());
  const firstTextFilter filter(killMsg::fromText(
      "[name2] was killed by [name1]\n[name1] killed [name2]\n"));
  ASSERT_TRUE(filter.active());
  EXPECT_EQ(expected, filter.path());
  EXPECT_EQ(expected == cpuPath::avx2, filter.wideInstructions());
  // An inactive filter still tells the path of the scan's newline search.
  EXPECT_EQ(expected, firstTextFilter(killMsg::fromText("")).path());
}

TEST(cpuPathTest, UnsetOrEmptyIsTheBestPath) {
  EXPECT_EQ(bestCpuPath(), cpuPathNamed(nullptr));
  EXPECT_EQ(bestCpuPath(), cpuPathNamed(""));
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2.
  EXPECT_NE(cpuPath::portable, bestCpuPath());
#endif
}

// Each name gives its path where the processor has it; a better one than
// the processor's best, or a name of none, is fatal.
TEST(cpuPathTest, RefusesNamesOfNoPathAndPathsTheProcessorLacks) {
  for (cpuPath path : kPaths) {
    const std::string name = cpuPathName(path);
    SCOPED_TRACE(name);
    if (path <= bestCpuPath()) {
      EXPECT_EQ(path, cpuPathNamed(name.c_str()));
      continue;
    }
    const std::string instructions = path == cpuPath::avx2 ? "AVX2" : "SSE2";
    const fatalError error = thrownFatal([&] { cpuPathNamed(name.c_str()); });
    EXPECT_EQ(errorKind::cpuPath, error.kind);
    EXPECT_EQ(
        "FRAGLADDER_CPU=" + name + ": this processor lacks " + instructions,
        error.message);
  }
  for (const char* name : {"xyz", "AVX2", "avx2 ", "sse", "avx512"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ("FRAGLADDER_CPU=" + std::string(name) +
                  ": not one of portable, sse2, avx2",
              thrownFatal([&] { cpuPathNamed(name); }).message);
  }
}
