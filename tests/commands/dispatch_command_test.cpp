#include "commands/dispatch_command.h"
#include "app/broker_roles.h"
#include "app/package_library_wiring.h"
#include "app/plan_wiring.h"
#include "app/recovery_wiring.h"
#include "app/scan_sources.h"
#include "app/source_registrations.h"
#include "app/window_sources.h"
#include "commands/activity_export.h"
#include "commands/blocking_pool.h"
#include "commands/catalog_package_services.h"
#include "commands/updater_commands.h"
#include "downloads/network_policy.h"
#include "engine/engine_state.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/application_version.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "broker/broker_fakes.h"
#include "broker/companion_status.h"
#include "context/configuration.h"
#include "engine/activity_history.h"
#include "engine/operation_queue.h"
#include "engine/saved_scan_fixture.h"
#include "model/catalog/catalog_feed_status.h"
#include "model/scan/update_search.h"
#include "offline/offline_inventory.h"
#include "offline/offline_operations.h"
#include "platform/linux/data_protection.h"
#include "platform/linux/standin/machine_root.h"
#include "recovery/scripted_evidence.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"
#include "support/trust_fixtures.h"
#include "support/value_tree.h"
#include "updater/app_updater.h"
#include "vendors/amd/amd_chipset.h"
#include "vendors/amd/amd_chipset_download.h"
#include "vendors/amd/amd_chipset_inventory.h"
#include "vendors/amd/amd_chipset_pages.h"
#include "vendors/amd/amd_chipset_review.h"
#include "vendors/amd/amd_graphics.h"
#include "vendors/amd/amd_graphics_download.h"
#include "vendors/amd/amd_graphics_fixtures.h"
#include "vendors/amd/amd_graphics_review.h"
#include "vendors/amd/amd_registration.h"
#include "vendors/common/vendor_transfer_services.h"
#include "vendors/intel/intel_archive_fixture.h"
#include "vendors/intel/intel_download.h"
#include "vendors/intel/intel_ethernet_kit.h"
#include "vendors/intel/intel_fixtures.h"
#include "vendors/intel/intel_updates.h"
#include "vendors/msi/msi_archive_fixture.h"
#include "vendors/msi/msi_board_source.h"
#include "vendors/msi/msi_registration.h"
#include "vendors/nvidia/nvidia_download.h"
#include "vendors/nvidia/nvidia_library_checks.h"
#include "vendors/nvidia/nvidia_lookup.h"
#include "vendors/nvidia/nvidia_package_verification.h"
#include "vendors/nvidia/nvidia_review_fixture.h"
#include "vendors/oem/oem_discovery.h"
#include "vendors/oem/oem_registration.h"
#include "vendors/oem/pack_operations.h"
#include "windows_services/display_diagnostics.h"
#include "windows_services/schedule_task.h"

namespace quillet::commands {
namespace {

namespace fakes = broker::test_fakes;

// One network adapter, and a Windows Update that offers nothing.
class OneAdapterWindows final : public engine::WindowsScanServices {
 public:
  explicit OneAdapterWindows(base::WallClock& wall_clock) : clock(wall_clock) {}

  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>*) override {
    model::Device adapter;
    adapter.id = "PCI\\VEN_8086&DEV_15F3\\1";
    adapter.name = "Ethernet adapter";
    adapter.device_class = "Net";
    adapter.manufacturer = "Velmora";
    adapter.hardware_ids = {"PCI\\VEN_8086&DEV_15F3"};
    adapter.driver_version = "1.0.0.0";
    model::Inventory inventory;
    inventory.scanned_at = clock.now_unix_seconds();
    inventory.devices = {adapter};
    inventory.devices.resize(devices, adapter);
    for (std::size_t i = 1; i < inventory.devices.size(); ++i) inventory.devices[i].id += std::to_string(i);
    return inventory;
  }
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view>,
                                                            const std::atomic<bool>*) override {
    return model::WindowsSearch{.service = std::string(kDispatchServiceKey)};
  }

  static constexpr std::string_view kDispatchServiceKey =
      "9482f4b4-e343-43b6-b170-9a65bc822c77/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  base::WallClock& clock;
  std::size_t devices = 1;
};

// A Task Scheduler that keeps one task of this application in memory.
class RememberedTask final : public windows_services::ScheduleTask {
 public:
  Result<bool> configure_schedule_task(std::string_view, bool enabled) override {
    registered = enabled;
    return registered;
  }
  Result<bool> run_schedule_script() override { return registered; }

  bool registered = false;
};

// Answers every dialog as the test scripts it and keeps what each was asked to show.
class ScriptedDialogs final : public FileDialogs {
 public:
  DialogAnswer save_file(const FileDialogRequest& request) override {
    saves.push_back(request);
    return answer;
  }
  DialogAnswer open_file(const FileDialogRequest& request) override {
    opens.push_back(request);
    return answer;
  }
  DialogAnswer choose_folder(const FileDialogRequest& request) override {
    folders.push_back(request);
    return answer;
  }

  DialogAnswer answer{.outcome = DialogOutcome::failed};
  std::vector<FileDialogRequest> saves;
  std::vector<FileDialogRequest> opens;
  std::vector<FileDialogRequest> folders;
};

// No protected operation runs and none is reported in these cases.
class NoLifecycle final : public engine::LifecycleRunner {
 public:
  Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest&) override {
    return fail(ErrorKind::unavailable, "No protected operation runs in this test.");
  }
};
class NoReports final : public engine::OperationReportBuilder {
 public:
  Result<void> write_operation_report(const model::LifecycleResponse&, json::Writer&) override {
    return fail(ErrorKind::unavailable, "No operation report is written in this test.");
  }
};

// The diagnostics read this PC, which is a machine root of the test's own: without one they
// would make the user's default root.
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    // A machine with its drive and nothing else, so that it is taken as it is and not made afresh.
    std::filesystem::create_directories(machine_ / "drive_c");
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine_.c_str(), 1);
    auto opened = engine::load_engine_state(folder_.path() / "app", clock_, uuids_, probe_);
    if (!opened) throw std::runtime_error(opened.error().text);
    engine_ = *opened;
  }
  ~Dispatch() override { ::unsetenv(std::string(platform::kMachineRootVariable).c_str()); }

  CommandDispatcher dispatcher(ManagedState& state, BlockingPool& pool) {
    const app::WindowSources& sources =
        wired_sources_ != nullptr ? *wired_sources_ : window_sources_.emplace_back(held_roles(), package_library_);
    return CommandDispatcher(
        state, pool,
        {.activity_exporter = exporter_,
         .lifecycle = lifecycle_,
         .report_builder = reports_,
         .scan = engine::ScanServices{windows_, vendors_, catalog_, unscheduled_, manufacturer_catalog_},
         .schedule_task = task_,
         .last_scan = {.protection = protection_, .user_key = "S-1-5-21-1000"},
         .catalog_packages = catalog_packages_,
         .recovery = recovery_,
         .plans = plans_,
         .offline = &offline_,
         .offline_kit = &ethernet_kit_,
         .updater = updater_,
         .source_downloads = &sources.downloads(),
         .source_commands = sources.commands(),
         .source_command_names = app::source_command_names()},
        [this](std::string_view language) { tray_languages_.emplace_back(language); });
  }

  // The dispatcher's table: the window's own names and the registered sources'.
  std::vector<std::string_view> command_names() {
    ManagedState state;
    BlockingPool pool(1);
    const CommandDispatcher commands = dispatcher(state, pool);
    return {commands.command_names().begin(), commands.command_names().end()};
  }

  // The roles of the operations the test holds, each under the source its offers carry.
  std::vector<app::RegisteredRoles> held_roles() {
    std::vector<app::RegisteredRoles> roles;
    if (nvidia_downloads_ != nullptr) {
      roles.push_back({vendors::nvidia::kNvidiaSourceId,
                       {.download = vendors::nvidia::nvidia_source_download(*nvidia_downloads_)}});
    }
    if (amd_chipset_downloads_ != nullptr) {
      roles.push_back({vendors::amd::kAmdChipsetSourceId, vendors::amd::amd_chipset_roles(*amd_chipset_downloads_)});
    }
    vendors::SourceRoles msi;
    if (msi_downloads_ != nullptr) msi = vendors::msi::msi_download_roles(*msi_downloads_);
    if (msi_lan_install_ != nullptr) msi.commands = vendors::msi::msi_lan_install_commands(*msi_lan_install_);
    roles.push_back({vendors::msi::kMsiSourceId, std::move(msi)});
    if (amd_graphics_downloads_ != nullptr) {
      roles.push_back({vendors::amd::kAmdGraphicsSourceId,
                       {.download = vendors::amd::amd_graphics_source_download(*amd_graphics_downloads_)}});
    }
    if (intel_downloads_ != nullptr) {
      roles.push_back(
          {vendors::intel::kIntelSourceId, {.download = vendors::intel::intel_source_download(*intel_downloads_)}});
    }
    roles.push_back({vendors::oem::kOemSourceId, {.commands = vendors::oem::pack_commands(oem_pack_operations_)}});
    return roles;
  }

  // Sends one call and waits for its one answer; nothing when the name was not handled.
  std::optional<CommandAnswer> call(std::string_view name, std::string payload = "{}", bool bytes = false,
                                    bool with_engine = true) {
    ManagedState state;
    if (with_engine) state.manage_engine(engine_);
    BlockingPool pool(2);
    CommandDispatcher commands = dispatcher(state, pool);
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    CommandCall sent{.name = std::string(name),
                     .payload = {.bytes = bytes, .json = std::move(payload)},
                     .reply = [answered](CommandAnswer answer) { answered->set_value(std::move(answer)); }};
    if (!commands.dispatch_command(sent)) return std::nullopt;
    return answered->get_future().get();
  }

  // The list the window hands to the page, for the services as they stand.
  std::vector<std::string_view> built() {
    ManagedState state;
    BlockingPool pool(1);
    return dispatcher(state, pool).built_command_names();
  }

  // The answer of a call that must succeed, parsed.
  nlohmann::json value(std::string_view name, std::string payload = "{}") {
    const std::optional<CommandAnswer> answer = call(name, std::move(payload));
    EXPECT_TRUE(answer && answer->ok) << (answer ? answer->body : "not handled");
    return nlohmann::json::parse(answer ? answer->body : "null");
  }

  test::TempFolder folder_;
  std::filesystem::path machine_ = folder_.path() / "machine";
  base::ManualClock clock_{1'700'000'000};
  base::RandomUuidSource uuids_;
  engine::UnavailableProbe probe_;
  ScriptedDialogs dialogs_;
  DialogActivityExporter exporter_{dialogs_, uuids_};
  NoLifecycle lifecycle_;
  NoReports reports_;
  OneAdapterWindows windows_{clock_};
  app::VendorScanSources vendors_{downloads::production_network_policy()};
  engine::UnavailableHardwareCatalogSearch catalog_;
  engine::UnscheduledScans unscheduled_;
  engine::UnavailableManufacturerCatalog manufacturer_catalog_;
  RememberedTask task_;
  platform::KeyFileDataProtection protection_{folder_.path() / "protection.key"};
  std::shared_ptr<engine::Engine> engine_;
  vendors::nvidia::NvidiaDownloadOperations* nvidia_downloads_ = nullptr;
  vendors::amd::AmdGraphicsDownloadOperations* amd_graphics_downloads_ = nullptr;
  vendors::amd::AmdChipsetDownloadOperations* amd_chipset_downloads_ = nullptr;
  vendors::intel::IntelDownloadOperations* intel_downloads_ = nullptr;
  vendors::msi::MsiDownloadOperations* msi_downloads_ = nullptr;
  vendors::msi::MsiLanInstallOperations* msi_lan_install_ = nullptr;
  // No manufacturer catalog answers here: a pack download ends at the recheck.
  vendors::oem::PackOperations oem_pack_operations_{{}};
  vendors::PackageLibraryOperations* package_library_ = nullptr;
  // The sources as the window builds them, in place of the operations above; none: those.
  app::WindowSources* wired_sources_ = nullptr;
  // What each dispatcher was given, kept while any dispatcher of the test may still run.
  std::list<app::WindowSources> window_sources_;
  offline::OfflineServices offline_{.pick_inventory_export = inventory_export_picker(dialogs_),
                                    .pick_json_file = json_file_picker(dialogs_),
                                    .windows = windows_};
  // The network adapter kit over the same dialogs and this PC's devices.
  vendors::intel::EthernetKitOperations ethernet_kit_{
      {.network = downloads::production_network_policy(),
       .collect_inventory = [this] { return windows_.collect_device_inventory(nullptr); },
       .pick_folder = folder_picker(dialogs_),
       .pick_json_file = json_file_picker(dialogs_)}};
  std::vector<std::string> tray_languages_;
  CatalogPackageServices* catalog_packages_ = nullptr;
  RecoveryCommandServices* recovery_ = nullptr;
  UpdaterCommandServices* updater_ = nullptr;
  PlanCommandServices* plans_ = nullptr;
};

