#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_folder.h"

// The executable itself, run the way scripts run it: its exit code and what
// reached each stream.
namespace quillet::test {
namespace {

struct ProcessOutcome {
  int exit_code = -1;
  std::string output;
  std::string error;
};

ProcessOutcome run_driver(const std::string& arguments, const std::string& output_redirect = {}) {
  TempFolder folder;
  const auto out = folder.path() / "out";
  const auto err = folder.path() / "err";
  const std::string command = std::string("'") + QUILLET_DRIVER_EXECUTABLE + "' " + arguments + " " +
                              (output_redirect.empty() ? "> '" + out.string() + "'" : output_redirect) + " 2> '" +
                              err.string() + "'";
  const int status = std::system(command.c_str());
  ProcessOutcome outcome;
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (std::filesystem::exists(out)) outcome.output = read_file(out);
  outcome.error = read_file(err);
  return outcome;
}

TEST(DriverProcess, NetworkPrintsThisMachinesAdaptersOnOneLine) {
  const ProcessOutcome outcome = run_driver("--network");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.error;
  EXPECT_EQ(outcome.error, "");
  ASSERT_FALSE(outcome.output.empty());
  EXPECT_EQ(outcome.output.find('\n'), outcome.output.size() - 1);
  const auto document = nlohmann::json::parse(outcome.output);
  EXPECT_EQ(document["internetReachability"], "notTested");
  // Every Linux host has at least its loopback interface.
  bool has_loopback = false;
  for (const auto& adapter : document["adapters"]) has_loopback = has_loopback || adapter["kind"] == "loopback";
  EXPECT_TRUE(has_loopback) << outcome.output;
}

TEST(DriverProcess, OutputThatCannotBeWrittenFailsWithItsReason) {
  struct Case {
    std::string redirect;
    std::string error;
  };
  const std::vector<Case> cases{
      {"> /dev/full", "Cannot write the result to standard output: No space left on device (os error 28).\n"},
      {">&-", "Cannot write the result to standard output: Bad file descriptor (os error 9).\n"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = run_driver("--help", c.redirect);
    EXPECT_EQ(outcome.exit_code, 1) << c.redirect;
    EXPECT_EQ(outcome.error, c.error);
  }
}

TEST(DriverProcess, HelpAndRefusals) {
  const ProcessOutcome help = run_driver("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output,
            "Read-only diagnostics: --scan, --search, --recovery, --providers, --verify-self, --network.\n");
  const ProcessOutcome bogus = run_driver("--scan extra");
  EXPECT_EQ(bogus.exit_code, 1);
  EXPECT_EQ(bogus.output, "");
  EXPECT_EQ(bogus.error,
            "The argument \"extra\" was not understood after \"--scan\". Read-only diagnostics: --scan, --search, "
            "--recovery, --providers, --verify-self, --network.\n");
}

TEST(DriverProcess, RegistrationStepsNeedAnElevatedInstallerAndAProtectedInstallation) {
  for (const std::string step : {"--register-companion", "--unregister-companion"}) {
    const ProcessOutcome outcome = run_driver(step);
    EXPECT_EQ(outcome.exit_code, 1) << step;
    EXPECT_EQ(outcome.output, "") << step;
    EXPECT_EQ(outcome.error, "Machine-wide companion registration requires the elevated signed installer.\n") << step;
  }
  // The build's own executable is neither named nor installed as the product.
  const ProcessOutcome verify = run_driver("--verify-installation");
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.output, "");
  EXPECT_FALSE(verify.error.empty());
}

}  // namespace
}  // namespace quillet::test
