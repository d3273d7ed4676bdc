#include "windows_services/driver_service.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <new>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "base/base64.h"
#include "base/utf16.h"
#include "counting_coordination.h"
#include "json/record.h"
#include "platform/linux/system_error.h"
#include "platform/linux/test_seams.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/machine_fixture.h"
#include "windows_services/restore_point_frequency.h"

namespace quillet::windows_services {
namespace {

using ::testing::HasSubstr;

// Starts children plainly and answers the lease as the test says.
// A monotonic clock that moves on by a step at every reading.
class LongStepClock final : public base::MonotonicClock {
 public:
  // The first reading is 200 s and the second 400 s, whatever real time has passed, so a time
  // limit can be crossed without the test waiting for it.
  std::chrono::nanoseconds now() override { return now_ += std::chrono::seconds(200); }

 private:
  std::chrono::nanoseconds now_{};
};

// The exit code keeps its default here, so a test that wants a failing child uses exiting instead.
// With zero bytes and a long error text, it floods the error stream alone.
platform::PowerShellFault flooding(std::uint64_t bytes, std::string error = {}) {
  platform::PowerShellFault fault;
  fault.flood_bytes = bytes;
  fault.standard_error = std::move(error);
  return fault;
}

// Answers without starting PowerShell 7.
platform::PowerShellFault exiting(std::int32_t code, std::string error = {}) {
  platform::PowerShellFault fault;
  fault.flood_bytes = 0;
  fault.exit_code = code;
  fault.standard_error = std::move(error);
  return fault;
}

// GoogleTest builds a new fixture object for each test, so the lease count starts afresh and the
// log belongs to that test's own machine root.
class DriverServiceTest : public test::MachineFixture {
 protected:
  // The request is an empty JSON object, so the outcome depends on the script, the fault that was
  // set and the mutating flag. Tests of the time limit pass their own clock.
  Result<std::string> run(bool mutating, base::MonotonicClock* clock = nullptr) {
    return run_lifecycle_script(
        DriverServiceCall{.script = restore_frequency_script(), .request = "{}", .mutating = mutating, .clock = clock},
        coordination_);
  }

