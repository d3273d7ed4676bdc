/*
 * Tests the census of recorded Micro-Star LAN installations and the restart gate that stands on
 * it, against operation folders written into a test machine's store. A case writes journal,
 * prepared and result records, sets the boot identifier, and then asks either
 * read_protected_msi_history or a RestartCheckGate around an MsiLanRestartCheck. The census sorts
 * unsettled operations into unconfirmed and pending restart, or fails as a whole. The gate turns
 * that answer into a pass or one error text. Store, boot and boundary belong to the fixture, so a
 * test that checks several histories in turn has to reset what the previous check left behind.
 */
#include "vendors/msi/lan_census.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.h"
#include "vendors/msi/install_records.h"
#include "windows_services/machine_fixture.h"

namespace quillet::vendors::msi {
namespace {

// The leading digits matter to the ordering cases: this identifier sorts before the MSI one, 0f8f
// before 7c9e, and the expected lists rely on that.
constexpr std::string_view kStoredOperationId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kMsiOperationId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// Must equal the archive digest in settled_msi_result, since a result naming another archive is
// left unconfirmed.
const std::string kPinnedMsiArchive(64, 'c');
// The journal and the result both carry this identifier, so the two records agree about the offer
// unless a case changes one of them.
const std::string kMsiOfferId = "msi-realtek:lan:" + std::string(64, 'd');
constexpr std::string_view kMsiAdapter = "PCI\\VEN_10EC&DEV_8125\\4&1A2B3C4D&0&00E4";

// The installation area's boundary check as the store's readers see it: it
// records what was held and refuses the one path a case names.
class RecordingBoundary final : public windows_services::TrustedBoundary {
 public:
  // Records the request before deciding on it, so a refused path shows up in held as well.
  Result<std::shared_ptr<void>> hold_inside(std::string_view object_path, std::string_view boundary_path,
                                            bool object_is_folder) override {
    // A folder reads as "C:\ProgramData\Velmora\Harnel (folder) in C:\ProgramData\Velmora\Harnel";
    // a file lacks the "(folder)" part. The first test compares these strings literally, so
    // spacing and wording have to stay as they are.
    held.push_back(std::string(object_path) + (object_is_folder ? " (folder) in " : " in ") +
                   std::string(boundary_path));
    // The comparison is exact, letter case included. With the default empty refused_path, every
    // non-empty path is granted.
    if (object_path == refused_path) return fail("The protected object is outside its trusted boundary.");
    // The integer means nothing; it gives the caller a non-null object to keep as its hold.
    return std::make_shared<int>(0);
  }

  std::vector<std::string> held;
  std::string refused_path;
};

// Stands in wherever the answer should come without looking at devices. A census that asked for it
// after all would report the installation as unconfirmed, so cases expecting a settled or waiting
// installation would fail.
Result<model::Inventory> no_inventory() { return fail("The inventory was not expected here."); }

// A Micro-Star LAN installation that ended with the reviewed driver healthy on its adapter.
InstallResult settled_msi_result(std::string_view operation_id) {
  // The baseline is consistent in every field the cases touch, so a case can spoil one field and
  // know that this field caused the refusal.
  InstallResult result;
  result.operation_id = std::string(operation_id);
  result.offer_id = kMsiOfferId;
  result.archive_sha256 = kPinnedMsiArchive;
  result.created_at = 1'760'000'000;
  result.status = "installed";
  result.message = "The reviewed Realtek LAN driver is installed.";
  // The states before and after share the adapter but differ in INF and version. Cases reuse the
  // old pair, oem12.inf with 10.68.815.2023, to show a driver that did not change.
  result.before_state = model::DriverState{std::string(kMsiAdapter), "oem12.inf", "10.68.815.2023", "Realtek", 0};
  result.after_state = model::DriverState{std::string(kMsiAdapter), "oem31.inf", "10.79.50.1003", "Realtek", 0};
  // Names the same INF as after_state, and it is also the INF that the healthy adapters below
  // report in the new boot.
  result.staged_inf = "oem31.inf";
  return result;
}

// Joins the text without escaping, so the arguments must hold no quotes or backslashes. The schema
// defaults to the accepted 1; one case passes 2 to have an otherwise matching journal refused.
std::string msi_journal(std::string_view operation_id, std::string_view status, int schema = 1) {
  return R"({"schema":)" + std::to_string(schema) + R"(,"operationId":")" + std::string(operation_id) +
         R"(","status":")" + std::string(status) + R"(","updates":[{"id":")" + kMsiOfferId + R"("}]})";
}

