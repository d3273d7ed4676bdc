// The transcript of the window's dispatcher: every command the page sends, with the arguments the
// page sends it, through `commands::CommandDispatcher` over the application's own composition root
// (`app::ApplicationServices`), against the local HTTPS test server and a machine root of the
// test's own. The server answers every road to its end: the vendors' packages, the update
// catalog's search, review and cabinet, and on a second machine a manufacturer's driver pack.
// Each answer (its JSON, or its failure's kind and text) and the requests the server saw are
// written as lines, with what changes from run to run (identifiers and tokens, digests, the sizes
// of files signed at test time, times, temporary paths, the port) replaced by stable marks, and
// compared byte for byte with the recorded transcript. A change of the object graph that keeps
// the behaviour must keep the transcript.
//
// When an answer changes on purpose, record the transcripts again and review their diff:
//
//   QUILLET_RECORD_TRANSCRIPT=1 build/dev/tests/commands/commands_tests --gtest_filter='DispatcherTranscript.*'
//
// which rewrites tests/commands/transcripts/dispatcher.txt and dispatcher-packs.txt in the source tree.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/application_services.h"
#include "app/source_registrations.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "catalog_web/hardware_catalog_search.h"
#include "commands/blocking_pool.h"
#include "commands/dispatch_command.h"
#include "commands/file_dialogs.h"
#include "context/permissions.h"
#include "engine/engine.h"
#include "engine/scan_services.h"
#include "platform/linux/data_protection.h"
#include "platform/linux/standin/machine_root.h"
#include "support/cabinet_fixture.h"
#include "support/catalog_pages.h"
#include "support/catalog_site.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"
#include "support/trust_fixtures.h"
#include "vendors/amd/amd_chipset_pages.h"
#include "vendors/amd/amd_graphics_fixtures.h"
#include "vendors/intel/intel_fixtures.h"
#include "vendors/msi/msi_archive_fixture.h"
#include "vendors/nvidia/nvidia_metadata_fixtures.h"
#include "vendors/nvidia/nvidia_review_fixture.h"
#include "vendors/oem/deployment_fixtures.h"
#include "windows_services/machine_fixture.h"

namespace quillet::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kRecordVariable = "QUILLET_RECORD_TRANSCRIPT";
constexpr std::string_view kTranscriptFile = "transcripts/dispatcher.txt";
constexpr std::string_view kPackTranscriptFile = "transcripts/dispatcher-packs.txt";
// An identity that no review, job or record of the run has, for the commands whose own has none.
constexpr std::string_view kUnknownId = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// The numbers read as times: Unix seconds and milliseconds from 2020 to 2040.
constexpr std::uint64_t kEarliestSeconds = 1'577'836'800;
constexpr std::uint64_t kLatestSeconds = 2'208'988'800;

constexpr const char* kMachineEthernet = "PCI\\VEN_8086&DEV_15F3&SUBSYS_00001462\\3&11583659&0&C8";

// Replaces what differs between runs with marks numbered by first appearance, so that an identity
// handed back in a later call still reads as the same one.
class Normaliser {
 public:
  Normaliser(std::vector<std::pair<std::string, std::string>> literals) : literals_(std::move(literals)) {}

  std::string text(std::string value) {
    for (const auto& [from, to] : literals_) {
      for (std::size_t at = value.find(from); at != std::string::npos; at = value.find(from, at + to.size())) {
        value.replace(at, from.size(), to);
      }
    }
    value = numbered(value, uuid_, "uuid", uuids_);
    value = numbered(value, hex_, "hex", hexes_);
    for (const auto& [number, mark] : sizes_) {
      value = std::regex_replace(value, std::regex("\\b" + std::to_string(number) + " bytes\\b"), mark + " bytes");
    }
    return value;
  }

  // The size of a file signed at test time, whose signature differs in length from run to run.
  void mark_size(std::uint64_t size, std::string mark) { sizes_[size] = std::move(mark); }

  json value(const json& given, std::string_view key = {}) {
    if (given.is_string()) return text(given.get<std::string>());
    if (given.is_number_unsigned() || given.is_number_integer()) {
      const auto number = given.get<std::int64_t>();
      if (const auto found = sizes_.find(static_cast<std::uint64_t>(number)); found != sizes_.end()) {
        return found->second;
      }
      // A sum over such files.
      if (key == "totalBytes") return "<total-bytes>";
      if (number >= static_cast<std::int64_t>(kEarliestSeconds) && number < static_cast<std::int64_t>(kLatestSeconds)) {
        return "<time>";
      }
      if (number >= static_cast<std::int64_t>(kEarliestSeconds) * 1000 &&
          number < static_cast<std::int64_t>(kLatestSeconds) * 1000) {
        return "<time-ms>";
      }
      return given;
    }
    if (given.is_array()) {
      json out = json::array();
      for (const json& each : given) out.push_back(value(each));
      return out;
    }
    if (given.is_object()) {
      json out = json::object();
      for (const auto& [name, each] : given.items()) out[name] = value(each, name);
      return out;
    }
    return given;
  }

 private:
  static std::string numbered(const std::string& value, const std::regex& pattern, std::string_view name,
                              std::map<std::string, std::size_t>& seen) {
    std::string out;
    auto last = value.cbegin();
    for (std::sregex_iterator match(value.begin(), value.end(), pattern), end; match != end; ++match) {
      out.append(last, value.cbegin() + match->position());
      const auto [found, added] = seen.try_emplace(base_form(match->str()), seen.size() + 1);
      out += "<" + std::string(name) + "-" + std::to_string(found->second) + ">";
      last = value.cbegin() + match->position() + match->length();
    }
    out.append(last, value.cend());
    return out;
  }
  static std::string base_form(std::string value) {
    std::ranges::transform(value, value.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
  }

  std::vector<std::pair<std::string, std::string>> literals_;
  std::map<std::uint64_t, std::string> sizes_;
  std::regex uuid_{"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"};
  std::regex hex_{"[0-9a-fA-F]{32,}"};
  std::map<std::string, std::size_t> uuids_;
  std::map<std::string, std::size_t> hexes_;
};

// The dialogs of the window, answered without a person: a save goes to a new file of the test's
// own, a folder is a new empty one, and an open dialog picks the file saved last.
class TranscriptDialogs final : public FileDialogs {
 public:
  explicit TranscriptDialogs(fs::path folder) : folder_(std::move(folder)) {}
  DialogAnswer save_file(const FileDialogRequest& request) override {
    last_saved_ = folder_ / ("saved-" + std::to_string(++count_) + "." + request.default_suffix);
    return {DialogOutcome::chosen, last_saved_.string()};
  }
  // The file saved last, or cancelled before any was.
  DialogAnswer open_file(const FileDialogRequest&) override {
    if (last_saved_.empty()) return {.outcome = DialogOutcome::cancelled};
    return {DialogOutcome::chosen, last_saved_.string()};
  }
  DialogAnswer choose_folder(const FileDialogRequest&) override {
    const fs::path chosen = folder_ / ("folder-" + std::to_string(++count_));
    fs::create_directories(chosen);
    return {DialogOutcome::chosen, chosen.string()};
  }