  test::CountingCoordination coordination_;
};

TEST_F(DriverServiceTest, SendsTheScriptAndRequestOnStandardInputBehindTheFixedBootstrap) {
  auto output = run(false);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(
      *output,
      R"({"state":"notBlockedByObservedPolicy","frequencyMinutes":1440,"latestCreatedAt":null,"creationTested":false})");
  EXPECT_EQ(coordination_.acquired, 0);

  const auto calls = logged_calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto call = nlohmann::json::parse(calls[0]);
  EXPECT_EQ(call["script"], "restore_frequency");
  // PowerShell takes the value of -EncodedCommand as Base64 over UTF-16LE text, so the expected
  // argument is built in the same two steps.
  const std::string bootstrap = base::encode_base64(base::encode_utf16le(kDriverBootstrap));
  EXPECT_EQ(call["arguments"],
            nlohmann::json::array({"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand", bootstrap}));
  // The script travels as Base64 on the first line because its own line breaks would otherwise be
  // mixed up with the one that separates it from the request on the second line.
  EXPECT_EQ(call["standardInput"], base::encode_base64(restore_frequency_script()) + "\n{}\n");
  const std::string windows = (root_.system_directory().parent_path()).string();
  // The quotes on both sides pin the whole entry, so a longer value that merely starts with the
  // expected path does not match.
  EXPECT_THAT(call["environment"].dump(), HasSubstr("\"TEMP=" + windows + "/Temp\""));
  EXPECT_THAT(call["environment"].dump(), HasSubstr("\"SystemRoot=" + windows + "\""));
}

TEST_F(DriverServiceTest, BoundsWhatTheChildReturnsAndReportsItsFailures) {
  // The é takes two bytes and is the 1,200th character. The expected text keeps it and drops the
  // 100 f's, which makes 1,200 characters in 1,201 bytes: the cut counts characters, and a cut at
  // 1,200 bytes would split the é.
  const std::string long_error = std::string(1'199, 'e') + "\xC3\xA9" + std::string(100, 'f');
  const struct {
    const char* name;
    platform::PowerShellFault fault;
    std::string text;
  } cases[] = {
      {"output one byte over its limit", flooding(kMaxDriverServiceStreamBytes + 1),
       std::string(kDriverServiceOutputLimitText)},
      {"error output over its limit with exit code 0", flooding(0, std::string(kMaxDriverServiceStreamBytes + 1, 'e')),
       std::string(kDriverServiceOutputLimitText)},
      {"exit code 1", exiting(1, long_error),
       std::string(kDriverServiceFailedPrefix) + std::string(1'199, 'e') + "\xC3\xA9"},
  };
  for (const auto& each : cases) {
    // Writes a new set of switches that holds this one script, so the fault of the case before
    // does not carry over.
    set_fault("restore_frequency", each.fault);
    auto output = run(true);
    ASSERT_FALSE(output) << each.name;
    EXPECT_EQ(output.error().text, each.text) << each.name;
  }
  // Output exactly at its limit is returned as bytes, unchecked.
  platform::PowerShellFault at_limit_fault = flooding(kMaxDriverServiceStreamBytes);
  // The bytes are made invalid as text on purpose: decoding belongs to the caller, and the runner
  // must hand them on unchanged. With the first case above this fixes the limit as inclusive,
  // since one byte more is refused.
  at_limit_fault.invalid_utf8 = true;
  set_fault("restore_frequency", at_limit_fault);
  auto at_limit = run(true);
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  EXPECT_EQ(at_limit->size(), kMaxDriverServiceStreamBytes);
}

TEST_F(DriverServiceTest, AMutatingRunRefusedItsLeaseNeverStartsPowerShell) {
  coordination_.busy = true;
  auto refused = run(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Another driver or system operation is running.");
  // An empty log shows that the refusal came before a child was started, not after.
  EXPECT_TRUE(logged_calls().empty());
  // A read-only run takes no lease.
  set_fault("restore_frequency", flooding(1));
  // The coordination object is still busy at this point, so success here means that the read-only
  // run did not ask it for a lease.
  EXPECT_TRUE(run(false));
  // The one counted request is the refused one made by the mutating run above.
  EXPECT_EQ(coordination_.acquired, 1);
}

TEST_F(DriverServiceTest, OnlyAReadOnlyRunIsStoppedAtItsTimeLimit) {
  platform::PowerShellFault hanging;
  // The child does not end by itself, so the run can return only because the clock passes the
  // limit.
  hanging.hang = true;
  set_fault("restore_frequency", hanging);
  LongStepClock clock;
  auto stopped = run(false, &clock);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, kDriverQueryTimedOutText);
  EXPECT_EQ(stopped.error().kind, ErrorKind::timed_out);
  // The same clock never ends a mutating run, which is waited for to its end.
  platform::PowerShellFault slow = flooding(2);
  // The 300 ms are real time, long enough for the runner to read the clock while the child still
  // runs. If the limit applied to mutating runs, those 200 s steps would end this one early.
  slow.sleep_milliseconds = 300;
  set_fault("restore_frequency", slow);
  auto waited = run(true, &clock);
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_EQ(*waited, "xx");
}

// Starts the child it is given, or another program in its place, and takes
// away the standard stream a test names before the runner sees the child.
class StreamTakingCoordination final : public OperationCoordination {
 public:
  // Hands out a lease that guards nothing but is not null, so mutating runs go ahead without a
  // real lock.
  Result<std::shared_ptr<void>> acquire_system_mutation_lease() override { return std::make_shared<int>(0); }
  Result<platform::Child> spawn_coordinated_worker(platform::ChildProgram program) override {
    if (!replacement.empty()) {
      // The replacement list serves as the whole argument vector, so its first element is both the
      // program to start and argument zero.
      program.program = replacement.front();
      program.arguments = replacement;
    }
    auto child = platform::Child::start(std::move(program));
    // A failed start has no child to take a stream from, so the error goes back as it is.
    if (!child) return child;
    // The stream that comes back is dropped at once. What matters is that the child object no
    // longer holds it when the runner asks for it.
    if (taken == "input") (void)child->take_input();
    if (taken == "output") (void)child->take_output();
    if (taken == "errors") (void)child->take_errors();
    return child;
  }

  // Left empty, this takes no stream away, as in the tests that only replace the program.
  std::string taken;
  std::vector<std::string> replacement;
};

TEST_F(DriverServiceTest, AChildWithoutAllItsStreamsIsEndedBeforeItGetsTheRequest) {
  const struct {
    const char* taken;
    std::string_view text;
  } cases[] = {
      {"input", kMissingInputStreamText},
      {"output", kMissingOutputStreamText},
      {"errors", kMissingErrorStreamText},
  };
  for (const auto& each : cases) {
    StreamTakingCoordination coordination;
    coordination.taken = each.taken;
    auto refused = run_lifecycle_script(
        DriverServiceCall{.script = restore_frequency_script(), .request = "{}", .mutating = true}, coordination);
    ASSERT_FALSE(refused) << each.taken;
    EXPECT_EQ(refused.error().text, each.text);
  }
  // The log may be empty if a child was ended before it wrote its entry, and that passes too. What
  // an entry must not show is any input.
  for (const std::string& call : logged_calls()) {
    EXPECT_EQ(nlohmann::json::parse(call)["standardInput"], "") << "a child without all its streams got the request";
  }
}

TEST_F(DriverServiceTest, AReaderThatFailsIsToldApartFromAFailedRead) {
  const struct {
    const char* name;
    std::string_view stream;
    bool reader_fails;
    std::string text;
  } cases[] = {
      {"output reader fails", "output", true, std::string(kOutputReaderFailedText)},
      {"error reader fails", "errors", true, std::string(kErrorReaderFailedText)},
      {"output read fails", "output", false, platform::system_error_text(EIO)},
  };
  for (const auto& each : cases) {
    // Both streams get data, 64 KiB of output and a short warning, so either reader has something
    // to read when the hook steps in.
    set_fault("restore_frequency", flooding(64 * 1024, "warning"));
    // The hook lives for one turn of the loop, and the next case installs its own. Returning 0
    // leaves the stream that is not under test alone.
    platform::test_seam::ChildReadHook hook([&](std::string_view stream) {
      if (stream != each.stream) return 0;
      // An exception breaks the reader itself, whereas the EIO below is an ordinary failed read.
      // The first must give the fixed reader text and the second the system's own error text.
      if (each.reader_fails) throw std::bad_alloc();
      return EIO;
    });
    auto failed = run(true);
    ASSERT_FALSE(failed) << each.name;
    EXPECT_EQ(failed.error().text, each.text) << each.name;
  }
}

TEST_F(DriverServiceTest, AReadOnlyChildThatNeverReadsItsRequestIsStillStoppedAtTheBound) {
  StreamTakingCoordination coordination;
  // This program ignores its input and would run for 60 s, twice the 30 s allowed below, so a
  // runner that waited for it would fail the last check.
  coordination.replacement = {"/bin/sleep", "60"};
  // Far more than the input channel holds, so the write cannot finish.
  const std::string request = R"({"padding":")" + std::string(1'000'000, 'p') + R"("})";
  LongStepClock clock;
  // Real time is measured with the system's steady clock, because the stepping clock says nothing
  // about how long the call took.
  const auto started = std::chrono::steady_clock::now();
  auto stopped = run_lifecycle_script(
      DriverServiceCall{.script = restore_frequency_script(), .request = request, .mutating = false, .clock = &clock},
      coordination);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, kDriverQueryTimedOutText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// A mutating child may be part-way through a driver change when its end cannot
// be observed: it must finish its work, and the answer must say the outcome is unknown.
TEST_F(DriverServiceTest, AMutatingChildWhoseWaitFailsRunsOnToItsEnd) {
  test::TempFolder folder;
  const std::filesystem::path go = folder.path() / "go";
  const std::filesystem::path finished = folder.path() / "finished";
  StreamTakingCoordination coordination;
  // The child holds back its work until the wait has failed, so that stopping
  // it then would leave the work undone.
  coordination.replacement = {"/bin/sh", "-c",
                              "PATH=/usr/bin:/bin; cat >/dev/null; until [ -e '" + go.string() +
                                  "' ]; do sleep 0.01; done; echo done >'" + finished.string() + "'"};
  // Creating the go file inside the failing wait fixes the order: the child cannot begin its work
  // before the runner has seen ECHILD.
  platform::test_seam::ChildWaitHook failing_wait([&] {
    test::write_file(go, "");
    return ECHILD;
  });
  auto unknown = run_lifecycle_script(
      DriverServiceCall{.script = restore_frequency_script(), .request = "{}", .mutating = true}, coordination);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, std::string(kDriverServiceUnobservedPrefix) + platform::system_error_text(ECHILD) +
                                      std::string(kDriverServiceUnobservedSuffix));
  EXPECT_EQ(unknown.error().kind, ErrorKind::io);
  // The file is checked as soon as the call returns, so the runner must have stayed until the
  // child had done its work, even though the wait had failed.
  EXPECT_TRUE(std::filesystem::exists(finished));
}

TEST_F(DriverServiceTest, ObservesTheRestorePointFrequencyFromPolicyPointsOrTheEventLog) {
  // One reading serves both the point times and the observation, so the expected wait does not
  // depend on when a case runs.
  const std::time_t now = std::time(nullptr);
  const std::string young = test::dmtf_time(now - 600);
  const std::string old = test::dmtf_time(now - 3 * 86'400);
  const auto points = [](std::vector<std::pair<int, std::string>> list, bool denied) {
    std::string json = R"({"listingDenied":)" + std::string(denied ? "true" : "false") + R"(,"points":[)";
    for (std::size_t i = 0; i < list.size(); ++i) {
      json += (i ? "," : "") + (R"({"sequenceNumber":)" + std::to_string(list[i].first) + R"(,"creationTime":")" +
                                list[i].second + R"(","description":"Harnel","restorePointType":12})");
    }
    return json + "]}";
  };
  const struct {
    const char* name;
    std::string restore_points;
    std::optional<std::uint64_t> disable_sr;
    bool expect_wait;
  } cases[] = {
      {"a point inside the daily minimum", points({{1, old}, {2, young}}, false), std::nullopt, true},
      {"the listing denied, the event log shows the young point", points({{7, young}}, true), std::nullopt, true},
      {"System Restore disabled by policy", points({{1, young}}, false), 1, false},
      {"a repeated sequence number proves nothing", points({{2, old}, {2, young}}, false), std::nullopt, false},
  };
  for (const auto& each : cases) {
    test::write_file(root_.file("restore-points.json"), each.restore_points);
    platform::RegistryStore registry;
    if (each.disable_sr) {
      registry.keys["HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows NT\\SystemRestore"]["DisableSR"] =
          platform::RegistryValue{"DWord", std::nullopt, *each.disable_sr, std::nullopt};
    }
    // The registry is written for each case, even when empty. Otherwise the DisableSR value of the
    // third case would still be there in the fourth.
    ASSERT_TRUE(root_.write_registry(registry));
    // The young point is 600 s old and the minimum is 86,400 s, so 85,800 s remain. The point from
    // three days ago, 259,200 s back, is past the minimum and adds no wait.
    const auto wait = observe_restore_point_frequency(coordination_, static_cast<std::uint64_t>(now));
    ASSERT_EQ(wait.has_value(), each.expect_wait) << each.name;
    if (wait) {
      // 1,440 minutes after the young point, give or take the seconds the check took.
      EXPECT_NEAR(static_cast<double>(*wait), 86'400.0 - 600.0, 5.0) << each.name;
    }
  }
  // An answer that cannot be read means that no block is known.
  set_fault("restore_frequency", flooding(3));
  EXPECT_FALSE(observe_restore_point_frequency(coordination_, static_cast<std::uint64_t>(now)));
}

}  // namespace
}  // namespace quillet::windows_services
