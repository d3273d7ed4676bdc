#include "platform/child_process.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

// Whether the process has ended and been reaped.
bool is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A shell that starts a long-lived descendant holding its output pipes, notes
// the descendant's process number, and then exits or waits. A descendant that
// leaves the child's process group and session ends with the call all the same.
TEST(Child, EndsWithinItsTimeOutAndLeavesNoDescendantHoldingThePipes) {
  // Each starts its descendant and notes its number before the shell goes on.
  const char* const in_group = "sleep 60 & echo $! >descendant;";
  const char* const own_session =
      "setsid sh -c 'echo $$ >descendant; exec sleep 60' & until [ -s descendant ]; do sleep 0.01; done;";
  struct Case {
    const char* name;
    const char* descendant;
    bool child_hangs;
  };
  const Case cases[] = {
      {"child exits", in_group, false},
      {"child hangs", in_group, true},
      {"child exits, descendant in its own session", own_session, false},
      {"child hangs, descendant in its own session", own_session, true},
  };
  for (const Case& each : cases) {
    test::TempFolder folder;
    const std::string script = std::string(each.descendant) + (each.child_hangs ? " sleep 60" : "");
    auto child = Child::start(ChildProgram{.program = "/bin/sh",
                                           .working_folder = folder.path(),
                                           .arguments = {"sh", "-c", script},
                                           .environment = {"PATH=/usr/bin:/bin"}});
    ASSERT_TRUE(child) << child.error().text;
    const auto started = std::chrono::steady_clock::now();
    auto ran = child->run(ChildRun{.input = {},
                                   .max_output_bytes = 1'024,
                                   .timeout = std::chrono::seconds(3),
                                   .poll_interval = std::chrono::milliseconds(20)});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(ran) << each.name << ": " << ran.error().text;
    EXPECT_EQ(ran->stopped, each.child_hangs ? std::optional(ChildStop::TimedOut) : std::nullopt) << each.name;
    EXPECT_LT(took, std::chrono::seconds(10)) << each.name;
    const pid_t descendant = std::stoi(test::read_file(folder.path() / "descendant"));
    EXPECT_TRUE(is_gone(descendant)) << each.name;
  }
}

// A child that writes far past the bound is still read to its end, so it is
// neither blocked on a full pipe nor killed by a closed one, and its exit is its own.
TEST(Child, KeepsOneByteOverTheBoundAndDrainsTheRestUntilTheChildEnds) {
  test::TempFolder folder;
  auto child = Child::start(ChildProgram{.program = "/bin/sh",
                                         .working_folder = folder.path(),
                                         .arguments = {"sh", "-c", "head -c 300000 /dev/zero && echo done >finished"},
                                         .environment = {"PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(child) << child.error().text;
  auto ran = child->run(ChildRun{.input = {},
                                 .max_output_bytes = 1'024,
                                 .drain_past_bound = true,
                                 .timeout = std::chrono::seconds(20),
                                 .poll_interval = std::chrono::milliseconds(20)});
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(ran->stopped, std::nullopt);
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->output.size(), 1'025u);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "finished"));
}

}  // namespace
}  // namespace quillet::platform