 private:
  fs::path folder_;
  fs::path last_saved_;
  int count_ = 0;
};

// The machine: a PC with an Intel I225-V and a Windows Update offer for it, the vendor servers
// answered by the local one.
class DispatcherTranscript : public test::MachineFixture {
 protected:
  DispatcherTranscript() {
    platform::DeviceTree tree;
    platform::DeviceNode ethernet;
    ethernet.id = kMachineEthernet;
    ethernet.name = "Intel Ethernet Controller I225-V";
    ethernet.device_class = "Net";
    ethernet.manufacturer = "Intel";
    ethernet.hardware_ids = {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00001462", "PCI\\VEN_8086&DEV_15F3"};
    ethernet.present = true;
    ethernet.driver = platform::DriverNode{.version = "1.0.0.0",
                                           .date = "2024-01-10",
                                           .provider = "Intel",
                                           .inf = "oem3.inf",
                                           .is_signed = true,
                                           .section = "E15F3.10.0.1",
                                           .driver_key = "{4d36e972-e325-11ce-bfc1-08002be10318}\\0001"};
    tree.devices.push_back(ethernet);
    // Intel's own Wi-Fi card on an older Intel driver, which Intel's catalog offers a newer one for.
    const model::Device wifi = test::intel::wifi_card();
    platform::DeviceNode card;
    card.id = wifi.id;
    card.name = wifi.name;
    card.device_class = wifi.device_class;
    card.manufacturer = wifi.manufacturer;
    card.hardware_ids = wifi.hardware_ids;
    card.compatible_ids = wifi.compatible_ids;
    card.present = true;
    card.driver = platform::DriverNode{.version = wifi.driver_version,
                                       .date = "2025-03-01",
                                       .provider = wifi.provider,
                                       .inf = "oem12.inf",
                                       .is_signed = true};
    tree.devices.push_back(card);
    // A GeForce on an older NVIDIA driver.
    tree.devices.push_back(node_of(vendors::nvidia::testing_support::make_gpu()));
    // A Ryzen 7 7800X3D whose SMBus driver is older than AMD's current chipset bundle.
    platform::DeviceNode processor;
    processor.id = "ACPI\\AUTHENTICAMD_-_AMD64_FAMILY_25_MODEL_97\\_0";
    processor.name = "AMD Ryzen 7 7800X3D 8-Core Processor";
    processor.device_class = "Processor";
    processor.manufacturer = "Advanced Micro Devices";
    processor.hardware_ids = {"ACPI\\AuthenticAMD_-_AMD64_Family_25_Model_97"};
    processor.present = true;
    tree.devices.push_back(processor);
    platform::DeviceNode smbus;
    smbus.id = "PCI\\VEN_1022&DEV_790B&SUBSYS_88771043&REV_71\\3&2411E6FE&0&A0";
    smbus.name = "AMD SMBus";
    smbus.device_class = "System";
    smbus.manufacturer = "Advanced Micro Devices, Inc.";
    smbus.hardware_ids = {"PCI\\VEN_1022&DEV_790B&SUBSYS_88771043&REV_71", "PCI\\VEN_1022&DEV_790B"};
    smbus.present = true;
    smbus.driver =
        platform::DriverNode{.version = "5.12.0.38", .provider = "Advanced Micro Devices, Inc.", .is_signed = true};
    tree.devices.push_back(smbus);
    // A Radeon RX 7600 on Windows' basic display driver.
    for (const model::Device& device : vendors::amd::test_fixtures::desktop_inventory().devices) {
      if (device.id == vendors::amd::test_fixtures::kRadeonId) tree.devices.push_back(node_of(device));
    }
    // The Micro-Star board's Realtek LAN on an older driver.
    tree.devices.push_back(node_of(test::msi::lan_device()));
    EXPECT_TRUE(root_.write_devices(tree));
    platform::MachineFacts facts;
    facts.manufacturer = "Micro-Star International Co., Ltd.";
    facts.model = "MS-7E28";
    facts.baseboard_product = "PRO B650M-B (MS-7E28)";
    facts.baseboard_manufacturer = "Micro-Star International Co., Ltd.";
    facts.os = "Microsoft Windows 11 Pro";
    facts.build = 22631;
    facts.user_name = "tester";
    facts.user_sid = "S-1-5-21-1-2-3-1001";
    EXPECT_TRUE(root_.write_machine(facts));
    test::install_trust_store(root_.folder(), test::TestPki::shared());

    platform::WindowsUpdateState updates;
    updates.services = {{"9482F4B4-E343-43B6-B170-9A65BC822C77", true, false}};
    platform::UpdateOffer offer;
    offer.update_id = "11111111-1111-4111-8111-111111111111";
    offer.revision = 1;
    offer.title = "Intel - Net - 1.1.4.43";
    offer.driver_provider = "Intel";
    offer.max_download_size = 1'000;
    offer.driver_hardware_id = "PCI\\VEN_8086&DEV_15F3";
    offer.driver_class = "Net";
    updates.offers = {offer};
    EXPECT_TRUE(root_.write_windows_update(updates));
    register_program_data();

    fs::create_directories(documents());
    fs::create_directories(scratch_ / "tmp");
    if (const char* previous = ::getenv("TMPDIR")) previous_tmpdir_ = previous;
    ::setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
  }
  ~DispatcherTranscript() override {
    if (previous_tmpdir_) {
      ::setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  static platform::DeviceNode node_of(const model::Device& device) {
    platform::DeviceNode node;
    node.id = device.id;
    node.name = device.name;
    node.device_class = device.device_class;
    node.manufacturer = device.manufacturer;
    node.hardware_ids = device.hardware_ids;
    node.compatible_ids = device.compatible_ids;
    node.present = true;
    node.driver =
        platform::DriverNode{.version = device.driver_version, .provider = device.provider, .inf = device.inf};
    return node;
  }

  // The user's documents folder on the machine's drive C:.
  fs::path documents() const { return root_.folder() / "drive_c" / "Users" / "tester" / "Documents"; }

  fs::path scratch_ = folder_.path() / "scratch";
  std::optional<std::string> previous_tmpdir_;
};

// The application's catalog search, which can hold back the source report of one scan with the
// catalog until the catalog thread has ended. That scan runs the catalog thread beside the sources,
// and each writes its activity entry when it ends: which ends first depends on how the threads
// are scheduled (on a loaded machine the sources often win), while the transcript keeps one order,
// the catalog's entry first. Holding back the Windows Update search, which the report awaits before
// it writes its entry, keeps that order without changing what either side answers.
class CatalogBeforeReport final : public engine::HardwareCatalogSearch {
 public:
  explicit CatalogBeforeReport(engine::HardwareCatalogSearch& catalog) : catalog_(catalog) {}

  // The next Windows Update search waits for the next catalog thread to end.
  void hold_next_report() {
    const std::lock_guard lock(mutex_);
    held_ = true;
    catalog_ended_ = false;
  }
  // Waits when held, until the catalog thread has ended or the scan is cancelled (a scan that
  // stops before it starts its catalog thread cancels before it awaits the Windows search). Past
  // the full search's own time limit the report goes on, so that a catalog thread that never ends
  // shows as a difference in the transcript rather than a test that never ends.
  void await_catalog(const std::atomic<bool>* cancel) {
    std::unique_lock lock(mutex_);
    if (!held_) return;
    held_ = false;
    const auto give_up = std::chrono::steady_clock::now() + catalog_web::kFullSearchTimeLimit;
    while (!catalog_ended_ && (cancel == nullptr || !cancel->load()) && std::chrono::steady_clock::now() < give_up) {
      ended_.wait_for(lock, kCancelCheck);
    }
  }

  Result<model::HardwareCatalogState> run_hardware_catalog_search(engine::Engine& engine, bool all_devices) override {
    return catalog_.run_hardware_catalog_search(engine, all_devices);
  }
  Result<model::HardwareCatalogState> search_and_resolve(engine::Engine& engine) override {
    auto outcome = catalog_.search_and_resolve(engine);
    {
      const std::lock_guard lock(mutex_);
      catalog_ended_ = true;
    }
    ended_.notify_all();
    return outcome;
  }
  Result<std::vector<model::CatalogEntrySource>> saved_catalog_candidates(const model::Inventory& inventory,
                                                                          const model::Settings& settings) override {
    return catalog_.saved_catalog_candidates(inventory, settings);
  }

 private:
  // How often a held report looks at the cancel flag, which nothing signals.
  static constexpr std::chrono::milliseconds kCancelCheck{50};

  engine::HardwareCatalogSearch& catalog_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool held_ = false;
  bool catalog_ended_ = false;
};

// The machine's Windows services, its device inventory read through the embedded script once:
// nothing changes the stand-in's devices during the run, and each reading costs a PowerShell start.
class InventoryOnce final : public engine::WindowsScanServices {
 public:
  InventoryOnce(engine::WindowsScanServices& windows, CatalogBeforeReport& catalog)
      : windows_(windows), catalog_(catalog) {}
  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel) override {
    const std::lock_guard lock(mutex_);
    if (!inventory_) {
      auto collected = windows_.collect_device_inventory(cancel);
      if (!collected) return collected;
      inventory_ = std::move(*collected);
    }
    return *inventory_;
  }
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view> database_key,
                                                            const std::atomic<bool>* cancel) override {
    catalog_.await_catalog(cancel);
    return windows_.search_windows_update_source(database_key, cancel);
  }

 private:
  engine::WindowsScanServices& windows_;
  CatalogBeforeReport& catalog_;
  std::mutex mutex_;
  std::optional<model::Inventory> inventory_;
};

// The application's composition root as the window builds it (src/desktop/desktop_app.cpp), its
// network and its catalog site reaching the test server. The dispatcher's scans read the devices
// once and keep the catalog's entry first; every other service is the application's own.
struct TranscriptApp {
  // The dialogs choose in `documents`, which must lie on one of the machine's drives.
  TranscriptApp(const fs::path& scratch, const fs::path& documents, test::HttpsTestServer& server)
      : local_folder(scratch / "app"), dialogs(documents), network(server), site(server) {
    auto opened = engine::load_engine_state(local_folder, wall, base::system_uuid_source(), services.probe());
    if (!opened) throw std::runtime_error(opened.error().text);
    state.manage_engine(*opened);
    services.make_updater(
        local_folder, [](std::string) {}, [] {});
    CommandServices commands = services.command_services(protection, "S-1-5-21-1000");
    catalog = std::make_unique<CatalogBeforeReport>(commands.scan.catalog);
    windows = std::make_unique<InventoryOnce>(commands.scan.windows, *catalog);
    // The scan services hold references, so the dispatcher's are made anew in their place.
    const engine::ScanServices own = commands.scan;
    std::destroy_at(&commands.scan);
    std::construct_at(&commands.scan,
                      engine::ScanServices{*windows, own.sources, *catalog, own.schedule, own.manufacturer_catalog});
    dispatcher = std::make_unique<CommandDispatcher>(
        state, *pool, std::move(commands),
        [this](std::string_view language) { tray_languages.emplace_back(language); });
  }
  ~TranscriptApp() {
    if (const std::shared_ptr<engine::Engine> engine = state.engine()) engine->request_cancel();
    pool.reset();
    state.manage_engine(nullptr);
  }

