// The end-to-end tests' helpers for sections with Logs: a server that
// writes its kill lines into a set of files and keeps the same lines in one
// plain log, and the check that a run over the set gives the lists that a
// run over that plain log gives.
#pragma once

#include <cstdint>
#include <string>

// "text" in UTF-16LE without a byte-order mark, each byte the character
// of its number.
std::string utf16leOf(const std::string& text);

// "text" compressed as gzip writes it.
std::string gzipped(const std::string& text);

// The section's configuration (sectionConfig()) with "logs" as its Logs
// setting in place of its Log.
std::string logSetConfig(const std::string& logs);

// A server writing into the set under logs/: every line it writes is also
// kept in one plain log, for the run that the set's run is compared with.
// With "utf16", what it writes goes to the files, and to the plain log, in
// UTF-16LE without a byte-order mark, each byte the character of its
// number, as a server of that kind writes it.
class fakeServer {
 public:
  explicit fakeServer(bool utf16 = false) : utf16(utf16) {}
  // Appends "text" to logs/"name", then dates the file after every file
  // written before, so that the set's order is the order of writing.
  void write(const std::string& name, const std::string& text);
  // A kill line in wording "n" between two players with blanks in their
  // names.
  void kill(const std::string& name, int n);
  // Dates logs/"name" after every file written before.
  void date(const std::string& name);
  void rename(const std::string& from, const std::string& to);
  // What a rotation's copytruncate does: a copy with the file's content
  // and time, then the file emptied.
  void copyTruncate(const std::string& from, const std::string& to);
  // A rotation that compresses "from" to "to" and removes "from"; with
  // "cutAt", only that many bytes of the compressed file are written yet.
  void compress(const std::string& from, const std::string& to,
                size_t cutAt = std::string::npos);
  // The rotation compressing "from" to "to" and not done yet: "from" is
  // still there, "to" holds half of its compressed bytes.
  void compressing(const std::string& from, const std::string& to);
  // The rotation compressing "from" to "to", which it removed first, and
  // not done yet: "to" holds a quarter of its compressed bytes, the rest
  // comes with finishCompressing.
  void compressingAway(const std::string& from, const std::string& to);
  void finishCompressing(const std::string& to);
  // Rewrites logs/"name" in place (the same file, its old bytes gone) with
  // "text": the plain log gets "text" after what it had, as a replaced Log
  // is counted again from its top.
  void rewrite(const std::string& name, const std::string& text);
  // "count" kill lines to "name" in one write, from wording "first" on,
  // among more players than kill does.
  void kills(const std::string& name, int first, int count);
  // Lines that are no kill: part of the plain log as well.
  void text(const std::string& name, const std::string& lines) {
    write(name, lines);
  }

  std::string plain;
  int64_t clock = 1700000000;
  std::string pending;  // what compressingAway has still to write

 private:
  bool utf16;
};

// Writes the section over the set "logs" here, makes its files' folder
// logs/, and the section over one plain log in plain/; with "profile", both
// read with that game profile's messages and rules.
void prepareSetFolders(const std::string& logs,
                       const std::string& profile = "");

// Runs the section in the current folder, and the one over "server"'s
// plain log in plain/, and expects the same master lists, and no staged
// file left.
void expectSameAsPlain(const fakeServer& server);

// --- logrotate ------------------------------------------------------------

// The path of the system's logrotate, in /usr/sbin if not on the PATH;
// without it "" and the test skipped (see requireTool).
std::string findLogrotate();

// Runs "logrotate" once, forced, with logrotate.conf and its own state
// file logrotate.state here, and fails the test unless it rotated the log
// into a file of logs/ named like "*.1" or "*.1.gz". logrotate dates what
// it makes or empties at the moment it does; for a test whose files in
// logs/ are dated by "clock", those times are moved on to "clock" and
// after, in the same order, as if the rotation came a while after the last
// write.
void rotateLogs(const std::string& logrotate, int64_t& clock);
