/*
 * Runs the helper program as a child process on a simulated machine and judges it by its exit
 * code, its first line of output and what it leaves behind. The fixture lays out build A as
 * installed and build B as staged, a test may alter that, and run() starts one of two program
 * copies. State passes between the processes through the machine's files and registry, so a killed
 * upgrade can be followed by a recovery in a new process. A test that plays several scenarios
 * calls stage() before each, which puts files and registry back to the start.
 */
#include "upgrade/self_upgrade.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "broker/installation_fixture.h"
#include "broker/uninstall_entry.h"
#include "json/record.h"
#include "platform/child_process.h"
#include "support/result_text.h"
#include "support/trust_fixtures.h"
#include "upgrade/transaction.h"
#include "upgrade/upgrade_program.h"

namespace quillet::upgrade {
namespace {

constexpr std::string_view kNativeProgramFiles = "C:\\Program Files";
constexpr std::string_view kApplicationFolder = "C:\\Program Files\\Quillet Driver";
constexpr std::string_view kTransactionFolder = "C:\\Program Files\\Quillet Driver Upgrade";
constexpr std::string_view kStagedHelper = "C:\\Program Files\\Quillet Driver Upgrade\\helper\\Quillet Driver.exe";
constexpr std::string_view kStagedPayload = "C:\\Program Files\\Quillet Driver Upgrade\\payload";
// A child ended by a signal reports 128 plus the signal's number; 9 is SIGKILL, so a cut run exits
// with 137.
constexpr int kKilledBySignal = 128 + 9;

using BuildFiles = std::map<std::string, std::string>;

// One generated build: its version and its files, the executables signed by the maker.
struct Build {
  std::string version{};
  BuildFiles files{};
};

// Made once and shared, so the thumbprint that run() hands to the program belongs to the
// certificate that signed both builds.
const test::Signer& upgrade_maker() {
  static const test::Signer signer =
      test::TestPki::shared().publisher({"Velmora Software Ltd", "Velmora Software Ltd"});
  return signer;
}

// The time given to the signer lies 60 seconds back and changes from call to call, so two images
// of one payload need not have the same bytes. The builds below are therefore made once and
// reused.
std::string signed_build_image(std::string_view payload) {
  return test::sign_pe(test::make_test_pe(payload), upgrade_maker(), {"sha256", std::time(nullptr) - 60});
}

// The smallest builds a manifest allows, so that every run hashes and checks few signatures.
const Build& build_a() {
  static const Build build{"1.0.0",
                           {{"Quillet Driver.exe", signed_build_image("build A")},
                            {"uninstall.exe", signed_build_image("build A uninstaller")}}};
  return build;
}

const Build& build_b() {
  // license.txt has no counterpart in build A and bears no signature. The test that changes "build
  // B" to "build C" in it keeps the size, so only the digest gives the change away.
  static const Build build{"1.1.0",
                           {{"Quillet Driver.exe", signed_build_image("build B")},
                            {"uninstall.exe", signed_build_image("build B uninstaller")},
                            {"license.txt", "Licence of build B"}}};
  return build;
}

// The installer's manifest of a build: every file but the uninstaller.
std::string installer_manifest(const Build& build) {
  Manifest manifest{build.version, {}};
  for (const auto& [name, bytes] : build.files) {
    // The name is matched exactly, so an entry called UNINSTALL.EXE would be listed; the refusal
    // test below uses this to get a manifest that names the uninstaller.
    if (name != "uninstall.exe") manifest.files.push_back({name, bytes.size(), base::sha256_hex(bytes)});
  }
  return json::write(manifest);
}

struct HelperRun {
  int exit_code = 0;
  std::string output{};
  std::string errors{};
};

std::string first_line_of(const std::string& text) { return text.substr(0, text.find('\n')); }

// Build A installed and registered; build B staged by its installer, whose
// helper is B's executable.
class SelfUpgradeTest : public test::InstallationMachine {
 public:
  SelfUpgradeTest() {
    test::install_trust_store(root_.folder(), test::TestPki::shared());
    // Each image runs as a program of its own, as each installed copy knows its own path.
    for (const char* name : {"helper-host", "application-host"}) {
      std::filesystem::copy_file(QUILLET_UPGRADE_HELPER_PROGRAM, folder_.path() / name);
    }
    platform::DesktopSession desktop;
    // Ties Windows paths to the two copies, so that "helper-host" acts as the staged helper and
    // "application-host" as the installed executable.
    desktop.programs[std::string(kStagedHelper)] = (folder_.path() / "helper-host").string();
    desktop.programs[std::string(kApplicationFolder) + "\\Quillet Driver.exe"] =
        (folder_.path() / "application-host").string();
    if (!root_.write_desktop(desktop)) throw std::runtime_error("cannot write the desktop");
    auto registry = root_.read_registry();
    if (!registry) throw std::runtime_error(registry.error().text);
    // Must be kept before the first stage(), which writes this copy back; later calls start from
    // the same registry.
    registry_ = *registry;
    stage();
  }

