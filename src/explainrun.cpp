// The explanation of log lines from the command line: what a section's
// rules and templates make of each.
#include "explainrun.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "config.h"
#include "errorlog.h"
#include "explain.h"
#include "killmsg.h"
#include "rewrite.h"
#include "rulememory.h"
#include "section.h"
#include "textio.h"

namespace {

// "count" and "thing", with an "s" unless the count is one.
std::string counted(size_t count, const char* thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Opens the configuration "configPath" and reads it up to the section
// named "section" (the first when none is given), which "config" then
// holds. No such section is fatal.
void readExplainedSection(configFile& config, const std::string& configPath,
                          const std::optional<std::string>& section) {
  config.open(configPath);
  while (config.readSection() == 1) {
    if (!section || config.settings().name == *section) return;
    // Nothing of a section carries over to the next.
    config.clear();
  }
  if (section) throw noSuchSection(configPath, *section);
  throw fatalError{errorKind::noSection, configPath,
                   "No section in " + configPath};
}

// What the rules remember as the memory file "path" left it: its entries
// and the flags set, or that there is no such file yet.
std::string memoryHeading(const ruleMemory& memory, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return "none yet, no " + escapedText(path);
  }
  size_t entries = 0;
  for (size_t id = 0; id < memory.tables(); ++id) entries += memory.entries(id);
  std::string flags;
  for (size_t id = 0; id < memory.flags(); ++id) {
    if (memory.isSet(id)) flags += ", " + escapedText(memory.flagName(id));
  }
  if (!flags.empty()) flags = ", flags set: " + flags.substr(2) + ",";
  return std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
         flags + " from " + escapedText(path);
}

// The lines that open an explanation: the section and the files it reads.
std::string explainHeading(const configSettings& settings,
                           const rewriteRules* rules,
                           const killMsg& templates) {
  std::string heading = "Section: " + escapedText(settings.name) + "\n";
  if (rules != nullptr) {
    heading += "Rewrite rules: " + escapedText(settings.Rewrite) + ", " +
               counted(rules->size(), "rule") + "\n";
  }
  if (!settings.Ignore.empty()) {
    heading += "Ignore: " + escapedText(settings.Ignore) + "\n";
  }
  if (!settings.Aliases.empty()) {
    heading += "Aliases: " + escapedText(settings.Aliases) + "\n";
  }
  if (rules != nullptr && rules->usesMemory()) {
    heading += "Rules' memory: " +
               memoryHeading(rules->memory(), settings.Status + ".memory") +
               "\n";
  }
  return heading + "Kill messages: " + escapedText(settings.Msg) + ", " +
         counted(templates.size(), "template");
}

}  // namespace

int runExplain(configFile& config, const std::string& configPath,
               const std::optional<std::string>& section,
               const std::vector<std::string>& lines) {
  setErrorFileWritten(false);
  readExplainedSection(config, configPath, section);
  const configSettings& settings = config.settings();
  // Read as a run reads them, in the same order, with the same messages.
  const sectionRules rules = readSectionRules(settings);
  // A line of a match in progress is explained with what the rules
  // remembered of the lines before it, as the last run kept it (for a log
  // or a log set alike); the file is only read.
  if (rules.rewrite && rules.rewrite->usesMemory()) {
    rules.rewrite->startMemory(settings.Status + ".memory", true);
  }
  const killMsg templates(settings.Msg);
  // The file again, for the templates' line numbers; should it have changed
  // in between, the templates go unnumbered.
  std::string text;
  readWholeFile(settings.Msg, text);
  const lineExplainer explainer(templates, templateLines(text),
                                rules.rewrite.get(), rules.names.get());
  printLine(explainHeading(settings, rules.rewrite.get(), templates));

  // Each argument, or line of input, is read as the log's lines are: in
  // pieces, a piece without its line end. The end of "given" ends a line
  // when "endsLine" says so: the end of an argument or of the input, where
  // a carriage return is a line end too (a line copied from a log saved
  // with Windows line ends), but not where a piece was cut from a longer
  // line.
  auto explainPieces = [&explainer](std::string_view given, bool endsLine) {
    if (given.empty()) given = "\n";
    const char* const end = given.data() + given.size();
    forEachPieceOf(given, kLogPieceLength, [&](std::string_view piece) {
      const bool last = endsLine && piece.data() + piece.size() == end;
      std::string said = explainer.explain(withoutLineEnd(piece, last));
      said.pop_back();
      printLine("");
      printLine(said);
    });
  };
  if (!lines.empty()) {
    for (const std::string& line : lines) explainPieces(line, true);
    return 0;
  }
  // Standard input is taken a piece at a time, as it comes: a line is
  // explained once it is complete, and no line is held longer than a piece.
  std::string piece;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    piece += static_cast<char>(c);
    if (c == '\n' || piece.size() == kLogPieceLength) {
      // A piece without its newline was cut from a longer line.
      explainPieces(piece, false);
      piece.clear();
    }
  }
  if (!piece.empty()) explainPieces(piece, true);
  return 0;
}