// A catalog site that answers nothing.
class SilentCatalogPages final : public catalog_web::CatalogPages {
 public:
  Result<model::SearchPage> search(std::string_view, std::chrono::nanoseconds, const std::atomic<bool>&,
                                   std::atomic<bool>&) override {
    return fail("Catalog search unavailable");
  }
  Result<model::SearchPage> search_slowly(std::string_view, std::chrono::nanoseconds, const std::atomic<bool>&,
                                          std::atomic<bool>&) override {
    return fail("Catalog search unavailable");
  }
  Result<model::CandidateMetadata> detail(std::string_view, std::chrono::nanoseconds,
                                          const std::atomic<bool>&) override {
    return fail("Catalog detail page unavailable");
  }
  Result<model::DownloadMetadata> download_dialog(std::string_view, std::chrono::nanoseconds,
                                                  const std::atomic<bool>&) override {
    return fail("Catalog download dialog unavailable");
  }
};

// The catalog package services over that silent site, searching the fixture's PC.
struct SilentCatalogPackages {
  SilentCatalogPackages(base::ManualClock& clock, OneAdapterWindows& windows, ScriptedDialogs& dialogs)
      : catalog(
            pages, {clock, clock, clock},
            [&windows](const std::atomic<bool>& cancelled) { return windows.collect_device_inventory(&cancelled); },
            app::product_resolution_rules()),
        services(catalog, windows, downloads::production_network_policy(), clock, json_file_picker(dialogs)) {}

  SilentCatalogPages pages;
  catalog_web::ScanCatalogSearch catalog;
  CatalogPackageServices services;
};

TEST_F(Dispatch, MatchesWholeNamesExactlyAndLeavesOthersToTheFramework) {
  EXPECT_TRUE(call("get_status"));
  for (std::string_view name : {"Get_Status", "get_status ", "get", "", "plugin:window|close"}) {
    EXPECT_FALSE(call(name)) << name;
  }
}

// The commands that read this PC rather than the engine, and need no argument.
constexpr std::string_view kEngineFreeCommands[] = {"audio_diagnostics",    "display_diagnostics",
                                                    "get_companion_status", "network_diagnostics",
                                                    "open_support",         "open_terms"};

TEST_F(Dispatch, EveryNameOfTheTableAnswersAndNoneFakesSuccess) {
  ASSERT_EQ(command_names().size(), 95u);
  std::vector<std::string_view> names = command_names();
  names.insert(names.end(), dispatched_framework_commands().begin(), dispatched_framework_commands().end());
  for (std::string_view name : names) {
    if (name == "set_tray_language") continue;
    const std::optional<CommandAnswer> answer = call(name, "{}", false, false);
    ASSERT_TRUE(answer) << name;
    // Without a registered engine only the commands that read this PC can succeed: every other
    // command answers the missing state, its own argument failure or that it is not built.
    EXPECT_EQ(answer->ok, std::ranges::find(kEngineFreeCommands, name) != std::end(kEngineFreeCommands))
        << name << ": " << answer->body;
  }
}

TEST_F(Dispatch, DiagnosticsAnswerThisMachineWithoutAnEngine) {
  std::ofstream(machine_ / platform::kDisplaysFile)
      << R"({"paths":[{"sourceAdapter":7,"sourceId":0,"sourceModeInfo":0,"targetAdapter":7,"targetId":257,)"
         R"("refreshNumerator":60000,"refreshDenominator":1000,"flags":9}],)"
         R"("modes":[{"infoType":1,"id":0,"adapter":7,"width":2560,"height":1440}],)"
         R"("targets":[{"adapter":7,"id":257,"friendlyName":"Velmora 27Q"}]})";
  const nlohmann::json display = value("display_diagnostics");
  ASSERT_EQ(display["displays"].size(), 1u) << display.dump();
  EXPECT_EQ(display["displays"][0]["name"], "Velmora 27Q");
  EXPECT_EQ(display["displays"][0]["width"], 2560);

  // A machine without audio endpoints is an answer, not a failure.
  const nlohmann::json audio = value("audio_diagnostics");
  EXPECT_EQ(audio["endpoints"], nlohmann::json::array()) << audio.dump();
  // The network is this Linux host's own, read without sending anything.
  const nlohmann::json network = value("network_diagnostics");
  EXPECT_TRUE(network["adapters"].is_array()) << network.dump();
  EXPECT_EQ(network["internetReachability"], "notTested");

  // A configuration Windows refuses is the diagnostic's own failure text.
  std::ofstream(machine_ / platform::kDisplaysFile) << R"({"queryError":5})";
  EXPECT_EQ(call("display_diagnostics")->body, windows_services::describe_display_query_error(5));
}

TEST_F(Dispatch, ArgumentsAreDecodedInOrderWithTheFirstFailureAsTheAnswer) {
  const struct {
    const char* command;
    const char* payload;
    const char* answer;
  } cases[] = {
      {"set_ignored", "{}",
       "invalid args `deviceId` for command `set_ignored`: command set_ignored missing required key deviceId"},
      {"set_ignored", R"({"deviceId":"x","ignored":null})",
       "invalid args `ignored` for command `set_ignored`: invalid type: null, expected a boolean"},
      {"set_ignored", "[]",
       "invalid args `deviceId` for command `set_ignored`: command set_ignored missing required key deviceId"},
      {"get_status", R"({"knownRevision":-1})",
       "invalid args `knownRevision` for command `get_status`: invalid value: integer `-1`, expected u64"},
      {"get_status", R"({"knownRevision":1.5})",
       "invalid args `knownRevision` for command `get_status`: invalid type: floating point `1.5`, expected u64"},
      {"get_status", R"({"knownRevision":5.0})",
       "invalid args `knownRevision` for command `get_status`: invalid type: floating point `5.0`, expected u64"},
      {"get_status", R"({"knownRevision":"7"})",
       "invalid args `knownRevision` for command `get_status`: invalid type: string \"7\", expected u64"},
      {"search_updates", R"({"useRecentDatabase":"yes"})",
       "invalid args `useRecentDatabase` for command `search_updates`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"clear_history", R"({"expectedEntryIds":["a",1]})",
       "invalid args `expectedEntryIds` for command `clear_history`: invalid type: integer `1`, expected a string"},
      {"prepare_install", R"({"ids":["wu:x",1]})",
       "invalid args `ids` for command `prepare_install`: invalid type: integer `1`, expected a string"},
      {"execute_plan", R"({"planId":"p","action":"Install","acceptEula":true})",
       "invalid args `action` for command `execute_plan`: unknown variant `Install`, expected one of `download`, "
       "`install`"},
      {"execute_plan", R"({"planId":"p","action":"install"})",
       "invalid args `acceptEula` for command `execute_plan`: command execute_plan missing required key acceptEula"},
      {"export_activity_report", R"({"language":"EN"})",
       "invalid args `language` for command `export_activity_report`: unknown variant `EN`, expected one of `en`, "
       "`it`, `fr`, `es`, `de`, `pt`"},
  };
  for (const auto& each : cases) {
    const std::optional<CommandAnswer> answer = call(each.command, each.payload);
    ASSERT_TRUE(answer) << each.command;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, each.answer) << each.command << " " << each.payload;
  }

  const std::optional<CommandAnswer> bytes = call("undo_clear_history", "", true);
  EXPECT_EQ(bytes->body,
            "invalid args `undoToken` for command `undo_clear_history`: command undo_clear_history expected a value "
            "for key undoToken but the IPC call used a bytes payload");

  // Records are read by their own reader: every key present, none extra, integers in range.
  for (
      const char* preferences :
      {R"({"enabled":true,"intervalDays":1,"idleMinutes":5,"allowOnBattery":false,"allowMetered":false,"runWhenClosed":false})",
       R"({"enabled":true,"intervalDays":300,"idleMinutes":5,"allowOnBattery":false,"allowMetered":false,"pauseFullscreen":true,"runWhenClosed":false})",
       R"({"enabled":true,"intervalDays":1,"idleMinutes":5,"allowOnBattery":false,"allowMetered":false,"pauseFullscreen":true,"runWhenClosed":false,"extra":1})"}) {
    const std::optional<CommandAnswer> answer =
        call("configure_schedule", std::string(R"({"preferences":)") + preferences + "}");
    EXPECT_TRUE(answer->body.starts_with("invalid args `preferences` for command `configure_schedule`: "))
        << answer->body;
  }
}

TEST_F(Dispatch, TheExportLanguageIsCheckedBeforeTheEngineIsLookedUp) {
  const std::optional<CommandAnswer> wrong = call("export_activity_report", R"({"language":"xx"})", false, false);
  EXPECT_TRUE(wrong->body.starts_with("invalid args `language`")) << wrong->body;
  const std::optional<CommandAnswer> right = call("export_activity_report", R"({"language":"de"})", false, false);
  EXPECT_EQ(right->body, "The state `engine` that the command `export_activity_report` needs is not registered.");
}

TEST_F(Dispatch, StatusPollingAnswersTheShortFormOnlyForTheCurrentRevision) {
  const nlohmann::json full = value("get_status");
  EXPECT_EQ(full.size(), 13u);
  const std::uint64_t revision = full["statusRevision"].get<std::uint64_t>();
  const nlohmann::json same = value("get_status", R"({"knownRevision":)" + std::to_string(revision) + "}");
  EXPECT_EQ(same.size(), 4u);
  EXPECT_EQ(same["statusRevision"], revision);
  EXPECT_EQ(value("get_status", R"({"knownRevision":)" + std::to_string(revision + 1) + "}").size(), 13u);
  EXPECT_EQ(value("get_status", R"({"knownRevision":null,"unknownKey":1})").size(), 13u);
}

TEST_F(Dispatch, CancellingWithNothingRunningAnswersFalse) {
  EXPECT_EQ(value("cancel_operation"), false);
  EXPECT_EQ(value("cancel_operation", R"({"scanOnly":null})"), false);
  EXPECT_EQ(value("cancel_operation", R"({"scanOnly":true})"), false);
  EXPECT_EQ(value("begin_full_scan"), "Ready for a full scan.");
}

