/*
 * A test fills in public fields that decide what each scan service answers, passes the result of
 * ScriptedScan::services() to the engine, and afterwards reads back the calls the services
 * recorded. Vendor checks go through six registered sources whose callbacks lead back into one
 * ScriptedVendors object: it first throws, waits or records the check, then copies the scripted
 * fields into an answer. Coverage is worked out from those answers by position, so the source list
 * and the answers must keep the same order. Waiting services poll a cancel flag with a time limit.
 * The small builders at the top make devices, offers and status rows whose default values fit
 * together.
 */
#pragma once

// Scripted scan services: an inventory and a Windows Update search that answer
// as told, and vendor checks that answer at once, throw, or hold until the scan
// is cancelled, so that ordering, merging and failure handling show without a
// real source.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "candidates/coverage.h"
#include "engine/engine.h"
#include "engine/scan_services.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "vendors/amd/amd_chipset.h"

namespace quillet::engine::test_support {

// A well-formed service key: 101 characters.
inline constexpr std::string_view kServiceKey =
    "9482f4b4-e343-43b6-b170-9a65bc822c77/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The text before the slash has 36 characters and the text after it 64, so 36 + 1 + 64 = 101; an
// edit that drops or adds a character stops the build.
static_assert(kServiceKey.size() == 101);

inline model::Device scan_device(std::string id, std::string name, std::string hardware_id,
                                 std::string device_class = "Net") {
  model::Device device;
  device.id = std::move(id);
  device.name = std::move(name);
  device.device_class = std::move(device_class);
  device.manufacturer = "Velmora";
  device.hardware_ids = {std::move(hardware_id)};
  device.driver_version = "1.0.0.0";
  return device;
}

// Pass std::nullopt as the version for an offer that states none. The device IDs are the offer's
// own claim of what it fits, and may be empty.
inline model::Update offer(std::string id, std::string source, std::vector<std::string> device_ids,
                           std::optional<std::string> version = "2.0.0.0") {
  model::Update update;
  update.id = std::move(id);
  // Reads update.id because the parameter was moved from on the line above. An id of "a1" gives
  // the title "Driver a1".
  update.title = "Driver " + update.id;
  update.provider = "Velmora";
  update.version = std::move(version);
  update.device_ids = std::move(device_ids);
  update.source = std::move(source);
  update.can_download = true;
  return update;
}

// A Windows Update offer for one hardware ID; the scan matches it to devices itself.
inline model::Update windows_offer(std::string uuid_digit, std::string hardware_id) {
  // Only the first character of uuid_digit is used, repeated eight times: "3" gives
  // "wu:33333333-1111-4111-8111-111111111111:1". Pass a hexadecimal digit to keep the UUID shape,
  // and a different one for each offer, since equal digits give equal ids.
  model::Update update = offer("wu:" + std::string(8, uuid_digit[0]) + "-1111-4111-8111-111111111111:1",
                               std::string(model::update_source::kWindowsUpdate), {}, std::nullopt);
  update.hardware_id = std::move(hardware_id);
  // Matches the default device class of scan_device().
  update.driver_class = "Net";
  return update;
}

// The id is copied into both fields, so it also serves as the name. The check time is the constant
// 1, not a clock reading, which keeps rows comparable between runs.
inline model::SourceStatus checked_row(std::string id) {
  return model::SourceStatus{.id = id,
                             .name = id,
                             .status = std::string(model::source_status::kChecked),
                             .message = "Checked.",
                             .checked_at = 1};
}

// How a scripted check behaves.
enum class Behaviour { Answer, Throw, WaitForCancel };

// How a scripted source holds until the scan is cancelled: it waits for the
// flag, with a bound so that a broken cancel fails the test instead of hanging it.
inline void wait_for_flag(const std::atomic<bool>& flag) {
  // The steady clock keeps the 20-second limit independent of changes to the system time. The
  // function returns the same way on cancel and on timeout, so a caller that must tell them apart
  // reads the flag again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// For services that are handed the engine rather than a flag.
inline void wait_for_cancel(Engine& engine) { wait_for_flag(engine.cancel_flag()); }

class ScriptedWindows final : public WindowsScanServices {
 public:
  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel) override {
    // Counted before the hook and the wait, so a call that ends as cancelled is included.
    ++inventory_calls;
    if (inventory_hook) inventory_hook();
    if (inventory_waits_for_cancel) {
      // The flag pointer is dereferenced unchecked, so a waiting inventory needs a caller that
      // passes one.
      wait_for_flag(*cancel);
      return fail(ErrorKind::cancelled, model::kScanStoppedText);
    }
    return inventory;
  }
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view> database_key,
                                                            const std::atomic<bool>* cancel) override {
    // Held for the whole search, the wait included, so searches on this object run one after
    // another and entries in keys never interleave.
    std::lock_guard lock(mutex_);
    // The key is copied into an owned string because the view need not outlive the call. It is
    // recorded before any wait, failure or throw, so unsuccessful searches are listed too.
    keys.emplace_back(database_key ? std::optional<std::string>(*database_key) : std::nullopt);
    if (search_waits_for_cancel) {
      wait_for_flag(*cancel);
      // Tells a real cancel from the time limit: true only if the flag was set when the wait
      // ended. The answer below is "cancelled" in both cases.
      saw_cancel = cancel->load();
      return fail(ErrorKind::cancelled, model::kScanStoppedText);
    }
    if (search_throws) throw std::runtime_error("search broke");
    // A keyed search falls back to online_answer when no local answer is set, so a test that
    // doesn't care about the difference scripts one answer only.
    if (database_key && local_answer) return *local_answer;
    return online_answer;
  }

