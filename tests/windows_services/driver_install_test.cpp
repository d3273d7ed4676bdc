// Windows Update drivers prepared, downloaded and installed end to end over a
// machine root: the real lifecycle script under the stand-in, its protected
// store on drive C, and what the application reads back.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "base/digest.h"
#include "counting_coordination.h"
#include "engine/binding_digest.h"
#include "json/record.h"
#include "model/operations/protected_journal.h"
#include "windows_services/lifecycle_request.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

using model::LifecycleAction;
using model::LifecycleRequest;

// Names the operation's folder in the protected store and appears in the restore point's
// description, so the tests can tie both to one run.
constexpr std::string_view kInstallOperationId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// Update keys have fixed positions: "wu:", an id of 36 characters, a colon and the revision.
// offer() cuts them apart by offset.
constexpr std::string_view kAudioUpdate = "wu:11111111-2222-4333-8444-555555555555:1";
constexpr std::string_view kNetworkUpdate = "wu:66666666-7777-4888-9999-aaaaaaaaaaaa:2";
// The part before the last backslash equals the hardware id used in the device tree and in the
// matching offer; keep the three in step.
constexpr std::string_view kAudioDevice = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897\\4&1";
constexpr std::string_view kNetworkDevice = "PCI\\VEN_8086&DEV_15F3\\3&11583659&0&E8";

// Lets every driver change through, so a stopped install in these tests comes from the machine or
// the request and not from the gate.
class OpenInstallGate final : public DriverChangeGate {
 public:
  Result<void> check_driver_change() override { return {}; }
};

// Builds a present device with a signed driver already installed. The provider "Vendor" is
// repeated in reviewed_plan(), and changing it in one place alone would make the digests differ.
platform::DeviceNode install_device(std::string_view id, std::string name, std::string hardware_id, std::string inf,
                                    std::string version) {
  platform::DeviceNode device;
  device.id = std::string(id);
  device.name = std::move(name);
  device.device_class = "Net";
  device.hardware_ids = {std::move(hardware_id)};
  device.present = true;
  device.driver = platform::DriverNode{.version = std::move(version),
                                       .date = "2023-01-01",
                                       .provider = "Vendor",
                                       .inf = std::move(inf),
                                       .is_signed = true};
  return device;
}

// The reviewed plan's digest as the program computes it; the script refuses an
// install whose digest differs from its own, so a completed install proves
// that both sides build it byte for byte.
std::string plan_digest(const std::vector<model::LifecycleUpdate>& plan) {
  // Uses EXPECT because an ASSERT cannot leave a function that returns a value. On failure the
  // test is marked as failed and an empty digest is returned.
  auto digest = engine::compute_binding_digest(plan);
  EXPECT_TRUE(digest) << digest.error().text;
  return digest ? *digest : std::string();
}