TEST_F(Dispatch, HistoryAndSettingsReachTheEngine) {
  EXPECT_EQ(value("get_history"), nlohmann::json::array());
  const nlohmann::json cleared = value("clear_history", R"({"expectedEntryIds":[]})");
  EXPECT_EQ(cleared["clearedCount"], 0);
  EXPECT_TRUE(cleared["undoToken"].is_null());
  EXPECT_EQ(call("undo_clear_history", R"({"undoToken":"nothing"})")->body,
            "This activity undo is no longer available. Refresh to see the current entries.");
  EXPECT_EQ(call("set_ignored", R"({"deviceId":"PCI\\X","ignored":true})")->body,
            "Select a device from the current inventory.");
  EXPECT_EQ(value("set_ignored", R"({"deviceId":"PCI\\X","ignored":false})")["ignoredDevices"],
            nlohmann::json::array());
  EXPECT_EQ(call("remove_update_exclusion", R"({"key":")" + std::string(63, 'a') + "\"}")->body,
            "Select a saved update exclusion.");
  EXPECT_EQ(call("ignore_update", R"({"updateId":"wu:x:1"})")->body, "Select an update from the current search.");
  EXPECT_EQ(value("get_schedule")["schemaVersion"], 1);
  const std::string path = value("export_diagnostics").get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST_F(Dispatch, ScanCommandsRunTheEngineScanOverTheWiredSources) {
  const nlohmann::json inventory = value("scan_devices");
  ASSERT_EQ(inventory["devices"].size(), 1u);
  EXPECT_EQ(inventory["devices"][0]["name"], "Ethernet adapter");

  const nlohmann::json search = value("search_updates", R"({"useRecentDatabase":null})");
  EXPECT_EQ(search["updates"], nlohmann::json::array());
  ASSERT_TRUE(search["sources"].is_array());
  const auto windows_row = std::ranges::find(search["sources"], "windows-update",
                                             [](const nlohmann::json& row) { return row["id"].get<std::string>(); });
  ASSERT_NE(windows_row, search["sources"].end()) << search.dump();
  EXPECT_EQ((*windows_row)["status"], "checked");
  EXPECT_EQ(value("get_status")["search"], search) << "the search is the engine's current one";

  // The stored scan of the same devices goes on; a changed device set starts afresh.
  EXPECT_EQ(value("resume_scan"), true);
  windows_.devices = 2;
  EXPECT_EQ(value("resume_scan"), false);
}

TEST_F(Dispatch, CatalogSearchesChooseTheirScopeAndNeedConsent) {
  const struct {
    const char* command;
    const char* payload;
    const char* answer;
  } cases[] = {
      {"search_hardware_catalog", R"({"confirmed":false})",
       "Confirm sending model Hardware IDs to Microsoft Catalog before searching"},
      {"search_hardware_catalog", "{}",
       "invalid args `confirmed` for command `search_hardware_catalog`: command search_hardware_catalog missing "
       "required key confirmed"},
      {"search_hardware_catalog_all", R"({"confirmed":false,"includeSources":true})",
       "Confirm sending model Hardware IDs to Microsoft Catalog before searching"},
      {"search_hardware_catalog_all", R"({"confirmed":true,"useRecentDatabase":true})",
       "The Microsoft Update Catalog search is not available in this version of Quillet Driver."},
      // The sources' search fails with the catalog beside it when the catalog cannot be searched.
      {"search_hardware_catalog_all", R"({"confirmed":true,"includeSources":true})",
       "The Microsoft Update Catalog search is not available in this version of Quillet Driver."},
  };
  for (const auto& each : cases) {
    const std::optional<CommandAnswer> answer = call(each.command, each.payload);
    EXPECT_FALSE(answer->ok) << each.command << " " << each.payload;
    EXPECT_EQ(answer->body, each.answer) << each.command << " " << each.payload;
  }
}

TEST_F(Dispatch, ScheduleCommandsGoThroughTheScheduledTask) {
  constexpr std::string_view kDaily =
      R"({"enabled":true,"intervalDays":1,"idleMinutes":10,"allowOnBattery":false,"allowMetered":false,"pauseFullscreen":true,"runWhenClosed":true})";
  EXPECT_EQ(value("inspect_schedule")["taskRegistered"], false);
  const nlohmann::json changed = value("configure_schedule", R"({"preferences":)" + std::string(kDaily) + "}");
  EXPECT_EQ(changed["preferences"]["enabled"], true);
  EXPECT_EQ(value("get_schedule")["preferences"], changed["preferences"]) << "stored";

  const std::optional<CommandAnswer> refused = call(
      "configure_schedule",
      R"({"preferences":{"enabled":true,"intervalDays":2,"idleMinutes":10,"allowOnBattery":false,"allowMetered":false,"pauseFullscreen":true,"runWhenClosed":false}})");
  EXPECT_EQ(refused->body, "Choose a supported scan schedule; background execution requires an enabled schedule.");

  EXPECT_EQ(value("inspect_schedule")["taskRegistered"], true);
  // Someone removed the task in Windows: the inspection shows it and stores nothing.
  task_.registered = false;
  EXPECT_EQ(value("inspect_schedule")["taskRegistered"], false);
  EXPECT_EQ(value("get_schedule")["taskRegistered"], true);
}

TEST_F(Dispatch, TheLastScanIsNullUntilSavedAndThenReadBackFromItsFile) {
  EXPECT_TRUE(value("last_scan_summary").is_null());
  EXPECT_TRUE(value("restore_last_scan").is_null());
  EXPECT_EQ(call("save_last_scan", "{}")->body,
            "invalid args `includesCatalog` for command `save_last_scan`: command save_last_scan missing required key "
            "includesCatalog");
  value("search_updates");
  const nlohmann::json saved = value("save_last_scan", R"({"includesCatalog":false})");
  EXPECT_EQ(saved["deviceCount"], 1);
  EXPECT_EQ(value("last_scan_summary"), saved);
  const nlohmann::json restored = value("restore_last_scan");
  EXPECT_EQ(restored["summary"], saved) << restored.dump();
}

TEST_F(Dispatch, SavedJobsAreListedInStoredOrderOrAsTheQueuesLoadFailure) {
  EXPECT_EQ(value("get_saved_jobs"), nlohmann::json::array());
  std::vector<std::string> saved;
  {
    auto state = engine::lock_operation_state(*engine_);
    ASSERT_TRUE(state);
    for (const char* pack : {"oem:first-pack", "oem:second-pack"}) {
      auto changed = engine::change_operation_queue(*engine_, **state, [&](model::Queue& queue) -> Result<void> {
        auto id = engine::add_saved_job(queue, model::JobSource::ManufacturerCatalog, model::PlanAction::Download,
                                        {{.id = pack, .title = "Board pack"}}, clock_.now_unix_seconds(), uuids_);
        if (!id) return std::unexpected(id.error());
        saved.push_back(*id);
        return {};
      });
      ASSERT_TRUE(changed) << changed.error().text;
    }
  }
  const nlohmann::json jobs = value("get_saved_jobs");
  ASSERT_EQ(jobs.size(), 2u) << jobs.dump();
  EXPECT_EQ(jobs[0]["id"], saved[1]) << "newest first, as stored";
  EXPECT_EQ(jobs[1]["id"], saved[0]);
  EXPECT_EQ(jobs[1]["items"][0]["id"], "oem:first-pack");

  // A queue that did not load leaves the engine open and answers its text instead of a list.
  engine_.reset();
  std::ofstream(folder_.path() / "app" / model::kOperationQueueFileName) << R"({"schemaVersion":2,"jobs":[]})";
  auto reopened = engine::load_engine_state(folder_.path() / "app", clock_, uuids_, probe_);
  ASSERT_TRUE(reopened) << reopened.error().text;
  engine_ = *reopened;
  EXPECT_EQ(call("get_saved_jobs")->body, engine::kInvalidQueueText);
}

TEST_F(Dispatch, TheSavedJobCommandsDecodeTheirArgumentsAndPassTheOperationsTextsOn) {
  // The action is one of two exact words; the enumeration's object form is not taken either.
  for (const char* action : {R"("Install")", R"("installs")", R"(" install")", R"({"install":null})"}) {
    const std::optional<CommandAnswer> answer =
        call("save_plan", std::string(R"({"planId":"p","action":)") + action + "}");
    EXPECT_FALSE(answer->ok) << action;
    EXPECT_TRUE(answer->body.starts_with("invalid args `action` for command `save_plan`: ")) << answer->body;
  }
  EXPECT_EQ(call("save_plan", R"({"planId":"p","action":"install"})")->body,
            "This plan is no longer available. Review your selection again.");
  EXPECT_EQ(call("reconcile_saved_job", R"({"id":"missing"})")->body, "Select a saved operation.");
  EXPECT_EQ(call("prepare_saved_job", R"({"id":"missing"})")->body, "Select a saved operation.");

  std::string saved;
  {
    auto state = engine::lock_operation_state(*engine_);
    ASSERT_TRUE(state);
    auto changed = engine::change_operation_queue(*engine_, **state, [&](model::Queue& queue) -> Result<void> {
      auto id =
          engine::add_saved_job(queue, model::JobSource::ManufacturerCatalog, model::PlanAction::Download,
                                {{.id = "oem:board-pack", .title = "Board pack"}}, clock_.now_unix_seconds(), uuids_);
      if (!id) return std::unexpected(id.error());
      saved = *id;
      return {};
    });
    ASSERT_TRUE(changed) << changed.error().text;
  }
  const std::optional<CommandAnswer> removed = call("remove_saved_job", R"({"id":")" + saved + R"("})");
  ASSERT_TRUE(removed->ok) << removed->body;
  EXPECT_EQ(removed->body, "null");
  EXPECT_EQ(value("get_saved_jobs"), nlohmann::json::array());
}

TEST_F(Dispatch, TheSiblingCommandsAnswerItsStatusAndOpenTheMakersWebsite) {
  const nlohmann::json status = value("get_companion_status");
  EXPECT_EQ(status["status"], "not-installed") << status.dump();
  EXPECT_EQ(status["name"], "PC Morrowby");
  EXPECT_TRUE(status["entryRoute"].is_null());
  // The page starts the sibling with no argument; a missing, null or false `website` all mean the launch.
  for (const char* launch : {"{}", R"({"website":null})", R"({"website":false})"}) {
    EXPECT_EQ(call("open_companion", launch)->body, "No registered signed companion installation was found.") << launch;
  }
  EXPECT_EQ(call("open_companion", R"({"website":"yes"})")->body,
            "invalid args `website` for command `open_companion`: invalid type: string \"yes\", expected a boolean");

  const nlohmann::json website = value("open_companion", R"({"website":true})");
  EXPECT_EQ(website["status"], "website") << website.dump();
  EXPECT_EQ(website["message"], "Official PC Morrowby website opened.");
  std::ifstream log(machine_ / platform::kShellOpenLogFile);
  std::string opened;
  std::getline(log, opened);
  EXPECT_EQ(opened, "https://www.velmora.com/pc-morrowby/");
  // No browser to open it: Windows answers ERROR_FILE_NOT_FOUND.
  std::ofstream(machine_ / platform::kDesktopFile) << R"({"shellOpenResult":2})";
  EXPECT_EQ(call("open_companion", R"({"website":true})")->body,
            "Could not open the official website. Check your default browser and try again.");
}