  fs::path local_folder;
  base::SystemWallClock wall;
  TranscriptDialogs dialogs;
  test::TestNetworkPolicy network;
  test::LocalCatalogSite site;
  app::ApplicationServices services{dialogs, {.network = &network, .catalog_site = site.site()}};
  platform::KeyFileDataProtection protection{local_folder / "data-protection.key"};
  std::unique_ptr<CatalogBeforeReport> catalog;
  std::unique_ptr<InventoryOnce> windows;
  ManagedState state;
  std::vector<std::string> tray_languages;
  std::unique_ptr<BlockingPool> pool = std::make_unique<BlockingPool>();
  std::unique_ptr<CommandDispatcher> dispatcher;
};

// What an answer read from the Linux host itself holds, which no machine root stands in for: its
// form only, every value as its type and a list as its first member.
json host_form(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, each] : value.items()) out[key] = host_form(each);
    return out;
  }
  if (value.is_array()) return value.empty() ? json::array() : json::array({host_form(value[0])});
  if (value.is_string()) return "<string>";
  if (value.is_boolean()) return "<boolean>";
  if (value.is_number()) return "<number>";
  return value;
}

// An answer as the transcript keeps it. The network diagnostics read this host's own adapters and
// routes; the package library lists its files in the order of their random names, kept here by offer.
json stable_answer(std::string_view command, json answer) {
  if (!answer.is_object()) return answer;
  if (command == "network_diagnostics") {
    for (const char* key : {"adapters", "routing"}) {
      if (answer.contains(key)) answer[key] = host_form(answer[key]);
    }
  }
  // The staged offers are a set, listed in the order the library's files were found.
  if (answer.contains("stagedIds") && answer["stagedIds"].is_array()) {
    std::sort(answer["stagedIds"].begin(), answer["stagedIds"].end());
  }
  if (command == "download_library" && answer.contains("entries") && answer["entries"].is_array()) {
    std::stable_sort(answer["entries"].begin(), answer["entries"].end(), [](const json& left, const json& right) {
      return left.value("offerId", "") < right.value("offerId", "");
    });
  }
  return answer;
}

