// The log-set helpers of the end-to-end tests: a server writing a set of
// files and one plain log, and the comparison of the two sections' lists.
#include "e2e_logset_fixture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "e2e_fixture.h"

// Every byte gets a zero byte after it, so a byte stands for the code point of the same number:
// "A\n" becomes 41 00 0A 00, and a Latin-1 E9 becomes E9 00. No byte-order mark is written.
std::string utf16leOf(const std::string& text) {
  std::string wide;
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

std::string gzipped(const std::string& text) {
  z_stream stream{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own format.
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8,
                               Z_DEFAULT_STRATEGY));
  // Room for the worst case lets the single deflate call with Z_FINISH reach Z_STREAM_END; the
  // unused tail is cut off below.
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string logSetConfig(const std::string& logs) {
  std::string config = sectionConfig();
  const std::string line = "Log = server.log\n";
  // The line must stand in the section's configuration exactly so: if find returned npos, replace
  // would throw.
  config.replace(config.find(line), line.size(), "Logs = " + logs + "\n");
  return config;
}

// Adds the same bytes to the file and to "plain", which thus holds the text in the order it was
// written, whichever file took it. Moving, copying or compressing a file leaves "plain" alone.
void fakeServer::write(const std::string& name, const std::string& text) {
  const std::string bytes = utf16 ? utf16leOf(text) : text;
  appendFile("logs/" + name, bytes);
  plain += bytes;
  date(name);
}

void fakeServer::kill(const std::string& name, int n) {
  // The remainders make names come back, so that counts add up: n = 7 gives "Ann Lee 1" and "Bob
  // Smith 2".
  write(name, scores::killLine(n, "Ann Lee " + std::to_string(n % 3),
                               "Bob Smith " + std::to_string(n % 5)) +
                  "\n");
}

void fakeServer::date(const std::string& name) {
  ASSERT_TRUE(setModificationTime("logs/" + name, clock += 10));
}

void fakeServer::rename(const std::string& from, const std::string& to) {
  ASSERT_EQ(0, std::rename(("logs/" + from).c_str(), ("logs/" + to).c_str()));
}

void fakeServer::copyTruncate(const std::string& from, const std::string& to) {
  writeFile("logs/" + to, readFile("logs/" + from));
  // The copy is dated first, so the emptied log ends up 10 seconds newer than it.
  date(to);
  ASSERT_EQ(0, ::truncate(("logs/" + from).c_str(), 0));
  date(from);
}

void fakeServer::compress(const std::string& from, const std::string& to,
                          size_t cutAt) {
  // With npos as "cutAt" the whole gzip file is written; a smaller value leaves a file that breaks
  // off after that many bytes.
  writeFile("logs/" + to, gzipped(readFile("logs/" + from)).substr(0, cutAt));
  date(to);
  // A file that the rotation is writing has changed just now.
  if (cutAt != std::string::npos) {
    ASSERT_TRUE(setModificationTime("logs/" + to, std::time(nullptr)));
  }
  ASSERT_EQ(0, ::unlink(("logs/" + from).c_str()));
}

void fakeServer::compressing(const std::string& from, const std::string& to) {
  const std::string packed = gzipped(readFile("logs/" + from));
  writeFile("logs/" + to, packed.substr(0, packed.size() / 2));
  ASSERT_TRUE(setModificationTime("logs/" + to, std::time(nullptr)));
}

void fakeServer::compressingAway(const std::string& from,
                                 const std::string& to) {
  // The complete gzip data stays in memory because the source is deleted below; until
  // finishCompressing writes it out, the disk holds only the first quarter.
  pending = gzipped(readFile("logs/" + from));
  writeFile("logs/" + to, pending.substr(0, pending.size() / 4));
  ASSERT_TRUE(setModificationTime("logs/" + to, std::time(nullptr)));
  ASSERT_EQ(0, ::unlink(("logs/" + from).c_str()));
}

void fakeServer::finishCompressing(const std::string& to) {
  writeFile("logs/" + to, pending);
  date(to);
}

void fakeServer::rewrite(const std::string& name, const std::string& text) {
  const std::string bytes = utf16 ? utf16leOf(text) : text;
  writeFile("logs/" + name, bytes);  // truncates: the inode stays
  // The old text stays in "plain" too, so the two lists agree only if a run has read it before the
  // rewrite.
  plain += bytes;
  date(name);
}

void fakeServer::kills(const std::string& name, int first, int count) {
  std::string lines;
  // 37 and 53 share no factor, so a pair of names returns only after 1961 lines. All lines go out
  // in one write, under one date.
  for (int n = first; n < first + count; ++n) {
    lines += scores::killLine(n, "Ann Lee " + std::to_string(n % 37),
                              "Bob Smith " + std::to_string(n % 53)) +
             "\n";
  }
  write(name, lines);
}

void prepareSetFolders(const std::string& logs, const std::string& profile) {
  sectionFiles files{.config = logSetConfig(logs)};
  if (!profile.empty()) {
    const std::string folder = "games/" + profile + "/";
    files.config += "Rewrite = rewrite.txt\n";
    files.messages = readFile(examplePath(folder + "messages.txt"));
    writeFile("rewrite.txt", readFile(examplePath(folder + "rewrite.txt")));
  }
  writeSection(files);
  ASSERT_EQ(0, ::mkdir("logs", 0755));
  ASSERT_EQ(0, ::mkdir("plain", 0755));
  // The second section goes into its own folder with the same messages, so the two differ in how
  // they read the log; its rewrite path therefore starts with "../".
  ASSERT_EQ(0, ::chdir("plain"));
  files.config =
      sectionConfig() + (profile.empty() ? "" : "Rewrite = ../rewrite.txt\n");
  writeSection(files);
  ASSERT_EQ(0, ::chdir(".."));
}

void expectSameAsPlain(const fakeServer& server) {
  runResult run = runBinary(PROGRAM_PATH, {}, 60);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  const std::string here = readFile("master.txt");
  ASSERT_EQ(0, ::chdir("plain"));
  writeFile("server.log", server.plain);
  runResult plain = runBinary(PROGRAM_PATH, {}, 60);
  const std::string reference = readFile("master.txt");
  ASSERT_EQ(0, ::chdir(".."));
  // Checked only after the return from "plain", so that a failed run does not leave the test in
  // the wrong folder.
  ASSERT_EQ(0, plain.status) << plain.out << plain.err;
  auto mine = scores::readTable("master.txt");
  ASSERT_TRUE(mine.has_value()) << here;
  auto theirs = scores::readTable("plain/master.txt");
  ASSERT_TRUE(theirs.has_value()) << reference;
  EXPECT_EQ(*theirs, *mine) << "set:\n" << here << "plain:\n" << reference;
  EXPECT_TRUE(noStagedFileLeft());
}

std::string findLogrotate() {
  std::string found = findTool("logrotate");
  if (found.empty() && ::access("/usr/sbin/logrotate", X_OK) == 0) {
    found = "/usr/sbin/logrotate";
  }
  return found.empty() ? requireTool({"logrotate"}, "logrotate") : found;
}

void rotateLogs(const std::string& logrotate, int64_t& clock) {
  runResult run = runBinary(
      logrotate, {"-s", "logrotate.state", "-f", "logrotate.conf"}, 60);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  // The last nanosecond of the clock's second: a file dated in that second or before keeps its
  // date, and a later one was stamped by the system during the rotation. This needs "clock" to run
  // behind the system's time.
  const int64_t written = clock * 1000000000 + 999999999;
  std::map<int64_t, std::vector<std::string>> made;
  bool rotated = false;
  for (const auto& entry : std::filesystem::directory_iterator("logs")) {
    const std::string name = entry.path().filename().string();
    rotated = rotated || name.ends_with(".1") || name.ends_with(".1.gz");
    struct stat info;
    ASSERT_EQ(0, ::stat(entry.path().c_str(), &info));
    const int64_t time =
        int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    if (time > written) made[time].push_back(name);
  }
  // A configuration that logrotate passed over rotates nothing.
  ASSERT_TRUE(rotated) << run.err;
  // The map goes from oldest to newest, so the files keep their order on the test's clock, and
  // those with equal times share one date. The caller's clock moves along, which dates its next
  // write after the rotation.
  for (const auto& [time, names] : made) {
    clock += 10;
    for (const std::string& name : names) {
      ASSERT_TRUE(setModificationTime("logs/" + name, clock));
    }
  }
}
