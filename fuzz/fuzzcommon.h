// Shared set-up of the fuzz targets: a private working directory, inputs
// handed over as files. A fatal error is thrown as fatalError, which the
// targets catch, so that one input's fatal error does not end the run.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "errorlog.h"

// The path of "name" in a fresh directory of this process. The working
// directory stays: the fuzzer reads its corpus by relative paths.
inline std::string fuzzPath(const char* name) {
  // Memory-backed when the machine has it: a file per input is cheap there.
  static char directory[] = "/dev/shm/fragladder-fuzz-XXXXXX";
  static const bool made = [] {
    if (mkdtemp(directory) == nullptr) {
      std::snprintf(directory, sizeof directory, "/tmp/fragladder-XXXXXX");
      if (mkdtemp(directory) == nullptr) abort();
    }
    std::atexit([] { std::filesystem::remove_all(directory); });
    return true;
  }();
  (void)made;
  return std::string(directory) + "/" + name;
}

inline void writeInput(const std::string& path, const uint8_t* data,
                       size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}