// One call's answer as the page receives it.
struct Answer {
  bool ok = false;
  json value;  // the parsed answer; null for a failure
};

// Sends the calls one after another and writes each one's lines.
class Recorder {
 public:
  Recorder(TranscriptApp& app, test::HttpsTestServer& server, Normaliser& normaliser)
      : app_(app), server_(server), normaliser_(normaliser) {}

  Answer send(std::string_view name, const json& payload = json::object()) {
    sent_.emplace_back(name);
    const std::string arguments = payload.dump();
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    CommandCall call{.name = std::string(name),
                     .payload = {.bytes = false, .json = arguments},
                     .reply = [answered](CommandAnswer answer) { answered->set_value(std::move(answer)); }};
    out_ << "== " << name << " " << normaliser_.value(payload).dump() << "\n";
    if (!app_.dispatcher->dispatch_command(call)) {
      out_ << "not handled\n\n";
      return {};
    }
    const CommandAnswer answer = answered->get_future().get();
    Answer result{.ok = answer.ok, .value = nullptr};
    if (answer.ok) {
      result.value = json::parse(answer.body, nullptr, false);
      if (result.value.is_discarded()) {
        out_ << "ok, not JSON: " << normaliser_.text(answer.body) << "\n";
        result.value = nullptr;
      } else {
        result.value = stable_answer(name, std::move(result.value));
        out_ << "ok\n" << normaliser_.value(result.value).dump(2) << "\n";
      }
    } else {
      out_ << "failed " << error_kind_word(answer.kind) << ": " << normaliser_.text(answer.body) << "\n";
    }
    write_requests();
    out_ << "\n";
    return result;
  }

  std::string transcript() const { return out_.str(); }
  const std::vector<std::string>& sent() const { return sent_; }

 private:
  // The server's requests since the last call, in a stable order: the sources ask concurrently.
  void write_requests() {
    const std::vector<test::LoggedRequest> requests = server_.requests();
    std::vector<std::string> lines;
    for (std::size_t index = seen_requests_; index < requests.size(); ++index) {
      lines.push_back("server: " + requests[index].method + " " + requests[index].host + " " +
                      normaliser_.text(requests[index].path));
    }
    seen_requests_ = requests.size();
    std::ranges::sort(lines);
    for (const std::string& line : lines) out_ << line << "\n";
  }

  TranscriptApp& app_;
  test::HttpsTestServer& server_;
  Normaliser& normaliser_;
  std::ostringstream out_;
  std::vector<std::string> sent_;
  std::size_t seen_requests_ = 0;
};

// A text field of an answer, or the stand-in identity when the answer has none.
std::string field_or(const Answer& answer, std::initializer_list<std::string_view> path,
                     std::string_view fallback = kUnknownId) {
  const json* at = &answer.value;
  for (std::string_view key : path) {
    if (!at->is_object() || !at->contains(key)) return std::string(fallback);
    at = &(*at)[std::string(key)];
  }
  return at->is_string() ? at->get<std::string>() : std::string(fallback);
}

// The first offer of a source in a search answer, or the stand-in.
std::string offer_of(const Answer& search, std::string_view source, std::string_view fallback) {
  if (search.value.is_object() && search.value.contains("updates")) {
    for (const json& update : search.value["updates"]) {
      if (update.value("source", "") == source && update.contains("id")) return update["id"];
    }
  }
  return std::string(fallback);
}

// The first result of a catalog search answer as the page selects it, or none.
json catalog_selection(const Answer& search) {
  if (search.value.is_object()) {
    for (const json& query : search.value.value("queries", json::array())) {
      for (const json& row : query.value("rows", json::array())) {
        if (query.contains("id") && row.contains("updateId")) {
          return json::array({{{"queryId", query["id"]}, {"updateId", row["updateId"]}}});
        }
      }
    }
  }
  return json::array();
}

// The signed installers' sizes vary by a few bytes with their signatures; payloads this far apart
// keep each size its own, so that each is marked by what it is.
constexpr std::size_t kChipsetPayloadBytes = 1'000;
constexpr std::size_t kGraphicsPayloadBytes = 2'000;
constexpr std::size_t kNvidiaPayloadBytes = 3'000;
constexpr std::size_t kLenovoPayloadBytes = 4'000;

// An installer signed for `publisher` by the test authority the machine trusts.
std::string signed_installer(const std::string& publisher, std::string_view payload) {
  const test::Signer signer = test::TestPki::shared().publisher({publisher, publisher});
  return test::sign_pe(test::make_test_pe(payload), signer, {"sha256", std::time(nullptr) - 60});
}

// Intel's catalog with one Wi-Fi driver for the card, and its signed installer.
std::uint64_t serve_intel(test::HttpsTestServer& server) {
  const std::string installer = signed_installer("Intel Corporation", "wifi");
  json configuration = test::intel::wifi_configuration();
  configuration["Files"][0]["Hash"] = base::ascii_upper(base::sha1_hex(installer));
  configuration["Files"][0]["Size"] = installer.size();
  server.script("/data/en", {.body = test::intel::catalog_archive(test::intel::catalog_meta(), test::intel::os_list(),
                                                                  json::array({configuration}))});
  server.script("/838412/WiFi-23.90.0-Driver64-Win10-Win11.exe", {.body = installer});
  return installer.size();
}