  Result<model::Inventory> inventory{};
  std::function<void()> inventory_hook{};
  bool inventory_waits_for_cancel = false;
  int inventory_calls = 0;
  Result<model::WindowsSearch> online_answer = model::WindowsSearch{.service = std::string(kServiceKey)};
  // Unset means "use online_answer"; a set value may itself be a failure, which lets a test fail
  // just the keyed search.
  std::optional<Result<model::WindowsSearch>> local_answer{};
  bool search_waits_for_cancel = false;
  bool search_throws = false;
  std::atomic<bool> saw_cancel{false};
  // The database key of each search, in call order; none for an online search.
  std::vector<std::optional<std::string>> keys{};

 private:
  std::mutex mutex_;
};

// The scripted answers of the vendor checks, in the shapes their sources give.
struct VendorCheck {
  std::vector<model::Update> offers{};
  std::vector<model::SourceStatus> rows{};
};
struct VersionedVendorCheck {
  VendorCheck check{};
  std::vector<model::VendorUpdateOffer> version_checks{};
};
struct AmdChipsetCheck {
  VendorCheck check{};
  // Only its presence reaches the scan, as package_identified; the contents are not passed on.
  std::optional<vendors::amd::AmdBundle> bundle{};
  std::vector<std::string> examined_device_ids{};
};
struct MsiCheck {
  VendorCheck check{};
  std::vector<std::string> examined_device_ids{};
};
struct DeploymentCatalogCheck {
  std::vector<model::SourceStatus> rows{};
  // These travel as the answer's provider_offers, apart from the offers of the other checks.
  std::vector<model::VendorOffer> offers{};
};

// A registered source that asks its owner for its answer.
class ScriptedSource final : public sources::ScanSource {
 public:
  // The id and the unfinished text are kept as views, so the strings passed in must outlive the
  // source; string literals do.
  ScriptedSource(std::string_view id, sources::ReportStage stage, std::string_view unfinished,
                 std::function<sources::SourceAnswer(const sources::SourceCheckContext&)> answer)
      : id_(id), stage_(stage), unfinished_(unfinished), answer_(std::move(answer)) {}
  std::string_view id() const override { return id_; }
  sources::ReportStage stage() const override { return stage_; }
  std::string_view unfinished_text() const override { return unfinished_; }
  sources::SourceAnswer check(const model::Inventory&, const sources::SourceCheckContext& context) override {
    return answer_(context);
  }

 private:
  std::string_view id_;
  sources::ReportStage stage_;
  std::string_view unfinished_;
  std::function<sources::SourceAnswer(const sources::SourceCheckContext&)> answer_;
};

// Every vendor check answers its scripted result; each may be told to throw or
// to hold until the scan is cancelled.
class ScriptedVendors final : public sources::ScanSourceList {
 public:
  std::span<sources::ScanSource* const> sources() override { return list_; }
  // Joins the version checks of all answers into one list and describes each answer to the
  // classifier under its source's id. The answer at index 2, for example, is credited to the third
  // entry of list_, so answers must arrive in the order of sources(). Fewer answers than sources
  // are accepted; an extra one makes at() throw.
  model::InventoryCoverage classify_coverage(const model::Inventory& inventory, const model::UpdateSearch& search,
                                             std::span<const sources::SourceAnswer> answers) override {
    std::vector<model::VendorUpdateOffer> version_checks;
    std::vector<candidates::CoverageAnswer> read;
    for (std::size_t index = 0; index < answers.size(); ++index) {
      const sources::SourceAnswer& answer = answers[index];
      version_checks.insert(version_checks.end(), answer.version_checks.begin(), answer.version_checks.end());
      read.push_back({.source_id = std::string(list_.at(index)->id()),
                      .statuses = answer.rows,
                      .examined_device_ids = answer.examined_device_ids,
                      .package_identified = answer.package_identified});
    }
    // The scripted sources describe no coverage of their own.
    return candidates::classify_candidate_source(inventory, search, version_checks, read, {});
  }