// A machine whose common application-data folder holds the store, in a boot
// whose identity is known.
class LanCensusTest : public test::MachineFixture {
 protected:
  // Uses EXPECT rather than ASSERT because the fatal GoogleTest macros return from the function,
  // which a constructor does not allow. start_boot may use ASSERT since it is an ordinary void
  // function.
  LanCensusTest() {
    platform::RegistryStore registry;
    registry.keys["HKEY_LOCAL_MACHINE\\" + std::string(windows_services::kShellFoldersKey)]
                 [std::string(windows_services::kCommonAppDataValue)] =
        platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt};
    EXPECT_TRUE(root_.write_registry(registry));
    start_boot(kRecordedBoot);
  }

  // Windows running in the boot whose identifier is stored as these 32 hexadecimal digits.
  void start_boot(std::string_view stored_identifier) {
    // Calling this again with other digits is how a test simulates a restart. A failed ASSERT
    // leaves just this helper, so the calling test would run on.
    platform::BootEnvironment environment;
    environment.boot_identifier = std::string(stored_identifier);
    ASSERT_TRUE(root_.write_boot_environment(environment));
  }

  // One operation folder with the records the test names.
  void record_operation(std::string_view name, const std::vector<std::pair<std::string, std::string>>& records) {
    // Creating a folder that exists is no error, so a second call for the same name leaves files
    // it does not list in place. Cases that need an exact set of records remove the store first.
    const std::filesystem::path folder = protected_store() / std::string(name);
    std::filesystem::create_directories(folder);
    for (const auto& [file, text] : records) test::write_file(folder / file, text);
  }

  // The boot a1b2c3d4-0000-4000-8000-000000000001, its GUID fields stored least significant byte first.
  static constexpr std::string_view kRecordedBoot = "d4c3b2a1000000408000000000000001";
  // The store in the Windows spelling that the boundary is asked about, while protected_store() is
  // the path where the tests write the files.
  static constexpr std::string_view kStoreWindows = "C:\\ProgramData\\Velmora\\Harnel";
  RecordingBoundary boundary_;
  // No case before a proven restart needs the device inventory.
  MsiLanRestartCheck check_{boundary_, kPinnedMsiArchive, no_inventory};
  // The declaration order is part of the setup: boundary_ exists before check_ is given it, and
  // check_ before its address is taken here. Destruction runs the other way round, so the gate
  // goes first.
  recovery::RestartCheckGate gate_{{&check_}};
};