class DriverInstallTest : public test::MachineFixture {
 protected:
  // Sets up two devices, their current INF files and one offer for each, so a test can go straight
  // to run(). Checks here are EXPECT, since ASSERT does not work in a constructor.
  DriverInstallTest() {
    platform::RegistryStore registry;
    // The protected store that the tests inspect, clear and block lies below this folder, on drive
    // C of the machine root.
    registry.keys["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"]
                 ["Common AppData"] = platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt};
    EXPECT_TRUE(root_.write_registry(registry));
    platform::DeviceTree tree;
    tree.devices = {
        install_device(kAudioDevice, "Realtek Audio", "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897", "oem5.inf", "6.0.9000.1"),
        install_device(kNetworkDevice, "Intel Ethernet", "PCI\\VEN_8086&DEV_15F3", "oem7.inf", "12.19.1.37")};
    EXPECT_TRUE(root_.write_devices(tree));
    // The files differ in their last line, so their hashes differ and a backup of the wrong INF
    // would be noticed.
    test::write_file(root_.inf_directory() / "oem5.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n; audio\r\n");
    test::write_file(root_.inf_directory() / "oem7.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n; network\r\n");
    // The order matters: tests change offers_[0] for the audio update and offers_[1] for the
    // network update, and expect statuses in that order.
    offers_ = nlohmann::json::array(
        {offer(kAudioUpdate, "Realtek - Audio", "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897", "oem41.inf", "6.0.9600.1"),
         offer(kNetworkUpdate, "Intel - Net", "PCI\\VEN_8086&DEV_15F3", "oem42.inf", "12.19.2.45")});
    write_offers();
  }

  static nlohmann::json offer(std::string_view key, std::string title, std::string hardware_id, std::string inf,
                              std::string version) {
    // Skips the three characters of "wu:" and takes the 36 of the id. The colon is then at offset
    // 39 and the revision starts at 40, so kNetworkUpdate gives revision 2. A shorter key would
    // throw.
    const std::string id(key.substr(3, 36));
    return {{"updateId", id},
            {"revision", std::stoi(std::string(key.substr(40)))},
            {"title", title},
            {"driverProvider", "Vendor"},
            {"maxDownloadSize", 1'048'576},
            {"driverHardwareId", hardware_id},
            {"driverClass", "Net"},
            {"installs", {{"inf", inf}, {"version", version}, {"provider", "Vendor"}, {"date", "2024-05-01"}}}};
  }

  // A change to offers_ has no effect on the machine until this is called again.
  void write_offers() {
    test::write_file(root_.file("windows-update.json"), nlohmann::json{{"offers", offers_}}.dump());
  }

  // Absent after Prepare; Install creates it and leaves journal.json and result.json in it.
  std::filesystem::path operation_folder() const { return protected_store() / std::string(kInstallOperationId); }

  // The plan the user reviewed: the devices as the fixture installs them.
  std::vector<model::LifecycleUpdate> reviewed_plan() const {
    // Written out from constants rather than taken from a Prepare answer, so comparing the two
    // digests is a real check. Each INF, version and provider must repeat what the constructor
    // installed, with the audio update first as in the request.
    const auto update = [](std::string_view id, std::string_view device, std::string inf, std::string version) {
      model::LifecycleUpdate entry;
      entry.id = std::string(id);
      entry.device_ids = {std::string(device)};
      entry.before_state = {model::DriverState{std::string(device), inf, version, "Vendor", 0}};
      return entry;
    };
    return {update(kAudioUpdate, kAudioDevice, "oem5.inf", "6.0.9000.1"),
            update(kNetworkUpdate, kNetworkDevice, "oem7.inf", "12.19.1.37")};
  }

  // Prepare and Install name the updates, and only Install carries the digest of the reviewed
  // plan. RecoveryList is sent with just the operation id and the action.
  LifecycleRequest request(LifecycleAction action) const {
    LifecycleRequest made{.operation_id = std::string(kInstallOperationId), .action = action};
    if (action == LifecycleAction::Prepare || action == LifecycleAction::Install) {
      made.update_ids = {std::string(kAudioUpdate), std::string(kNetworkUpdate)};
    }
    if (action == LifecycleAction::Install) made.expected_binding_hash = plan_digest(reviewed_plan());
    return made;
  }

  Result<model::LifecycleResponse> run(LifecycleAction action) {
    return run_lifecycle_request(request(action), services_);
  }

  // A journal that cannot be read fails the test but yields an empty one, so the caller's
  // comparisons still run and nothing dereferences an error.
  model::SourceJournal journal() const {
    auto read = json::read<model::SourceJournal>(test::read_file(operation_folder() / "journal.json"));
    EXPECT_TRUE(read) << read.error().text;
    return read ? *read : model::SourceJournal{};
  }

  // Reads the same type that a run returns, so the stored answer can be compared whole with the
  // one the caller received.
  model::LifecycleResponse stored_result() const {
    auto read = json::read<model::LifecycleResponse>(test::read_file(operation_folder() / "result.json"));
    EXPECT_TRUE(read) << read.error().text;
    return read ? *read : model::LifecycleResponse{};
  }

  std::vector<std::string> statuses(const model::LifecycleResponse& response) const {
    std::vector<std::string> all;
    for (const auto& update : response.updates) all.push_back(update.status);
    return all;
  }

  test::CountingCoordination coordination_;
  OpenInstallGate gate_;
  // Built from the two members above and therefore declared after them, because members are
  // initialized in order of declaration.
  LifecycleServices services_{coordination_, gate_};
  nlohmann::json offers_;
};

