/*
 * Tests the runner that hands a script to PowerShell as an encoded command and returns its
 * standard output or one error. The path followed is encoding, checks made before the start,
 * delivery of the request on standard input, then polling for the end, the time limit or
 * cancellation. Expected effects are read from the call log, in which the started program records
 * its arguments, environment, input and the script it received. Fault switches in the machine root
 * make that program hang, flood or fail on demand, and have to be set before the run.
 */
#include "windows_services/windows_query.h"

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/digest.h"
#include "base/utf16.h"
#include "json/record.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

using test::MachineFixture;

// Characters of script that make the plain encoded command exactly `base64_chars` long.
std::size_t script_length_for(std::size_t base64_chars) {
  // Four Base64 characters hold three bytes, and a UTF-16 unit takes two. For 24,000 characters
  // that is 18,000 bytes or 9,000 units, less the wrapper around the script. The result is exact
  // only for multiples of 8.
  const std::size_t utf16_units = base64_chars / 4 * 3 / 2;
  return utf16_units - kQueryWrapperStart.size() - kQueryWrapperEnd.size();
}

TEST(EncodeQueryCommand, CompressesOnlyPastTheCommandLineLimit) {
  // The filler is ASCII, so one character of script is one UTF-16 unit and the computed length
  // holds.
  const std::string at_limit(script_length_for(24'000), '#');
  auto plain = encode_query_command(at_limit);
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_FALSE(plain->compressed);
  EXPECT_EQ(plain->text.size(), 24'000u);
  auto decoded = base::decode_utf16le(*base::decode_base64(plain->text));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, std::string(kQueryWrapperStart) + at_limit + std::string(kQueryWrapperEnd));

  // One more character makes 9,001 units or 18,002 bytes, which Base64 pads to 24,004 characters.
  // That is the smallest step over the limit.
  auto compressed = encode_query_command(at_limit + "#");
  ASSERT_TRUE(compressed);
  EXPECT_TRUE(compressed->compressed);
  auto bootstrap = base::decode_utf16le(*base::decode_base64(compressed->text));
  ASSERT_TRUE(bootstrap);
  EXPECT_TRUE(bootstrap->starts_with(kCompressedQueryStart));
  EXPECT_TRUE(bootstrap->ends_with(kCompressedQueryEnd));
}

TEST(EncodeQueryCommand, RefusesAScriptThatStaysTooLongCompressed) {
  // Random-looking text barely compresses.
  std::string script;
  // Stops after 625 digests of 64 characters. A hex digit carries four bits, so compression cannot
  // get far below 20,000 bytes, and Base64 turns those into more than 26,000 characters.
  for (std::size_t i = 0; script.size() < 40'000; ++i) {
    script += base::sha256_hex(std::to_string(i));
  }
  auto encoded = encode_query_command(script);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().text, "The embedded Windows query exceeds the command-line limit.");
}

class WindowsQueryTest : public MachineFixture {
 protected:
  // Script and request are views, so the strings behind them must live until the call returns. The
  // 30-second default is only a backstop for tests that are not about time.
  Result<std::string> run(std::string_view script, std::optional<std::string_view> request = std::nullopt,
                          std::chrono::seconds timeout = std::chrono::seconds(30),
                          const std::atomic<bool>* cancel = nullptr) {
    return run_windows_query(QueryCall{.script = script, .request = request, .timeout = timeout, .cancel = cancel});
  }
};

TEST_F(WindowsQueryTest, StartsPowerShellWithTheClearedEnvironmentAndEncodedCommand) {
  auto output = run(restart_status_script());
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(*output, R"({"required":false,"requiredBeforeInstallation":false,"installerBusy":false})");

  const auto calls = logged_calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto call = nlohmann::json::parse(calls[0]);
  const std::string system = root_.system_directory().string();
  const char* tmpdir = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, and the expected TEMP and TMP then fall back to /tmp.
  const std::string temp = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
  EXPECT_EQ(call["script"], "restart_status");
  EXPECT_EQ(call["compressed"], false);
  EXPECT_EQ(call["arguments"], nlohmann::json({"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                                               encode_query_command(restart_status_script())->text}));
  // The whole list is compared, order included, so a variable leaking in from the test's own
  // environment would fail here.
  EXPECT_EQ(
      call["environment"],
      nlohmann::json({"SystemRoot=" + root_.system_directory().parent_path().string(), "PATH=" + system,
                      "PSModulePath=" + system + "/WindowsPowerShell/v1.0/Modules", "TEMP=" + temp, "TMP=" + temp}));
  EXPECT_EQ(call["workingDirectory"], system);
}

TEST_F(WindowsQueryTest, CarriesALongScriptThroughTheCompressedBootstrap) {
  // The filler alone passes the limit for a plain command, which forces the compressed form. The
  // script is not one the started program knows, so the run must end in an error.
  const std::string script = "Write-Output 'long'\n" + std::string(script_length_for(30'000), '#');
  auto output = run(script);
  ASSERT_FALSE(output);
  EXPECT_TRUE(output.error().text.starts_with(std::string(kQueryFailedPrefix) + "The script "));

  const auto calls = logged_calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto call = nlohmann::json::parse(calls[0]);
  EXPECT_EQ(call["compressed"], true);
  // The digest of the script as received equals that of the original, which proves that unpacking
  // restored it byte for byte even though the run failed.
  EXPECT_EQ(call["sha256"], base::sha256_hex(script));
  EXPECT_TRUE(call["script"].is_null());
}

TEST_F(WindowsQueryTest, RefusesBeforeStartingPowerShell) {
  const std::atomic<bool> cancelled{true};
  // Both strings are one byte past their limit. They are named locals because the table below only
  // holds views of them.
  const std::string oversized_request(kMaxQueryRequestBytes + 1, 'r');
  const std::string oversized_script(kMaxQueryScriptBytes + 1, '#');
  struct Case {
    const char* name;
    std::string_view script;
    std::optional<std::string_view> request;
    const std::atomic<bool>* cancel;
    std::string_view text;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"cancelled", restart_status_script(), std::nullopt, &cancelled, kScanStoppedText, ErrorKind::cancelled},
      {"request", restart_status_script(), oversized_request, nullptr, "The operation request exceeds its limit.",
       ErrorKind::invalid},
      {"script", oversized_script, std::nullopt, nullptr, "The embedded Windows query exceeds its source limit.",
       ErrorKind::invalid},
  };
  for (const Case& each : cases) {
    auto output = run(each.script, each.request, std::chrono::seconds(30), each.cancel);
    ASSERT_FALSE(output) << each.name;
    EXPECT_EQ(output.error().text, each.text) << each.name;
    EXPECT_EQ(output.error().kind, each.kind) << each.name;
  }
  // Checked once after the loop, so it covers all three refusals together.
  EXPECT_TRUE(logged_calls().empty());
}

TEST_F(WindowsQueryTest, DeliversARequestOfExactlyTheLimit) {
  // Counterpart to the refused request above: limit minus one characters plus the line break make
  // exactly the limit. The log then has to show the whole text, final line break included.
  std::string request(kMaxQueryRequestBytes - 1, 'r');
  request += '\n';
  auto output = run(windows_update_database_search_script(), request);
  ASSERT_TRUE(output) << output.error().text;
  const auto call = nlohmann::json::parse(logged_calls().at(0));
  EXPECT_EQ(call["standardInput"], request);
}

// Every child this test process started has ended and been reaped.
bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Each reading is one step later than the one before, so a time-out is
// reached after a known number of polls without waiting for it.
class SteppingClock final : public base::MonotonicClock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
  // The counter is raised after use, so the first reading is zero. With a 500 ms step the readings
  // are 0, 500 and 1,000 ms.
  std::chrono::nanoseconds now() override { return step_ * readings_++; }
  int readings() const { return readings_; }

 private:
  std::chrono::nanoseconds step_;
  int readings_ = 0;
};

TEST_F(WindowsQueryTest, TimesOutAHangingChildAtTheFirstPollAtTheLimit) {
  // With the input unread and larger than the channel holds, a runner that
  // wrote the whole request before starting its clock would never time out.
  const std::string request(kMaxQueryRequestBytes, 'r');
  platform::PowerShellFault fault;
  fault.hang = true;
  fault.ignore_standard_input = true;
  set_fault("*", fault);
  // Runs once without a request and once with a full-sized one that the child never reads, so a
  // blocked write must not hold up the time limit.
  for (std::optional<std::string_view> each :
       {std::optional<std::string_view>(), std::optional<std::string_view>(request)}) {
    // A new clock for each pass, as the expected count of readings starts from zero.
    SteppingClock clock(std::chrono::milliseconds(500));
    auto output = run_windows_query(QueryCall{.script = windows_update_database_search_script(),
                                              .request = each,
                                              .timeout = std::chrono::seconds(1),
                                              .clock = &clock});
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().text, kQueryTimedOutText);
    EXPECT_EQ(output.error().kind, ErrorKind::timed_out);
    // The start, then polls at 0.5 s (running on) and at exactly 1 s (stopped).
    EXPECT_EQ(clock.readings(), 3);
    EXPECT_TRUE(no_child_left());
  }
}

TEST_F(WindowsQueryTest, CancelsARunningChild) {
  platform::PowerShellFault fault;
  fault.hang = true;
  set_fault("*", fault);
  // Declared before the thread that writes to it, so it is destroyed after that thread has been
  // joined.
  std::atomic<bool> cancel{false};
  // If the run ends early and an assertion leaves the test, the jthread destructor requests a stop
  // and joins. Without the stop token the loop could wait forever for a log entry.
  std::jthread canceller([&](std::stop_token stop) {
    // Cancels once the child has logged its start.
    while (!stop.stop_requested() && logged_calls().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel = true;
  });
  // The 60-second limit is far longer than cancellation should take, and the checks on text and
  // kind tell the two endings apart.
  auto output = run(restart_status_script(), std::nullopt, std::chrono::seconds(60), &cancel);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().text, kScanStoppedText);
  EXPECT_EQ(output.error().kind, ErrorKind::cancelled);
  EXPECT_TRUE(no_child_left());
}

TEST_F(WindowsQueryTest, BoundsStandardOutputAtItsExactByte) {
  // The exact limit is accepted in full, and a single byte more turns the whole answer into an
  // error rather than a shortened text.
  for (std::uint64_t bytes : {std::uint64_t{kMaxQueryOutputBytes}, std::uint64_t{kMaxQueryOutputBytes + 1}}) {
    platform::PowerShellFault fault;
    fault.flood_bytes = bytes;
    set_fault("restart_status", fault);
    auto output = run(restart_status_script());
    if (bytes == kMaxQueryOutputBytes) {
      ASSERT_TRUE(output) << output.error().text;
      EXPECT_EQ(output->size(), kMaxQueryOutputBytes);
    } else {
      ASSERT_FALSE(output);
      EXPECT_EQ(output.error().text, "Windows returned more data than expected.");
    }
  }
}

TEST_F(WindowsQueryTest, AnswersTheChildsOutputOrItsFailure) {
  // 1,300 characters make 2,600 bytes. The expected error keeps 2,400 of them, which is 1,200
  // whole characters, so the cut does not split one.
  std::string long_error;
  for (int i = 0; i < 1'300; ++i) {
    long_error += "\xC3\xA9";  // é: two bytes, one character
  }
  struct Case {
    const char* name;
    platform::PowerShellFault fault;
    Result<std::string> expected;
  };
  platform::PowerShellFault marks;
  // The runner passes leading marks through unchanged. Dropping them is left to whoever reads the
  // answer, as the schedule answer reader does.
  marks.byte_order_marks = 2;
  platform::PowerShellFault invalid;
  invalid.invalid_utf8 = true;
  platform::PowerShellFault failed;
  failed.exit_code = 3;
  failed.standard_error = long_error;
  const std::string answer = R"({"required":false,"requiredBeforeInstallation":false,"installerBusy":false})";
  const Case cases[] = {
      {"byte-order marks kept", marks, "\xEF\xBB\xBF\xEF\xBB\xBF" + answer},
      {"invalid text", invalid, fail("Windows returned invalid text encoding.")},
      {"exit code", failed, fail(std::string(kQueryFailedPrefix) + long_error.substr(0, 2'400))},
  };
  for (const Case& each : cases) {
    set_fault("restart_status", each.fault);
    // Compares complete results, so a row expecting an error fails on a success and the other way
    // round.
    EXPECT_EQ(run(restart_status_script()), each.expected) << each.name;
  }
}

TEST_F(WindowsQueryTest, ReportsAThrowingScriptWithTheWrappersSentence) {
  platform::WindowsUpdateState state;
  state.result_code = 4;
  ASSERT_TRUE(root_.write_windows_update(state));
  auto output = run(windows_update_search_script());
  ASSERT_FALSE(output);
  // The sentence ends in a line break, so the child's error text is passed on untrimmed after the
  // prefix.
  EXPECT_EQ(output.error().text,
            "Windows query failed: Windows could not complete this query (HRESULT 0x80131501). Check Windows "
            "service availability and device-management permissions.\n");
}

TEST_F(WindowsQueryTest, RefusesToRunOverDamagedFaultSwitches) {
  // Read as "no faults", a damaged switch file would let a fault test pass for the wrong reason.
  test::write_file(root_.file(platform::kFaultsFile), R"({"scripts":{"restart_status":{"hang":tru)");
  auto output = run(restart_status_script());
  ASSERT_FALSE(output);
  // Only the start is compared, because the text after the colon describes the particular damage.
  EXPECT_TRUE(output.error().text.starts_with(std::string(kQueryFailedPrefix) +
                                              "The fault switches of the machine root (faults.json) are damaged: "))
      << output.error().text;
}

TEST_F(WindowsQueryTest, NamesTheMachineRootAndItsVariableWhenTheRootIsMissing) {
  const std::filesystem::path missing = root_.folder() / "missing";
  ::setenv(std::string(platform::kMachineRootVariable).c_str(), missing.c_str(), 1);
  auto output = run(restart_status_script());
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind, ErrorKind::unavailable);
  // A named root not there yet is made as the default root is, which needs the PowerShell stand-in
  // beside the program; this test program has none.
  const std::string made = "Cannot resolve the Windows system directory: Cannot make the machine root " +
                           missing.string() + " named by QUILLET_MACHINE_ROOT: the PowerShell stand-in ";
  EXPECT_TRUE(output.error().text.starts_with(made)) << output.error().text;
  // The refused attempt must leave nothing behind: a half-made folder could be taken for an
  // existing root on the next run.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(WindowsQueryTest, ReportsAMissingPowerShell) {
  // Only the program is removed and the rest of the root stays, so the system directory still
  // resolves and the failure comes from starting the process.
  std::filesystem::remove(root_.powershell_program());
  auto output = run(restart_status_script());
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().text, "Cannot start the Windows inventory service: No such file or directory (os error 2).");
}

}  // namespace
}  // namespace quillet::windows_services