// Goes from no store, through a store with unrelated entries and one settled installation, to the
// same store read without a pinned digest.
TEST_F(LanCensusTest, TheMsiLanGatePassesOnlySettledMsiLanInstallations) {
  // A missing store counts as an empty history, and the boundary is not consulted for it. Compare
  // the last test, where the maker folder is there but cannot be examined.
  EXPECT_TRUE(gate_.check_driver_change()) << "no store, no history";
  EXPECT_TRUE(boundary_.held.empty());

  // A folder whose name is no operation identity is passed over while it holds no MSI record. Put
  // msi-prepared.json into such a folder and the census fails, as a later case shows.
  std::filesystem::create_directories(protected_store() / "manual-restore-points");
  record_operation(
      kStoredOperationId,
      {{"journal.json", R"({"schema":1,"updates":[{"id":"wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:200"}]})"}});
  // A plain file beside the operation folders must not disturb the census either.
  test::write_file(protected_store() / "operation.lock", "");
  // Kept in a variable so that the record is a byte-for-byte product of the same writer the other
  // cases use.
  const std::string settled = json::write(settled_msi_result(kMsiOperationId));
  record_operation(kMsiOperationId, {{"msi-prepared.json", "{}"},
                                     {"journal.json", msi_journal(kMsiOperationId, "installed")},
                                     {"msi-result.json", settled}});
  // The census is read directly first, since the gate would answer only pass or refuse and not
  // show which list was empty.
  auto census = read_protected_msi_history(boundary_, kPinnedMsiArchive, no_inventory);
  ASSERT_TRUE(census) << census.error().text;
  EXPECT_TRUE(census->unconfirmed.empty() && census->pending_restart.empty());
  EXPECT_TRUE(gate_.check_driver_change()) << "Windows Update operations and a settled installation";
  // The store against itself, each folder against the store, and the records read while held.
  const std::string store_windows(kStoreWindows);
  // Looks for each expected hold without fixing their order, and further holds do not fail the
  // test. It does fail if one of these four objects was read without being held.
  for (const std::string& held :
       {store_windows + " (folder) in " + store_windows,
        store_windows + "\\" + std::string(kMsiOperationId) + " (folder) in " + store_windows,
        store_windows + "\\" + std::string(kMsiOperationId) + "\\journal.json in " + store_windows,
        store_windows + "\\" + std::string(kMsiOperationId) + "\\msi-result.json in " + store_windows}) {
    EXPECT_NE(std::ranges::find(boundary_.held, held), boundary_.held.end()) << held;
  }
  // Without the reviewed archive's digest nothing can be confirmed, not even a result naming no archive.
  MsiLanRestartCheck unpinned_check{boundary_, "", no_inventory};
  // A gate of its own, because gate_ wraps the check that has the digest pinned.
  recovery::RestartCheckGate unpinned{{&unpinned_check}};
  auto refused = unpinned.check_driver_change();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kMsiLanUnconfirmedText);
  InstallResult no_archive = settled_msi_result(kMsiOperationId);
  // The result's digest and the pinned one are now both empty and would compare equal. The refusal
  // below therefore needs an empty pin to be rejected in its own right.
  no_archive.archive_sha256.clear();
  test::write_file(protected_store() / std::string(kMsiOperationId) / "msi-result.json", json::write(no_archive));
  EXPECT_FALSE(unpinned.check_driver_change());
}

// The restart state and its gates read the same census through the source's
// restart check, which hands in the source's own words.
TEST_F(LanCensusTest, TheRestartCheckReadsTheCensusInTheSourcesOwnWords) {
  // The records are those of a settled installation; the two checks below differ only in the
  // pinned digest, so that alone moves the operation out of the unconfirmed list.
  record_operation(kMsiOperationId, {{"msi-prepared.json", "{}"},
                                     {"journal.json", msi_journal(kMsiOperationId, "installed")},
                                     {"msi-result.json", json::write(settled_msi_result(kMsiOperationId))}});
  MsiLanRestartCheck unpinned{boundary_, "", no_inventory};
  // An installation that cannot be confirmed is part of a successful answer. An error is kept for
  // a history that cannot be read.
  auto unconfirmed = unpinned.read_unsettled();
  ASSERT_TRUE(unconfirmed) << unconfirmed.error().text;
  EXPECT_EQ(unconfirmed->unconfirmed, std::vector<std::string>{std::string(kMsiOperationId)});
  EXPECT_TRUE(unconfirmed->pending_restart.empty());
  // judge_restart turns the census into a refusal, taking its wording from the check that made the
  // census.
  EXPECT_EQ(recovery::judge_restart(*unconfirmed, unpinned.texts()).error().text, kMsiLanUnconfirmedText);

  MsiLanRestartCheck pinned{boundary_, kPinnedMsiArchive, no_inventory};
  auto settled = pinned.read_unsettled();
  ASSERT_TRUE(settled) << settled.error().text;
  EXPECT_TRUE(settled->unconfirmed.empty() && settled->pending_restart.empty());

  const recovery::RestartCheckTexts& texts = pinned.texts();
  // This text and the next are spelled out here, so changing their wording means changing the
  // test; the last two are compared with the shared constants.
  EXPECT_EQ(texts.evidence_prefix, "MSI LAN restart evidence could not be verified. ");
  EXPECT_EQ(texts.restart_required,
            "A recorded MSI LAN installation still requires a restart. Save your work and restart when ready; its "
            "installed driver must also be verified in the next Windows boot.");
  EXPECT_EQ(texts.unconfirmed, kMsiLanUnconfirmedText);
  EXPECT_EQ(texts.change_waits_for_restart, kMsiLanRestartText);
}

