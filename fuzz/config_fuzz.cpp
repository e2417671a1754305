// Fuzzes the configuration reader with whole configuration files.
#include "config.h"
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzPath("config.ini");
  writeInput(path, data, size);
  configFile config;
  config.open(path);
  try {
    while (config.readSection() == 1) config.clear();
  } catch (const fatalError&) {
    // A bad file ends the program in real use; here the next input follows.
  }
  return 0;
}
