// HTML reports: one page per player list, filled from a template.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class playerList;

// One placeholder of the template language and the kind of value it takes.
struct tokenEntry {
  const char* text;  // "<name>", "<rank>", ...
  int kind;          // 0 name, 1 rank, 2 percent, 3 kills, 4 deaths
};

// Writes one page from a template and a player list.
class htmlFormatter {
 public:
  // Opens "templatePath" for reading and "outputPath" for writing (emptied).
  // Ends the program with "Cannot open <template>" or
  // "Cannot open <page> error=<errno>" when one cannot be opened.
  htmlFormatter(const std::string& templatePath, const std::string& outputPath,
                playerList& players);
  virtual ~htmlFormatter();
  htmlFormatter(const htmlFormatter&) = delete;  // owns its files
  htmlFormatter& operator=(const htmlFormatter&) = delete;

  // Writes the whole page; true once the template was read to its end.
  bool generate();

 private:
  // Appends the expansion of a stored block line for the player under the
  // list's cursor to "expansion".
  void expandLine(std::string_view line, std::string& expansion);
};