// The links go to the user's browser or mail program, never with an elevated token: an elevated
// process has the user's desktop shell open them, and opens nothing when there is none.
TEST_F(Dispatch, TheLinksOpenTheTermsAndTheSupportRequestAsTheUser) {
  const std::string mail_link(broker::kSupportMailLink);
  const std::string product(broker::kProductPage);
  const std::string terms(broker::kTermsPage);
  const std::string refused(broker::kWebsiteFailedText);
  const struct {
    const char* name;
    const char* desktop;
    const char* token;  // nullptr: a user's process
    const char* command;
    bool ok;
    std::string answer;
    std::string opened;  // empty: nothing was opened
  } cases[] = {
      {"terms", "{}", nullptr, "open_terms", true, "null", terms},
      {"terms, no browser", R"({"shellOpenResult":2})", nullptr, "open_terms", false, refused, ""},
      {"support by mail", R"({"mailProgram":true})", nullptr, "open_support", true, "true", mail_link},
      {"support without a mail program", "{}", nullptr, "open_support", true, "false", product},
      {"support, no browser", R"({"shellOpenResult":2,"mailProgram":true})", nullptr, "open_support", false, refused,
       ""},
      {"terms, elevated", "{}", "1", "open_terms", true, "null", terms},
      {"support, elevated", R"({"mailProgram":true})", "1", "open_support", true, "true", mail_link},
      {"terms, elevated without a desktop shell", R"({"desktopShell":false})", "1", "open_terms", false, refused, ""},
      {"support, elevated without a desktop shell", R"({"desktopShell":false,"mailProgram":true})", "1", "open_support",
       false, refused, ""},
      {"sibling's website, elevated", "{}", "1", "open_companion", true, "", "https://www.velmora.com/pc-morrowby/"},
  };
  const std::string token_variable = "QUILLET_ELEVATED_TOKEN";
  for (const auto& c : cases) {
    std::filesystem::remove(machine_ / platform::kShellOpenLogFile);
    std::ofstream(machine_ / platform::kDesktopFile) << c.desktop;
    if (c.token != nullptr) ::setenv(token_variable.c_str(), c.token, 1);
    const bool companion = std::string_view(c.command) == "open_companion";
    const std::optional<CommandAnswer> answer = call(c.command, companion ? R"({"website":true})" : "{}");
    ::unsetenv(token_variable.c_str());
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->ok, c.ok) << c.name << ": " << answer->body;
    if (!companion) {
      EXPECT_EQ(answer->body, c.answer) << c.name;
    }
    std::ifstream log(machine_ / platform::kShellOpenLogFile);
    std::vector<std::string> opened;
    for (std::string line; std::getline(log, line);) opened.push_back(line);
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened}) << c.name;
  }
  // The request names this version and asks the questions of a report.
  EXPECT_TRUE(mail_link.starts_with("mailto:"));
  EXPECT_NE(mail_link.find("?subject=Quillet%20Driver%20issue&body=App%20version%3A%20" +
                           std::string(base::kApplicationVersion) + "%0A%0ASteps%20to%20reproduce%3A%0A"),
            std::string::npos);
}

TEST_F(Dispatch, ThePackCommandsAnswerTheirOwnForms) {
  EXPECT_EQ(call("get_pending_downloads")->body, "[]");
  EXPECT_EQ(call("discard_all_downloads")->body, "0");
  EXPECT_EQ(call("discard_download", R"({"id":"provider:dell:0000"})")->body, "false");
  EXPECT_EQ(call("discard_download", R"({"id":"abc"})")->body, "Invalid interrupted OEM offer identity.");
  // Neither a long identity nor one the current results do not offer reaches the network.
  for (const std::string& id : {std::string(129, 'p'), std::string("provider:dell:absent")}) {
    const std::optional<CommandAnswer> answer = call("stage_provider_pack", R"({"id":")" + id + R"("})");
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, "Select a downloadable pack from the current manufacturer results.");
  }
  const nlohmann::json status = value("get_status");
  EXPECT_EQ(status["lastError"], "Select a downloadable pack from the current manufacturer results.");
}

// The offline commands decode every argument before their operation starts, and the inventory
// export asks its own save dialog before it reads this PC, whose stand-in is no Windows target.
TEST_F(Dispatch, TheOfflineCommandsReachTheirOperationsThroughTheWindowsDialogs) {
  const struct {
    const char* command;
    std::string payload;
    std::string answer;  // empty: refused in decoding
    bool recorded;
  } cases[] = {
      {"export_offline_inventory", "{}", std::string(offline::kWindowsTargetText), true},
      {"prepare_offline_kit", "{}", std::string(model::kCatalogNotAvailable), true},
      {"export_offline_kit", R"({"planId":"p","ids":["a"],"confirmed":true})",
       std::string(offline::kReviewUnavailableText), true},
      {"export_offline_kit", R"({"planId":"p","confirmed":true})", "", false},
      {"export_offline_kit", R"({"planId":"p","ids":"a","confirmed":true})", "", false},
      {"inspect_offline_kit", "{}", std::string(kJsonPickerUnavailableText), true},
      {"stage_offline_kit", R"({"reviewId":"r","confirmed":false})", std::string(offline::kInspectionUnavailableText),
       true},
      {"stage_offline_kit", R"({"reviewId":"r"})", "", false},
      {"review_ethernet_kit", "{}", std::string(kJsonPickerUnavailableText), true},
      {"export_ethernet_kit", R"({"planId":"p"})", std::string(vendors::intel::kOpenRequestAgainText), true},
      {"export_ethernet_kit", "{}", "", false},
      {"verify_ethernet_kit", "{}", std::string(kJsonPickerUnavailableText), true},
  };
  dialogs_.answer = {DialogOutcome::chosen, (machine_ / "drive_c" / "request.json").string()};
  for (const auto& c : cases) {
    if (std::string_view(c.command) == "inspect_offline_kit") dialogs_.answer = {DialogOutcome::cancelled, ""};
    const std::size_t entries_before = value("get_history").size();
    const std::optional<CommandAnswer> answer = call(c.command, c.payload);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command << " " << c.payload;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer->body, c.answer) << c.command;
    }
    EXPECT_EQ(value("get_history").size(), entries_before + (c.recorded ? 1 : 0)) << c.command << " " << c.payload;
  }
  ASSERT_EQ(dialogs_.saves.size(), 1u);
  EXPECT_EQ(dialogs_.saves[0].title, offline::kInventoryExportTitle);
  EXPECT_EQ(dialogs_.saves[0].filter_name, "Offline inventory (*.json)");
  EXPECT_EQ(dialogs_.saves[0].default_suffix, "json");
  EXPECT_TRUE(dialogs_.saves[0].suggested_name.starts_with("driver-offline-inventory-"));
  ASSERT_EQ(dialogs_.opens.size(), 3u);
  EXPECT_EQ(dialogs_.opens[0].title, offline::kKitManifestTitle);
  EXPECT_EQ(dialogs_.opens[1].title, vendors::intel::kEthernetRequestTitle);
  EXPECT_EQ(dialogs_.opens[2].title, offline::kKitManifestTitle);
  EXPECT_TRUE(dialogs_.folders.empty()) << "no folder is asked for without a review";
}

// The user's own cancel of the export's save dialog is kept as a cancellation, in the answer, the
// status and Activity; a dialog that would not open stays a failure with the same sentence.
TEST_F(Dispatch, CancellingTheInventoryExportsDialogIsRecordedAsACancellation) {
  const struct {
    DialogOutcome dialog;
    ErrorKind kind;
    const char* kind_word;
    const char* outcome;
  } cases[] = {
      {DialogOutcome::cancelled, ErrorKind::cancelled, "cancelled", "cancelled"},
      {DialogOutcome::failed, ErrorKind::unavailable, "unavailable", "failed"},
  };
  for (const auto& c : cases) {
    dialogs_.answer = {c.dialog, ""};
    const std::optional<CommandAnswer> answer = call("export_offline_inventory", "{}");
    ASSERT_TRUE(answer) << c.kind_word;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, offline::kInventoryExportPickerText);
    EXPECT_EQ(answer->kind, c.kind);
    EXPECT_EQ(value("get_status")["lastErrorKind"], c.kind_word);
    const nlohmann::json newest = value("get_history").at(0);
    EXPECT_EQ(newest["kind"], "export");
    EXPECT_EQ(newest["outcome"], c.outcome) << c.kind_word;
  }
}

// Each picker turns the dialog's answer into a path or its own sentence; cancelling and a dialog
// that would not open read the same, except for the folder dialog, whose failure to start is told.
// Only the user's cancel is of the cancelled kind: the page shows it as no failure.
TEST(FileDialogPickers, EachDialogAnswerBecomesAPathOrThePickersText) {
  ScriptedDialogs dialogs;
  const auto folder = folder_picker(dialogs);
  const auto json = json_file_picker(dialogs);
  const auto save = inventory_export_picker(dialogs);
  const struct {
    DialogAnswer answer;
    std::string folder_text, json_text, save_text;  // empty: the path is answered
    ErrorKind kind = ErrorKind::invalid;
  } cases[] = {
      {{DialogOutcome::chosen, "/kits/a.json"}, "", "", ""},
      {{DialogOutcome::chosen, "relative"}, std::string(kLocalFolderText), "", ""},
      {{DialogOutcome::chosen, ""},
       std::string(kLocalFolderText),
       std::string(kInvalidFileSelectionText),
       std::string(kInvalidFileSelectionText)},
      {{DialogOutcome::invalid, ""},
       std::string(kInvalidFolderSelectionText),
       std::string(kInvalidFileSelectionText),
       std::string(kInvalidFileSelectionText)},
      {{DialogOutcome::cancelled, ""},
       std::string(kFolderSelectionCancelledText),
       std::string(kJsonPickerUnavailableText),
       std::string(offline::kInventoryExportPickerText),
       ErrorKind::cancelled},
      {{DialogOutcome::failed, ""},
       std::string(kFolderPickerFailedText),
       std::string(kJsonPickerUnavailableText),
       std::string(offline::kInventoryExportPickerText),
       ErrorKind::unavailable},
  };
  for (const auto& c : cases) {
    dialogs.answer = c.answer;
    const std::pair<Result<std::filesystem::path>, std::string> answers[] = {
        {folder("title"), c.folder_text}, {json("title"), c.json_text}, {save("name.json"), c.save_text}};
    for (const auto& [answer, text] : answers) {
      if (text.empty()) {
        ASSERT_TRUE(answer) << c.answer.path << ": " << answer.error().text;
        EXPECT_EQ(answer->string(), c.answer.path);
      } else {
        ASSERT_FALSE(answer) << c.answer.path;
        EXPECT_EQ(answer.error().text, text) << c.answer.path;
        if (c.answer.outcome != DialogOutcome::chosen) {
          EXPECT_EQ(answer.error().kind, c.kind) << text;
        }
      }
    }
  }
  EXPECT_EQ(dialogs.folders.at(0).title, "title");
}

TEST_F(Dispatch, CommandsWithoutTheirOperationSayIt) {
  const std::string_view name = "verify_downloaded_package";
  EXPECT_EQ(call(name, R"({"id":"6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f"})")->body, not_built_text(name));
  EXPECT_EQ(not_built_text(name),
            "The command verify_downloaded_package is not available in this build of Quillet Driver.");
}

// The window tells the page which commands to ask for from this list, so it must name exactly
// the commands that do not answer that they are not built, as the window wires them.
TEST_F(Dispatch, TheBuiltListNamesExactlyTheCommandsThatAreNotRefusedAsUnbuilt) {
  SilentCatalogPackages packages(clock_, windows_, dialogs_);
  catalog_packages_ = &packages.services;
  const std::vector<std::string_view> built = this->built();
  ASSERT_TRUE(std::ranges::is_sorted(built));
  EXPECT_TRUE(std::ranges::binary_search(built, std::string_view("set_tray_language")));
  for (std::string_view name : built) {
    EXPECT_TRUE(std::ranges::binary_search(command_names(), name) ||
                std::ranges::binary_search(dispatched_framework_commands(), name))
        << name;
  }
  std::vector<std::string_view> names = command_names();
  names.insert(names.end(), dispatched_framework_commands().begin(), dispatched_framework_commands().end());
  for (std::string_view name : names) {
    if (name == "set_tray_language") continue;
    const std::optional<CommandAnswer> answer = call(name, "{}", false, false);
    ASSERT_TRUE(answer) << name;
    const bool refused_as_unbuilt = !answer->ok && answer->body == not_built_text(name);
    EXPECT_NE(refused_as_unbuilt, std::ranges::binary_search(built, name)) << name << ": " << answer->body;
  }
}

