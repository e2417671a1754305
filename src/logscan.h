// Server log processing: kill-message templates, the memory of how far the
// log was read, and the scan that credits kills.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textio.h"

class playerList;
class rewriteRules;
class creditCache;

// Longest wording of a template; a longer one is cut to this length.
constexpr size_t kTemplateTextLength = 80;
// Characters of a log line that take part in matching and in the status file.
constexpr size_t kLogLineLength = 100;

// Which name of a kill line is the killer's.
enum class templateKind : uint8_t {
  killerFirst = 1,  // the template begins with "[name1]"
  victimFirst = 2,  // any other template
};

// One kill-message template, parsed from one line of the kill-message file.
struct killTemplate {
  templateKind kind = templateKind::victimFirst;
  std::string firstText;        // wording after the first name
  char firstDelimiter = '\0';   // between the first name and firstText
  std::string secondText;       // wording after the second name's delimiter
  char secondDelimiter = '\0';  // ends the second name; NUL: name ends line
};

// The templates' first texts, arranged so that one pass over a log line
// finds the few templates that may fit it (see matcher.cpp).
class templateIndex;

// The templates of one kill-message file, in file order, and their index.
class killMsg {
 public:
  // No templates: matches no line.
  killMsg() = default;
  // Reads every template of "path". A file that cannot be opened ends the
  // program with "Cannot open <path>".
  explicit killMsg(const std::string& path);
  // The templates of "text", read exactly as a file of that content.
  static killMsg fromText(std::string_view text);

  // Parses one line (without its newline) into "parsed"; false when the line
  // has not the template shape. Texts longer than kTemplateTextLength are cut.
  static bool parseLine(std::string_view line, killTemplate& parsed);

  // The templates in file order.
  auto begin() const { return templates.begin(); }
  auto end() const { return templates.end(); }
  size_t size() const { return templates.size(); }
  // The index of the templates' first texts; none when there is no template.
  const templateIndex* index() const { return firstTexts.get(); }

 private:
  // Parses one piece of the file; a line of the wrong shape is skipped.
  void addPiece(std::string_view piece);

  std::vector<killTemplate> templates;
  // Built once the file is read; shared by copies, never changed.
  std::shared_ptr<const templateIndex> firstTexts;
};

// Indexes the first texts of "templates", given in file order.
std::shared_ptr<const templateIndex> indexTemplates(
    const std::vector<killTemplate>& templates);

// What a kill line says: the two names as the template places them. Each name
// is a view into the matched line; none when the line lacks it.
struct killMatch {
  templateKind kind = templateKind::victimFirst;
  std::optional<std::string_view> firstName;
  std::optional<std::string_view> secondName;

  std::optional<std::string_view> killer() const {
    return kind == templateKind::killerFirst ? firstName : secondName;
  }
  std::optional<std::string_view> victim() const {
    return kind == templateKind::killerFirst ? secondName : firstName;
  }
};

// The same as places in the line, packed in one word so that it is handed
// back in a register: the first name is the first firstLength() characters;
// the second, when there is one, secondLength() characters from
// secondStart(). The default value is no match.
class killSpans {
 public:
  killSpans() = default;
  static killSpans of(templateKind kind, size_t firstLength) {
    killSpans made;
    made.packed = 1 | uint64_t{kind == templateKind::killerFirst} << 1 |
                  uint64_t{static_cast<uint8_t>(firstLength)} << 8;
    return made;
  }
  void setSecond(size_t start, size_t length) {
    packed = (packed & 0xffff) | 4 |
             uint64_t{static_cast<uint8_t>(start)} << 16 |
             uint64_t{static_cast<uint8_t>(length)} << 24;
  }

  bool matched() const { return packed & 1; }
  templateKind kind() const {
    return packed & 2 ? templateKind::killerFirst : templateKind::victimFirst;
  }
  bool hasSecond() const { return packed & 4; }
  size_t firstLength() const { return packed >> 8 & 0xff; }
  size_t secondStart() const { return packed >> 16 & 0xff; }
  size_t secondLength() const { return packed >> 24 & 0xff; }