  // Every check answers one "checked" row.
  void answer_checked_rows() {
    nvidia.check.rows = {checked_row("nvidia-official")};
    amd_chipset.check.rows = {checked_row("amd-chipset-official")};
    // This row's id is longer than the id its source registers, "msi-realtek-official"; the other
    // five rows use their source's id unchanged.
    msi.check.rows = {checked_row("msi-realtek-official-lan")};
    amd_graphics.rows = {checked_row("amd-graphics-official")};
    intel.check.rows = {checked_row("intel-official")};
    oem.rows = {checked_row("oem-deployment")};
  }

  VersionedVendorCheck nvidia{};
  AmdChipsetCheck amd_chipset{};
  MsiCheck msi{};
  VendorCheck amd_graphics{};
  VersionedVendorCheck intel{};
  DeploymentCatalogCheck oem{};
  Behaviour nvidia_behaviour = Behaviour::Answer;
  Behaviour amd_chipset_behaviour = Behaviour::Answer;
  Behaviour msi_behaviour = Behaviour::Answer;
  Behaviour amd_graphics_behaviour = Behaviour::Answer;
  Behaviour intel_behaviour = Behaviour::Answer;
  Behaviour oem_behaviour = Behaviour::Answer;
  // Called inside every check that answers, one at a time.
  std::function<void()> during_checks{};

  // Takes the lock, so it can be called while checks are still running. Read the finished list
  // directly only once they have ended.
  std::size_t finished_count() {
    std::lock_guard lock(mutex_);
    return finished.size();
  }

  std::filesystem::path metadata_folder{};
  // The checks in the order in which they ended.
  std::vector<std::string> finished{};

 private:
  // Throwing and waiting come before the lock, so a held check doesn't block the others. The hook
  // runs under the lock and must not call finished_count(), which would lock the same mutex again.
  // A check that throws is never listed as finished; one that waited is listed and still gives its
  // scripted answer.
  void act(const sources::SourceCheckContext& context, Behaviour behaviour, const char* name) {
    if (behaviour == Behaviour::Throw) throw std::runtime_error(name);
    if (behaviour == Behaviour::WaitForCancel) wait_for_flag(context.cancel.flag());
    std::lock_guard lock(mutex_);
    if (during_checks) during_checks();
    finished.emplace_back(name);
  }
  // Copies the scripted fields, so the same script can answer a further scan.
  static sources::SourceAnswer plain(const VendorCheck& check) { return {.offers = check.offers, .rows = check.rows}; }
  static sources::SourceAnswer versioned(const VersionedVendorCheck& check) {
    sources::SourceAnswer answer = plain(check.check);
    answer.version_checks = check.version_checks;
    return answer;
  }

