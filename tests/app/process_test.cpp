#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "json/record.h"
#include "support/temp_folder.h"
#include "windows_services/machine_fixture.h"

// The executable itself, run the way scripts run it: its exit code and what
// reached each stream.
namespace quillet::test {
namespace {

struct ProcessOutcome {
  int exit_code = -1;
  std::string output;
  std::string error;
};

ProcessOutcome run_driver(const std::string& arguments, const std::string& output_redirect = {},
                          const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  TempFolder folder;
  const auto out = folder.path() / "out";
  const auto err = folder.path() / "err";
  std::string assignments;
  for (const auto& [name, value] : environment) assignments += name + "='" + value + "' ";
  const std::string command = assignments + "'" + QUILLET_DRIVER_EXECUTABLE + "' " + arguments + " " +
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
  // The usage line stays whole, then every mode; a refusal ends with the usage line alone.
  const std::string usage = std::string(app::kUsageLine) + "\n";
  EXPECT_EQ(help.output, usage + app::mode_list() + "\n");
  const ProcessOutcome bogus = run_driver("--scan extra");
  EXPECT_EQ(bogus.exit_code, 1);
  EXPECT_EQ(bogus.output, "");
  EXPECT_EQ(bogus.error, "The argument \"extra\" was not understood after \"--scan\". " + usage);
  // The self-upgrade runs only as the installer's elevated helper.
  for (const std::string mode : {"--upgrade-install", "--upgrade-recover"}) {
    const ProcessOutcome refused = run_driver(mode);
    EXPECT_EQ(refused.exit_code, 1) << mode;
    EXPECT_EQ(refused.output, "") << mode;
    EXPECT_EQ(refused.error, mode + ": Application upgrades require the elevated signed installer. " +
                                 std::string(app::kInstallerStepNeeds) + "\n");
  }
}

// A machine root named by the variable but not there yet, or there and empty, is made on first
// start, as the default root is, and the mode runs over it; a folder of other files is refused
// with one sentence naming it, and left as it was.
TEST(DriverProcess, ANamedMachineRootIsMadeOnFirstStart) {
  const TempFolder folder;
  const std::filesystem::path empty = folder.path() / "empty";
  std::filesystem::create_directory(empty);
  for (const std::filesystem::path& named : {folder.path() / "new" / "machine", empty}) {
    const ProcessOutcome scanned = run_driver("--scan", {}, {{"QUILLET_MACHINE_ROOT", named.string()}});
    ASSERT_EQ(scanned.exit_code, 0) << named << ": " << scanned.error;
    EXPECT_TRUE(std::filesystem::is_regular_file(named / "machine.json")) << named;
    EXPECT_TRUE(nlohmann::json::parse(scanned.output).is_object()) << scanned.output;
  }
  const std::filesystem::path others = folder.path() / "documents";
  std::filesystem::create_directory(others);
  std::ofstream(others / "notes.txt") << "mine";
  const ProcessOutcome refused = run_driver("--scan", {}, {{"QUILLET_MACHINE_ROOT", others.string()}});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.error.find("The folder " + others.string() +
                               " named by QUILLET_MACHINE_ROOT holds other files but no machine root"),
            std::string::npos)
      << refused.error;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(others), {}), 1);
}

// `--providers` over a PC of a maker the deployment catalogs do not cover: the
// document says so, and nothing is fetched.
using ProvidersProcess = MachineFixture;