// Writes one spoiled or unfinished history at a time and expects the gate to refuse it with an
// exact text, then checks how several operations are listed together.
TEST_F(LanCensusTest, TheMsiLanGateSortsEachRecordAndRefusesWhatItCannotConfirm) {
  // Returns the settled result as JSON after one change. Passing an empty lambda gives the
  // unchanged record, for cases where the journal is what is wrong.
  const auto with = [](auto change) {
    InstallResult result = settled_msi_result(kMsiOperationId);
    change(result);
    return json::write(result);
  };
  const std::string name(kMsiOperationId);
  const std::string pending = with([](InstallResult& r) {
    r.status = "pendingRestart";
    r.reboot_required = true;
    // This is kRecordedBoot in its usual spelling: the stored d4c3b2a1 reads as a1b2c3d4 and 0040
    // as 4000, while the last eight bytes keep their order. The installation thus still waits in
    // the boot that recorded it.
    r.boot_id = "a1b2c3d4-0000-4000-8000-000000000001";
  });
  const std::string unconfirmed(kMsiLanUnconfirmedText);
  struct Case {
    std::string label;
    std::string folder;
    std::vector<std::pair<std::string, std::string>> records;
    std::string error;
  };
  // Two kinds of refusal are told apart. Records that are incomplete or contradict each other give
  // the unconfirmed text, and a consistent pendingRestart gives the restart text. A record that is
  // too large or malformed, or a prepared record in a wrongly named folder, ends the census with a
  // text of its own. The oversized result is one byte past kMaxMsiResultBytes. Upper case is
  // refused in both places: as the journal's operationId it leaves the installation unconfirmed,
  // as the folder's name it is an error.
  const std::vector<Case> cases{
      {"prepared only", name, {{"msi-prepared.json", "{}"}}, unconfirmed},
      {"a journal naming the adapter's bare update prefix, without a prepared record",
       name,
       {{"journal.json", R"({"schema":1,"updates":[{"id":"msi-realtek:"}]})"}},
       unconfirmed},
      {"no result yet",
       name,
       {{"msi-prepared.json", "{}"}, {"journal.json", msi_journal(name, "installing")}},
       unconfirmed},
      {"journal of another schema",
       name,
       {{"msi-prepared.json", "{}"},
        {"journal.json", msi_journal(name, "installed", 2)},
        {"msi-result.json", with([](auto&) {})}},
       unconfirmed},
      {"journal naming the folder in upper case",
       name,
       {{"msi-prepared.json", "{}"},
        {"journal.json", msi_journal("7C9E6679-7425-40DE-944B-E07FC1F90AE7", "installed")},
        {"msi-result.json", with([](auto&) {})}},
       unconfirmed},
      {"result status other than the journal's",
       name,
       {{"msi-prepared.json", "{}"}, {"journal.json", msi_journal(name, "failed")}, {"msi-result.json", with([](auto&) {
                                                                                     })}},
       unconfirmed},
      {"result of another archive",
       name,
       {{"msi-prepared.json", "{}"},
        {"journal.json", msi_journal(name, "installed")},
        {"msi-result.json", with([](InstallResult& r) { r.archive_sha256 = std::string(64, 'e'); })}},
       unconfirmed},
      {"installed but the driver seen afterwards is not the reviewed one",
       name,
       {{"msi-prepared.json", "{}"},
        {"journal.json", msi_journal(name, "installed")},
        {"msi-result.json", with([](InstallResult& r) { r.after_state->version = "10.68.815.2023"; })}},
       unconfirmed},
      {"result that is no installation result",
       name,
       {{"msi-prepared.json", "{}"},
        {"journal.json", msi_journal(name, "installed")},
        {"msi-result.json", R"({"status":"installed"})"}},
       unconfirmed},
      {"waiting for a restart in this boot",
       name,
       {{"msi-prepared.json", "{}"},
        {"journal.json", msi_journal(name, "pendingRestart")},
        {"msi-result.json", pending}},
       std::string(kMsiLanRestartText)},
      {"result over its bound",
       name,
       {{"msi-prepared.json", "{}"},
        {"journal.json", msi_journal(name, "installed")},
        {"msi-result.json", std::string(kMaxMsiResultBytes + 1, ' ')}},
       "Protected MSI record exceeds its bound"},
      {"a Windows Update journal that is not JSON",
       name,
       {{"journal.json", "{\"updates\":"}},
       "Protected driver journal is malformed; review recovery evidence"},
      {"a prepared record in a folder that is no operation identity",
       "not-an-operation",
       {{"msi-prepared.json", "{}"}},
       "Invalid MSI install operation"},
      {"a prepared record in a folder named in upper case",
       "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
       {{"msi-prepared.json", "{}"}},
       "Invalid MSI install identity"},
  };
  for (const Case& each : cases) {
    // Without this, a folder from an earlier case would still be read and could decide the answer.
    std::filesystem::remove_all(protected_store());
    record_operation(each.folder, each.records);
    // The same gate serves all cases and has to read the store anew on each call; a remembered
    // answer would fail at the first change of expected text.
    auto checked = gate_.check_driver_change();
    ASSERT_FALSE(checked) << each.label;
    EXPECT_EQ(checked.error().text, each.error) << each.label;
  }

  // The census names each unsettled installation, in ascending order.
  std::filesystem::remove_all(protected_store());
  // Sorts after the other two identifiers but is written first, so the expected order does not
  // simply follow the order of creation.
  const std::string later = "c9bf9e57-1685-4c89-bafb-ff5af830be8a";
  record_operation(later, {{"msi-prepared.json", "{}"}});
  record_operation(name, {{"msi-prepared.json", "{}"}});
  record_operation(kStoredOperationId, {{"msi-prepared.json", "{}"},
                                        {"journal.json", msi_journal(kStoredOperationId, "pendingRestart")},
                                        {"msi-result.json", json::write([&] {
                                           // Leaves boot_id unset, unlike the pending result
                                           // above. The installation is still listed as waiting
                                           // for a restart and not as unconfirmed.
                                           InstallResult result = settled_msi_result(kStoredOperationId);
                                           result.status = "pendingRestart";
                                           result.reboot_required = true;
                                           return result;
                                         }())}});
  auto census = read_protected_msi_history(boundary_, kPinnedMsiArchive, no_inventory);
  ASSERT_TRUE(census) << census.error().text;
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(census->unconfirmed, (std::vector<std::string>{name, later}));
  EXPECT_EQ(census->pending_restart, (std::vector<std::string>{std::string(kStoredOperationId)}));

  // A folder the boundary refuses, and a link anywhere in the store, end the census.
  boundary_.refused_path = std::string(kStoreWindows) + "\\" + later;
  // The boundary's own error has to come through unchanged, even though the store also holds
  // operations that would give the unconfirmed text.
  auto outside = gate_.check_driver_change();
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text, "The protected object is outside its trusted boundary.");
  // Cleared so that the next refusal can only come from the link.
  boundary_.refused_path.clear();
  // The link has a well-formed operation identity as its name, so its name cannot be the reason
  // for the refusal.
  std::filesystem::create_directory_symlink(folder_.path(), protected_store() / "5a1b4b3c-8d6e-4f70-9a1b-2c3d4e5f6a7b");
  auto linked = gate_.check_driver_change();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, "Protected MSI history contains an unsupported link");
}

