// The scan's processor path, chosen once per process.
//
// FRAGLADDER_CPU is a diagnostic aid: it makes a machine with AVX2 run the
// SSE2 or the portable code, which other processors run, so that each path
// can be tested and timed here. The paths give the same results.
#include "cpupath.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "errorlog.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr cpuPath kPaths[] = {cpuPath::portable, cpuPath::sse2, cpuPath::avx2};
constexpr char kPathList[] = "portable, sse2, avx2";
#elif defined(__aarch64__)
constexpr cpuPath kPaths[] = {cpuPath::portable, cpuPath::neon};
constexpr char kPathList[] = "portable, neon";
#else
constexpr cpuPath kPaths[] = {cpuPath::portable};
constexpr char kPathList[] = "portable";
#endif

// Whether the processor, and the code compiled for it, has "path".
bool hasPath(cpuPath path) {
  switch (path) {
    case cpuPath::portable:
      return true;
    case cpuPath::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case cpuPath::avx2:
#if defined(__x86_64__) && defined(__GNUC__)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case cpuPath::neon:
      // Every aarch64 processor has NEON (Advanced SIMD).
#if defined(__aarch64__)
      return true;
#else
      return false;
#endif
  }
  return false;
}

// The instruction set a path needs, as the refusal names it.
const char* instructionsOf(cpuPath path) {
  switch (path) {
    case cpuPath::avx2:
      return "AVX2";
    case cpuPath::neon:
      return "NEON";
    case cpuPath::portable:
    case cpuPath::sse2:
      break;
  }
  return "SSE2";
}

// "FRAGLADDER_CPU=value" and "rest", the start of a refusal.
std::string messageFor(std::string_view value, std::string_view rest) {
  std::string message = "FRAGLADDER_CPU=";
  message += value;
  message += rest;
  return message;
}

}  // namespace

const char* cpuPathName(cpuPath path) {
  switch (path) {
    case cpuPath::portable:
      return "portable";
    case cpuPath::sse2:
      return "sse2";
    case cpuPath::avx2:
      return "avx2";
    case cpuPath::neon:
      return "neon";
  }
  return "portable";
}

std::span<const cpuPath> cpuPathsHere() { return kPaths; }

cpuPath bestCpuPath() {
  if (hasPath(cpuPath::neon)) return cpuPath::neon;
  if (hasPath(cpuPath::avx2)) return cpuPath::avx2;
  if (hasPath(cpuPath::sse2)) return cpuPath::sse2;
  return cpuPath::portable;
}

cpuPath cpuPathNamed(const char* value) {
  // An empty value is an unset one, as a shell's "FRAGLADDER_CPU=" means.
  if (value == nullptr || *value == '\0') return bestCpuPath();
  const std::string_view name = value;
  for (cpuPath path : kPaths) {
    if (name != cpuPathName(path)) continue;
    if (!hasPath(path)) {
      throw fatalError{
          errorKind::cpuPath, "",
          messageFor(name, ": this processor lacks ") + instructionsOf(path)};
    }
    return path;
  }
  throw fatalError{errorKind::cpuPath, "",
                   messageFor(name, ": not one of ") + kPathList};
}

cpuPath scanPath() {
  static const cpuPath chosen = cpuPathNamed(std::getenv("FRAGLADDER_CPU"));
  return chosen;
}
