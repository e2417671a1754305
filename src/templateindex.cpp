// Building the templates' index (see templateindex.h) from a kill-message
// file's templates.
#include "templateindex.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

// Every text of the index is in the nodes: the first texts under their
// groups, then the second texts of the nodes that need them. A node's outputs
// are in file order, and every template is in exactly one node's outputs of
// the first texts.
templateIndex::templateIndex(const std::vector<killTemplate>& templates) {
  // Plain tries of one node per character come first because they are easy to extend; addGroup
  // then packs them into "nodes". They are needed no longer than this constructor runs.
  std::vector<plainNode> plain;
  const std::vector<uint32_t> roots = plainFirstTexts(templates, plain);
  nodes.resize(1);  // node 0 stands for none
  for (size_t g = 0; g < delimiterGroups.size(); ++g) {
    addGroup(g, plain, roots[g]);
  }
  // The order matters: addSecondTexts goes through the output ranges that addGroup gave the nodes,
  // and addColumns reads the groups' emptyBegin and emptyEnd.
  addSecondTexts(templates);
  addColumns(templates);
  // Every label may be read sixteen bytes at once.
  labels.append(16, '\0');
  // Done last, once "labels" has stopped growing and has its padding: firstSixteen reads sixteen
  // bytes even for an empty label that begins at the end of the texts.
  for (node& each : nodes) {
    each.head = firstSixteen(labels.data() + each.labelBegin, each.labelLength);
  }
}

// Follows the characters of "text" from "root" and adds a child where none matches. An empty text
// gives "root" itself, and equal texts end at the same node, so their templates share its outputs.
uint32_t templateIndex::insert(std::vector<plainNode>& plain, uint32_t root,
                               std::string_view text) {
  uint32_t at = root;
  for (char c : text) {
    auto key = static_cast<uint8_t>(c);
    uint32_t next = kNone;
    for (const auto& [character, child] : plain[at].children) {
      if (character == key) next = child;
    }
    if (next == kNone) {
      next = static_cast<uint32_t>(plain.size());
      // The child's number is the size before "plain" grows. The parent is indexed afresh on each
      // use, since growing may move the nodes.
      plain[at].children.emplace_back(key, next);
      plain.emplace_back();
    }
    at = next;
  }
  return at;
}

std::vector<uint32_t> templateIndex::plainFirstTexts(
    const std::vector<killTemplate>& templates, std::vector<plainNode>& plain) {
  // Maps a delimiter's byte to its group's number, -1 while it has none. Groups are numbered as
  // their delimiters first appear, and "roots" runs parallel to them.
  std::array<int, 256> groupOf;
  groupOf.fill(-1);
  std::vector<uint32_t> roots;
  for (size_t number = 0; number < templates.size(); ++number) {
    const killTemplate& t = templates[number];
    int& g = groupOf[static_cast<uint8_t>(t.firstDelimiter)];
    if (g < 0) {
      g = static_cast<int>(delimiterGroups.size());
      delimiterGroups.emplace_back();
      delimiterGroups.back().delimiter = t.firstDelimiter;
      roots.push_back(static_cast<uint32_t>(plain.size()));
      plain.emplace_back();
    }
    const std::string& text = t.firstText;
    if (!text.empty()) {
      std::array<uint64_t, 4>& row = delimiterGroups[static_cast<size_t>(g)]
                                         .pairs[static_cast<uint8_t>(text[0])];
      if (text.size() == 1) {
        // Whatever follows a text of one character in the line, the text may still begin there.
        row.fill(~uint64_t{0});
      } else {
        auto second = static_cast<uint8_t>(text[1]);
        // For a second character 'a' (97) this is bit 33 of word 1.
        row[second / 64] |= uint64_t{1} << (second % 64);
      }
    }
    const uint32_t at = insert(plain, roots[static_cast<size_t>(g)], text);
    plain[at].outputs.push_back(static_cast<uint32_t>(number));
  }
  return roots;
}