TEST_F(ProvidersProcess, PrintsTheDiscoveryEvenWhenNoCatalogCoversThePc) {
  // The run's own folder for catalog cabinets is made new in the temporary folder and gone afterwards.
  const TempFolder temporary;
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  const ProcessOutcome outcome = run_driver("--providers");
  ::unsetenv("TMPDIR");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.error;
  EXPECT_EQ(outcome.error, "");
  const auto document = nlohmann::json::parse(outcome.output);
  ASSERT_EQ(document["sources"].size(), 1U) << outcome.output;
  EXPECT_EQ(document["sources"][0]["id"], "oem-deployment");
  EXPECT_EQ(document["sources"][0]["status"], "unsupported");
  EXPECT_EQ(document["offers"], nlohmann::json::array());
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

// `--search` over a machine whose Windows Update answers, with or without an offer.
class SearchProcess : public MachineFixture {
 protected:
  void offer_updates(bool one) {
    platform::WindowsUpdateState state;
    state.services = {{"9482F4B4-E343-43B6-B170-9A65BC822C77", true, false}};
    if (one) {
      platform::UpdateOffer offer;
      offer.update_id = "11111111-1111-4111-8111-111111111111";
      offer.revision = 1;
      offer.title = "Velmora network driver";
      offer.driver_provider = "Velmora";
      offer.max_download_size = 1'000;
      offer.driver_hardware_id = "PCI\\VEN_8086&DEV_1234";
      offer.driver_class = "Net";
      state.offers = {offer};
    }
    ASSERT_TRUE(root_.write_windows_update(state));
  }
};

TEST_F(SearchProcess, AnEmptyListIsSaidInWordsBesideTheDocument) {
  offer_updates(false);
  const ProcessOutcome none = run_driver("--search");
  EXPECT_EQ(none.exit_code, 0) << none.error;
  EXPECT_EQ(none.output, "[]\n");
  EXPECT_EQ(none.error, "Windows Update offers no driver update for this PC.\n");

  offer_updates(true);
  const ProcessOutcome one = run_driver("--search");
  EXPECT_EQ(one.exit_code, 0) << one.error;
  EXPECT_EQ(one.error, "");
  const auto offers = nlohmann::json::parse(one.output);
  ASSERT_EQ(offers.size(), 1u) << one.output;
  EXPECT_EQ(offers[0]["id"], "wu:11111111-1111-4111-8111-111111111111:1");
}

// `--recovery` asks the driver service for its recovery listing over the machine.
TEST_F(SearchProcess, TheRecoveryListingIsPrintedAsTheDriverServiceAnswersIt) {
  const ProcessOutcome listed = run_driver("--recovery");
  EXPECT_EQ(listed.exit_code, 0) << listed.error;
  EXPECT_EQ(listed.error, "");
  const auto response = nlohmann::json::parse(listed.output);
  EXPECT_EQ(response["action"], "recoveryList") << listed.output;
  EXPECT_TRUE(response["recovery"].is_array()) << listed.output;
  EXPECT_EQ(response["operationId"].get<std::string>().size(), 36u);
}

// Each refusal of the ten privileged switches is whole sentences: the mode, its reason, then what it
// needs, even where the reason is an exact text without a full stop of its own. A worker is given
// text that is not base64, and the base64 of a JSON object that no request matches.
TEST(DriverProcess, EveryPrivilegedRefusalIsWholeSentences) {
  std::vector<std::pair<std::string, std::string_view>> runs;
  for (const char* step : {"--verify-installation", "--register-companion", "--unregister-companion",
                           "--upgrade-install", "--upgrade-recover"}) {
    runs.emplace_back(step, app::kInstallerStepNeeds);
  }
  for (const char* worker :
       {"--broker", "--recovery-broker", "--msi-install-broker", "--amd-install-broker", "--restore-point-broker"}) {
    for (const char* value : {"x", "e30="}) runs.emplace_back(std::string(worker) + " " + value, app::kWorkerNeeds);
  }
  for (const auto& [run, needs] : runs) {
    const ProcessOutcome refused = run_driver(run);
    EXPECT_EQ(refused.exit_code, 1) << run;
    const std::string mode = run.substr(0, run.find(' '));
    const std::string tail = " " + std::string(needs) + "\n";
    ASSERT_TRUE(refused.error.starts_with(mode + ": ")) << refused.error;
    ASSERT_TRUE(refused.error.ends_with(tail)) << refused.error;
    const std::string reason =
        refused.error.substr(mode.size() + 2, refused.error.size() - mode.size() - 2 - tail.size());
    EXPECT_TRUE(reason.ends_with('.')) << run << ": " << reason;
  }
}

TEST(DriverProcess, RegistrationStepsNeedAnElevatedInstallerAndAProtectedInstallation) {
  for (const std::string step : {"--register-companion", "--unregister-companion"}) {
    const ProcessOutcome outcome = run_driver(step);
    EXPECT_EQ(outcome.exit_code, 1) << step;
    EXPECT_EQ(outcome.output, "") << step;
    EXPECT_EQ(outcome.error, step + ": Machine-wide companion registration requires the elevated signed installer. " +
                                 std::string(app::kInstallerStepNeeds) + "\n")
        << step;
  }
  // The build's own executable is neither named nor installed as the product: the refusal names the
  // mode and what it needs.
  const ProcessOutcome verify = run_driver("--verify-installation");
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.output, "");
  EXPECT_TRUE(verify.error.starts_with("--verify-installation: ")) << verify.error;
  EXPECT_TRUE(verify.error.ends_with(std::string(app::kInstallerStepNeeds) + "\n")) << verify.error;
}

}  // namespace
}  // namespace quillet::test
