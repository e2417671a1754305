// Tests of the commit record's text: what a run writes reads back the same,
// and every other text is refused with its reason.
#include "commitrecord.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "testutil.h"

namespace {

// This id is one the reader accepts. The refusal cases below use the bare "4711" as an id of
// another form.
const std::string kId = "4711-0123456789abcdef";
const std::string kTemporary = ".m.txt." + kId + ".new";
// The record's own file name, given to parse() beside its folder. Only a text of the earlier form
// is compared with it here, through its "copy" field.
const std::string kName = ".fragladder-commit-" + kId;

// A record's text: the header, then each of "fields" ended by a NUL byte.
std::string recordText(std::initializer_list<std::string> fields) {
  // The header ends with a newline, not a NUL. {"commit", kId, "end"} therefore gives the header
  // line and then three fields, each with its NUL, the last one included.
  std::string text = "fragladder commit record\n";
  for (const std::string& field : fields) text += field + '\0';
  return text;
}

TEST(commitRecordTest, WhatIsWrittenReadsBackTheSame) {
  // This record leaves its folders empty. A text with exactly one "folder" field is refused as
  // malformed, so a record lists either no folders or several.
  const commitRecord single{
      kId, {}, {{kTemporary, "m.txt"}, {".d.1-0123456789abcdef.new", "d"}}};
  const commitRecord several{
      kId, {"/srv/a", "/srv/b"}, {{kTemporary, "m.txt"}}};
  const commitRecord joined{kId, {}, {{kTemporary, "m.txt"}}, "ladder.db"};
  for (const commitRecord& written : {single, several, joined}) {
    commitRecord read;
    // parse() returns the reason for a refusal, so an empty string means the text was accepted.
    // The folder "/srv/a" is also one of the folders that "several" lists.
    EXPECT_EQ("", read.parse(written.render(), "/srv/a", kName));
    EXPECT_EQ(written.id, read.id);
    EXPECT_EQ(written.folders, read.folders);
    EXPECT_EQ(written.renames, read.renames);
    EXPECT_EQ(written.database, read.database);
  }
  // The round trip alone would still pass if render() and parse() changed their format together.
  // This pins the bytes and the order of the fields: id, folders, renames, end.
  EXPECT_EQ(recordText({"commit", kId, "folder", "/srv/a", "folder", "/srv/b",
                        "rename", kTemporary, "m.txt", "end"}),
            several.render());
}

TEST(commitRecordTest, ATextThatIsNoRecordOfOursIsRefused) {
  const std::string malformed = "not a commit record";
  // The second reason is for texts of the right shape whose names leave the folder: "../m.txt",
  // "sub/" before a temporary, or a "copy" path that is not this record's own.
  const std::string outside = "names a file outside its folder";
  struct Case {
    const char* what;
    std::string text;
    std::string reason;
  };
  // Most cases break one rule of an otherwise good text. In "a field cut short" the last "m.txt"
  // has no NUL after it, so the rename lacks its second name even though the letters are there.
  const Case cases[] = {
      {"no header", std::string("end") + '\0', malformed},
      {"no end", recordText({"commit", kId, "rename", kTemporary, "m.txt"}),
       malformed},
      {"bytes after the end", recordText({"commit", kId, "end"}) + "x",
       malformed},
      {"a field cut short",
       recordText({"commit", kId, "rename", kTemporary}) + "m.txt", malformed},
      {"an id of another form", recordText({"commit", "4711", "end"}),
       malformed},
      {"two ids", recordText({"commit", kId, "commit", kId, "end"}), malformed},
      {"no id", recordText({"rename", kTemporary, "m.txt", "end"}), malformed},
      {"a single folder",
       recordText({"commit", kId, "folder", "/srv/a", "end"}), malformed},
      {"a relative folder",
       recordText(
           {"commit", kId, "folder", "srv/a", "folder", "/srv/b", "end"}),
       malformed},
      {"two databases",
       recordText(
           {"commit", kId, "database", "a.db", "database", "b.db", "end"}),
       malformed},
      {"a database up the tree",
       recordText({"commit", kId, "database", "../a.db", "end"}), outside},
      {"a field of no kind",
       recordText({"commit", kId, "delete", "m.txt", "end"}), malformed},
      {"a target up the tree",
       recordText({"commit", kId, "rename", kTemporary, "../m.txt", "end"}),
       outside},
      {"a temporary in a subfolder",
       recordText(
           {"commit", kId, "rename", "sub/" + kTemporary, "m.txt", "end"}),
       outside},
      {"an earlier record of another folder",
       recordText({"copy", "/srv/a/" + kName, "rename", "/srv/b/.m.txt.new",
                   "/srv/b/m.txt", "end"}),
       outside},
      {"an earlier record naming another record",
       recordText({"copy", "/srv/a/.fragladder-commit-other", "end"}), outside},
      {"an earlier record with folders",
       recordText({"copy", "/srv/a/" + kName, "folder", "/srv/a", "folder",
                   "/srv/b", "end"}),
       malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record for each case, so that nothing a refused text may have left in it can reach the
    // next one.
    commitRecord record;
    EXPECT_EQ(c.reason, record.parse(c.text, "/srv/a", kName));
  }
}

// An earlier version named absolute paths; its record is read as names in
// its own folder, and is known by its own name.
TEST(commitRecordTest, AnEarlierVersionsRecordReadsAsNamesInItsFolder) {
  commitRecord record;
  // The folder "/srv/a" is taken off both paths of the rename: "/srv/a/.m.txt.new" becomes
  // ".m.txt.new". The same text with paths in "/srv/b" is refused above.
  EXPECT_EQ(
      "", record.parse(recordText({"copy", "/srv/a/" + kName, "rename",
                                   "/srv/a/.m.txt.new", "/srv/a/m.txt", "end"}),
                       "/srv/a", kName));
  // The earlier form has no "commit" field to take an id from, so the record's file name serves as
  // its id.
  EXPECT_EQ(kName, record.id);
  EXPECT_TRUE(record.folders.empty());
  const std::vector<std::pair<std::string, std::string>> renames = {
      {".m.txt.new", "m.txt"}};
  EXPECT_EQ(renames, record.renames);
}

}  // namespace