  // Whether the line names a killer and a victim, and who they are in
  // "line", the line that was matched.
  bool hasKiller() const {
    return kind() == templateKind::killerFirst || hasSecond();
  }
  bool hasVictim() const {
    return kind() == templateKind::victimFirst || hasSecond();
  }
  std::string_view killerIn(std::string_view line) const {
    return kind() == templateKind::killerFirst ? first(line) : second(line);
  }
  std::string_view victimIn(std::string_view line) const {
    return kind() == templateKind::killerFirst ? second(line) : first(line);
  }

  // The names as views into "line", the line that was matched.
  killMatch in(std::string_view line) const {
    killMatch found;
    found.kind = kind();
    found.firstName = first(line);
    if (hasSecond()) found.secondName = second(line);
    return found;
  }

 private:
  std::string_view first(std::string_view line) const {
    return line.substr(0, firstLength());
  }
  std::string_view second(std::string_view line) const {
    return line.substr(secondStart(), secondLength());
  }

  static_assert(kLogLineLength <= UINT8_MAX);
  uint64_t packed = 0;
};

// Matches the first kLogLineLength characters of "line" against one
// template.
std::optional<killMatch> matchTemplate(const killTemplate& candidate,
                                       std::string_view line);
// Tries the templates in file order on the first kLogLineLength characters
// of "line"; the first that matches decides. Only the templates whose first
// text the line holds where a first name may end are tried, so the cost
// hardly grows with the number of templates.
std::optional<killMatch> matchLine(const killMsg& templates,
                                   std::string_view line);
// The same, walking only from "places", the places an active filter of the
// templates passes in the line (see firstTextFilter::placesIn): the same
// result, with less work for a scan that has found them already.
// With "readableAfter", sixteen bytes past any of the line's characters may
// be read (a line in a pieceReader's buffer), and texts are compared a word
// at a time.
killSpans matchLine(const killMsg& templates, std::string_view line,
                    const std::array<uint64_t, 2>& places,
                    bool readableAfter = false);

// The test that a scan puts each new line to before matching it: the line
// passes when, at its start or right after a first delimiter, it holds the
// first two characters of a template's first text. Every line that a
// template may fit passes, and few others.
class firstTextFilter {
 public:
  // The filter of "templates". It passes every line (see active) when they
  // have more than one first delimiter or an empty first text.
  explicit firstTextFilter(const killMsg& templates);

  bool active() const { return isActive; }
  // Whether hitsIn uses the processor's AVX2 instructions.
  bool wideInstructions() const { return wide; }
  // The places among the 64 characters at "chunk", of which 66 can be read,
  // where the first two characters of a first text stand (the first three,
  // with AVX2), as bits. A place
  // is a character after a first delimiter or after a newline ("lineEnds"
  // marks them); "carry" says whether chunk[0] is one, and is set for the
  // next chunk. Only for an active filter.
  uint64_t hitsIn(const char* chunk, uint64_t lineEnds, uint64_t& carry) const;
  // The same with AVX2, without asking; only where wideInstructions().
  uint64_t wideHitsIn(const char* chunk, uint64_t lineEnds,
                      uint64_t& carry) const;
  // The test on "line" alone: its first kLogLineLength characters hold a
  // place found by hitsIn.
  bool mayMatch(std::string_view line) const;
  // The places of "line" that hitsIn would pass, bit i of word i / 64 for
  // the line's character i; only for an active filter.
  std::array<uint64_t, 2> placesIn(std::string_view line) const;

 private:
  bool isActive = false;
  char delimiter = '\0';
  // The first characters of the first texts; empty when there are too many
  // to compare one by one, and only the pairs decide.
  std::string firstCharacters;
  // The first two characters of the texts, one bit per pair, the first
  // picking the row; a text of one character sets its whole row.
  std::array<std::array<uint64_t, 4>, 256> pairs{};

