/*
 * Drives program_main with recording streams and recording modes, so a whole command line can be
 * checked without starting a real mode. Apart from the help text test, each test goes through run,
 * which takes its own recorder, sets the wanted failures and hands back the exit code, both
 * streams and the ordered list of modes that ran. The tests compare these with exact expected
 * text, covering accepted switches, refused arguments, failures and remarks.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::app {
namespace {

// A refused write returns before it appends, so output stays empty and an empty string in a test
// proves that nothing was recorded as written. Error text has no failure path and simply
// accumulates, which lets a test notice a second message after the first.
class RecordingStreams final : public ConsoleStreams {
 public:
  Result<void> write_output(std::string_view text) override {
    if (output_failure) return fail(std::string(*output_failure));
    output += text;
    return {};
  }
  void write_error(std::string_view text) override { error += text; }

  std::optional<std::string> output_failure{};
  std::string output{};
  std::string error{};
};

// Every mode records its name; a failing mode answers "<mode> failed.", and the diagnostic named in
// `remarking` adds a remark to its document.
struct RecordingModes {
  // The callbacks capture this, so the recorder has to outlive the Modes it returns. In run the
  // recorder is a parameter, which lives until program_main has returned.
  Modes modes() {
    // Builds one document mode. The inner lambda copies name because the parameter is gone by the
    // time the callback runs. For "scan" the document is {"scan":1}, without a line feed; the
    // expected output has one because program_main adds it.
    auto document = [this](std::string name) -> std::function<Result<ConsoleAnswer>()> {
      return [this, name]() -> Result<ConsoleAnswer> {
        // Recorded before the failure check, so a mode that fails still shows that it was reached.
        ran.push_back(name);
        if (failing == name) return fail(name + " failed.");
        return ConsoleAnswer{.document = "{\"" + name + "\":1}",
                             .remark = remarking == name ? "Nothing was found." : ""};
      };
    };
    return Modes{.desktop =
                     [this](bool from_companion) {
                       ran.push_back(from_companion ? "desktop from companion" : "desktop");
                       // Differs from 0 and 1, the codes the other rows end with, so the test can
                       // see the desktop's own exit code being passed through.
                       return 3;
                     },
                 .scan = document("scan"),
                 .search = document("search"),
                 .network = document("network"),
                 .recovery = document("recovery"),
                 .providers = document("providers"),
                 .verify_self = document("verify-self"),
                 .scheduled_scan = [this]() -> Result<void> {
                   ran.push_back("scheduled");
                   if (failing == "scheduled") return fail("scheduled failed.");
                   return {};
                 },
                 .installer_step = [this](std::string_view step) -> Result<std::string> {
                   ran.push_back(std::string(step));
                   if (failing == "step") return fail("step failed.");
                   return std::string("step done");
                 },
                 .worker = [this](std::string_view role, std::string_view value) -> Result<void> {
                   ran.push_back(std::string(role) + " " + std::string(value));
                   if (failing == "worker") return fail("worker failed.");
                   return {};
                 },
                 .restrict_library_search = [this]() -> Result<void> {
                   // Kept in the same list as the modes to make the order visible:
                   // "--upgrade-recover" must give "restrict" and then the step, so a restriction
                   // made too late fails the comparison.
                   ran.push_back("restrict");
                   // The failure table expects kDllRestrictionText instead of this word, which
                   // shows that program_main puts its own sentence in place of the callback's.
                   if (failing == "restrict") return fail("refused");
                   return {};
                 }};
  }

  // Compared with "scheduled", "step", "worker", "restrict" or a document's name. Any other
  // spelling makes nothing fail, and the desktop mode does not look at it.
  std::string failing{};
  std::string remarking{};
  std::vector<std::string> ran{};
};

struct Outcome {
  int exit_code;
  RecordingStreams streams;
  std::vector<std::string> ran;
};

// The failing argument overwrites the field of the same name in recording, so a failure must be
// passed here, while remarking can only come in through recording. The recorder is taken by value,
// so no list carries over from one call to the next.
Outcome run(std::vector<std::string_view> arguments, std::string failing = {},
            std::optional<std::string> output_failure = std::nullopt, RecordingModes recording = {}) {
  recording.failing = std::move(failing);
  Outcome result{.exit_code = 0, .streams = {}, .ran = {}};
  result.streams.output_failure = std::move(output_failure);
  // Failures must be set before this call and the list copied after it, because the callbacks read
  // the one and fill the other while program_main runs.
  result.exit_code = program_main(arguments, recording.modes(), result.streams);
  result.ran = recording.ran;
  return result;
}

// Copied into a std::string so that the tables can join it with + to other text.
const std::string kUsage = std::string(kUsageLine);

TEST(CommandLine, EachSwitchRunsItsOneMode) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::vector<std::string> ran;
    int exit_code;
    std::string output;
  };
  // Only the installer steps and the workers expect "restrict" first. Documents and step results
  // end in one line feed, while the desktop, the scheduled scan and the workers print nothing. A
  // worker's value arrives as typed, still in base64.
  const std::vector<Case> cases{
      {{}, {"desktop"}, 3, ""},
      {{"--from-pc-morrowby-v1"}, {"desktop from companion"}, 3, ""},
      {{"--scan"}, {"scan"}, 0, "{\"scan\":1}\n"},
      {{"--search"}, {"search"}, 0, "{\"search\":1}\n"},
      {{"--network"}, {"network"}, 0, "{\"network\":1}\n"},
      {{"--recovery"}, {"recovery"}, 0, "{\"recovery\":1}\n"},
      {{"--providers"}, {"providers"}, 0, "{\"providers\":1}\n"},
      {{"--verify-self"}, {"verify-self"}, 0, "{\"verify-self\":1}\n"},
      {{"--scheduled-scan"}, {"scheduled"}, 0, ""},
      {{"--verify-installation"}, {"restrict", "--verify-installation"}, 0, "step done\n"},
      {{"--upgrade-recover"}, {"restrict", "--upgrade-recover"}, 0, "step done\n"},
      {{"--broker", "cmVxdWVzdA=="}, {"restrict", "--broker cmVxdWVzdA=="}, 0, ""},
      {{"--restore-point-broker", "x"}, {"restrict", "--restore-point-broker x"}, 0, ""},
      {{"--help"}, {}, 0, kUsage + "\n" + mode_list() + "\n"},
  };
  for (const Case& c : cases) {
    const Outcome result = run(c.arguments);
    // The desktop row has no arguments, and front() on an empty vector is undefined, so that row
    // needs a label of its own.
    const std::string label = c.arguments.empty() ? "(none)" : std::string(c.arguments.front());
    EXPECT_EQ(result.exit_code, c.exit_code) << label;
    EXPECT_EQ(result.ran, c.ran) << label;
    EXPECT_EQ(result.streams.output, c.output) << label;
    EXPECT_EQ(result.streams.error, "") << label;
  }
}

// The registered sources' installation workers join the application's own in the help's worker
// line, which reads as it always has: the elevated workers are started with these switches.
TEST(CommandLine, TheHelpNamesEveryElevatedWorkerAsItAlwaysHas) {
  // The searched text begins with a line feed and two spaces, so the worker list must start its
  // own line. Adding, dropping or reordering a switch breaks the match.
  EXPECT_NE(mode_list().find("\n  --broker, --recovery-broker, --msi-install-broker, --amd-install-broker, "
                             "--restore-point-broker VALUE\n                          Elevated workers. The desktop "
                             "window starts them after administrator approval,\n"),
            std::string::npos)
      << mode_list();
  // The list ends without a line feed; the "--help" row above expects program_main to supply it.
  EXPECT_TRUE(mode_list().ends_with("\n  --help                  Print this text.")) << mode_list();
}

TEST(CommandLine, ArgumentsNoModeTakesNameWhatWasNotUnderstood) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::vector<std::string> ran;
    std::string error;
  };
  // Switches match exactly, so other capitals or an attached "=1" make an unknown argument. After
  // a known switch the first surplus argument is blamed; in "a", "b", "c" the first is itself
  // unknown and is the one reported.
  const std::vector<Case> cases{
      {{"--bogus"}, {}, "The argument \"--bogus\" was not understood. " + kUsage},
      {{"--SCAN"}, {}, "The argument \"--SCAN\" was not understood. " + kUsage},
      {{"--scan=1"}, {}, "The argument \"--scan=1\" was not understood. " + kUsage},
      {{"--scan", "extra"}, {}, "The argument \"extra\" was not understood after \"--scan\". " + kUsage},
      {{"--help", "--scan"}, {}, "The argument \"--scan\" was not understood after \"--help\". " + kUsage},
      {{"--from-pc-morrowby-v1", "x"},
       {},
       "The argument \"x\" was not understood after \"--from-pc-morrowby-v1\". " + kUsage},
      // The privileged restriction is made even when the count then refuses the line.
      {{"--broker"}, {"restrict"}, "The argument \"--broker\" needs a value. " + kUsage},
      {{"--broker", "a", "b"}, {"restrict"}, "The argument \"b\" was not understood after \"--broker\". " + kUsage},
      {{"a", "b", "c"}, {}, "The argument \"a\" was not understood. " + kUsage},
      // One line whatever the argument holds: breaks escaped, bytes that are not UTF-8 replaced.
      {{"line\nbreak"}, {}, "The argument \"line\\nbreak\" was not understood. " + kUsage},
      {{"\xFF\xFE"}, {}, "The argument \"\xEF\xBF\xBD\xEF\xBF\xBD\" was not understood. " + kUsage},
  };
  for (const Case& c : cases) {
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.exit_code, 1) << c.error;
    EXPECT_EQ(result.ran, c.ran) << c.error;
    EXPECT_EQ(result.streams.output, "");
    EXPECT_EQ(result.streams.error, c.error + "\n");
  }
}

TEST(CommandLine, LongArgumentsAreShownCut) {
  // Named rather than built inside the call's braces, because run receives only a view of it.
  const std::string long_argument(5'000, 'a');
  const Outcome result = run({long_argument});
  EXPECT_EQ(result.streams.error, "The argument \"" + std::string(kMaxShownArgumentCharacters, 'a') +
                                      "...\" was not understood. " + kUsage + "\n");
}

TEST(CommandLine, FailuresGoToStandardErrorWithExitCodeOne) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string failing;
    std::optional<std::string> output_failure;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"--network"}, "network", std::nullopt, "network failed.\n"},
      {{"--scheduled-scan"}, "scheduled", std::nullopt, "scheduled failed.\n"},
      {{"--verify-installation"}, "restrict", std::nullopt, std::string(kDllRestrictionText) + "\n"},
      // Run by hand, a step or a worker that refuses names itself and what it needs.
      {{"--verify-installation"},
       "step",
       std::nullopt,
       "--verify-installation: step failed. " + std::string(kInstallerStepNeeds) + "\n"},
      {{"--recovery-broker", "x"},
       "worker",
       std::nullopt,
       "--recovery-broker: worker failed. " + std::string(kWorkerNeeds) + "\n"},
      // A document that cannot be written is a failure, not a silent success.
      {{"--scan"},
       "",
       "Cannot write the result to standard output: No space left on device (os error 28).",
       "Cannot write the result to standard output: No space left on device (os error 28).\n"},
      {{"--help"}, "", "closed", "closed\n"},
  };
  for (const Case& c : cases) {
    const Outcome result = run(c.arguments, c.failing, c.output_failure);
    EXPECT_EQ(result.exit_code, 1) << c.error;
    // Holds for both kinds of failure: a failing mode yields no document, and a failing write
    // leaves the recorder empty.
    EXPECT_EQ(result.streams.output, "") << c.error;
    EXPECT_EQ(result.streams.error, c.error);
  }
}

TEST(CommandLine, ARemarkFollowsItsDocumentOnStandardError) {
  const Outcome remarked = run({"--search"}, {}, std::nullopt, RecordingModes{.remarking = "search"});
  EXPECT_EQ(remarked.exit_code, 0);
  EXPECT_EQ(remarked.streams.output, "{\"search\":1}\n");
  EXPECT_EQ(remarked.streams.error, "Nothing was found.\n");
  // A document that could not be written is the failure; its remark is not written after it.
  const Outcome unwritten = run({"--search"}, {}, "closed", RecordingModes{.remarking = "search"});
  EXPECT_EQ(unwritten.exit_code, 1);
  // The exact match is what proves the remark is missing: had it been written too, the text would
  // be "closed\nNothing was found.\n".
  EXPECT_EQ(unwritten.streams.error, "closed\n");
}

}  // namespace
}  // namespace quillet::app