void templateIndex::addGroup(size_t g, const std::vector<plainNode>& plain,
                             uint32_t root) {
  group& made = delimiterGroups[g];
  // The root is a node without children of its own: a walk starts from the
  // group's table of first characters.
  made.root = static_cast<uint32_t>(nodes.size());
  nodes.emplace_back();
  made.emptyBegin = static_cast<uint32_t>(outputs.size());
  outputs.insert(outputs.end(), plain[root].outputs.begin(),
                 plain[root].outputs.end());
  made.emptyEnd = static_cast<uint32_t>(outputs.size());
  nodes[made.root].outputBegin = made.emptyBegin;
  nodes[made.root].outputEnd = made.emptyEnd;
  // The first character is spent on the table's index, so the label begins with the second: "was "
  // is found under 'w' with the label "as ". These nodes need no consecutive numbers, as each has
  // its own table entry.
  for (const auto& [character, child] : plain[root].children) {
    const auto id = static_cast<uint32_t>(nodes.size());
    nodes.emplace_back();
    fill(plain, child, id);
    made.firstNode[character] = id;
  }
}

// Unlike a group's root, this root goes through fill, so it can have a label and children of its
// own.
uint32_t templateIndex::addTrie(const std::vector<plainNode>& plain,
                                uint32_t root) {
  const auto id = static_cast<uint32_t>(nodes.size());
  nodes.emplace_back();
  fill(plain, root, id);
  return id;
}

void templateIndex::fill(const std::vector<plainNode>& plain, uint32_t from,
                         uint32_t id) {
  // Down the run of single children that end no text.
  uint32_t at = from;
  const auto labelBegin = static_cast<uint32_t>(labels.size());
  // Stops at a branch, a leaf or the end of a text. With "was killed by" and "was slain by" it
  // stops after "was ", where 'k' and 's' part.
  while (plain[at].outputs.empty() && plain[at].children.size() == 1) {
    labels += static_cast<char>(plain[at].children[0].first);
    at = plain[at].children[0].second;
  }
  const std::vector<std::pair<uint8_t, uint32_t>>& children =
      plain[at].children;
  const auto firstChild = static_cast<uint32_t>(nodes.size());
  {
    // "nodes" grows below: the node is reached by its number.
    node& made = nodes[id];
    made.labelBegin = labelBegin;
    made.labelLength = static_cast<uint8_t>(labels.size() - labelBegin);
    made.outputBegin = static_cast<uint32_t>(outputs.size());
    outputs.insert(outputs.end(), plain[at].outputs.begin(),
                   plain[at].outputs.end());
    made.outputEnd = static_cast<uint32_t>(outputs.size());
    // Stops at kListedChildren + 1, which is enough for child() to choose the table; a full count
    // of 256 would not fit the byte.
    made.childCount = static_cast<uint8_t>(
        std::min<size_t>(children.size(), kListedChildren + 1));
    made.firstChild = firstChild;
    if (children.size() > kListedChildren) {
      made.wideBegin = static_cast<uint32_t>(wideChildren.size());
      wideChildren.resize(wideChildren.size() + 256, 0);
    }
    for (size_t i = 0; i < children.size(); ++i) {
      if (children.size() > kListedChildren) {
        wideChildren[made.wideBegin + children[i].first] =
            static_cast<uint16_t>(i + 1);
      } else {
        made.childCharacters[i] = static_cast<char>(children[i].first);
      }
    }
  }
  // All the children get their places before any is filled, because filling one appends its own
  // descendants. This keeps them numbered one after the other, as child() expects.
  nodes.resize(nodes.size() + children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    fill(plain, children[i].second, firstChild + static_cast<uint32_t>(i));
  }
}

