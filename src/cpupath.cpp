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

constexpr cpuPath kPaths[] = {cpuPath::portable, cpuPath::sse2, cpuPath::avx2};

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
  }
  return false;
}

// The instruction set a path needs, as the refusal names it.
const char* instructionsOf(cpuPath path) {
  return path == cpuPath::avx2 ? "AVX2" : "SSE2";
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
  }
  return "portable";
}

cpuPath bestCpuPath() {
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
                   messageFor(name, ": not one of portable, sse2, avx2")};
}

cpuPath scanPath() {
  static const cpuPath chosen = cpuPathNamed(std::getenv("FRAGLADDER_CPU"));
  return chosen;
}