// The updater's framework commands run on the pool like the own commands; this updater has no
// release configuration, so each answer shows which step the call reached.
// Without an updater, as in a build without a release configuration, the page is offered none.
TEST_F(Dispatch, TheUpdaterCommandsDecodeTheirArgumentsAndReachTheUpdater) {
  ASSERT_TRUE(std::ranges::is_sorted(dispatched_framework_commands()));
  for (std::string_view name : dispatched_framework_commands()) {
    EXPECT_FALSE(std::ranges::binary_search(built(), name)) << name;
    EXPECT_EQ(call(name, R"({"rid":1})")->body, not_built_text(name)) << name;
  }
  updater::AppUpdater app({.endpoints = {}, .pubkey = {}, .current_version = "2.0.4"},
                          downloads::production_network_policy(), folder_.path() / "updates", uuids_,
                          [](const updater::VerifiedPackage&) -> Result<void> {
                            ADD_FAILURE() << "Nothing was downloaded to install.";
                            return {};
                          });
  std::vector<std::string> events;
  UpdaterCommandServices services{.updater = app, .publish_download_event = [&events](std::string payload) {
                                    events.push_back(std::move(payload));
                                  }};
  updater_ = &services;
  for (std::string_view name : dispatched_framework_commands()) {
    EXPECT_TRUE(std::ranges::binary_search(built(), name)) << name;
  }
  const struct {
    std::string_view command;
    std::string payload;
    std::string_view answer;
  } cases[] = {
      {"plugin:updater|check", "{}", updater::kNotConfiguredText},
      {"plugin:updater|check", R"({"timeout":15000})", updater::kNotConfiguredText},
      {"plugin:updater|download", R"({"rid":1,"timeout":120000})", updater::kNoSuchUpdateText},
      {"plugin:updater|download", "{}", updater::kNoSuchUpdateText},
      {"plugin:updater|install", R"({"rid":7})", updater::kNoSuchUpdateText},
      {"plugin:updater|download_and_install", R"({"rid":1})", updater::kNoSuchUpdateText},
  };
  for (const auto& c : cases) {
    const std::optional<CommandAnswer> answer = call(c.command, c.payload);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_EQ(answer->body, c.answer) << c.command << " " << c.payload;
  }
  for (std::string_view payload : {R"({"rid":"1"})", R"({"rid":-1})", R"({"rid":1,"timeout":1.5})"}) {
    const std::optional<CommandAnswer> answer = call("plugin:updater|download", std::string(payload));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->body, updater::kNoSuchUpdateText) << payload;
  }
  EXPECT_FALSE(call("plugin:updater|other"));
  EXPECT_FALSE(call("plugin:process|restart"));
  EXPECT_TRUE(events.empty());
}

// Every service wired as the window wires it, over the fixture's PC and its machine root.
class WiredDispatch : public Dispatch {
 protected:
  WiredDispatch() {
    catalog_packages_ = &packages_.services;
    recovery_ = &recovery_wiring_.services();
    plans_ = &plan_wiring_.services();
    wired_sources_ = &sources_;
  }

  app::LifecycleWiring lifecycle_wiring_;
  app::RecoveryWiring recovery_wiring_{lifecycle_wiring_};
  app::PlanWiring plan_wiring_{lifecycle_wiring_, recovery_wiring_.services()};
  SilentCatalogPackages packages_{clock_, windows_, dialogs_};
  app::PackageLibraryWiring library_{windows_};
  vendors::SourceServices source_services_{
      .network = downloads::production_network_policy(),
      .package_sources = app::product_package_sources(),
      .collect_inventory = [this] { return windows_.collect_device_inventory(nullptr); },
      .pick_folder = folder_picker(dialogs_),
      .pick_json_file = json_file_picker(dialogs_),
      .coordination = lifecycle_wiring_.coordination()};
  app::WindowSources sources_{source_services_, &library_.operations()};
};

// Each command is called with the engine and one payload that holds every argument any command
// takes, so that it gets past its decoding to its operation; every confirmation is withheld, so
// nothing is carried out.
TEST_F(WiredDispatch, EveryCommandOfTheTableReachesAnOperation) {
  const std::string id = "6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f";
  const nlohmann::json payload{
      {"id", id},           {"ids", {id}},         {"planId", id},
      {"reviewId", id},     {"sourceId", id},      {"operationId", id},
      {"targetKey", id},    {"updateId", id},      {"deviceId", id},
      {"key", id},          {"undoToken", id},     {"expectedEntryIds", nlohmann::json::array()},
      {"confirmed", false}, {"acceptEula", false}, {"includesCatalog", false},
      {"ignored", false},   {"language", "en"},    {"selections", nlohmann::json::array()}};
  // A PC without devices: the scans run without asking any vendor.
  windows_.devices = 0;
  ASSERT_EQ(command_names().size(), 95u);
  for (std::string_view name : command_names()) {
    const std::optional<CommandAnswer> answer = call(name, payload.dump());
    ASSERT_TRUE(answer) << name;
    EXPECT_NE(answer->body, not_built_text(name)) << name;
  }
}

TEST_F(Dispatch, TheNvidiaDownloadCommandsDecodeTheirArgumentsBeforeTheirOperationsRun) {
  int rechecks = 0;
  vendors::nvidia::NvidiaDownloadOperations operations({
      .lookup = {.recheck_offer = [&rechecks](const model::Inventory&,
                                              std::string_view id) -> Result<model::VendorUpdateOffer> {
                   ++rechecks;
                   return fail("No NVIDIA offer " + std::string(id) + ".");
                 },
                 .fetch_page = [](std::string_view) -> Result<std::string> { return fail("No page."); }},
      .collect_inventory = []() -> Result<model::Inventory> { return model::Inventory{}; },
  });
  nvidia_downloads_ = &operations;
  const struct {
    const char* command;
    std::string payload;
    std::string answer;
  } cases[] = {
      {"prepare_vendor_download", R"({"id":"vendor:nvidia:1"})", "No NVIDIA offer vendor:nvidia:1."},
      {"execute_vendor_download", R"({"planId":"p","acceptEula":false})",
       std::string(vendors::nvidia::kReviewUnavailableText)},
  };
  for (const auto& c : cases) {
    const std::optional<CommandAnswer> answer = call(c.command, c.payload);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_EQ(answer->body, c.answer) << c.command;
  }
  EXPECT_EQ(rechecks, 1);
  for (const char* payload : {R"({"planId":"p"})", R"({"planId":"p","acceptEula":"yes"})", R"({"acceptEula":true})"}) {
    const std::optional<CommandAnswer> answer = call("execute_vendor_download", payload);
    ASSERT_TRUE(answer) << payload;
    EXPECT_FALSE(answer->ok) << payload;
    EXPECT_NE(answer->body, vendors::nvidia::kReviewUnavailableText) << payload;
  }
  nvidia_downloads_ = nullptr;
}

TEST_F(Dispatch, TheIntelDownloadCommandsDecodeTheirArgumentsBeforeTheirOperationsRun) {
  int inventories = 0;
  vendors::intel::IntelDownloadOperations operations({
      .collect_inventory = [&inventories]() -> Result<model::Inventory> {
        ++inventories;
        return model::Inventory{};
      },
  });
  intel_downloads_ = &operations;
  const struct {
    const char* command;
    std::string payload;
    std::string answer;
  } cases[] = {
      {"prepare_intel_download", R"({"id":"vendor:amd:1"})", std::string(vendors::intel::kChooseIntelOfferText)},
      {"execute_intel_download", R"({"planId":"p","confirmed":false})",
       std::string(vendors::intel::kIntelReviewUnavailableText)},
      {"execute_intel_download", R"({"planId":"p"})",
       "invalid args `confirmed` for command `execute_intel_download`: command execute_intel_download missing required "
       "key "
       "confirmed"},
      {"execute_intel_download", R"({"planId":"p","confirmed":"yes"})",
       "invalid args `confirmed` for command `execute_intel_download`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const auto& c : cases) {
    const std::optional<CommandAnswer> answer = call(c.command, c.payload);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_EQ(answer->body, c.answer) << c.command << " " << c.payload;
  }
  // Only the review read the devices; the refused calls never reached their operation's work.
  EXPECT_EQ(inventories, 1);
  intel_downloads_ = nullptr;
}

TEST_F(Dispatch, TheAmdChipsetDownloadCommandsDecodeTheirArgumentsBeforeTheirOperationsRun) {
  int inventories = 0;
  // A PC outside the chipset source's scope: the review ends before any page is asked for.
  vendors::amd::AmdChipsetDownloadOperations operations({
      .collect_inventory = [&inventories]() -> Result<model::Inventory> {
        ++inventories;
        return model::Inventory{};
      },
      .network = &downloads::production_network_policy(),
  });
  amd_chipset_downloads_ = &operations;
  const struct {
    const char* command;
    std::string payload;
    std::string answer;
  } cases[] = {
      {"prepare_chipset_download", R"({"ids":["amdchipset:7.01.08.129:smbus"]})",
       std::string(vendors::amd::kAmdMetadataUnavailableReviewText)},
      {"execute_chipset_download", R"({"planId":"p","acceptEula":true})",
       std::string(vendors::amd::kAmdChipsetReviewUnavailableText)},
  };
  for (const auto& c : cases) {
    const std::optional<CommandAnswer> answer = call(c.command, c.payload);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_EQ(answer->body, c.answer) << c.command;
  }
  EXPECT_EQ(inventories, 1);
  for (const auto& [command, payload] :
       {std::pair{"prepare_chipset_download", R"({"ids":"amdchipset:1.2.3.4:psp"})"},
        std::pair{"prepare_chipset_download", R"({})"}, std::pair{"execute_chipset_download", R"({"planId":"p"})"},
        std::pair{"execute_chipset_download", R"({"acceptEula":true})"}}) {
    const std::optional<CommandAnswer> answer = call(command, payload);
    ASSERT_TRUE(answer) << payload;
    EXPECT_FALSE(answer->ok) << payload;
    EXPECT_NE(answer->body, vendors::amd::kAmdChipsetReviewUnavailableText) << payload;
  }
  EXPECT_EQ(inventories, 1);
  amd_chipset_downloads_ = nullptr;
}

// The AMD graphics pair reaches its own review store: an offer of another
// source is refused before any page is asked for, and a plan of another source is unknown.
TEST_F(Dispatch, TheAmdGraphicsDownloadCommandsReachTheirOwnOperations) {
  int inventories = 0;
  vendors::amd::AmdGraphicsDownloadOperations operations({
      .network = &downloads::production_network_policy(),
      .collect_inventory = [&inventories]() -> Result<model::Inventory> {
        ++inventories;
        return model::Inventory{};
      },
  });
  amd_graphics_downloads_ = &operations;
  const struct {
    const char* command;
    std::string payload;
    std::string_view answer;
  } cases[] = {
      {"prepare_graphics_download", R"({"id":"vendor:nvidia:1"})", vendors::amd::kChooseAmdGraphicsOfferText},
      {"execute_graphics_download", R"({"planId":"p","acceptEula":true})",
       vendors::amd::kAmdGraphicsReviewUnavailableText},
      {"execute_graphics_download", R"({"planId":"p"})", ""},
      {"prepare_graphics_download", R"({})", ""},
  };
  for (const auto& c : cases) {
    const std::optional<CommandAnswer> answer = call(c.command, c.payload);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command << " " << c.payload;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer->body, c.answer) << c.command;
    } else {
      EXPECT_NE(answer->body, vendors::amd::kAmdGraphicsReviewUnavailableText) << c.payload;
      EXPECT_NE(answer->body, not_built_text(c.command)) << c.payload;
    }
  }
  // Only the one review whose arguments decoded read the inventory.
  EXPECT_EQ(inventories, 1);
  amd_graphics_downloads_ = nullptr;
}

