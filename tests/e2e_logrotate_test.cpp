// End to end: a section with Logs over a log that the system's logrotate
// rotates between runs - renamed and made anew, copied and truncated,
// compressed at once or one rotation later, several times between two
// runs - credits every kill line once: after each run its lists are those
// of a section that reads the same lines from one plain log.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "e2e_logset_fixture.h"

namespace {

// The server of logs/games.log and the logrotate that rotates it, with its
// own state file and configuration here.
class rotatedServer {
 public:
  rotatedServer(std::string tool, bool utf16) : server(utf16), tool(tool) {}

  // Writes logrotate.conf: logs/games.log, rotated with "options" and
  // kept for 20 rotations unless "options" says otherwise.
  void configure(const std::string& options) {
    const std::string folder = std::filesystem::current_path().string();
    const bool counted = options.find("rotate ") != std::string::npos;
    writeFile("logrotate.conf", "\"" + folder + "/logs/games.log\" {\n" +
                                    (counted ? "" : "  rotate 20\n") +
                                    "  missingok\n" + options + "}\n");
  }

  // Lines of a busy server: kills among names with blanks, a chat line
  // that quotes a kill, a name in Latin-1 with quotes and colour codes, a
  // Windows line end.
  void play() {
    server.kills("games.log", next, 40);
    server.text("games.log",
                "Ann Lee 1: Bob killed Cy, say: gg\n"
                "^1Zo\xe9 \"Q\" killed ^7Bob Smith 2\r\n");
    next += 40;
  }

  // Runs logrotate once, forced, on the test's clock.
  void rotate() { rotateLogs(tool, server.clock); }

  fakeServer server;

 private:
  std::string tool;
  int next = 1;  // the wording of the next kill
};

// What happens between two runs.
using step = std::function<void(rotatedServer&)>;

struct scenario {
  const char* what;
  std::string options;  // logrotate's, one a line
  std::vector<step> steps;
  bool utf16 = false;  // the server writes UTF-16LE without a byte-order mark
};

// Lines before and after a rotation between each two runs, and a rotation
// with nothing new.
const std::vector<step> kOneAtATime = {
    [](rotatedServer& s) { s.play(); },
    [](rotatedServer& s) {
      s.play();
      s.rotate();
      s.play();
    },
    [](rotatedServer& s) {
      s.play();
      s.rotate();
    },
    [](rotatedServer& s) { s.rotate(); },
    [](rotatedServer& s) { s.play(); },
};

// Three rotations between two runs, lines before and after each.
const std::vector<step> kSeveralAtOnce = {
    [](rotatedServer& s) { s.play(); },
    [](rotatedServer& s) {
      for (int i = 0; i < 3; ++i) {
        s.play();
        s.rotate();
      }
      s.play();
    },
    [](rotatedServer& s) {
      s.play();
      s.rotate();
      s.rotate();
    },
    [](rotatedServer& s) { s.play(); },
};

const scenario kScenarios[] = {
    {"create", "  create\n", kOneAtATime},
    {"copytruncate", "  copytruncate\n", kOneAtATime},
    {"create, compress", "  create\n  compress\n", kOneAtATime},
    {"create, compress, delaycompress",
     "  create\n  compress\n  delaycompress\n", kOneAtATime},
    {"copytruncate, compress, delaycompress",
     "  copytruncate\n  compress\n  delaycompress\n", kOneAtATime},
    {"several rotations between runs: create, compress",
     "  create\n  compress\n", kSeveralAtOnce},
    {"several rotations between runs: copytruncate, compress, delaycompress",
     "  copytruncate\n  compress\n  delaycompress\n", kSeveralAtOnce},
    {"several rotations between runs: copytruncate", "  copytruncate\n",
     kSeveralAtOnce},
    // Each file that the rotation deletes was read to its end before.
    {"one rotated file kept, copytruncate, compress",
     "  rotate 1\n  copytruncate\n  compress\n", kOneAtATime},
    {"a UTF-16LE log, create, compress, delaycompress",
     "  create\n  compress\n  delaycompress\n", kSeveralAtOnce, true},
    {"a UTF-16LE log, copytruncate", "  copytruncate\n", kOneAtATime, true},
};

class logrotateTest : public tempDirTest {};

TEST_F(logrotateTest, EveryKillIsCreditedOnceWhateverTheRotation) {
  const std::string tool = findLogrotate();
  if (tool.empty()) return;
  for (const scenario& each : kScenarios) {
    SCOPED_TRACE(each.what);
    scopedTempDir dir;
    prepareSetFolders("logs/games.log*");
    rotatedServer rotating(tool, each.utf16);
    rotating.configure(each.options);
    int run = 0;
    for (const step& change : each.steps) {
      SCOPED_TRACE("after run " + std::to_string(run++));
      change(rotating);
      if (HasFatalFailure()) return;
      expectSameAsPlain(rotating.server);
      if (HasFatalFailure()) return;
    }
  }
}

// A rotation that deletes a file before any run read it loses that file's
// lines, as the manual says; the lines of the files that stay are still
// credited once, and nothing is credited twice.
TEST_F(logrotateTest, AFileDeletedUnreadLosesOnlyItsOwnLines) {
  const std::string tool = findLogrotate();
  if (tool.empty()) return;
  prepareSetFolders("logs/games.log*");
  rotatedServer rotating(tool, false);
  rotating.configure("  rotate 1\n  create\n");
  rotating.play();
  expectSameAsPlain(rotating.server);
  ASSERT_FALSE(HasFatalFailure());
  // games.log.1 holds these lines until the next rotation deletes it.
  rotating.server.kill("games.log", 0);
  const std::string lost = rotating.server.plain;
  rotating.rotate();
  rotating.rotate();
  rotating.server.kill("games.log", 1);
  const std::string kept = rotating.server.plain.substr(lost.size());
  // The plain log that holds what is left to read: what the first run
  // read, and the last line.
  rotating.server.plain = lost.substr(0, lost.rfind("Ann Lee 0 killed")) + kept;
  expectSameAsPlain(rotating.server);
}

}  // namespace
