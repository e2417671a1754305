// Test helpers: temporary directories, files, and running the program.
#include "testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

scopedTempDir::scopedTempDir() {
  std::string pattern = testing::TempDir() + "fragladder-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  dir = pattern;
  previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
}

scopedTempDir::~scopedTempDir() {
  std::filesystem::current_path(previous);
  if (testing::Test::HasFailure()) {
    std::fprintf(stderr, "test files kept in %s\n", dir.c_str());
    return;
  }
  std::error_code ignored;
  // Tests may take permissions away; give them back before removing.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  for (auto& entry :
       std::filesystem::recursive_directory_iterator(dir, ignored)) {
    std::filesystem::permissions(entry.path(),
                                 std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(dir, ignored);
}

const char kSectionLines[] =
    "Reading the kill file message templates ... \n"
    "Reading previous daily player list ... \n"
    "Reading master player list ... \n"
    "Processing the server's log ... \n"
    "Processing master player list ... \n"
    "Processing today's daily player list ...\n"
    "Writing master list html file ...\n"
    "Writing daily list html file ...\n"
    "Cleaning up ...\n"
    "  delete kill msg\n"
    "   delete master\n"
    "   delete daily\n"
    "   delete server\n"
    "   delete masterHtml\n"
    "   delete dailyHtml\n"
    "   delete config\n";

std::string usageText(const std::string& program) {
  return "Usage: " + program +
         " [OPTION]...\n"
         "\n"
         "  Optional arguments are listed as follows:\n"
         "\n"
         "    -s NUM, --sleep NUM         sleep NUM seconds between checks\n"
         "    -c FILE, --config FILE      use FILE as configuration file\n"
         "\n";
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool fileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

runResult runBinary(const std::string& program,
                    const std::vector<std::string>& arguments,
                    double timeoutSeconds, int stop) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  runResult result;
  auto start = std::chrono::steady_clock::now();
  bool termSent = false, killSent = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    int ready = poll(fds, 2, 50);
    if (ready > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char chunk[65536];
        ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
        if (got <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? result.out : result.err).append(chunk, got);
        }
      }
    }
    if (timeoutSeconds > 0) {
      double elapsed = std::chrono::duration<double>(
                           std::chrono::steady_clock::now() - start)
                           .count();
      if (!termSent && elapsed > timeoutSeconds) {
        kill(child, stop);
        termSent = true;
      } else if (termSent && !killSent && elapsed > timeoutSeconds + 5) {
        kill(child, SIGKILL);
        killSent = true;
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