  platform::RegistryStore registry_{};

  void put_tree(std::string_view folder, const BuildFiles& files) const {
    make_folder(folder);
    for (const auto& [name, bytes] : files) make_file(std::string(folder) + "\\" + name, bytes);
  }

  void stage() const {
    // Clearing the whole parent drops the journal, the previous folder and a second program folder
    // that an earlier step may have left.
    std::filesystem::remove_all(host(kNativeProgramFiles));
    put_tree(kApplicationFolder, build_a().files);
    put_tree(kStagedPayload, build_b().files);
    make_file(kStagedHelper, build_b().files.at("Quillet Driver.exe"));
    make_file(std::string(kTransactionFolder) + "\\candidate-manifest.json", installer_manifest(build_b()));
    // The saved registry goes in before the uninstall entry is restored; written afterwards, it
    // would replace the registry that holds the new entry.
    if (!root_.write_registry(registry_)) throw std::runtime_error("cannot reset the registry");
    if (!broker::restore_uninstall_entry(kApplicationFolder, build_a().version)) throw std::runtime_error("no entry");
  }

  // Waits for the child to end and keeps only the first line of each stream. A child that cannot
  // be started or awaited throws, so it fails the test and is not mistaken for a refusal, which
  // shows as exit code 1.
  HelperRun run(std::string_view image_host, std::string_view mode, std::optional<int> cut_at = std::nullopt,
                bool elevated = true) const {
    platform::ChildProgram program{
        .program = folder_.path() / image_host,
        .working_folder = folder_.path(),
        .arguments = {std::string(image_host), std::string(mode)},
        .environment = {std::string(platform::kMachineRootVariable) + "=" + root_.folder().string(),
                        std::string(test::kThumbprintVariable) + "=" + upgrade_maker().certificate.thumbprint()}};
    // Elevation is told to the program by this variable; leaving it out is how a test gets an
    // unelevated run.
    if (elevated) program.environment.emplace_back("QUILLET_ELEVATED_TOKEN=1");
    // Cuts count from 0: 0 kills the program before its first step, 1 before its second.
    if (cut_at) program.environment.push_back(std::string(test::kCutAtVariable) + "=" + std::to_string(*cut_at));
    auto child = platform::Child::start(std::move(program));
    if (!child) throw std::runtime_error(child.error().text);
    auto outcome = child->run({.input = {},
                               .max_output_bytes = 4096,
                               .timeout = std::chrono::seconds(120),
                               .poll_interval = std::chrono::milliseconds(5)});
    if (!outcome) throw std::runtime_error(outcome.error().text);
    return {outcome->exit_code, first_line_of(outcome->output), first_line_of(outcome->errors)};
  }

  HelperRun upgrade(std::optional<int> cut_at = std::nullopt) const {
    return run("helper-host", "--upgrade-install", cut_at);
  }
  HelperRun recover() const { return run("helper-host", "--upgrade-recover"); }

  // The application folder's files, or nothing when the folder is missing.
  std::optional<BuildFiles> application_tree() const {
    if (!std::filesystem::exists(host(kApplicationFolder))) return std::nullopt;
    BuildFiles tree;
    for (const auto& entry : std::filesystem::directory_iterator(host(kApplicationFolder))) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      tree[entry.path().filename().string()] = bytes.str();
    }
    return tree;
  }

  std::string display_version() const {
    auto key = broker::open_uninstall_key();
    if (!key || !*key) return "no entry";
    return broker::read_uninstall_value(**key, "DisplayVersion").value_or("unreadable");
  }

