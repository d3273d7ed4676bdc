#include "platform/child_process.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

// Whether the process is gone; a killed one may take a moment to be reaped by its new parent.
bool ends_soon(pid_t pid) {
  for (int tries = 0; tries < 200; ++tries) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A shell that starts a long-lived descendant holding its output pipes, notes
// the descendant's process number, and then exits or waits.
TEST(Child, EndsWithinItsTimeOutAndLeavesNoDescendantHoldingThePipes) {
  struct Case {
    const char* name;
    const char* script;
    std::optional<ChildStop> stopped;
  };
  const Case cases[] = {
      {"child exits", "sleep 60 & echo $! >descendant", std::nullopt},
      {"child hangs", "sleep 60 & echo $! >descendant; sleep 60", ChildStop::TimedOut},
  };
  for (const Case& each : cases) {
    test::TempFolder folder;
    auto child = Child::start(ChildProgram{.program = "/bin/sh",
                                           .working_folder = folder.path(),
                                           .arguments = {"sh", "-c", each.script},
                                           .environment = {"PATH=/usr/bin:/bin"}});
    ASSERT_TRUE(child) << child.error().text;
    const auto started = std::chrono::steady_clock::now();
    auto ran = child->run(ChildRun{.input = {},
                                   .max_output_bytes = 1'024,
                                   .timeout = std::chrono::seconds(3),
                                   .poll_interval = std::chrono::milliseconds(20)});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(ran) << each.name << ": " << ran.error().text;
    EXPECT_EQ(ran->stopped, each.stopped) << each.name;
    EXPECT_LT(took, std::chrono::seconds(10)) << each.name;
    const pid_t descendant = std::stoi(test::read_file(folder.path() / "descendant"));
    EXPECT_TRUE(ends_soon(descendant)) << each.name;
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
