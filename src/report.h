// HTML reports: one page per player list, filled from a template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio.h"

class playerList;

// The value a placeholder stands for.
enum class tokenKind : uint8_t { name, rank, percent, kills, deaths };

// One placeholder of the template language and the kind of value it takes.
struct tokenEntry {
  std::string_view text;  // "<name>", "<rank>", ...
  tokenKind kind;
};

// The placeholders, in the order in which they are compared.
constexpr size_t kTokenCount = 5;
extern const tokenEntry kTokenTable[kTokenCount];

// A loop block keeps at most this many template pieces.
constexpr size_t kMaxBlockLines = 10;

// Writes one page from a template and a player list.
class htmlFormatter {
 public:
  // Opens "templatePath" for reading, checks that "outputPath" can be
  // written (creating it, empty, when it is missing) and keeps "players"
  // (not owned). Ends the program with "Cannot open <template>" (the page is
  // not touched) or "Cannot open <page> error=<errno>".
  htmlFormatter(const std::string& templatePath, const std::string& outputPath,
                playerList& players);
  ~htmlFormatter();
  htmlFormatter(const htmlFormatter&) = delete;  // owns its files
  htmlFormatter& operator=(const htmlFormatter&) = delete;

  // Renders the whole page and puts it in the place of the old one at once,
  // as the data files are replaced: a reader sees the old page or the new
  // one, never a part. A page that cannot be written whole ends the program
  // with "Error writing <page>", the old page untouched. True once the
  // template was read to its end; false, writing nothing, when the files
  // are not open (as on a second call).
  bool generate();

 private:
  // Appends the expansion of the block line "line" for the player under the
  // list's cursor to "expansion". Values are appended and never scanned
  // again; the name is HTML-escaped.
  void expandLine(std::string_view line, std::string& expansion);
  // Adds "text" to the page.
  void write(std::string_view text);

  pieceReader templateFile;
  stagedFile page;
  playerList& players;
};