// NVIDIA's lookup lists, its driver answer for the GeForce and the package it names, signed by NVIDIA.
std::uint64_t serve_nvidia(test::HttpsTestServer& server) {
  server.script("/Download/API/lookupValueSearch.aspx", [](const test::LoggedRequest& request) {
    using vendors::nvidia::testing_support::lookup_list;
    const auto type = request.query.find("TypeID");
    std::string body = type == request.query.end() ? lookup_list({{"Windows%2011", "135"}})
                       : type->second == "2"       ? lookup_list({{"GeForce%20RTX%2040%20Series", "127"}})
                       : type->second == "3"       ? lookup_list({{"GeForce%20RTX%204090", "1022"}})
                                                   : lookup_list({{"Windows%2011", "135"}});
    return test::ScriptedResponse{.body = std::move(body)};
  });
  server.script("/services_toolkit/services/com/nvidia/services/AjaxDriverService.php",
                test::ScriptedResponse{.body = vendors::nvidia::testing_support::driver_answer().dump()});
  server.script(
      "/en-us/drivers/nvidia-license/",
      test::ScriptedResponse{.content_type = "text/html", .body = vendors::nvidia::test_fixture::licence_page()});
  const std::string package = signed_installer("NVIDIA Corporation", std::string(kNvidiaPayloadBytes, 'n'));
  const std::string_view url = vendors::nvidia::testing_support::kPackageUrl;
  server.script(std::string(url.substr(url.find('/', std::string_view("https://").size()))), {.body = package});
  return package.size();
}

// The update catalog's one driver for this PC: a newer Intel driver for the I225-V, in a cabinet
// whose catalog the hardware publisher signed under the authority the machine trusts.
constexpr std::string_view kCatalogUpdateId = "5a1c0de0-5e1f-4c2a-9b3d-5a1c0de0c0de";
constexpr std::string_view kCatalogPackagePath = "/d/msdownload/update/driver/drvs/2025/05/net_i225.cab";
constexpr std::string_view kCatalogTitle = "Intel - Net - 2.0.0.0";
const std::vector<std::string> kCatalogHardwareIds = {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00001462",
                                                      "PCI\\VEN_8086&DEV_15F3"};