// The inventory as the census is handed it, counting how often it is asked for.
struct ScriptedInventory {
  // Counts before answering, so a failed collection is counted too. The stored answer is copied
  // out and stays the same for later calls.
  Result<model::Inventory> collect() {
    ++collected;
    return inventory;
  }
  Result<model::Inventory> inventory = model::Inventory{};
  int collected = 0;
};

// An adapter that is present, signed and has the recorded identity. The cases vary INF and version
// here and spoil the other fields on a copy.
model::Device msi_adapter(std::string inf, std::string version) {
  return model::Device{.id = std::string(kMsiAdapter),
                       .name = "Realtek Gaming 2.5GbE Family Controller",
                       .device_class = "Net",
                       .hardware_ids = {"PCI\\VEN_10EC&DEV_8125"},
                       .driver_version = std::move(version),
                       .provider = "Realtek",
                       .inf = std::move(inf),
                       .is_signed = true,
                       .present = true};
}

// A pending installation needs both a changed boot and a matching, signed, present adapter. The
// cases take these away one by one and also check whether the inventory was asked for at all.
TEST_F(LanCensusTest, AnInstallationWaitingForARestartIsSettledOnlyByTheDriverSeenInANewBoot) {
  // The boot written into the result is kRecordedBoot, so starting that boot means no restart has
  // happened yet.
  const auto pending_in = [&](std::string_view operation_id) {
    InstallResult pending = settled_msi_result(operation_id);
    pending.status = "pendingRestart";
    pending.reboot_required = true;
    pending.boot_id = "a1b2c3d4-0000-4000-8000-000000000001";
    record_operation(operation_id, {{"msi-prepared.json", "{}"},
                                    {"journal.json", msi_journal(operation_id, "pendingRestart")},
                                    {"msi-result.json", json::write(pending)}});
  };
  // Written once for the whole loop. The census does not record its verdict: the same operation
  // can pass with one inventory and be unconfirmed again with the failing one at the end.
  pending_in(kMsiOperationId);
  // Shows the right INF and version, so only the missing signature can keep it from counting as
  // proof.
  const auto unsigned_adapter = [] {
    model::Device device = msi_adapter("oem31.inf", "10.79.50.1003");
    device.is_signed = false;
    return device;
  }();
  const auto absent_adapter = [] {
    model::Device device = msi_adapter("oem31.inf", "10.79.50.1003");
    device.present = false;
    return device;
  }();
  // Both the device identity and the INF name change case, so each of the two comparisons has to
  // ignore it.
  const auto other_case_adapter = [] {
    model::Device device = msi_adapter("OEM31.INF", "10.79.50.1003");
    device.id = "pci\\ven_10ec&dev_8125\\4&1a2b3c4d&0&00e4";
    return device;
  }();
  // An empty error means the gate passes. The collected count tells an early answer from one
  // reached by looking at the devices.
  struct Case {
    std::string label;
    std::string boot;
    Result<model::Inventory> inventory;
    std::string error;
    int collected;
  };
  // Differs from kRecordedBoot in the last digit alone, which is enough to count as another boot.
  const std::string next_boot = "d4c3b2a1000000408000000000000002";
  // The explicit return type makes this a Result, so it can stand beside fail(...) in the cases.
  const auto devices = [](std::vector<model::Device> list) -> Result<model::Inventory> {
    return model::Inventory{.devices = std::move(list)};
  };
  const std::string restart(kMsiLanRestartText);
  const std::string unconfirmed(kMsiLanUnconfirmedText);
  // While no new boot is shown, the answer is the restart text and the count stays 0. In a new
  // boot the inventory is read once, and anything short of the recorded driver turns waiting into
  // unconfirmed. The last case requires the search to go on past an unsuitable device with the
  // same identity instead of stopping at the first.
  const std::vector<Case> cases{
      {"the same boot, where there is nothing to observe yet", std::string(kRecordedBoot),
       devices({msi_adapter("oem31.inf", "10.79.50.1003")}), restart, 0},
      {"a boot whose identity cannot be read", std::string(32, '0'),
       devices({msi_adapter("oem31.inf", "10.79.50.1003")}), restart, 0},
      {"a new boot with the old driver", next_boot, devices({msi_adapter("oem12.inf", "10.68.815.2023")}), unconfirmed,
       1},
      {"a new boot without the adapter", next_boot, devices({}), unconfirmed, 1},
      {"a new boot whose inventory fails", next_boot, fail("Device inventory exceeds the supported limit."),
       unconfirmed, 1},
      {"a new boot where only an unsigned adapter shows the driver", next_boot, devices({unsigned_adapter}),
       unconfirmed, 1},
      {"a new boot where only an absent adapter shows the driver", next_boot, devices({absent_adapter}), unconfirmed,
       1},
      {"a new boot with the reviewed driver", next_boot, devices({msi_adapter("oem31.inf", "10.79.50.1003")}), "", 1},
      {"a new boot with the reviewed driver named in another letter case", next_boot, devices({other_case_adapter}), "",
       1},
      {"a new boot where the first matching adapter is unsigned and the next shows the driver", next_boot,
       devices({unsigned_adapter, msi_adapter("oem31.inf", "10.79.50.1003")}), "", 1},
  };
  for (const Case& each : cases) {
    start_boot(each.boot);
    // A fresh object for each case starts the count at zero again.
    ScriptedInventory inventory{.inventory = each.inventory};
    // The lambda refers to inventory, so calls made through the check are counted in the object
    // examined below.
    MsiLanRestartCheck check{boundary_, kPinnedMsiArchive, [&] { return inventory.collect(); }};
    recovery::RestartCheckGate gate{{&check}};
    auto checked = gate.check_driver_change();
    // Maps a pass to the empty text, so passing and refused cases share one comparison.
    EXPECT_EQ(checked ? "" : checked.error().text, each.error) << each.label;
    EXPECT_EQ(inventory.collected, each.collected) << each.label;
  }

  // Two installations after the same restart share one inventory; a failed one is asked for again.
  pending_in(kStoredOperationId);
  start_boot(next_boot);
  ScriptedInventory healthy{.inventory = devices({msi_adapter("oem31.inf", "10.79.50.1003")})};
  auto settled = read_protected_msi_history(boundary_, kPinnedMsiArchive, [&] { return healthy.collect(); });
  ASSERT_TRUE(settled) << settled.error().text;
  EXPECT_TRUE(settled->pending_restart.empty() && settled->unconfirmed.empty());
  // Two pending operations, one call: a successful inventory is kept for the rest of the census.
  EXPECT_EQ(healthy.collected, 1);
  ScriptedInventory failing{.inventory = fail("Cannot run the inventory script.")};
  // The failing inventory does not fail the census; it leaves both installations unproven.
  auto unproven = read_protected_msi_history(boundary_, kPinnedMsiArchive, [&] { return failing.collect(); });
  ASSERT_TRUE(unproven) << unproven.error().text;
  EXPECT_EQ(unproven->unconfirmed,
            (std::vector<std::string>{std::string(kStoredOperationId), std::string(kMsiOperationId)}));
  // One call for each of the two operations, since a failure is not kept as an answer.
  EXPECT_EQ(failing.collected, 2);
}

// A store whose maker folder cannot be examined proves nothing about the history: the census and
// the gate both say that its availability is unknown.
TEST_F(LanCensusTest, AStoreThatCannotBeExaminedLeavesTheHistoryUnknown) {
  // Puts a plain file where the store's parent folder belongs. The store is then not merely
  // absent, which would pass as an empty history.
  test::write_file(protected_store().parent_path(), "");
  auto census = read_protected_msi_history(boundary_, kPinnedMsiArchive, no_inventory);
  ASSERT_FALSE(census);
  EXPECT_EQ(census.error().text, kMsiHistoryAvailabilityUnknownText);
  auto gate = gate_.check_driver_change();
  ASSERT_FALSE(gate);
  // The gate gives the text as it is, without the evidence prefix from the check's texts.
  EXPECT_EQ(gate.error().text, kMsiHistoryAvailabilityUnknownText);
}

}  // namespace
}  // namespace quillet::vendors::msi
