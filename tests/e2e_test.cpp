// End-to-end tests: the built program in a fresh directory.
#include "testutil.h"

namespace {

class e2eTest : public tempDirTest {
 protected:
  runResult run(const std::vector<std::string>& arguments, double timeout = 0) {
    return runBinary(PROGRAM_PATH, arguments, timeout);
  }
};

TEST_F(e2eTest, MissingConfigIsReported) {
  runResult result = run({});
  EXPECT_EQ(1, result.status);
}

}  // namespace