  std::mutex mutex_;
  // The callback captures this, and list_ holds the addresses of these members, so the object has
  // to stay where it was built. This is the one source in the IndividualDrivers stage; the other
  // five report under ManufacturerPacks.
  ScriptedSource nvidia_source_{"nvidia-official", sources::ReportStage::IndividualDrivers,
                                "NVIDIA source check could not finish. Scan again.",
                                [this](const sources::SourceCheckContext& context) {
                                  // Runs before the answer is built, so a throw leaves the source
                                  // with no answer at all. The finished list gets this short name,
                                  // not the source id.
                                  act(context, nvidia_behaviour, "nvidia");
                                  return versioned(nvidia);
                                }};
  ScriptedSource amd_chipset_source_{"amd-chipset-official", sources::ReportStage::ManufacturerPacks,
                                     "AMD chipset source check could not finish. Scan again.",
                                     [this](const sources::SourceCheckContext& context) {
                                       act(context, amd_chipset_behaviour, "amd-chipset");
                                       sources::SourceAnswer answer = plain(amd_chipset.check);
                                       answer.package_identified = amd_chipset.bundle.has_value();
                                       answer.examined_device_ids = amd_chipset.examined_device_ids;
                                       return answer;
                                     }};
  ScriptedSource msi_source_{"msi-realtek-official", sources::ReportStage::ManufacturerPacks,
                             "MSI source check could not finish. Scan again.",
                             [this](const sources::SourceCheckContext& context) {
                               act(context, msi_behaviour, "msi");
                               sources::SourceAnswer answer = plain(msi.check);
                               answer.examined_device_ids = msi.examined_device_ids;
                               return answer;
                             }};
  ScriptedSource amd_graphics_source_{"amd-graphics-official", sources::ReportStage::ManufacturerPacks,
                                      "AMD graphics source check could not finish. Scan again.",
                                      [this](const sources::SourceCheckContext& context) {
                                        act(context, amd_graphics_behaviour, "amd-graphics");
                                        return plain(amd_graphics);
                                      }};
  ScriptedSource intel_source_{"intel-official", sources::ReportStage::ManufacturerPacks,
                               "Intel source check could not finish. Scan again.",
                               [this](const sources::SourceCheckContext& context) {
                                 act(context, intel_behaviour, "intel");
                                 return versioned(intel);
                               }};
  ScriptedSource oem_source_{"oem-deployment", sources::ReportStage::ManufacturerPacks,
                             "Manufacturer pack check could not finish. Scan again.",
                             [this](const sources::SourceCheckContext& context) {
                               // Stored before act(), so the folder is known even when this check
                               // is told to throw.
                               metadata_folder = context.metadata_folder;
                               act(context, oem_behaviour, "oem");
                               return sources::SourceAnswer{.rows = oem.rows, .provider_offers = oem.offers};
                             }};
  // The order here is the order of sources() and therefore of the answers that classify_coverage()
  // pairs by index. A new source needs an entry here and a larger array size.
  std::array<sources::ScanSource*, 6> list_{&nvidia_source_,       &amd_chipset_source_, &msi_source_,
                                            &amd_graphics_source_, &intel_source_,       &oem_source_};
};

class ScriptedCatalog final : public HardwareCatalogSearch {
 public:
  Result<model::HardwareCatalogState> run_hardware_catalog_search(Engine&, bool all_devices) override {
    scopes.push_back(all_devices);
    return answer;
  }
  Result<model::HardwareCatalogState> search_and_resolve(Engine& engine) override {
    // Counted before the wait, and atomic, so a test thread can see that the call has begun while
    // it is still held. After the wait the normal answer is returned, not a cancelled failure.
    ++resolutions;
    if (waits_for_cancel) wait_for_cancel(engine);
    return answer;
  }
  Result<std::vector<model::CatalogEntrySource>> saved_catalog_candidates(const model::Inventory& inventory,
                                                                          const model::Settings&) override {
    saved_for.push_back(inventory.scanned_at);
    return saved_candidates;
  }
  Result<model::HardwareCatalogState> answer = model::HardwareCatalogState{};
  Result<std::vector<model::CatalogEntrySource>> saved_candidates = std::vector<model::CatalogEntrySource>{};
  // The scan time of each inventory whose saved candidates were asked for.
  std::vector<std::uint64_t> saved_for{};
  bool waits_for_cancel = false;
  std::vector<bool> scopes{};
  std::atomic<int> resolutions{0};
};

class RecordingSchedule final : public ScanScheduleServices {
 public:
  void advance_schedule_after_scan(Engine&, std::uint64_t now) override { advanced_at.push_back(now); }
  std::vector<std::uint64_t> advanced_at{};
};

// Answers the accepted catalog it was given, or this build's refusal.
class ScriptedManufacturerCatalog final : public ManufacturerCatalogSource {
 public:
  Result<std::vector<candidates::ManufacturerPackageEntry>> load_accepted_catalog() override {
    // An unset optional gives the refusal, whereas an empty vector is an accepted catalog with no
    // entries.
    if (!entries) return UnavailableManufacturerCatalog().load_accepted_catalog();
    return *entries;
  }
  std::optional<std::vector<candidates::ManufacturerPackageEntry>> entries{};
};

struct ScriptedScan {
  ScriptedWindows windows;
  ScriptedVendors vendors;
  ScriptedCatalog catalog;
  RecordingSchedule schedule;
  ScriptedManufacturerCatalog manufacturer_catalog;
  // Passes the members themselves, so this object must outlive the engine's use of the services,
  // and tests can go on reading the records through it.
  ScanServices services() { return ScanServices{windows, vendors, catalog, schedule, manufacturer_catalog}; }
};

}  // namespace quillet::engine::test_support