  // Where the processor can look up sixteen bytes at once (AVX2): the first
  // three characters of the texts, in eight groups, as tables by each
  // character's low and high four bits, whose entries have a bit set for
  // each group in which that half of that character may stand. A place
  // where the three lookups of a group agree is passed.
  struct fingerprints {
    alignas(32) uint8_t low[3][32] = {};
    alignas(32) uint8_t high[3][32] = {};
  };
  bool wide = false;
  fingerprints prints;
};

// The status file: how many log lines were processed, the log's modification
// time then, and the last processed line.
class myLog {
 public:
  myLog();
  myLog(const myLog&) = delete;
  myLog& operator=(const myLog&) = delete;

  // Remembers "logPath", reads "statusPath" (created empty when missing) and
  // sets "previousCount" to the stored count, 0 when none is stored. A status
  // file that can be neither opened nor created ends the program with
  // "Cannot open <path>".
  void open(const std::string& logPath, const std::string& statusPath,
            int32_t& previousCount);
  // True when the log's modification time differs from the stored one,
  // in either direction: a log restored from a copy or dated by a corrected
  // clock is read again, and the resume check decides what is new.
  bool logChanged();
  // True when "line" begins with the stored last line.
  bool isLastLine(std::string_view line) const;
  // Renders the status file with "count", the log's current modification
  // time and "lastLine" into "status", to be written when the section
  // commits. A log modified in the second "scanStart" or later is stored
  // one second earlier, so that the next run reads it again: lines written
  // in that second may have come after the scan passed them. Nothing is
  // written to disk here.
  void save(int64_t count, std::string_view lastLine, std::time_t scanStart,
            stagedFile& status);
  // The log's modification time. A log that cannot be opened or examined
  // ends the program with "No server log file in current directory!".
  int64_t logModificationTime();

  int64_t storedTime() const { return storedLogTime; }
  const std::string& storedLine() const { return storedLastLine; }

 private:
  std::string logPath;
  std::string statusPath;
  std::string storedLastLine;
  int64_t storedLogTime;
};

// One scan of the server log per section: reads the log, resumes after the
// lines counted before, and hands every new line to the matcher.
class serverLog {
 public:
  // Opens the log. A log that cannot be opened ends the program with
  // "Error opening <path>", recorded and printed on standard output.
  serverLog(const std::string& logPath, const std::string& statusPath);
  serverLog(const serverLog&) = delete;  // owns the open log
  serverLog& operator=(const serverLog&) = delete;

  // Credits every kill in the new lines of the log to "master" and then
  // "daily", and stages the new status file (see pendingStatus). Each new
  // line passes "rules" first, when given: the templates see the rewritten
  // line, and a dropped line is only counted. An unchanged log is not read,
  // and nothing is staged.
  void process(const killMsg& templates, playerList& master, playerList& daily,
               rewriteRules* rules = nullptr);
  // The status file to write when the section commits.
  stagedFile& pendingStatus() { return status; }

  // Tests: the scan takes the log in windows of about "bytes" bytes instead
  // of a read buffer's worth, so that small logs cross many windows; and a
  // log counted anew is read in two halves from "bytes" bytes on.
  void setWindowBytesForTesting(size_t bytes) { windowBytes = bytes; }
  void setSplitBytesForTesting(int64_t bytes) { splitBytes = bytes; }
  // Tests: the two halves are read one after the other on this thread, as
  // when no thread can be started.
  void setNoThreadForTesting() { sideThread = false; }

 private:
  // Reads the next complete line's first characters into "line"; false at
  // the end of the log or at a last line that has no newline yet.
  bool readLine();

  std::string logPath;
  std::string statusPath;
  pieceReader logFile;
  // The first "lineLength" characters of the last line read, kept for the
  // status file.
  char lineText[kLogLineLength] = {};
  size_t lineLength = 0;
  std::string_view line() const { return {lineText, lineLength}; }
  int64_t lineCount = 0;
  int32_t previousCount = 0;
  size_t windowBytes;
  int64_t splitBytes;
  bool sideThread = true;
  stagedFile status;
};