// Follows one operation through Prepare, Install, the protected files, the read-back and the
// recovery list. Each later view is compared with the install's own answer, so the records cannot
// drift apart unnoticed.
TEST_F(DriverInstallTest, InstallsTwoDriversBehindVerifiedBackupsAndARestorePoint) {
  auto prepared = run(LifecycleAction::Prepare);
  ASSERT_TRUE(prepared) << prepared.error().text;
  EXPECT_EQ(prepared->status, "prepared");
  ASSERT_EQ(prepared->updates.size(), 2u);
  EXPECT_EQ(prepared->updates[0].backup_infs, std::vector<std::string>{"oem5.inf"});
  EXPECT_EQ(prepared->updates[1].device_ids, std::vector<std::string>{std::string(kNetworkDevice)});
  // The script binds the same devices as the reviewed plan: both sides compute one digest.
  EXPECT_EQ(plan_digest(prepared->updates), plan_digest(reviewed_plan()));
  // Preparing leaves no trace in the store; the folder appears only with the install.
  EXPECT_FALSE(std::filesystem::exists(operation_folder()));

  auto installed = run(LifecycleAction::Install);
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(installed->status, "completed") << installed->message;
  EXPECT_EQ(statuses(*installed), (std::vector<std::string>{"installed", "installed"}));
  EXPECT_EQ(installed->updates[0].after_state.at(0).inf, "oem41.inf");
  EXPECT_EQ(installed->updates[1].result_code, 2);

  const model::SourceJournal recorded = journal();
  EXPECT_EQ(recorded.status, "completed");
  EXPECT_EQ(recorded.updates, installed->updates);
  EXPECT_EQ(recorded.device_names, (std::vector<std::string>{"Realtek Audio", "Intel Ethernet"}));
  ASSERT_EQ(recorded.backups.size(), 2u);
  EXPECT_EQ(recorded.backups[0].relative_path, "backup\\oem5\\oem5.inf");
  // The hash is recomputed from the INF on the machine, which ties the journal's entry to the file
  // that was backed up.
  EXPECT_EQ(recorded.backups[0].sha256, base::sha256_hex(test::read_file(root_.inf_directory() / "oem5.inf")));
  ASSERT_TRUE(recorded.restore_point_id.has_value());
  const auto points = nlohmann::json::parse(test::read_file(root_.file("restore-points.json")))["points"];
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0]["description"], "Harnel " + std::string(kInstallOperationId));
  EXPECT_EQ(points[0]["sequenceNumber"], *recorded.restore_point_id);
  EXPECT_EQ(stored_result(), *installed);
  // Takes the raw text of both files, so the application's own acceptance rules are run on exactly
  // what the script wrote.
  EXPECT_TRUE(model::accept_install_journal(kInstallOperationId, test::read_file(operation_folder() / "journal.json"),
                                            test::read_file(operation_folder() / "result.json")));

  auto read_back = read_protected_operation_result(kInstallOperationId, services_);
  ASSERT_TRUE(read_back) << read_back.error().text;
  EXPECT_EQ(*read_back, *installed);

  auto listed = run(LifecycleAction::RecoveryList);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->recovery.size(), 1u);
  const model::RecoveryEntry& entry = listed->recovery[0];
  EXPECT_EQ(entry.operation_id, kInstallOperationId);
  EXPECT_EQ(entry.status, "completed");
  EXPECT_TRUE(entry.backups_verified);
  EXPECT_EQ(entry.backup_file_count, 2u);
  EXPECT_EQ(entry.restore_point_id, recorded.restore_point_id);
  // Only part of the sentence is matched. It holds because the audio device now reports oem41.inf
  // in place of oem5.inf.
  EXPECT_NE(entry.message.find("Current observation: the device is healthy and its INF/version differs"),
            std::string::npos)
      << entry.message;
}

TEST_F(DriverInstallTest, AFailureInTheMiddleOfTheBatchLeavesAnExactJournalAndResult) {
  // Only the second offer fails, so the first driver is already in place and the outcome is
  // "partial" rather than "failed". The HRESULT is kept as a signed decimal, here 0x8024200D, and
  // the message must print it in that form.
  offers_[1]["installResultCode"] = 4;
  offers_[1]["installHResult"] = -2145116147;
  write_offers();
  auto answer = run(LifecycleAction::Install);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, "partial");
  EXPECT_EQ(answer->message,
            "Some drivers were already installed; later work stopped. Windows Update reported an unsuccessful "
            "installation. Result code 4, HRESULT -2145116147. Check recovery history before retrying.");
  EXPECT_EQ(statuses(*answer), (std::vector<std::string>{"installed", "failed"}));
  const model::SourceJournal recorded = journal();
  EXPECT_EQ(recorded.status, "partial");
  EXPECT_EQ(recorded.message, answer->message);
  EXPECT_EQ(recorded.updates, answer->updates);
  EXPECT_EQ(stored_result(), *answer);

  auto listed = run(LifecycleAction::RecoveryList);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->recovery.size(), 1u);
  EXPECT_EQ(listed->recovery[0].status, "partial");
  // A failed installation does not undo the backups: they still verify and stay available for
  // recovery.
  EXPECT_TRUE(listed->recovery[0].backups_verified);
}