  bool exists(std::string_view windows_path) const { return std::filesystem::exists(host(windows_path)); }
};

TEST_F(SelfUpgradeTest, UpgradesBuildAToBuildBAndVerifiesIt) {
  const HelperRun upgraded = upgrade();
  ASSERT_EQ(upgraded.exit_code, 0) << upgraded.errors;
  EXPECT_EQ(upgraded.output, kUpgradedText);
  // The tree is compared as a whole, names and bytes, so a stray file fails as surely as a missing
  // one, and a missing folder equals no build.
  EXPECT_EQ(application_tree(), build_b().files);
  EXPECT_EQ(display_version(), build_b().version);
  EXPECT_FALSE(exists(std::string(kTransactionFolder) + "\\previous"));
  EXPECT_FALSE(exists(kStagedPayload));
  // The installed build checks itself as the upgrade did.
  EXPECT_EQ(run("application-host", "--verify-installation").exit_code, 0);

  // A second recovery finds the finished upgrade and changes nothing.
  const HelperRun again = recover();
  EXPECT_EQ(again.output, kCommittedRecoveredText) << again.errors;
  EXPECT_EQ(application_tree(), build_b().files);
}

// The installer staging the very build that is installed starts no transaction: the rollback's
// checks run, the staged copy goes and the installed build stays.
TEST_F(SelfUpgradeTest, CleansUpAStagedCopyOfTheInstalledBuild) {
  // put_tree() removes nothing and build A has no license.txt, so writing over build B's payload
  // would leave that file behind and the staged copy would no longer match the manifest.
  std::filesystem::remove_all(host(kStagedPayload));
  put_tree(kStagedPayload, build_a().files);
  make_file(kStagedHelper, build_a().files.at("Quillet Driver.exe"));
  make_file(std::string(kTransactionFolder) + "\\candidate-manifest.json", installer_manifest(build_a()));
  const HelperRun cleaned = upgrade();
  EXPECT_EQ(cleaned.output, kUnchangedCleanupText) << cleaned.errors;
  EXPECT_EQ(application_tree(), build_a().files);
  EXPECT_EQ(display_version(), build_a().version);
  EXPECT_FALSE(exists(kStagedPayload));
  EXPECT_TRUE(exists(std::string(kTransactionFolder) + "\\rolled-back"));
}

TEST_F(SelfUpgradeTest, RefusesATamperedOrForeignCandidateBeforeChangingAnything) {
  struct Case {
    std::string_view label;
    std::function<void(SelfUpgradeTest&)> change;
    std::string_view error;
  };
  // The helper of build A carries the same maker's signature, so it is refused for not being this
  // candidate's executable. The unsigned uninstaller is not covered by the installer's manifest,
  // which leaves that file out, so comparing with the manifest cannot reveal the change.
  const Case cases[] = {
      {"changed payload file",
       [](SelfUpgradeTest& t) { t.make_file(std::string(kStagedPayload) + "\\license.txt", "Licence of build C"); },
       "Staged candidate differs from the signed installer manifest."},
      {"extra payload file",
       [](SelfUpgradeTest& t) {
         t.make_file(std::string(kStagedPayload) + "\\extra.dll", signed_build_image("extra"));
       },
       "Staged candidate differs from the signed installer manifest."},
      {"unsigned payload uninstaller",
       [](SelfUpgradeTest& t) {
         t.make_file(std::string(kStagedPayload) + "\\uninstall.exe", test::make_test_pe("build B uninstaller"));
       },
       ""},
      {"helper of another build",
       [](SelfUpgradeTest& t) { t.make_file(kStagedHelper, build_a().files.at("Quillet Driver.exe")); },
       "Upgrade helper does not match this candidate build."},
      {"manifest naming the uninstaller",
       [](SelfUpgradeTest& t) {
         Build named = build_b();
         named.files.erase("uninstall.exe");
         named.files["UNINSTALL.EXE"] = build_b().files.at("uninstall.exe");
         t.make_file(std::string(kTransactionFolder) + "\\candidate-manifest.json", installer_manifest(named));
       },
       "Unexpected uninstaller manifest authority."},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    stage();
    item.change(*this);
    const HelperRun refused = upgrade();
    EXPECT_EQ(refused.exit_code, 1);
    if (!item.error.empty()) {
      EXPECT_EQ(refused.errors, item.error);
    }
    EXPECT_EQ(application_tree(), build_a().files);
    EXPECT_EQ(display_version(), build_a().version);
    // No journal means that the refusal came before the transaction began, so there is nothing to
    // recover.
    EXPECT_FALSE(exists(std::string(kTransactionFolder) + "\\intent.json"));
  }
}

TEST_F(SelfUpgradeTest, RunsOnlyAsTheElevatedHelper) {
  EXPECT_EQ(run("application-host", "--upgrade-install").errors,
            "Upgrade authority is restricted to the signed installer's fixed protected helper.");
  EXPECT_EQ(run("helper-host", "--upgrade-install", std::nullopt, false).errors,
            "Application upgrades require the elevated signed installer.");
  make_folder("C:\\Program Files\\Harnel");
  EXPECT_EQ(upgrade().errors, "Two Quillet Driver program folders exist. Nothing was changed.");
  EXPECT_EQ(application_tree(), build_a().files);
}

// The helper killed before each step of the transaction and the image transfer in turn: the next
// run's recovery leaves exactly build A, or once the commit marker exists exactly build B, installed,
// verified by its own check and registered with its version, and nothing staged beside it.
TEST_F(SelfUpgradeTest, EveryKillIsRecoveredToOneWholeVerifiedBuild) {
  struct Cut {
    std::string_view before;
    const Build& (*installed)();
    std::string_view recovered;
  };
  // The row's index is the cut passed to the helper, so the rows must follow the order of the
  // steps, and a new step needs its row at the right place. Before intent.json exists nothing is
  // journaled and recovery only cleans up; from then on it rolls back, until the marker has its
  // final name. Row 8 is killed before that rename and still gives build A, row 9 after it and
  // gives build B.
  const Cut cuts[] = {
      {"writing intent.json", build_a, kUnchangedCleanupText},
      {"writing move-previous", build_a, kRolledBackText},
      {"moving the executable out", build_a, kRolledBackText},
      {"moving the application folder", build_a, kRolledBackText},
      {"moving the executable back in", build_a, kRolledBackText},
      {"deleting move-previous", build_a, kRolledBackText},
      {"moving the candidate in", build_a, kRolledBackText},
      {"writing commit.pending", build_a, kRolledBackText},
      {"renaming commit.pending to committed", build_a, kRolledBackText},
      {"removing the previous folder", build_b, kCommittedRecoveredText},
  };
  for (int cut = 0; cut < static_cast<int>(std::size(cuts)); ++cut) {
    SCOPED_TRACE(cuts[cut].before);
    stage();
    // Another exit code would mean that the cut was not reached, and recovery would be tested on a
    // finished or refused upgrade.
    ASSERT_EQ(upgrade(cut).exit_code, kKilledBySignal);
    // What a journal write killed before its file got its name leaves.
    const std::string staged =
        std::string(kTransactionFolder) + "\\move-previous.6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70.partial";
    // A lone brace is not complete JSON; recovery must succeed in spite of the file and remove it,
    // which is checked below.
    make_file(staged, "{");
    const HelperRun recovered = recover();
    ASSERT_EQ(recovered.exit_code, 0) << recovered.errors;
    const Build& expected = cuts[cut].installed();
    EXPECT_EQ(recovered.output, cuts[cut].recovered);
    EXPECT_EQ(application_tree(), expected.files);
    EXPECT_EQ(display_version(), expected.version);
    EXPECT_FALSE(exists(std::string(kTransactionFolder) + "\\previous"));
    EXPECT_FALSE(exists(kStagedPayload));
    EXPECT_FALSE(exists(std::string(kTransactionFolder) + "\\moving-image.exe"));
    EXPECT_FALSE(exists(staged));
  }
  // Past the last step the upgrade runs whole.
  stage();
  // With ten rows this passes 10, one past the last index. Had the helper an eleventh step it
  // would be killed there, so a complete run shows that the table names them all.
  EXPECT_EQ(upgrade(static_cast<int>(std::size(cuts))).output, kUpgradedText);
}

// No step of the transaction writes the early build's folder with build A's version, so a
// recovery that finds that pairing stops before it changes anything.
TEST_F(SelfUpgradeTest, RecoveryRefusesAnEntryThatDescribesNeitherBuildWhole) {
  // Cut 1 falls after intent.json is written and before move-previous, so there is a journal to
  // recover while build A still lies in place.
  ASSERT_EQ(upgrade(1).exit_code, kKilledBySignal);
  // The old entry is deleted first, so that the new one holds nothing of it; 0 is the Windows code
  // for success.
  ASSERT_EQ(platform::delete_registry_key(platform::RegistryRoot::local_machine, platform::RegistryView::native,
                                          broker::kUninstallKey),
            0u);
  ASSERT_TRUE(broker::restore_uninstall_entry("C:\\Program Files\\Harnel", build_a().version));

  const HelperRun refused = recover();

  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.errors, kMetadataChangedOutsideText);
  EXPECT_EQ(application_tree(), build_a().files);
  EXPECT_TRUE(exists(kStagedPayload));
}

}  // namespace
}  // namespace quillet::upgrade
