// The regular-expression library's objects, owned, and its error texts:
// shared by the rewrite rules and the name rules. Part of the rewrite
// module.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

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