TEST_F(Dispatch, ThePackageLibraryCommandsAnswerTheirOperationsDocumentsAndRefusals) {
  int inventories = 0;
  base::SystemMonotonicClock monotonic;
  const vendors::nvidia::NvidiaVerificationSteps steps = vendors::nvidia::nvidia_verification_steps(monotonic);
  const vendors::nvidia::NvidiaVerificationContext verification{steps, monotonic, clock_,
                                                                app::product_package_sources()};
  vendors::PackageLibraryOperations operations({.sources = app::product_package_sources(),
                                                .collect_inventory = [&inventories]() -> Result<model::Inventory> {
                                                  ++inventories;
                                                  return model::Inventory{};
                                                },
                                                .checks = {vendors::nvidia::nvidia_library_checks(verification)}});
  package_library_ = &operations;

  const nlohmann::json library = value("download_library");
  EXPECT_EQ(library["entries"], nlohmann::json::array());
  EXPECT_EQ(library["packageLimit"], 32);
  constexpr std::string_view kUnavailable = "This removal review is unavailable. Review the current file again.";
  const struct {
    const char* command;
    std::string payload;
    std::string_view answer;
  } cases[] = {
      {"verify_downloaded_package", R"({"id":"abc"})", "Invalid downloaded package identity."},
      {"verify_nvidia_driver_files", R"({"id":"6F1B7C2E-4D3A-4B8E-9F10-2A3B4C5D6E7F"})",
       "Select a canonical downloaded package identity."},
      {"prepare_package_removal", R"({"id":"abc"})", "Invalid downloaded package identity."},
      {"remove_downloaded_package", R"({"planId":"p","confirmed":true})", kUnavailable},
      // Arguments that do not decode run no operation.
      {"remove_downloaded_package", R"({"planId":"p"})", ""},
      {"remove_downloaded_package", R"({"planId":"p","confirmed":"true"})", ""},
      {"verify_downloaded_package", R"({})", ""},
  };
  for (const auto& c : cases) {
    const std::optional<CommandAnswer> answer = call(c.command, c.payload);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command << " " << c.payload;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer->body, c.answer) << c.command;
    } else {
      EXPECT_NE(answer->body, kUnavailable) << c.payload;
      EXPECT_NE(answer->body, not_built_text(c.command)) << c.payload;
    }
  }
  EXPECT_EQ(inventories, 2) << "only the two verifications whose arguments decoded read the inventory";
  EXPECT_EQ(value("get_status")["lastError"], std::string(kUnavailable));
  package_library_ = nullptr;
}

TEST_F(Dispatch, TheCatalogFeedAndPackageCommandsReachTheirOperations) {
  const nlohmann::json status = value("get_catalog_status");
  EXPECT_EQ(status["status"], "not-configured");
  EXPECT_TRUE(status["lastFeedCheck"].is_null());

  SilentCatalogPackages packages(clock_, windows_, dialogs_);
  CatalogPackageServices& services = packages.services;
  const std::string selection = R"({"selections":[["q","11111111-2222-4333-8444-555555555555"]]})";
  const struct {
    const char* command;
    std::string payload;
    bool with_services;
    std::string answer;
  } cases[] = {
      {"refresh_catalog", "{}", false, "The manufacturer catalog is not available in this version of Quillet Driver."},
      {"import_catalog", "{}", false, "File selection cancelled or the picker was unavailable."},
      {"import_catalog", "{}", true, "File selection cancelled or the picker was unavailable."},
      {"prepare_catalog_packages", selection, false, not_built_text("prepare_catalog_packages")},
      {"prepare_catalog_packages", selection, true, "Run a hardware catalog search first"},
      {"prepare_catalog_packages", R"({"selections":[]})", true, "Select between one and sixteen catalog packages"},
      {"prepare_catalog_packages", "{}", true,
       "invalid args `selections` for command `prepare_catalog_packages`: command prepare_catalog_packages missing "
       "required key selections"},
      // A selection the reader refuses carries the call's prefix like any other refused argument.
      {"prepare_catalog_packages", R"({"selections":[{"queryId":"q","updateId":"u","rank":1}]})", true,
       "invalid args `selections` for command `prepare_catalog_packages`: "
       "unknown field `rank`"},
      {"prepare_catalog_packages", R"({"selections":[["q","u","x"]]})", true,
       "invalid args `selections` for command `prepare_catalog_packages`: "
       "invalid length 3, expected fewer elements in array"},
      {"execute_catalog_packages", R"({"reviewId":"r","confirmed":false})", true,
       "Confirm the reviewed catalog downloads first"},
      {"execute_catalog_packages", R"({"reviewId":"r","confirmed":true})", true,
       "This catalog download review is unavailable"},
      {"execute_catalog_packages", R"({"confirmed":true})", true,
       "invalid args `reviewId` for command `execute_catalog_packages`: command execute_catalog_packages missing "
       "required key reviewId"},
      {"execute_last_scan_download", R"({"planId":"p","confirmed":false})", true, "LAST_SCAN_CONFIRM"},
      {"execute_last_scan_download", R"({"planId":"p","confirmed":true,"acceptEula":null})", true, "LAST_SCAN_CHANGED"},
      {"stage_package", R"({"id":"nvidia:123"})", false,
       "This source does not support downloads in the current development build."},
      {"stage_package", R"({"id":"oem:audio"})", false, "Run an update search and select a current catalog result."},
      {"stage_package", R"({"id":7})", false,
       "invalid args `id` for command `stage_package`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& each : cases) {
    catalog_packages_ = each.with_services ? &services : nullptr;
    const std::optional<CommandAnswer> answer = call(each.command, each.payload);
    ASSERT_TRUE(answer) << each.command;
    EXPECT_FALSE(answer->ok) << each.command;
    EXPECT_EQ(answer->body, each.answer) << each.command << " " << each.payload;
  }
  catalog_packages_ = &services;
  EXPECT_TRUE(value("catalog_package_results").is_null());
  EXPECT_EQ(value("get_catalog_status")["lastFeedCheck"]["outcome"], "failed");
  // With nothing saved, checking a saved offer answers null, as the summary does.
  EXPECT_TRUE(value("prepare_last_scan_download", R"({"key":"microsoft-catalog:a"})").is_null());
}

TEST_F(Dispatch, TheCatalogSearchStateAndResolutionReachTheirOperations) {
  // A build without the catalog services says so for each, after the engine is found.
  for (std::string_view name : {"hardware_catalog_state", "catalog_resolution_state", "resolve_catalog_candidates"}) {
    EXPECT_EQ(call(name, R"({"confirmed":true})")->body, not_built_text(name)) << name;
  }
  SilentCatalogPackages packages(clock_, windows_, dialogs_);
  catalog_packages_ = &packages.services;
  for (std::string_view name : {"hardware_catalog_state", "catalog_resolution_state"}) {
    EXPECT_TRUE(value(name).is_null()) << name << " before the first device inventory";
  }
  const struct {
    const char* payload;
    std::string answer;
  } refusals[] = {
      {R"({"confirmed":false})", "Confirm checking Microsoft Catalog metadata before resolving candidates"},
      {"{}",
       "invalid args `confirmed` for command `resolve_catalog_candidates`: command resolve_catalog_candidates "
       "missing required key confirmed"},
  };
  for (const auto& each : refusals) {
    const std::optional<CommandAnswer> answer = call("resolve_catalog_candidates", each.payload);
    EXPECT_FALSE(answer->ok) << each.payload;
    EXPECT_EQ(answer->body, each.answer) << each.payload;
  }
  EXPECT_EQ(value("get_history"), nlohmann::json::array()) << "a refusal before the operation records nothing";
  // Confirmed, the resolution starts and fails for want of a search, which the activity keeps.
  EXPECT_EQ(call("resolve_catalog_candidates", R"({"confirmed":true})")->body,
            "Scan devices and search the hardware catalog first");
  const nlohmann::json history = value("get_history");
  ASSERT_EQ(history.size(), 1u) << history.dump();
  EXPECT_EQ(history[0]["kind"], "catalog-resolution");
  EXPECT_EQ(history[0]["outcome"], "failed");

  value("scan_devices");
  const nlohmann::json state = value("hardware_catalog_state");
  EXPECT_EQ(state["deviceCount"], 1) << state.dump();
  EXPECT_EQ(state["running"], false);
  const nlohmann::json resolution = value("catalog_resolution_state");
  EXPECT_EQ(resolution["candidates"], nlohmann::json::array()) << resolution.dump();
  const nlohmann::json resolved = value("resolve_catalog_candidates", R"({"confirmed":true})");
  EXPECT_EQ(resolved["candidates"], nlohmann::json::array()) << resolved.dump();
}

TEST_F(Dispatch, TheTrayLanguageIsAnsweredOnTheCallingThread) {
  ManagedState state;
  BlockingPool pool(0);
  CommandDispatcher commands = dispatcher(state, pool);
  std::vector<CommandAnswer> answers;
  CommandCall language{.name = "set_tray_language",
                       .payload = {.bytes = false, .json = R"({"language":"pt-BR"})"},
                       .reply = [&](CommandAnswer answer) { answers.push_back(std::move(answer)); }};
  EXPECT_TRUE(commands.dispatch_command(language));
  CommandCall missing{.name = "set_tray_language", .payload = {}, .reply = language.reply};
  EXPECT_TRUE(commands.dispatch_command(missing));
  ASSERT_EQ(answers.size(), 2u) << "both answered before dispatch returned";
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].body, "null");
  EXPECT_EQ(answers[1].body,
            "invalid args `language` for command `set_tray_language`: command set_tray_language missing required key "
            "language");
  EXPECT_EQ(tray_languages_, std::vector<std::string>{"pt-BR"});
}

TEST_F(Dispatch, CallsThatNeverRanAnswerThatTheirTaskWasCancelled) {
  std::vector<CommandAnswer> answers;
  {
    ManagedState state;
    state.manage_engine(engine_);
    // No threads: every call waits until the pool shuts down.
    BlockingPool pool(0);
    CommandDispatcher commands = dispatcher(state, pool);
    for (const char* name : {"get_status", "open_terms"}) {
      CommandCall sent{
          .name = name, .payload = {}, .reply = [&](CommandAnswer answer) { answers.push_back(std::move(answer)); }};
      ASSERT_TRUE(commands.dispatch_command(sent));
    }
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].body, "The background operation stopped: task 1 was cancelled");
  EXPECT_EQ(answers[1].body, "task 2 was cancelled") << "a command without state has no prefix";
  for (const CommandAnswer& answer : answers) EXPECT_EQ(answer.kind, ErrorKind::cancelled) << answer.body;
}

// The page decides by the kind, so every way a command fails must carry the failure's own kind.
TEST_F(Dispatch, AFailedCommandAnswersItsKindBesideItsText) {
  {
    const auto held = engine_->try_take_operation_gate();
    ASSERT_TRUE(held);
    const std::optional<CommandAnswer> answer = call("scan_devices");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, engine::kOperationRunningText);
    EXPECT_EQ(answer->kind, ErrorKind::busy);
  }
  const struct {
    const char* what;
    const char* command;
    const char* payload;
    bool with_engine;
    ErrorKind kind;
  } cases[] = {
      {"a refused argument", "get_status", R"({"knownRevision":-1})", true, ErrorKind::invalid},
      {"the engine not yet open", "get_status", "{}", false, ErrorKind::unavailable},
      {"the tray language without one", "set_tray_language", "{}", true, ErrorKind::invalid},
  };
  for (const auto& each : cases) {
    const std::optional<CommandAnswer> answer = call(each.command, each.payload, false, each.with_engine);
    ASSERT_TRUE(answer) << each.what;
    EXPECT_FALSE(answer->ok) << each.what;
    EXPECT_EQ(answer->kind, each.kind) << each.what << ": " << answer->body;
  }
}

