// Tests of the choice of the scan's processor path. The unit tests run once
// per path in CI, with FRAGLADDER_CPU set to each.
#include "cpupath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "killmsg.h"
#include "matcher.h"
#include "testutil.h"

namespace {

// The path FRAGLADDER_CPU names in this process, by name alone, or the
// best when it names none.
cpuPath namedPath() {
  const char* value = std::getenv("FRAGLADDER_CPU");
  if (value == nullptr || *value == '\0') return bestCpuPath();
  for (cpuPath path : cpuPathsHere()) {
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
  for (cpuPath path : cpuPathsHere()) {
    const std::string name = cpuPathName(path);
    SCOPED_TRACE(name);
    if (path <= bestCpuPath()) {
      EXPECT_EQ(path, cpuPathNamed(name.c_str()));
      continue;
    }
    const std::string instructions = path == cpuPath::avx2   ? "AVX2"
                                     : path == cpuPath::neon ? "NEON"
                                                             : "SSE2";
    const fatalError error = thrownFatal([&] { cpuPathNamed(name.c_str()); });
    EXPECT_EQ(errorKind::cpuPath, error.kind);
    EXPECT_EQ(
        "FRAGLADDER_CPU=" + name + ": this processor lacks " + instructions,
        error.message);
  }
#if defined(__x86_64__)
  const std::string list = "portable, sse2, avx2";
  // The other architectures' paths name none here.
  const auto others = {"neon"};
#elif defined(__aarch64__)
  const std::string list = "portable, neon";
  const auto others = {"sse2", "avx2"};
#else
  const std::string list = "portable";
  const auto others = {"sse2", "avx2", "neon"};
#endif
  for (const char* name : {"xyz", "AVX2", "avx2 ", "sse", "avx512", "NEON"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ("FRAGLADDER_CPU=" + std::string(name) + ": not one of " + list,
              thrownFatal([&] { cpuPathNamed(name); }).message);
  }
  for (const char* name : others) {
    SCOPED_TRACE(name);
    const fatalError error = thrownFatal([&] { cpuPathNamed(name); });
    EXPECT_EQ(errorKind::cpuPath, error.kind);
    EXPECT_EQ("FRAGLADDER_CPU=" + std::string(name) + ": not one of " + list,
              error.message);
  }
}

// The paths of each architecture, the plainest first; the best is the last
// the processor has.
TEST(cpuPathTest, EachArchitectureListsItsPaths) {
  const std::span<const cpuPath> paths = cpuPathsHere();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(cpuPath::portable, paths.front());
#if defined(__x86_64__)
  EXPECT_EQ(
      (std::vector<cpuPath>{cpuPath::portable, cpuPath::sse2, cpuPath::avx2}),
      std::vector<cpuPath>(paths.begin(), paths.end()));
#elif defined(__aarch64__)
  EXPECT_EQ((std::vector<cpuPath>{cpuPath::portable, cpuPath::neon}),
            std::vector<cpuPath>(paths.begin(), paths.end()));
  // Every aarch64 processor has NEON.
  EXPECT_EQ(cpuPath::neon, bestCpuPath());
#endif
  EXPECT_NE(paths.end(), std::find(paths.begin(), paths.end(), bestCpuPath()));
}