std::string catalog_cabinet(std::uint64_t& member_bytes) {
  const std::string inf =
      "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\n"
      "ClassGuid={4d36e972-e325-11ce-bfc1-08002be10318}\r\nProvider=%Mfg%\r\nCatalogFile=i225.cat\r\n"
      "DriverVer=05/01/2025,2.0.0.0\r\n\r\n[Manufacturer]\r\n%Mfg%=Intel,NTamd64.10.0...16299\r\n\r\n"
      "[Intel.NTamd64.10.0...16299]\r\n%Dev%=Install, PCI\\VEN_8086&DEV_15F3&SUBSYS_00001462\r\n\r\n"
      "[Install.NT]\r\nCopyFiles=Copy\r\n\r\n[Strings]\r\nMfg=\"Intel\"\r\n"
      "Dev=\"Intel Ethernet Controller I225-V\"\r\n";
  const std::string driver = "MZ network driver image";
  const test::Signer publisher = test::TestPki::shared().publisher(
      {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
  const std::string catalog = test::make_catalog({test::catalog_entry_for(inf), test::catalog_entry_for(driver)},
                                                 publisher, std::time(nullptr) - 60);
  member_bytes = inf.size() + driver.size() + catalog.size();
  return test::make_cabinet({{"i225/i225.inf", inf}, {"i225/i225.sys", driver}, {"i225/i225.cat", catalog}}, true);
}

// The catalog site: a search lists the driver when one of its hardware IDs starts with the query,
// and its detail page and download dialog name it and its cabinet.
struct CatalogSizes {
  std::uint64_t cabinet = 0;
  // Its members' sizes together.
  std::uint64_t members = 0;
};
CatalogSizes serve_catalog(test::HttpsTestServer& server) {
  std::uint64_t members = 0;
  const std::string cabinet = catalog_cabinet(members);
  const model::SearchRow row{.update_id = std::string(kCatalogUpdateId),
                             .title = std::string(kCatalogTitle),
                             .products = "Windows 11 Client, version 22H2 and later, Servicing Drivers",
                             .classification = "Drivers",
                             .version = "2.0.0.0",
                             .bytes = cabinet.size(),
                             .last_updated = "2025-05-01"};
  server.script("/Search.aspx", [row](const test::LoggedRequest& request) {
    const auto q = request.query.find("q");
    const std::string query = q == request.query.end() ? std::string() : base::ascii_upper(q->second);
    if (std::ranges::none_of(kCatalogHardwareIds, [&](const std::string& id) { return id.starts_with(query); })) {
      return test::html_answer(test::catalog_empty_results_page(query));
    }
    return test::html_answer(test::catalog_results_page(query, {row}, 1, 1));
  });
  server.script("/ScopedViewInline.aspx", [](const test::LoggedRequest&) {
    model::CandidateMetadata detail = test::catalog_driver_detail(kCatalogUpdateId);
    detail.hardware_ids = kCatalogHardwareIds;
    detail.provider = "Intel";
    detail.version = "2.0.0.0";
    detail.model = std::string(kCatalogTitle);
    return test::html_answer(test::catalog_detail_page(detail));
  });
  const model::DownloadFile file{
      .url = "https://" + std::string(test::kCatalogTestDownloadHost) + std::string(kCatalogPackagePath),
      .file_name = "net_i225.cab",
      .sha256 = base::sha256_hex(cabinet)};
  server.script("/DownloadDialog.aspx", [file](const test::LoggedRequest&) {
    return test::html_answer(test::catalog_download_dialog(
        model::DownloadMetadata{.update_id = std::string(kCatalogUpdateId), .files = {file}}));
  });
  server.script(std::string(kCatalogPackagePath), {.body = cabinet});
  return {.cabinet = cabinet.size(), .members = members};
}

// AMD's graphics pages for the Radeon, its release notes and its licence.
std::uint64_t serve_amd_graphics(test::HttpsTestServer& server) {
  namespace fx = vendors::amd::test_fixtures;
  const auto serve = [&server](std::string_view path, std::string body) {
    server.script(std::string(path), test::ScriptedResponse{.content_type = "text/html", .body = std::move(body)});
  };
  serve(fx::kRadeonPagePath, fx::product_page("AMD Radeon RX 7600", fx::article({})));
  serve(fx::kNotesPath, fx::release_notes());
  serve(fx::kLicensePath, fx::license_page(fx::license_agreement_markup()));
  const std::string package = signed_installer("Advanced Micro Devices", std::string(kGraphicsPayloadBytes, 'g'));
  server.script("/drivers/whql-amd-software-adrenalin-edition-25.8.1-win11-b.exe", {.body = package});
  return package.size();
}

// AMD's chipset support page and its release notes.
std::uint64_t serve_amd_chipset(test::HttpsTestServer& server) {
  using namespace vendors::amd::testing_support;
  server.script(std::string(kSupportPath), test::ScriptedResponse{.body = support_page()});
  server.script(std::string(kNotesPath), test::ScriptedResponse{.body = release_notes()});
  server.script(std::string(kLicencePath), test::ScriptedResponse{.content_type = "text/html", .body = licence_page()});
  const std::string package = signed_installer("Advanced Micro Devices", std::string(kChipsetPayloadBytes, 'c'));
  server.script("/drivers/AMD_Chipset_Software_7.01.08.129.exe", {.body = package});
  return package.size();
}

// Compares a run's transcript with the one recorded in `file` beside this test, or records it anew
// when asked to.
void expect_recorded(const std::string& transcript, std::string_view file) {
  const fs::path recorded_path = fs::path(QUILLET_TEST_SOURCE_DIR) / file;
  if (::getenv(std::string(kRecordVariable).c_str()) != nullptr) {
    fs::create_directories(recorded_path.parent_path());
    std::ofstream(recorded_path, std::ios::binary) << transcript;
    std::printf("Recorded the dispatcher transcript in %s; review its diff before committing.\n",
                recorded_path.c_str());
    return;
  }
  std::ifstream recorded_file(recorded_path, std::ios::binary);
  const std::string recorded((std::istreambuf_iterator<char>(recorded_file)), std::istreambuf_iterator<char>());
  if (transcript == recorded) return;
  // The whole run is kept beside the test program in the build tree, for a diff against the recorded one.
  const fs::path actual = fs::read_symlink("/proc/self/exe").parent_path() /
                          (recorded_path.stem().string() + ".actual." + std::to_string(::getpid()) + ".txt");
  std::ofstream(actual, std::ios::binary) << transcript;
  std::istringstream now(transcript);
  std::istringstream before(recorded);
  std::string now_line;
  std::string before_line;
  int line = 0;
  while (true) {
    ++line;
    const bool more_now = static_cast<bool>(std::getline(now, now_line));
    const bool more_before = static_cast<bool>(std::getline(before, before_line));
    if (!more_now && !more_before) break;
    if (more_now != more_before || now_line != before_line) break;
  }
  ADD_FAILURE() << "The dispatcher's answers differ from " << recorded_path.string() << " at line " << line
                << ":\n  recorded: " << before_line << "\n  now:      " << now_line << "\nThis run's transcript is in "
                << actual.string() << ". If the change is meant, record it again with " << kRecordVariable
                << "=1 (see the top of " << __FILE__ << ") and review the diff.";
}

TEST_F(DispatcherTranscript, EveryCommandOfTheWindowAnswersAsRecorded) {
  test::HttpsTestServer server;
  const std::uint64_t intel_installer_size = serve_intel(server);
  const std::uint64_t nvidia_package_size = serve_nvidia(server);
  const CatalogSizes catalog_sizes = serve_catalog(server);
  const std::uint64_t amd_chipset_size = serve_amd_chipset(server);
  const std::uint64_t amd_graphics_size = serve_amd_graphics(server);
  test::msi::ArchiveServer msi_archive(server);
  TranscriptApp app(scratch_, documents(), server);
  Normaliser normaliser({{scratch_.string(), "<temp>"},
                         {root_.folder().string(), "<machine>"},
                         {folder_.path().string(), "<temp>"},
                         {fs::read_symlink("/proc/self/exe").string(), "<test-program>"},
                         {QUILLET_TEST_SOURCE_DIR, "<tests>"},
                         {":" + std::to_string(server.port()), ":<port>"}});
  normaliser.mark_size(intel_installer_size, "<intel-installer-size>");
  normaliser.mark_size(test::msi::lan_archive().size(), "<msi-archive-size>");
  normaliser.mark_size(amd_chipset_size, "<amd-chipset-installer-size>");
  normaliser.mark_size(amd_graphics_size, "<amd-graphics-installer-size>");
  normaliser.mark_size(nvidia_package_size, "<nvidia-package-size>");
  normaliser.mark_size(catalog_sizes.cabinet, "<catalog-cabinet-size>");
  normaliser.mark_size(catalog_sizes.members, "<catalog-members-size>");
  Recorder r(app, server, normaliser);

  // The first reads of a window that opens.
  const Answer status = r.send("get_status", {{"knownRevision", nullptr}});
  r.send("get_settings");
  r.send("get_history");
  r.send("get_catalog_status");
  r.send("get_saved_jobs");
  r.send("get_pending_downloads");
  r.send("get_restart_status");
  r.send("get_recovery");
  const Answer schedule = r.send("get_schedule");
  r.send("inspect_schedule");
  const Answer companion = r.send("get_companion_status");
  r.send("set_tray_language", {{"language", "de"}});
  r.send("audio_diagnostics");
  r.send("display_diagnostics");
  r.send("network_diagnostics");
  (void)status;

  // The scan and the catalog.
  r.send("scan_devices");
  r.send("begin_full_scan");
  const Answer search = r.send("search_updates");
  r.send("resume_scan");
  // Its catalog thread runs beside the sources; the transcript keeps the catalog's entry first.
  app.catalog->hold_next_report();
  r.send("search_hardware_catalog_all", {{"confirmed", true}, {"includeSources", true}, {"useRecentDatabase", true}});
  const Answer catalog = r.send("search_hardware_catalog", {{"confirmed", true}});
  r.send("hardware_catalog_state");
  r.send("catalog_resolution_state");
  r.send("resolve_catalog_candidates", {{"confirmed", true}});
  r.send("catalog_package_results");
  const Answer packages = r.send("prepare_catalog_packages", {{"selections", json::array()}});
  r.send("execute_catalog_packages", {{"reviewId", field_or(packages, {"id"})}, {"confirmed", true}});
  // The Intel driver the search found, reviewed, then downloaded without and with the confirmation.
  const Answer review = r.send("prepare_catalog_packages", {{"selections", catalog_selection(catalog)}});
  for (bool confirmed : {false, true}) {
    r.send("execute_catalog_packages", {{"reviewId", field_or(review, {"id"})}, {"confirmed", confirmed}});
  }
  r.send("catalog_package_results");
  r.send("refresh_catalog");
  r.send("import_catalog");

  // The saved last scan.
  r.send("save_last_scan", {{"includesCatalog", true}});
  r.send("last_scan_summary");
  const Answer restored = r.send("restore_last_scan");
  // A saved offer is reviewed by its source as a live one is: the NVIDIA driver without and with
  // its licence accepted, the Intel installer, which takes no licence, once.
  const auto saved_key = [&restored](std::string_view source) {
    if (restored.value.is_object()) {
      for (const json& offer : restored.value.value("offers", json::array())) {
        if (offer.value("source", "") == source && offer.contains("key")) return offer["key"].get<std::string>();
      }
    }
    return std::string(kUnknownId);
  };
  for (const auto& [source, accepted] :
       {std::pair{"nvidia-official", false}, std::pair{"nvidia-official", true}, std::pair{"intel-official", false}}) {
    const Answer review = r.send("prepare_last_scan_download", {{"key", saved_key(source)}});
    r.send("execute_last_scan_download",
           {{"planId", field_or(review, {"id"})}, {"confirmed", true}, {"acceptEula", accepted}});
  }

  // Windows Update offers: the plan road and the saved jobs.
  const std::string update_id = offer_of(search, "windows-update", "wu:11111111-1111-4111-8111-111111111111:1");
  const Answer plan = r.send("prepare_install", {{"ids", json::array({update_id})}});
  r.send("save_plan", {{"planId", field_or(plan, {"id"})}, {"action", "download"}});
  const Answer jobs = r.send("get_saved_jobs");
  std::string job_id(kUnknownId);
  if (jobs.value.is_array() && !jobs.value.empty()) job_id = jobs.value[0].value("id", job_id);
  r.send("prepare_saved_job", {{"id", job_id}});
  r.send("reconcile_saved_job", {{"id", job_id}});
  r.send("remove_saved_job", {{"id", job_id}});
  // Saving took that plan: each download is reviewed afresh.
  for (bool accepted : {false, true}) {
    const Answer fresh = r.send("prepare_install", {{"ids", json::array({update_id})}});
    r.send("execute_plan", {{"planId", field_or(fresh, {"id"})}, {"action", "download"}, {"acceptEula", accepted}});
  }
  r.send("stage_package", {{"id", update_id}});
  r.send("set_ignored", {{"deviceId", kMachineEthernet}, {"ignored", true}});
  r.send("set_ignored", {{"deviceId", kMachineEthernet}, {"ignored", false}});
  r.send("ignore_update", {{"updateId", update_id}});
  const Answer settings = r.send("get_settings");
  std::string exclusion_key = update_id;
  if (settings.value.is_object()) {
    for (const json& exclusion : settings.value.value("ignoredUpdates", json::array())) {
      if (exclusion.contains("key")) exclusion_key = exclusion["key"];
    }
  }
  r.send("remove_update_exclusion", {{"key", exclusion_key}});

  // The device makers' reviewed downloads, each without and with the user's consent.
  struct Pair {
    const char* source;
    const char* prepare;
    const char* execute;
    const char* consent;
    const char* fallback;
  };
  const Pair pairs[] = {
      {"nvidia-official", "prepare_vendor_download", "execute_vendor_download", "acceptEula", "nvidia:unknown"},
      {"amd-graphics-official", "prepare_graphics_download", "execute_graphics_download", "acceptEula",
       "amd-graphics:unknown"},
      {"intel-official", "prepare_intel_download", "execute_intel_download", "confirmed", "intel:unknown"},
      {"msi-realtek-official", "prepare_msi_download", "execute_msi_download", "confirmed", "msi:unknown"},
  };
  // A review is used once whatever its outcome, so each consent has a review of its own.
  for (const Pair& pair : pairs) {
    for (bool consent : {false, true}) {
      const Answer review = r.send(pair.prepare, {{"id", offer_of(search, pair.source, pair.fallback)}});
      r.send(pair.execute, {{"planId", field_or(review, {"id"})}, {pair.consent, consent}});
    }
  }
  for (bool consent : {false, true}) {
    const Answer chipset =
        r.send("prepare_chipset_download",
               {{"ids", json::array({offer_of(search, "amd-chipset-official", "amdchipset:unknown")})}});
    r.send("execute_chipset_download", {{"planId", field_or(chipset, {"id"})}, {"acceptEula", consent}});
  }

  // The manufacturer packs and the interrupted downloads.
  r.send("get_pending_downloads");
  r.send("stage_provider_pack", {{"id", "oem:unknown"}});
  r.send("discard_download", {{"id", "oem:unknown"}});
  r.send("discard_all_downloads");

  // The vendor package library and the Micro-Star library.
  const Answer library = r.send("download_library");
  std::string entry_id = "unknown.exe";
  if (library.value.is_object()) {
    for (const json& entry : library.value.value("entries", json::array())) {
      if (entry.value("offerId", "").starts_with("vendor:intel:")) entry_id = entry.value("id", entry_id);
    }
  }
  r.send("verify_downloaded_package", {{"id", entry_id}});
  r.send("verify_nvidia_driver_files", {{"id", entry_id}});
  const Answer removal = r.send("prepare_package_removal", {{"id", entry_id}});
  r.send("remove_downloaded_package", {{"planId", field_or(removal, {"id"})}, {"confirmed", true}});
  const Answer msi_library = r.send("msi_download_library");
  std::string msi_file = "unknown.zip";
  if (msi_library.value.is_array() && !msi_library.value.empty()) {
    msi_file = msi_library.value[0].value("receipt", json::object()).value("fileName", msi_file);
  }
  // The installation first: the removal takes the file away.
  const Answer lan = r.send("prepare_msi_install", {{"fileName", msi_file}});
  r.send("execute_msi_install", {{"planId", field_or(lan, {"id"})}, {"confirmed", true}});
  const Answer msi_removal = r.send("prepare_msi_removal", {{"fileName", msi_file}});
  r.send("remove_msi_download", {{"planId", field_or(msi_removal, {"id"})}, {"confirmed", true}});

  // The offline inventory and kits.
  r.send("export_offline_inventory");
  const Answer kit_review = r.send("prepare_offline_kit");
  r.send("export_offline_kit",
         {{"planId", field_or(kit_review, {"id"})}, {"ids", json::array({update_id})}, {"confirmed", true}});
  const Answer inspection = r.send("inspect_offline_kit");
  r.send("stage_offline_kit", {{"reviewId", field_or(inspection, {"id"})}, {"confirmed", true}});
  const Answer ethernet = r.send("review_ethernet_kit");
  r.send("export_ethernet_kit", {{"planId", field_or(ethernet, {"id"})}});
  r.send("verify_ethernet_kit");

  // The exports and the history.
  r.send("export_activity_report", {{"language", "en"}});
  r.send("export_diagnostics");
  r.send("export_operation_report", {{"operationId", kUnknownId}});
  const Answer history = r.send("get_history");
  json entry_ids = json::array();
  if (history.value.is_array()) {
    for (const json& entry : history.value) {
      if (entry.contains("id")) entry_ids.push_back(entry["id"]);
    }
  }
  const Answer cleared = r.send("clear_history", {{"expectedEntryIds", entry_ids}});
  r.send("undo_clear_history", {{"undoToken", field_or(cleared, {"undoToken"}, "unknown")}});

  // The settings, the links and the sibling application.
  json preferences = schedule.value.is_object() ? schedule.value.value("preferences", json::object()) : json::object();
  r.send("configure_schedule", {{"preferences", preferences}});
  r.send("open_support");
  r.send("open_terms");
  json companion_arguments = json::object();
  if (companion.value.is_object() && companion.value.contains("launchToken")) {
    companion_arguments["launchToken"] = companion.value["launchToken"];
  }
  r.send("open_companion", companion_arguments);

  // Recovery: restore points and restorations.
  const Answer point = r.send("prepare_restore_point");
  for (bool confirmed : {false, true}) {
    r.send("create_restore_point", {{"planId", field_or(point, {"plan", "id"})}, {"confirmed", confirmed}});
  }
  r.send("recovery_targets", {{"sourceId", kUnknownId}});
  const Answer restoration = r.send("prepare_restoration", {{"sourceId", kUnknownId}, {"targetKey", "unknown"}});
  r.send("execute_restoration", {{"planId", field_or(restoration, {"id"})}, {"confirmed", true}});
  r.send("restoration_results", {{"sourceId", kUnknownId}});
  r.send("reconcile_restoration", {{"sourceId", kUnknownId}, {"operationId", kUnknownId}});
  r.send("inspect_recovery", {{"operationId", kUnknownId}});

  // The stop, and last the restart, which ends every further operation: Windows Update now asks
  // for one, and the stand-in records the request.
  r.send("cancel_operation");
  r.send("cancel_operation", {{"scanOnly", true}});
  EXPECT_TRUE(root_.write_restart({.reboot_required = true}));
  r.send("get_restart_status");
  const Answer restart = r.send("prepare_restart");
  for (bool confirmed : {false, true}) {
    r.send("restart_windows", {{"planId", field_or(restart, {"id"})}, {"confirmed", confirmed}});
  }
  r.send("get_status", {{"knownRevision", nullptr}});

  // The tray language is answered on the calling thread.
  EXPECT_EQ(app.tray_languages, std::vector<std::string>{"de"});
  // Every command the window may send was sent.
  std::vector<std::string> unsent;
  for (std::string_view name : context::own_commands(app::source_command_names())) {
    if (std::ranges::find(r.sent(), name) == r.sent().end()) unsent.emplace_back(name);
  }
  EXPECT_TRUE(unsent.empty()) << "not in the transcript: " << json(unsent).dump();

  expect_recorded(r.transcript(), kTranscriptFile);
}

// Lenovo's deployment catalog listing one pack for the ThinkPad type 21HM on Windows 11 23H2 under
// the digest of the pack served beside it, signed by Lenovo.
std::uint64_t serve_lenovo(test::HttpsTestServer& server) {
  const std::string pack = signed_installer("Lenovo", std::string(kLenovoPayloadBytes, 'l'));
  std::string catalog = test::kLenovoCatalogXml;
  catalog.replace(catalog.find(test::kDellTestDigest), test::kDellTestDigest.size(), base::sha256_hex(pack));
  server.script(test::kLenovoCatalogServerPath, {.content_type = "text/xml", .body = catalog});
  server.script("/pccbbs/mobiles/tp_x1c_w11_23h2.exe", {.body = pack});
  return pack.size();
}

// A manufacturer's driver pack, which only a Dell, Lenovo or HP PC is offered: the same window on a
// ThinkPad without devices, whose scan finds Lenovo's pack, downloads it, lists it and lets it go.
TEST_F(DispatcherTranscript, AManufacturerPackDownloadsAsRecorded) {
  platform::MachineFacts facts;
  facts.manufacturer = "LENOVO";
  facts.model = "21HMCTO1WW";
  facts.os = "Microsoft Windows 11 Pro";
  facts.build = 22631;
  facts.user_name = "tester";
  facts.user_sid = "S-1-5-21-1-2-3-1001";
  ASSERT_TRUE(root_.write_machine(facts));
  ASSERT_TRUE(root_.write_devices(platform::DeviceTree{}));
  test::HttpsTestServer server;
  const std::uint64_t pack_size = serve_lenovo(server);
  TranscriptApp app(scratch_, documents(), server);
  Normaliser normaliser({{scratch_.string(), "<temp>"},
                         {root_.folder().string(), "<machine>"},
                         {folder_.path().string(), "<temp>"},
                         {":" + std::to_string(server.port()), ":<port>"}});
  normaliser.mark_size(pack_size, "<lenovo-pack-size>");
  Recorder r(app, server, normaliser);

  r.send("search_updates");
  const Answer status = r.send("get_status", {{"knownRevision", nullptr}});
  std::string pack_id = "oem:unknown";
  if (status.value.is_object()) {
    for (const json& offer : status.value.value("providerOffers", json::array())) {
      if (offer.value("canDownload", false) && offer.contains("id")) pack_id = offer["id"];
    }
  }
  r.send("stage_provider_pack", {{"id", pack_id}});
  r.send("get_pending_downloads");
  // A stored pack is checked again and answered without a transfer.
  r.send("stage_provider_pack", {{"id", pack_id}});
  r.send("discard_download", {{"id", pack_id}});
  r.send("get_pending_downloads");
  r.send("discard_all_downloads");

  expect_recorded(r.transcript(), kPackTranscriptFile);
}

}  // namespace
}  // namespace quillet::commands