TEST_F(DriverInstallTest, StopsOrDoesNothingWhenTheMachineSaysSo) {
  // The statuses show how far each run got. A digest mismatch stops before any download and leaves
  // both updates "available", while a refused restore point stops after the downloads but before
  // any install. A restart request after the first install skips the second. An empty digest keeps
  // the correct one from request().
  const struct {
    const char* name;
    std::string restore_points;
    std::optional<std::string> digest;
    nlohmann::json first_offer_change;
    std::string status;
    std::string message;
    std::vector<std::string> statuses;
  } cases[] = {
      {"a restore point refused by its frequency",
       R"({"points":[],"refuseCreation":"frequency"})",
       std::nullopt,
       nlohmann::json::object(),
       "failed",
       "Windows did not create a new recovery point. System protection may be disabled or its creation frequency "
       "limit may have been reached. No update has been installed.",
       {"downloaded", "downloaded"}},
      {"devices changed since the review",
       R"({"points":[]})",
       std::string(64, 'b'),
       nlohmann::json::object(),
       "failed",
       "The connected devices no longer match the installation plan you reviewed. Prepare a new plan; no license, "
       "download or driver was changed.",
       {"available", "available"}},
      {"a restart asked for by the first update",
       R"({"points":[]})",
       std::nullopt,
       {{"installRebootRequired", true}},
       "partial",
       "Windows requires a restart. Remaining updates were left unchanged; restart manually, then rescan.",
       {"pendingRestart", "skipped"}},
  };
  for (const auto& each : cases) {
    // All cases share one operation id, so the previous case's folder has to go before the next
    // install.
    std::filesystem::remove_all(root_.folder() / "drive_c" / "ProgramData" / "Velmora");
    test::write_file(root_.file("restore-points.json"), each.restore_points);
    // Merges keys into the first offer and never takes them out again. The restart case is
    // therefore last; a case after it would inherit installRebootRequired and a machine with a new
    // audio driver.
    offers_[0].update(each.first_offer_change);
    write_offers();
    LifecycleRequest install = request(LifecycleAction::Install);
    if (each.digest) install.expected_binding_hash = each.digest;
    auto answer = run_lifecycle_request(install, services_);
    ASSERT_TRUE(answer) << each.name << ": " << answer.error().text;
    EXPECT_EQ(answer->status, each.status) << each.name;
    EXPECT_EQ(answer->message, each.message) << each.name;
    EXPECT_EQ(statuses(*answer), each.statuses) << each.name;
    // Even a run refused for its digest leaves a journal, with the same status as the answer.
    EXPECT_EQ(journal().status, each.status) << each.name;
    EXPECT_EQ(stored_result(), *answer) << each.name;
  }
}

// An installation that happened is never reported as not done, even when the
// journal can no longer record it.
TEST_F(DriverInstallTest, AnInstallThatCouldNotBeRecordedStillReportsTheInstalledDriver) {
  // Must spell the journal's path as the machine sees it, down to the operation folder. The block
  // takes effect after the first install, so that driver is in place when recording fails, and the
  // second update stays "downloaded" because no further install is started.
  offers_[0]["blockAfterInstall"] =
      "C:\\ProgramData\\Velmora\\Harnel\\" + std::string(kInstallOperationId) + "\\journal.json";
  write_offers();
  auto answer = run(LifecycleAction::Install);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, "partial");
  EXPECT_EQ(statuses(*answer), (std::vector<std::string>{"installed", "downloaded"}));
  EXPECT_EQ(answer->updates[0].after_state.at(0).inf, "oem41.inf");
  const std::string suffix = " The recovery journal could not be updated; do not automatically retry.";
  // Guards the subtraction below: with a shorter message the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(answer->message.size(), suffix.size());
  EXPECT_EQ(answer->message.substr(answer->message.size() - suffix.size()), suffix);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  // What stands between prefix and suffix is left open.
  EXPECT_EQ(answer->message.rfind("Some drivers were already installed; later work stopped. ", 0), 0u);
  // The result file is still written when the journal is blocked, so the installed driver is on
  // record there.
  EXPECT_EQ(stored_result(), *answer);
}

}  // namespace
}  // namespace quillet::windows_services
