// The templates' index: the tries of their first texts, by first delimiter,
// the tries of the second texts of a node with many, and the columns that
// find the first texts at a place at once. Part of the matcher: built once
// per kill-message file, and read by the matcher's walks.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cpupath.h"
#include "killmsg.h"
#include "textio.h"

// The first texts of the templates: for each first delimiter in use, a trie
// of the first texts of the templates with that delimiter. A node stands for
// a text; the templates whose first text it is are listed with it, in file
// order. A run of characters without a branch or a text ending in it is one
// node, whose characters are compared at once ("was killed by" and "was
// slain by" make a node "was ", then "killed by" and "slain by").
//
// A walk goes down one node per branch, each step waiting for the last, so
// a node holds in one cache line what a step needs: its label's first
// sixteen characters and the first characters of its children, which are
// numbered one after the other.
//
// A node whose text is the first text of many templates with a second
// delimiter (one per weapon: "[name1] hit [name2] with a stick", "... with a
// stone") also has tries of their second texts, one per second delimiter,
// in the same nodes: walked from each second delimiter of a line, they find
// the earliest of those templates that fits it at once, instead of trying
// each in turn.
class alignas(64) templateIndex {
 public:
  // The index of "templates", whose look-ups take the process's path (see
  // scanPath).
  explicit templateIndex(const std::vector<killTemplate>& templates);

  // No node; node 0 is never a trie node.
  static constexpr uint32_t kNone = 0;
  // No template: after every template number.
  static constexpr uint32_t kNoTemplate = UINT32_MAX;
  // More children than a node lists by their first characters.
  static constexpr size_t kListedChildren = 16;
  // More templates with a second delimiter than this in one node, and the
  // node has tries of their second texts: trying each would cost more.
  static constexpr size_t kManySeconds = 16;

  struct alignas(64) node {
    // The characters after the one that leads here (from the group's table
    // or from the parent): the first sixteen, zero past the label's end,
    // and the whole label as a range of "labels".
    sixteenBytes head;
    uint32_t labelBegin = 0;
    uint8_t labelLength = 0;
    // How many children the node has; they are nodes firstChild on. Up to
    // kListedChildren of them are found by their first characters, listed
    // in their order; more by the node's table in "wideChildren".
    uint8_t childCount = 0;
    char childCharacters[kListedChildren] = {};
    uint32_t firstChild = 0;
    uint32_t wideBegin = 0;
    uint32_t outputBegin = 0;  // the templates whose text ends here, in
    uint32_t outputEnd = 0;    // file order, as a range of "outputs"
    // The tries of the second texts of its templates (see secondTexts) as
    // their number plus one; 0 for none.
    uint32_t seconds = 0;
  };
  static_assert(sizeof(node) == 64);
  static_assert(kTemplateTextLength <= UINT8_MAX);

  // The templates of one first delimiter.
  struct group {
    char delimiter = '\0';
    // The first two characters of the texts, one bit per pair, the first
    // character picking the row; a text of one character sets its whole
    // row. A place whose two characters are in no text is passed over
    // without a walk.
    std::array<std::array<uint64_t, 4>, 256> pairs{};
    // Whether "first" and "second" may begin a text of the group.
    bool mayBegin(char first, char second) const {
      auto row = static_cast<uint8_t>(first);
      auto column = static_cast<uint8_t>(second);
      return (pairs[row][column / 64] >> (column % 64)) & 1;
    }
    std::array<uint32_t, 256> firstNode{};  // by the text's first character
    // The node of the empty first text, without children: the templates
    // with an empty first text, also as a range of "outputs".
    uint32_t root = kNone;
    uint32_t emptyBegin = 0;
    uint32_t emptyEnd = 0;
  };

  // The second texts of a node's templates. A template without a second
  // delimiter fits wherever its first text does: only the first of them
  // counts. The others are in one trie per second delimiter, whose root
  // stands for the text that follows the delimiter at once.
  struct secondTrie {
    char delimiter = '\0';
    uint32_t root = kNone;
  };
  struct secondTexts {
    uint32_t endsLine = kNoTemplate;
    uint32_t trieBegin = 0;  // a range of "secondTries"
    uint32_t trieEnd = 0;
  };
  const secondTexts& secondsOf(const node& at) const {
    return seconds[at.seconds - 1];
  }
  const secondTrie& trie(uint32_t number) const { return secondTries[number]; }

