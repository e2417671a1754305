// Which of the scan's processor paths this process takes: portable code,
// SSE2 or AVX2 on x86-64, NEON on aarch64, the best the processor has
// unless FRAGLADDER_CPU names one.
#pragma once

#include <cstdint>
#include <span>

// The scan's paths, from the plainest up: each one's code is compiled in
// only where the machine's compiler has it (SSE2 and AVX2 on x86-64 alone,
// NEON on aarch64 alone).
enum class cpuPath : uint8_t { portable, sse2, avx2, neon };

// The path the scan takes in this process: the one FRAGLADDER_CPU names, or
// the best the processor has when it is unset or empty. Read on the first
// call; a value that names no path, or a path the processor lacks, ends the
// program (see cpuPathNamed).
cpuPath scanPath();
// The path named by "value", FRAGLADDER_CPU's value, or the best one when
// "value" is null or empty. Throws a fatalError with
// "FRAGLADDER_CPU=xyz: not one of portable, sse2, avx2" (on x86-64; the
// list is that of cpuPathsHere) for a value that names no path of this
// architecture and "FRAGLADDER_CPU=avx2: this processor lacks AVX2" for a
// path the processor lacks.
cpuPath cpuPathNamed(const char* value);
// The paths of this architecture, the plainest first: portable, sse2 and
// avx2 on x86, portable and neon on aarch64, portable elsewhere. Each is
// tested on any machine of the architecture that has it.
std::span<const cpuPath> cpuPathsHere();
// The best path the processor has.
cpuPath bestCpuPath();
// The name of "path", as FRAGLADDER_CPU spells it.
const char* cpuPathName(cpuPath path);