void templateIndex::addSecondTexts(const std::vector<killTemplate>& templates) {
  // Only the nodes of first texts; those made here come after them.
  const auto firstTexts = static_cast<uint32_t>(nodes.size());
  for (uint32_t id = 1; id < firstTexts; ++id) {
    const uint32_t begin = nodes[id].outputBegin;
    const uint32_t end = nodes[id].outputEnd;
    const auto withSecond = std::count_if(
        outputs.begin() + begin, outputs.begin() + end, [&](uint32_t number) {
          return templates[number].secondDelimiter != '\0';
        });
    // A node with exactly kManySeconds such templates still gets no tries, and its "seconds" stays
    // 0.
    if (static_cast<size_t>(withSecond) <= kManySeconds) continue;
    secondTexts made;
    std::vector<plainNode> plain;
    std::vector<std::pair<char, uint32_t>> roots;  // by second delimiter
    for (uint32_t k = begin; k < end; ++k) {
      const uint32_t number = outputs[k];
      const killTemplate& t = templates[number];
      if (t.secondDelimiter == '\0') {
        // The outputs are in file order: the first is the one that counts.
        made.endsLine = std::min(made.endsLine, number);
        continue;
      }
      auto root = std::find_if(roots.begin(), roots.end(), [&](const auto& r) {
        return r.first == t.secondDelimiter;
      });
      if (root == roots.end()) {
        roots.emplace_back(t.secondDelimiter,
                           static_cast<uint32_t>(plain.size()));
        plain.emplace_back();
        root = roots.end() - 1;
      }
      // An empty second text is listed at the root of its delimiter's trie. Equal second texts
      // share a node, their numbers still rising.
      plain[insert(plain, root->second, t.secondText)].outputs.push_back(
          number);
    }
    made.trieBegin = static_cast<uint32_t>(secondTries.size());
    for (const auto& [delimiter, root] : roots) {
      secondTries.push_back({delimiter, addTrie(plain, root)});
    }
    made.trieEnd = static_cast<uint32_t>(secondTries.size());
    seconds.push_back(made);
    // The size after the push is the entry's index plus one, which secondsOf takes off again. The
    // node is looked up anew because addTrie has grown "nodes".
    nodes[id].seconds = static_cast<uint32_t>(seconds.size());
  }
}

namespace {

// The fewest characters from a place that template "kind" needs: its first
// text, and where a second name ends at a delimiter, the character skipped
// after the first text, the delimiter and the second text (the name itself
// may be empty). A line that leaves fewer is not tried at that place, which
// spares the second name's search on most short kill lines.
size_t charactersNeeded(const killTemplate& kind) {
  if (kind.secondDelimiter == '\0') return kind.firstText.size();
  return kind.firstText.size() + 2 + kind.secondText.size();
}

}  // namespace

void templateIndex::addColumns(const std::vector<killTemplate>& templates) {
  const bool columnsFit =
      delimiterGroups.size() == 1 && templates.size() <= kColumnTemplates &&
      delimiterGroups[0].emptyBegin == delimiterGroups[0].emptyEnd;
  if (!columnsFit) return;
  columns.assign(kColumns * 256, 0);
  for (size_t number = 0; number < templates.size(); ++number) {
    const std::string& text = templates[number].firstText;
    const uint64_t bit = uint64_t{1} << number;
    for (size_t k = 0; k < kColumns; ++k) {
      if (k >= text.size()) {
        for (size_t c = 0; c < 256; ++c) columns[k * 256 + c] |= bit;
      } else {
        columns[k * 256 + static_cast<uint8_t>(text[k])] |= bit;
      }
    }
    for (size_t count = charactersNeeded(templates[number]);
         count < shorter.size(); ++count) {
      shorter[count] |= bit;
    }
  }
}

std::shared_ptr<const templateIndex> indexTemplates(
    const std::vector<killTemplate>& templates) {
  // The index keeps template numbers, not the templates: whoever reads its outputs needs the same
  // list in the same order.
  return std::make_shared<const templateIndex>(templates);
}
