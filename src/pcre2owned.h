// The regular-expression library's objects, owned, and its error texts:
// shared by the rewrite rules and the name rules. Part of the rewrite
// module.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <memory>
#include <string>

struct codeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct matchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using codePointer = std::unique_ptr<pcre2_code, codeFree>;
using matchDataPointer = std::unique_ptr<pcre2_match_data, matchDataFree>;

// The library's text for its error "code".
inline std::string errorMessage(int code) {
  PCRE2_UCHAR text[256];
  int length = pcre2_get_error_message(code, text, sizeof text);
  if (length < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(length));
}

struct generalContextFree {
  void operator()(pcre2_general_context* context) const {
    pcre2_general_context_free(context);
  }
};
using generalContextPointer =
    std::unique_ptr<pcre2_general_context, generalContextFree>;

// A new context whose allocations (match data, the machine code's stacks)
// each stand on cache lines of their own: the rules of a log's second half
// are compiled on the program's thread and run on another, and a line
// shared with what the first half's thread writes would make both wait.
// What is allocated through it may outlive it.
inline generalContextPointer ownLinesContext() {
  return generalContextPointer(pcre2_general_context_create(
      [](PCRE2_SIZE size, void*) -> void* {
        return std::aligned_alloc(64, (size + 63) / 64 * 64);
      },
      [](void* block, void*) { std::free(block); }, nullptr));
}