  // Where there is one first delimiter and at most kColumnTemplates
  // templates, none with an empty first text, the templates whose first
  // text may stand at a place are also found by columns: bit t of
  // column(k, c) is set when template t's first text has "c" as its k-th
  // character or is shorter than k + 1 characters, so that the AND of the
  // columns of the kColumns characters from a place holds the templates
  // whose first text begins there (whole, or its first kColumns
  // characters), with no branch on what the line says.
  static constexpr size_t kColumnTemplates = 64;
  static constexpr size_t kColumns = 8;
  bool hasColumns() const { return !columns.empty(); }
  uint64_t column(size_t k, char c) const {
    return columns[k * 256 + static_cast<uint8_t>(c)];
  }
  // The templates that may fit in "count" characters from a place: whose
  // first text, and second text where a delimiter ends the second name,
  // fit with the characters between them.
  uint64_t fitting(size_t count) const { return shorter[count]; }

  const std::vector<group>& groups() const { return delimiterGroups; }
  const node& at(uint32_t id) const { return nodes[id]; }
  const char* label(const node& at) const {
    return labels.data() + at.labelBegin;
  }
  const uint32_t* outputsAt(uint32_t begin) const {
    return outputs.data() + begin;
  }
  // Whether sixteen characters are compared at once (SSE2) in the
  // look-ups of this index and of the lines matched against it.
  bool usesVectors() const { return vectors; }
  // The child of "from" whose label follows the character "c", or kNone.
  uint32_t child(const node& from, char c) const {
    if (from.childCount > kListedChildren) {
      const uint16_t number =
          wideChildren[from.wideBegin + static_cast<uint8_t>(c)];
      return number == 0 ? kNone : from.firstChild + number - 1;
    }
#if defined(__SSE2__)
    if (vectors) {
      const __m128i listed = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(from.childCharacters));
      const auto found = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(listed, _mm_set1_epi8(c))));
      const uint32_t children = found & ((1u << from.childCount) - 1);
      return children == 0
                 ? kNone
                 : from.firstChild +
                       static_cast<uint32_t>(std::countr_zero(children));
    }
#endif
    for (size_t i = 0; i < from.childCount; ++i) {
      if (from.childCharacters[i] == c) {
        return from.firstChild + static_cast<uint32_t>(i);
      }
    }
    return kNone;
  }

 private:
  // The uncompressed trie, one node per character, while building.
  struct plainNode {
    std::vector<std::pair<uint8_t, uint32_t>> children;  // in order of adding
    std::vector<uint32_t> outputs;
  };
  // The plain node of "text" below "root", made as needed.
  static uint32_t insert(std::vector<plainNode>& plain, uint32_t root,
                         std::string_view text);
  // The plain tries of the first texts, one per group, whose roots it
  // returns; makes the groups and their pairs.
  std::vector<uint32_t> plainFirstTexts(
      const std::vector<killTemplate>& templates,
      std::vector<plainNode>& plain);
  // The nodes of group "g" from its plain trie at "root".
  void addGroup(size_t g, const std::vector<plainNode>& plain, uint32_t root);
  // A node for the plain trie at "root" and the nodes below; its number.
  uint32_t addTrie(const std::vector<plainNode>& plain, uint32_t root);
  // Makes node "id" of the plain node "from" and the single-child run below
  // it, and the nodes below.
  void fill(const std::vector<plainNode>& plain, uint32_t from, uint32_t id);
  // The tries of second texts for the nodes of the first texts that need
  // them (see kManySeconds).
  void addSecondTexts(const std::vector<killTemplate>& templates);
  // The columns, where they fit (see hasColumns).
  void addColumns(const std::vector<killTemplate>& templates);

  std::vector<group> delimiterGroups;
  std::vector<node> nodes;
  std::string labels;
  std::vector<uint32_t> outputs;  // template numbers, counted from 0
  // For each node of more than kListedChildren children, 256 entries by
  // the children's first characters: the child's number among them plus
  // one, 0 for none.
  std::vector<uint16_t> wideChildren;
  std::vector<secondTexts> seconds;
  std::vector<secondTrie> secondTries;
  // See hasColumns: kColumns rows of 256, and by count.
  std::vector<uint64_t> columns;
  std::array<uint64_t, kLogLineLength + 1> shorter{};
  // See usesVectors: decided once, so that a look-up pays a branch that
  // always goes the same way.
  bool vectors = scanPath() != cpuPath::portable;
};
