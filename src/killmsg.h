// Kill-message templates: the kill-message file, one template per line, and
// the index of their first texts that the matcher builds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Longest wording of a template; a longer one is cut to this length.
constexpr size_t kTemplateTextLength = 80;

// Which name of a kill line is the killer's.
enum class templateKind : uint8_t {
  killerFirst = 1,  // the template begins with "[name1]"
  victimFirst = 2,  // any other template
};

// Where a template's "[weapon]" tag stands: nowhere, after the first name's
// wording (the template then has no second name: the rest of the line is
// the weapon), or after the second name's.
enum class weaponPlace : uint8_t { none, afterFirst, afterSecond };

// The word that "[headshot]" matches in a kill line.
constexpr std::string_view kHeadshotWord = "headshot";

// One kill-message template, parsed from one line of the kill-message file.
struct killTemplate {
  templateKind kind = templateKind::victimFirst;
  std::string firstText;        // wording after the first name
  char firstDelimiter = '\0';   // between the first name and firstText
  std::string secondText;       // wording after the second name's delimiter
  char secondDelimiter = '\0';  // ends the second name; NUL: name ends line
  weaponPlace weapon = weaponPlace::none;
  // With "[headshot]", the character between it and "[weapon]", which
  // comes before the headshot word in a line; NUL without the marker.
  char headshotDelimiter = '\0';
  // After the second name: how far the weapon begins past that name's end.
  uint8_t weaponOffset = 0;
  // The template's number in file order as a match reports it (see
  // killSpans), and its line in the kill-message file, counted from 1.
  uint16_t counted = 0;
  int64_t line = 0;
};

// The number a match reports for the template of this number and every
// later one: kills are counted per template up to here.
constexpr uint16_t kLastCountedTemplate = UINT16_MAX;

// The templates' first texts, arranged so that one pass over a log line
// finds the few templates that may fit it (see templateindex.h).
class templateIndex;

// The templates of one kill-message file, in file order, and their index.
class alignas(64) killMsg {
 public:
  // No templates: matches no line.
  killMsg() = default;
  // Reads every template of "path". A file that cannot be opened ends the
  // program with "Cannot open <path>"; one that gives no template at all
  // (empty, or no line of the template shape), with the message of
  // noTemplateMessage: with it every kill would be lost; one with a line
  // that misplaces "[weapon]" or "[headshot]", with "<path> line <N>: "
  // and what is wrong, as its weapons would be lost.
  explicit killMsg(const std::string& path);
  // "No kill-message template in <path>: ..." and what a template needs.
  static std::string noTemplateMessage(const std::string& path);
  // The templates of "text", read exactly as a file of that content.
  static killMsg fromText(std::string_view text);

  // Parses one line (without its newline) into "parsed"; false when the line
  // has not the template shape. Texts longer than kTemplateTextLength are cut.
  // A line that puts "[weapon]" or "[headshot]" where they cannot stand is
  // no template either; then "fault", when given, says why.
  static bool parseLine(std::string_view line, killTemplate& parsed,
                        std::string* fault = nullptr);

  // The templates in file order.
  auto begin() const { return templates.begin(); }
  auto end() const { return templates.end(); }
  size_t size() const { return templates.size(); }
  // The lines of the file, counted from 1, that hold more than blanks but
  // give no template: they can never match.
  const std::vector<int64_t>& rejectedLines() const { return rejected; }
  // Whether some template has a "[weapon]" tag.
  bool namesWeapons() const { return weapons; }
  // The index of the templates' first texts; none when there is no template.
  const templateIndex* index() const { return firstTexts.get(); }

 private:
  // Parses every piece of "text", a kill-message file's content.
  void addText(std::string_view text);
  // Parses one piece of the file, "line", without its line end; "endsLine"
  // when it ends its line. A line of the wrong shape is skipped.
  void addPiece(std::string_view line, bool endsLine);

  std::vector<killTemplate> templates;
  std::vector<int64_t> rejected;
  // The first line that misplaces a weapon's tags, and what is wrong.
  int64_t faultLine = 0;
  std::string fault;
  bool weapons = false;
  int64_t lineNumber = 1;  // of the piece in hand
  // Built once the file is read; shared by copies, never changed.
  std::shared_ptr<const templateIndex> firstTexts;
};

// Indexes the first texts of "templates", given in file order.
std::shared_ptr<const templateIndex> indexTemplates(
    const std::vector<killTemplate>& templates);