TEST_F(Dispatch, TheActivityExportWritesOnlyANewFileTheDialogChose) {
  ASSERT_TRUE(engine::append_activity(*engine_, "install", "Installed from C:\\Drivers\\x", "", "success"));
  const std::filesystem::path out = folder_.path() / "out";
  std::filesystem::create_directories(out);
  test::write_file(out / "taken.json", "mine");
  const struct {
    const char* what;
    const char* language;
    DialogAnswer dialog;
    // The failure text; empty for an answer.
    std::string failure;
  } cases[] = {
      {"a new file", "de", {DialogOutcome::chosen, (out / "activity.json").string()}, ""},
      {"cancelled", "en", {DialogOutcome::cancelled, ""}, ""},
      {"an existing file",
       "fr",
       {DialogOutcome::chosen, (out / "taken.json").string()},
       "The selected destination already exists or cannot be checked. Choose a new filename; exports never replace "
       "existing files."},
      {"a folder that is not there",
       "it",
       {DialogOutcome::chosen, (out / "gone" / "a.json").string()},
       "Choose an existing local directory; the selected folder is unavailable."},
      {"not a JSON name",
       "es",
       {DialogOutcome::chosen, (out / "activity.txt").string()},
       "Choose a new local .json file for a supported inventory export."},
      {"a dialog that would not open",
       "pt",
       {DialogOutcome::failed, ""},
       "The activity export file picker is unavailable."},
      {"a name that is not Unicode", "en", {DialogOutcome::invalid, ""}, "The activity export destination is invalid."},
  };
  for (const auto& each : cases) {
    const std::size_t entries_before = value("get_history").size();
    dialogs_.answer = each.dialog;
    const std::optional<CommandAnswer> answer =
        call("export_activity_report", std::string(R"({"language":")") + each.language + "\"}");
    ASSERT_TRUE(answer) << each.what;

    ASSERT_FALSE(dialogs_.saves.empty()) << each.what;
    const FileDialogRequest& asked = dialogs_.saves.back();
    EXPECT_EQ(asked.title, activity_export_dialog_title(each.language)) << each.what;
    EXPECT_EQ(asked.filter_name, "JSON (*.json)");
    EXPECT_EQ(asked.default_suffix, "json");
    EXPECT_TRUE(asked.suggested_name.starts_with("quillet-driver-activity-1700000000-")) << asked.suggested_name;
    EXPECT_EQ(asked.suggested_name.size(), std::string_view("quillet-driver-activity-1700000000-12345678.json").size());

    const nlohmann::json history = value("get_history");
    if (!each.failure.empty()) {
      EXPECT_FALSE(answer->ok) << each.what;
      EXPECT_EQ(answer->body, each.failure) << each.what;
      // A failure is recorded once; the file that was there is untouched and nothing is left beside it.
      ASSERT_EQ(history.size(), entries_before + 1) << each.what;
      EXPECT_EQ(history[0]["kind"], "export");
      EXPECT_EQ(history[0]["outcome"], "failed");
      EXPECT_EQ(history[0]["detail"], each.failure);
      continue;
    }
    ASSERT_TRUE(answer->ok) << each.what << ": " << answer->body;
    EXPECT_EQ(history.size(), entries_before) << each.what << ": a saved or cancelled export records nothing";
    const nlohmann::json result = nlohmann::json::parse(answer->body);
    EXPECT_EQ(result["entryCount"], entries_before) << each.what;
    EXPECT_EQ(result["exportedAt"], 1'700'000'000);
    if (each.dialog.outcome == DialogOutcome::cancelled) {
      EXPECT_EQ(answer->body.substr(0, 33), R"({"status":"cancelled","path":null)");
      EXPECT_EQ(result["bytes"], 0);
      continue;
    }
    EXPECT_EQ(result["status"], "saved");
    EXPECT_EQ(result["path"], each.dialog.path);
    const std::string saved = test::read_file(each.dialog.path);
    EXPECT_EQ(result["bytes"], saved.size());
    const nlohmann::json document = nlohmann::json::parse(saved);
    EXPECT_EQ(document["entries"][0]["title"], "Installed from [redacted-path]") << "redacted before it is written";
    EXPECT_EQ(result["redactedFieldCount"], document["redactedFieldCount"]);
  }
  EXPECT_EQ(test::read_file(out / "taken.json"), "mine");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"activity.json", "taken.json"}));
}

TEST_F(Dispatch, TheCatalogImportReadsTheFileChosenInTheOpenDialog) {
  SilentCatalogPackages packages(clock_, windows_, dialogs_);
  CatalogPackageServices& services = packages.services;
  catalog_packages_ = &services;
  test::write_file(folder_.path() / "feed.json", R"({"catalog":1})");
  const struct {
    const char* what;
    DialogAnswer dialog;
    std::string answer;
  } cases[] = {
      // This build reads the chosen file and then says that it cannot use a catalog.
      {"a chosen file reaches the import",
       {DialogOutcome::chosen, (folder_.path() / "feed.json").string()},
       "The manufacturer catalog is not available in this version of Quillet Driver."},
      {"cancelled", {DialogOutcome::cancelled, ""}, "File selection cancelled or the picker was unavailable."},
      {"no dialog", {DialogOutcome::failed, ""}, "File selection cancelled or the picker was unavailable."},
      {"a name that is not Unicode", {DialogOutcome::invalid, ""}, "Invalid file selection"},
  };
  for (const auto& each : cases) {
    dialogs_.answer = each.dialog;
    const std::optional<CommandAnswer> answer = call("import_catalog");
    ASSERT_TRUE(answer) << each.what;
    EXPECT_FALSE(answer->ok) << each.what;
    EXPECT_EQ(answer->body, each.answer) << each.what;
    ASSERT_FALSE(dialogs_.opens.empty());
    EXPECT_EQ(dialogs_.opens.back().title, "Import a signed driver catalog");
    EXPECT_EQ(dialogs_.opens.back().filter_name, "JSON file (*.json)");
  }
  // A missing chosen file is the reader's failure, not the picker's.
  dialogs_.answer = {DialogOutcome::chosen, (folder_.path() / "absent.json").string()};
  const std::string missing = call("import_catalog")->body;
  EXPECT_NE(missing, "File selection cancelled or the picker was unavailable.");
  EXPECT_FALSE(missing.empty());
}

// The restart and restore-point pairs as the window calls them, over a machine root of the
// test's own: the restore point is made by the elevated worker program, which the elevation
// stand-in starts, and the restart request is what the machine root records.
class RecoveryDispatch : public Dispatch {
 protected:
  RecoveryDispatch() {
    platform::MachineFacts facts{.user_name = "tester", .user_sid = "S-1-5-21-1-2-3-1001"};
    auto made = platform::create_machine_root(machine_, facts, {}, "/bin/sh");
    if (!made) throw std::runtime_error(made.error().text);
    std::filesystem::create_directory(work_folder());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::setenv(fakes::kWorkerFolderVariable, work_folder().c_str(), 1);
    ::setenv(fakes::kInstalledImagesVariable, (self + ":" + QUILLET_BROKER_WORKER_PROGRAM).c_str(), 1);
    // The worker checks its review window against the real time.
    clock_.advance(std::chrono::seconds(wall_.now_unix_seconds() - clock_.now_unix_seconds()));
    recovery_ = &services_;
  }
  ~RecoveryDispatch() override {
    ::unsetenv(fakes::kWorkerFolderVariable);
    ::unsetenv(fakes::kInstalledImagesVariable);
  }

  std::filesystem::path work_folder() const { return folder_.path() / "work"; }
  std::string failure(std::string_view name, std::string payload = "{}") {
    const std::optional<CommandAnswer> answer = call(name, std::move(payload));
    EXPECT_TRUE(answer && !answer->ok) << name << (answer ? ": " + answer->body : " not handled");
    return answer ? answer->body : std::string();
  }
  static std::string confirmation(const std::string& plan_id, bool confirmed) {
    return nlohmann::json{{"planId", plan_id}, {"confirmed", confirmed}}.dump();
  }

  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  fakes::ListedInstallation installation_{
      QUILLET_BROKER_WORKER_PROGRAM, {std::filesystem::read_symlink("/proc/self/exe"), QUILLET_BROKER_WORKER_PROGRAM}};
  broker::BrokerHost host_{
      .installation = installation_,
      .wall_clock = wall_,
      .monotonic_clock = monotonic_,
      .sleeper = sleeper_,
      .timings = {.wait_slice = std::chrono::milliseconds(20), .worker_run_limit = std::chrono::seconds(20)}};
  fakes::FolderRecoveryWork receipts_{work_folder(), "", false};
  broker::RecoveryWorkerServices workers_{.host = host_, .work = receipts_};
  recovery::ElevatedRecoveryLauncher launcher_{workers_};
  recovery::test_support::ScriptedEvidence evidence_{clock_};
  fakes::UnregisteredSibling sibling_;
  broker::LeaseCoordination coordination_{sibling_};
  recovery::WindowsRestartControl restart_{launcher_, coordination_};
  class UnobservedRestorations final : public recovery::RestorationObserver {
   public:
    Result<model::RecoveryResult> observe_restoration_health(std::string_view, std::string_view) override {
      return fail("Cannot read the protected recovery receipt.");
    }
  } observer_;
  native_devices::RestorationServices native_{};
  recovery::PlanEvidence plan_evidence_{.clock = clock_, .uuids = uuids_, .native = native_, .restore_point_wait = {}};
  RecoveryCommandServices services_{.launcher = launcher_,
                                    .evidence = evidence_,
                                    .restart = restart_,
                                    .observer = observer_,
                                    .native = native_,
                                    .plan_evidence = plan_evidence_};
};

TEST_F(RecoveryDispatch, ARestorePointIsCreatedByTheElevatedWorkerOnlyForTheConfirmedReview) {
  const nlohmann::json preparation = value("prepare_restore_point");
  EXPECT_EQ(preparation["creationAvailable"], true);
  EXPECT_TRUE(preparation["blocker"].is_null());
  const std::string id = preparation["plan"]["id"];
  // Arguments are decoded before the operation runs, so a malformed call leaves the review.
  EXPECT_TRUE(failure("create_restore_point", nlohmann::json{{"planId", id}}.dump())
                  .starts_with("invalid args `confirmed` for command `create_restore_point`"));
  EXPECT_EQ(failure("create_restore_point", confirmation(id, false)),
            "Explicit confirmation is required to create a restore point.");

  const nlohmann::json creation = value("create_restore_point", confirmation(id, true));
  EXPECT_EQ(creation["outcome"]["status"], "created");
  EXPECT_EQ(creation["outcome"]["operationId"], id);
  EXPECT_EQ(creation["outcome"]["restorePointId"], 7);
  EXPECT_TRUE(creation["historyWarning"].is_null());
  EXPECT_EQ(fakes::read_text(work_folder() / fakes::kActLogName), id + "\n") << "the worker acted once";
  EXPECT_EQ(failure("create_restore_point", confirmation(id, true)),
            "Prepare a new restore-point review before confirming.");

  evidence_.settlement = fail("Restoration x has an unresolved outcome.");
  EXPECT_EQ(failure("prepare_restore_point"), "Restoration x has an unresolved outcome.");
}

