// Fuzzes the text of pages and JSON documents with the input as a name: the
// JSON string must be valid UTF-8 with only JSON's escapes, and unescaped give
// the name decoded; the HTML must be valid UTF-8 with nothing that is markup;
// a name that is valid UTF-8 already must come out as it went in. An
// attribute value holds no quote, no markup and no hidden character; a URL
// segment only unreserved characters and escapes that decode to the name; SVG
// text is well-formed XML text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webtext.h"

namespace {

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    size_t length = utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  abort();
}

// The content of the JSON string "json" with its escapes undone; aborts on
// anything that is not a JSON string as the writer makes them.
std::string unescapeJson(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') abort();
  json = json.substr(1, json.size() - 2);
  std::string text;
  for (size_t i = 0; i < json.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(json[i]);
    if (c < 0x20 || c == '"') abort();
    if (c != '\\') {
      text += json[i];
      continue;
    }
    if (++i >= json.size()) abort();
    if (json[i] == '"' || json[i] == '\\') {
      text += json[i];
    } else if (json[i] == 'u' && i + 4 < json.size()) {
      int value = 0;
      for (int k = 1; k <= 4; ++k) value = value * 16 + hexValue(json[i + k]);
      // The writer escapes control characters only.
      if (value >= 0x20) abort();
      text += static_cast<char>(value);
      i += 4;
    } else {
      abort();
    }
  }
  return text;
}

// Every "&" of "markup" begins one of the references the writers make.
void checkReferences(std::string_view markup) {
  for (size_t at = markup.find('&'); at != std::string::npos;
       at = markup.find('&', at + 1)) {
    size_t end = markup.find(';', at);
    if (end == std::string::npos || end - at > 8) abort();
  }
}

// No character of "text" is one that the attribute and SVG writers hide,
// but XML's white space where "whiteSpace" allows it.
void checkNothingHidden(std::string_view text, bool whiteSpace) {
  while (!text.empty()) {
    size_t length = utf8SequenceLength(text);
    if (length == 0) abort();
    std::string_view sequence = text.substr(0, length);
    bool allowed = whiteSpace &&
                   (sequence == "\t" || sequence == "\n" || sequence == "\r");
    if (!allowed && isHiddenCharacter(sequence)) abort();
    text.remove_prefix(length);
  }
}

void checkAttribute(std::string_view name) {
  std::string attribute;
  appendHtmlAttribute(name, nameBytes::windows1252, attribute);
  if (attribute.find_first_of("<>\"'") != std::string::npos) abort();
  if (!isValidUtf8(attribute)) abort();
  checkNothingHidden(attribute, false);
  checkReferences(attribute);
}

void checkUrlSegment(std::string_view name, const std::string& decoded) {
  std::string segment;
  appendUrlSegment(name, segment);
  std::string undone;
  for (size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (plain) {
      undone += c;
    } else if (c == '%' && i + 2 < segment.size()) {
      undone += static_cast<char>(hexValue(segment[i + 1]) * 16 +
                                  hexValue(segment[i + 2]));
      i += 2;
    } else {
      abort();
    }
  }
  if (undone != decoded) abort();
}

void checkSvgText(std::string_view name) {
  std::string svg;
  appendSvgText(name, svg);
  if (svg.find_first_of("<>") != std::string::npos) abort();
  if (!isValidUtf8(svg)) abort();
  checkNothingHidden(svg, true);
  checkReferences(svg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string decoded;
  appendAsUtf8(name, decoded);
  if (!isValidUtf8(decoded)) abort();
  if (isValidUtf8(name) && decoded != name) abort();

  std::string json;
  appendJsonString(name, json);
  if (!isValidUtf8(json)) abort();
  if (unescapeJson(json) != decoded) abort();

  for (nameBytes bytes : {nameBytes::asTheyStand, nameBytes::windows1252}) {
    std::string html;
    appendHtml(name, bytes, html);
    if (html.find_first_of("<>\"'") != std::string::npos) abort();
    if (bytes == nameBytes::windows1252 && !isValidUtf8(html)) abort();
    checkReferences(html);
  }
  checkAttribute(name);
  checkUrlSegment(name, decoded);
  checkSvgText(name);
  return 0;
}