TEST_F(RecoveryDispatch, TheRestorationCommandsAnswerTheirOperationsRefusals) {
  const std::string source = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  EXPECT_TRUE(failure("execute_restoration", nlohmann::json{{"planId", source}, {"confirmed", "true"}}.dump())
                  .starts_with("invalid args `confirmed` for command `execute_restoration`"));
  EXPECT_EQ(failure("execute_restoration", confirmation(source, true)),
            "This restoration review is no longer available. Review the recorded target again.");
  EXPECT_EQ(failure("restoration_results", nlohmann::json{{"sourceId", "abc"}}.dump()),
            "Invalid recovery operation identity.");
  EXPECT_EQ(failure("reconcile_restoration", nlohmann::json{{"sourceId", source}, {"operationId", source}}.dump()),
            "Cannot read the protected recovery receipt.");
  EXPECT_TRUE(failure("inspect_recovery").starts_with("invalid args `operationId` for command `inspect_recovery`"));
  EXPECT_EQ(failure("recovery_targets", nlohmann::json{{"sourceId", "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}}.dump()),
            "Recovery identities must be canonical random UUIDs.");
  EXPECT_TRUE(failure("prepare_restoration", nlohmann::json{{"sourceId", source}}.dump())
                  .starts_with("invalid args `targetKey` for command `prepare_restoration`"));
}

TEST_F(RecoveryDispatch, AConfirmedRestartIsRecordedInTheMachineAndEndsEveryFurtherOperation) {
  const nlohmann::json status = value("get_restart_status");
  EXPECT_EQ(status["state"], "required");
  EXPECT_EQ(status["scope"], "windowsUpdateRecoveryAndMsi");
  const std::string id = value("prepare_restart")["id"];
  EXPECT_EQ(failure("restart_windows", confirmation(id, false)),
            "An unexpired restart review and explicit final confirmation are required.");
  EXPECT_EQ(fakes::read_text(machine_ / platform::kRestartRequestsFile), "");

  const nlohmann::json result = value("restart_windows", confirmation(id, true));
  EXPECT_EQ(result["requestId"], id);
  EXPECT_EQ(result["status"], "requested");
  // EWX_REBOOT, planned application maintenance, never forced.
  EXPECT_EQ(fakes::read_text(machine_ / platform::kRestartRequestsFile), "{\"flags\":2,\"reason\":2147745793}\n");

  for (std::string_view name : {"get_restart_status", "prepare_restart", "prepare_restore_point", "scan_devices"}) {
    EXPECT_EQ(failure(name), engine::kRestartRequestedText) << name;
  }
  EXPECT_EQ(failure("restart_windows", confirmation(id, true)), engine::kRestartRequestedText);
  EXPECT_EQ(value("get_status")["restartRequested"], true);
}

// Every live reviewed download pair of the window over a real review: each source's fixture PC,
// its pages and package served by a local HTTPS server of its own under the vendor's host names,
// the packages signed by the test authority that the machine root trusts.
class ConsentDispatch : public Dispatch {
 protected:
  ConsentDispatch() {
    test::install_trust_store(machine_, test::TestPki::shared());
    intel_downloads_ = &intel_;
    nvidia_downloads_ = &nvidia_;
    amd_chipset_downloads_ = &amd_chipset_;
    amd_graphics_downloads_ = &amd_graphics_;
    msi_downloads_ = &msi_;

    nlohmann::json configuration = test::intel::wifi_configuration();
    configuration["Files"][0]["Hash"] = base::ascii_upper(base::sha1_hex(intel_installer()));
    configuration["Files"][0]["Size"] = intel_installer().size();
    intel_server_.script("/data/en",
                         {.body = test::intel::catalog_archive(test::intel::catalog_meta(), test::intel::os_list(),
                                                               nlohmann::json::array({configuration}))});
    intel_server_.script(std::string(kIntelInstallerPath), {.body = intel_installer()});
    nvidia_server_.script(std::string(vendors::nvidia::test_fixture::kPackagePath),
                          {.body = signed_package("NVIDIA Corporation", "geforce")});
    namespace chipset = vendors::amd::testing_support;
    serve(chipset_server_, chipset::kSupportPath, chipset::support_page());
    serve(chipset_server_, chipset::kNotesPath, chipset::release_notes());
    serve(chipset_server_, chipset::kLicencePath, chipset::licence_page());
    chipset_server_.script(std::string(kChipsetPackagePath),
                           {.body = signed_package("Advanced Micro Devices", "chipset")});
    namespace graphics = vendors::amd::test_fixtures;
    serve(graphics_server_, graphics::kRadeonPagePath,
          graphics::product_page("AMD Radeon RX 7600", graphics::article({})));
    serve(graphics_server_, graphics::kRyzenPagePath,
          graphics::product_page("AMD Ryzen 7 9800X3D", graphics::article({})));
    serve(graphics_server_, graphics::kNotesPath, graphics::release_notes());
    serve(graphics_server_, graphics::kLicensePath, graphics::license_page(graphics::license_agreement_markup()));
    graphics_server_.script(std::string(kGraphicsPackagePath),
                            {.body = signed_package("Advanced Micro Devices", "adrenalin")});
  }

  static constexpr std::string_view kIntelInstallerPath = "/838412/WiFi-23.90.0-Driver64-Win10-Win11.exe";
  static constexpr std::string_view kChipsetPackagePath = "/drivers/AMD_Chipset_Software_7.01.08.129.exe";
  static constexpr std::string_view kGraphicsPackagePath =
      "/drivers/whql-amd-software-adrenalin-edition-25.8.1-win11-b.exe";

  // A signed installer of `publisher`, the same bytes for the same arguments.
  static const std::string& signed_package(const std::string& publisher, const std::string& payload) {
    static std::map<std::string, std::string> made;
    const std::string key = publisher + "\n" + payload;
    if (auto found = made.find(key); found != made.end()) return found->second;
    const test::Signer signer = test::TestPki::shared().publisher({publisher, publisher});
    return made[key] = test::sign_pe(test::make_test_pe(payload), signer, {"sha256", std::time(nullptr) - 60});
  }
  static const std::string& intel_installer() { return signed_package("Intel Corporation", "wifi"); }

  static void serve(test::HttpsTestServer& server, std::string_view path, std::string body) {
    server.script(std::string(path), test::ScriptedResponse{.content_type = "text/html", .body = std::move(body)});
  }

  std::string intel_offer() {
    const vendors::intel::IntelCheck check = vendors::intel::evaluate_official_vendor_metadata(
        intel_inventory_, {.network = intel_network_, .clock = clock_, .ethernet = intel_facts_});
    for (const model::VendorUpdateOffer& offer : check.offers) {
      if (offer.channel == "intelDsa") return offer.id;
    }
    return "";
  }
  std::string graphics_offer() {
    return vendors::amd::read_amd_graphics_page(graphics_inventory_, {.network = graphics_network_, .clock = clock_})
        .offers.at(1)
        .id;
  }

  // Every package any source keeps, in the vendor library and in the Micro-Star one.
  std::size_t kept_files() const {
    return engine::test_support::files_under(folder_.path() / "app" / "vendor-packages") +
           engine::test_support::files_under(folder_.path() / "app" / "msi-packages");
  }

  test::HttpsTestServer intel_server_;
  test::TestNetworkPolicy intel_network_{intel_server_};
  vendors::OfficialVendorServices intel_vendor_{intel_network_, app::product_package_sources(), {}};
  vendors::intel::IntelEthernetKitFacts intel_facts_ = test::intel::facts_of(test::intel::good_archive());
  model::Inventory intel_inventory_ = test::intel::inventory_of({test::intel::wifi_card()});
  vendors::intel::IntelDownloadOperations intel_{
      {.sources = {.check =
                       [this](const model::Inventory& inventory) {
                         return vendors::intel::evaluate_official_vendor_metadata(
                             inventory, {.network = intel_network_, .clock = clock_, .ethernet = intel_facts_});
                       },
                   .ethernet = &intel_facts_},
       .network = &intel_network_,
       .collect_inventory = [this]() -> Result<model::Inventory> { return intel_inventory_; },
       .pick_folder = [](std::string_view) -> Result<std::filesystem::path> {
         return fail(ErrorKind::cancelled, "Folder selection cancelled.");
       },
       .vendor = &intel_vendor_}};

  test::HttpsTestServer nvidia_server_;
  test::TestNetworkPolicy nvidia_network_{nvidia_server_};
  vendors::OfficialVendorServices nvidia_vendor_{nvidia_network_, app::product_package_sources(), {}};
  vendors::nvidia::test_fixture::ScriptedReviewSources nvidia_lookup_;
  vendors::nvidia::NvidiaDownloadOperations nvidia_{
      {.lookup = nvidia_lookup_.sources(),
       .rules = {.to_candidate =
                     [](const model::VendorUpdateOffer& offer) {
                       return model::Update{.id = offer.id,
                                            .title = offer.title,
                                            .device_ids = offer.device_ids,
                                            .can_download = offer.can_download};
                     },
                 .label = [](const model::VendorUpdateOffer& offer) { return "Game Ready " + offer.available_version; },
                 .display_version = [](const model::VendorUpdateOffer& offer) { return offer.available_version; }},
       .collect_inventory = []() -> Result<model::Inventory> { return vendors::nvidia::test_fixture::inventory(); },
       .vendor = &nvidia_vendor_}};

  test::HttpsTestServer chipset_server_;
  test::TestNetworkPolicy chipset_network_{chipset_server_};
  vendors::OfficialVendorServices chipset_vendor_{chipset_network_, app::product_package_sources(), {}};
  vendors::amd::AmdChipsetDownloadOperations amd_chipset_{
      {.collect_inventory = []() -> Result<model::Inventory> { return vendors::amd::testing_support::ryzen_pc(); },
       .network = &chipset_network_,
       .vendor = &chipset_vendor_}};

  test::HttpsTestServer graphics_server_;
  test::TestNetworkPolicy graphics_network_{graphics_server_};
  vendors::OfficialVendorServices graphics_vendor_{graphics_network_, app::product_package_sources(), {}};
  model::Inventory graphics_inventory_ = vendors::amd::test_fixtures::desktop_inventory();
  vendors::amd::AmdGraphicsDownloadOperations amd_graphics_{
      {.network = &graphics_network_,
       .collect_inventory = [this]() -> Result<model::Inventory> { return graphics_inventory_; },
       .vendor = &graphics_vendor_}};

  test::HttpsTestServer msi_server_;
  test::TestNetworkPolicy msi_network_{msi_server_};
  test::msi::ArchiveServer msi_archive_{msi_server_};
  vendors::msi::MsiDownloadOperations msi_{
      {.network = &msi_network_,
       .collect_inventory = []() -> Result<model::Inventory> { return test::msi::board_inventory(); }}};
};

// Each pair's consent, withheld, answers the source's own refusal before any request and keeps
// nothing; given to a new review of the same offer, the download is carried out.
TEST_F(ConsentDispatch, EveryLiveDownloadPairDownloadsOnlyWithTheUsersConsent) {
  const std::string msi_offer = "msi-realtek:lan:" + base::sha256_hex(test::msi::kLanInf);
  const struct {
    std::string_view prepare;
    nlohmann::json review;
    std::string_view execute;
    std::string_view consent;
    std::string_view refusal;
    test::HttpsTestServer& server;
  } cases[] = {
      {"prepare_vendor_download",
       {{"id", vendors::nvidia::test_fixture::offer().id}},
       "execute_vendor_download",
       "acceptEula",
       "A current backend NVIDIA download review and explicit license acceptance are required.",
       nvidia_server_},
      {"prepare_intel_download",
       {{"id", intel_offer()}},
       "execute_intel_download",
       "confirmed",
       "A current Intel download review and your confirmation are required.",
       intel_server_},
      {"prepare_msi_download",
       {{"id", msi_offer}},
       "execute_msi_download",
       "confirmed",
       "A current backend MSI download review and explicit confirmation are required",
       msi_server_},
      {"prepare_chipset_download",
       {{"ids", {"amdchipset:7.01.08.129:smbus"}}},
       "execute_chipset_download",
       "acceptEula",
       "A current AMD review and explicit license acceptance are required.",
       chipset_server_},
      {"prepare_graphics_download",
       {{"id", graphics_offer()}},
       "execute_graphics_download",
       "acceptEula",
       "A current AMD graphics review and explicit license acceptance are required",
       graphics_server_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.execute));
    const std::size_t kept = kept_files();
    const std::string refused_plan = value(c.prepare, c.review.dump())["id"];
    const std::size_t asked = c.server.requests().size();
    const std::optional<CommandAnswer> refused =
        call(c.execute, nlohmann::json{{"planId", refused_plan}, {c.consent, false}}.dump());
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->body, c.refusal);
    EXPECT_EQ(c.server.requests().size(), asked);
    EXPECT_EQ(kept_files(), kept);

    const std::string plan = value(c.prepare, c.review.dump())["id"];
    const nlohmann::json result = value(c.execute, nlohmann::json{{"planId", plan}, {c.consent, true}}.dump());
    EXPECT_EQ(result["outcome"], "success") << result.dump();
    EXPECT_GT(kept_files(), kept);
  }
}

}  // namespace
}  // namespace quillet::commands
