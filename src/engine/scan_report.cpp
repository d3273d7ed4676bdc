/*
 * Builds the update search out of the finished source checks and publishes it into the live status
 * while it grows. assemble_scan_report first waits for the checks, then walks the stages Windows
 * Update, Catalog, IndividualDrivers, ManufacturerPacks and Results. Each stage adds rows and
 * offers to a local Report and copies it out under the state lock, and entering a stage fails once
 * a cancel was requested. windows_update_finding_text works earlier in the flow: the scan runner
 * calls it on the Windows Update offers before they are merged or reported.
 */
#include "engine/scan_report.h"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/ascii.h"
#include "candidates/catalog_matching.h"
#include "engine/activity_history.h"
#include "engine/engine_state.h"
#include "hardware_queries/target_matching.h"
#include "model/scan/history.h"

namespace quillet::engine {
namespace {

// Problem codes under which a device still takes a reviewed driver: none, cannot
// start, drivers not installed, stopped after reporting a problem.
constexpr std::uint32_t kInstallableProblemCodes[] = {0, 10, 28, 43};

// Refused on both sides: an offer of this class is never installable, and neither is a match to a
// device of this class.
constexpr std::string_view kFirmwareClass = "firmware";
// As the class of an offer this says nothing about the hardware, so it cannot confirm a
// compatible-ID match.
constexpr std::string_view kOtherClass = "other";

model::SourceStatus row(std::string_view id, std::string_view name, std::string_view status, std::string message,
                        std::uint64_t checked_at) {
  return model::SourceStatus{.id = std::string(id),
                             .name = std::string(name),
                             .status = std::string(status),
                             .message = std::move(message),
                             .checked_at = checked_at};
}

// The present devices under each exact identity, for the offers' health checks.
using PresentDevices = std::unordered_multimap<std::string_view, const model::Device*>;

// Keys and values point into `inventory`, which must outlive the map and stay unchanged. A
// multimap, since several devices may carry the same identifier.
PresentDevices present_devices(const model::Inventory& inventory) {
  PresentDevices present;
  for (const model::Device& device : inventory.devices) {
    if (device.present) present.emplace(device.id, &device);
  }
  return present;
}

// One suitable device under `id` is enough. A device with problem code 22 is passed over, while
// one with code 28 goes on to the class checks. An identifier without a present device gives an
// empty range and so false.
bool installable_device(const PresentDevices& present, const std::string& id, const model::Update& offer,
                        bool compatible) {
  const auto [first, last] = present.equal_range(id);
  for (auto it = first; it != last; ++it) {
    const model::Device& device = *it->second;
    const bool healthy = std::find(std::begin(kInstallableProblemCodes), std::end(kInstallableProblemCodes),
                                   device.problem_code) != std::end(kInstallableProblemCodes);
    if (!healthy || base::equal_ignore_ascii_case(device.device_class, kFirmwareClass)) continue;
    // An exact match needs no further proof. A compatible ID is looser, so there the offered class
    // must also equal the device's own.
    if (!compatible) return true;
    const std::string& offered = offer.driver_class.value_or("");
    // Without these two tests an offer with no class, or with class "other", would pass for a
    // device whose class is just as vague.
    if (!offered.empty() && !base::equal_ignore_ascii_case(offered, kOtherClass) &&
        base::equal_ignore_ascii_case(offered, device.device_class)) {
      return true;
    }
  }
  return false;
}

// The report's working lists and the publication of a copy of them.
class Report {
 public:
  explicit Report(Engine& engine) : engine_(engine) {}

  std::vector<model::Update> updates;
  std::vector<model::SourceStatus> sources;

  // Empties the offers and rows of `answer` but leaves its manufacturer packs, which take_stage
  // collects.
  void take(sources::SourceAnswer& answer) {
    std::move(answer.offers.begin(), answer.offers.end(), std::back_inserter(updates));
    std::move(answer.rows.begin(), answer.rows.end(), std::back_inserter(sources));
  }

  // `change` runs in the same critical section, after the copy is in place and
  // before it is published.
  template <class Change>
  Result<void> publish(Change change) {
    auto state = lock_operation_state(engine_);
    if (!state) return std::unexpected(state.error());
    model::EngineStatus& live = (*state)->live_status;
    // Copied, not moved: the later stages go on appending to the same lists and publish them
    // again.
    live.search = model::UpdateSearch{.updates = updates, .sources = sources};
    change(live);
    // Raised under the same lock as the change, so whoever reads the status under the lock sees
    // the new revision together with the new content.
    ++live.status_revision;
    return {};
  }
  Result<void> publish() {
    return publish([](model::EngineStatus&) {});
  }

  std::uint64_t now() const { return engine_.clock().now_unix_seconds(); }

 private:
  Engine& engine_;
};

// The first source check that ended abnormally, in the report's order.
std::optional<std::string_view> unfinished_source_check(std::span<sources::ScanSource* const> sources,
                                                        const SourceChecks& checks) {
  // Relies on `checks.answers` having one entry per source in the same order, as run_source_checks
  // fills it.
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (!checks.answers[index]) return sources[index]->unfinished_text();
  }
  return std::nullopt;
}

// Takes the answers of the sources that join the report at `stage`, in list
// order, checking for a cancel between two of them; `provider_offers` collects
// their manufacturer packs.
Result<void> take_stage(Engine& engine, Report& report, std::span<sources::ScanSource* const> sources,
                        SourceChecks& checks, sources::ReportStage stage,
                        std::vector<model::VendorOffer>& provider_offers) {
  // The first source of a stage needs no cancel check of its own, because begin_scan_stage has
  // just made one.
  bool first = true;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (sources[index]->stage() != stage) continue;
    if (!first) {
      if (auto running = check_scan_cancelled(engine); !running) return running;
    }
    first = false;
    // Dereferenced without a test: the caller has already returned if unfinished_source_check
    // found an absent answer.
    sources::SourceAnswer& answer = *checks.answers[index];
    report.take(answer);
    std::move(answer.provider_offers.begin(), answer.provider_offers.end(), std::back_inserter(provider_offers));
  }
  return {};
}

}  // namespace

// A pattern without the placeholder comes back unchanged. Calls can be chained, but text put in by
// one call is searched by the next.
std::string fill_placeholder(std::string pattern, std::string_view placeholder, std::string_view value) {
  const std::size_t at = pattern.find(placeholder);
  if (at != std::string::npos) pattern.replace(at, placeholder.size(), value);
  return pattern;
}

std::string fill_placeholder(std::string pattern, std::string_view placeholder, std::size_t value) {
  return fill_placeholder(std::move(pattern), placeholder, std::to_string(value));
}

std::size_t count_checked_sources(const std::vector<model::SourceStatus>& rows) {
  return model::checked_source_count(rows);
}

std::string_view manufacturer_catalog_unavailable_check() { return model::source_status::kNotConfigured; }

model::PayloadCheck unavailable_payload_check(std::string message) {
  return model::PayloadCheck{.status = "unavailable", .message = std::move(message)};
}

void windows_update_finding_text(const model::Inventory& inventory, std::vector<model::Update>& offers) {
  if (offers.empty()) return;
  const hardware_queries::InventoryIdIndex index(inventory.devices);
  const PresentDevices present = present_devices(inventory);
  for (model::Update& offer : offers) {
    hardware_queries::InventoryIdMatch match = index.match(offer.hardware_id.value_or(""));
    // The incoming can_download is a condition, so this pass can withdraw the permission but never
    // grant it to an offer that came without it.
    bool installable = offer.can_download && match.unambiguous && !match.device_ids.empty() &&
                       !base::equal_ignore_ascii_case(offer.driver_class.value_or(""), kFirmwareClass);
    for (const std::string& id : match.device_ids) {
      // Every matched identifier must qualify. With two identifiers, a device with code 10 under
      // the first does not help if the second has only one with code 22.
      installable = installable && installable_device(present, id, offer, match.compatible_only);
    }
    // Moved only after the loop above has read the list; the note below needs just the flags of
    // `match`.
    offer.device_ids = std::move(match.device_ids);
    offer.can_download = installable;
    offer.can_install = installable;
    if (installable) {
      // For an answer from the recent database, check_windows_update replaces this note
      // afterwards.
      offer.note = std::string(kInstallableNote);
    } else if (match.compatible_only && !match.unambiguous) {
      // Only an ambiguous compatible match gets its own reason. Other refusals, an ambiguous exact
      // match among them, share the general note.
      offer.note = std::string(kSharedCompatibleIdNote);
    } else {
      offer.note = std::string(kDiscoveryOnlyNote);
    }
  }
}

// An error return does not take back what earlier stages have published.
Result<model::UpdateSearch> assemble_scan_report(Engine& engine, const ScanServices& services,
                                                 const model::Inventory& inventory, WindowsSearchThread& windows_search,
                                                 const std::optional<model::SyncReceipt>& record) {
  if (auto entered = begin_scan_stage(engine, model::ScanStage::WindowsUpdate); !entered) {
    return std::unexpected(entered.error());
  }
  // Blocks until every check has ended. Meanwhile the user sees progress only through the found
  // devices that publish_source_result merges.
  SourceChecks checks = run_source_checks(engine, services, inventory, windows_search, record);
  // Tested before the missing answer below, so that a cancelled scan reports the cancel and not an
  // unfinished source.
  if (auto running = check_scan_cancelled(engine); !running) return std::unexpected(running.error());
  if (!checks.windows) return fail(std::string(kWindowsUpdateUnfinishedText));

  Report report(engine);
  Result<WindowsSourceAnswer>& windows = checks.windows->answer;
  // A search that ended with an error becomes an error row and the scan goes on; only an abnormal
  // end, caught above, stops it.
  if (!windows) {
    report.sources.push_back(row(kWindowsUpdateSourceId, kWindowsUpdateSourceName, model::source_status::kError,
                                 windows.error().text, report.now()));
  } else if (windows->recent_database) {
    // The time shown is the one the answer carries for the database, not the time of this scan.
    report.sources.push_back(row(kWindowsUpdateSourceId, kWindowsUpdateSourceName, model::source_status::kChecked,
                                 std::string(kWindowsUpdateRecentRowText), windows->checked_at));
  } else {
    report.sources.push_back(row(
        kWindowsUpdateSourceId, kWindowsUpdateSourceName, model::source_status::kChecked,
        fill_placeholder(std::string(kWindowsUpdateFreshRowTemplate), "{n}", windows->offers.size()), report.now()));
  }
  if (windows) std::move(windows->offers.begin(), windows->offers.end(), std::back_inserter(report.updates));
  if (auto published = report.publish(); !published) return std::unexpected(published.error());

  if (auto entered = begin_scan_stage(engine, model::ScanStage::Catalog); !entered) {
    return std::unexpected(entered.error());
  }
  auto catalog = services.manufacturer_catalog.load_accepted_catalog();
  // A load error is carried over into the same result type, so a catalog that cannot be loaded and
  // one refused by the work limit end in the same row below.
  auto catalog_offers = catalog ? candidates::check_matching_work_limit(*catalog, inventory)
                                : Result<std::vector<model::Update>>(std::unexpected(std::move(catalog.error())));
  if (catalog_offers) {
    std::string message =
        fill_placeholder(fill_placeholder(std::string(kManufacturerCatalogRowTemplate), "{n}", catalog_offers->size()),
                         "{feed}", kLocalCatalogFeedText);
    report.sources.push_back(row(kManufacturerCatalogSourceId, kManufacturerCatalogSourceName,
                                 model::source_status::kChecked, std::move(message), report.now()));
    // Has to come before the move on the next line, which would leave the merge with emptied
    // offers.
    publish_source_result(engine, inventory, *catalog_offers);
    std::move(catalog_offers->begin(), catalog_offers->end(), std::back_inserter(report.updates));
  } else {
    report.sources.push_back(row(kManufacturerCatalogSourceId, kManufacturerCatalogSourceName,
                                 manufacturer_catalog_unavailable_check(), std::move(catalog_offers.error().text),
                                 report.now()));
  }
  if (auto published = report.publish(); !published) return std::unexpected(published.error());

  if (auto entered = begin_scan_stage(engine, model::ScanStage::IndividualDrivers); !entered) {
    return std::unexpected(entered.error());
  }
  if (auto running = check_scan_cancelled(engine); !running) return std::unexpected(running.error());
  const std::span<sources::ScanSource* const> sources = services.sources.sources();
  // Checked for all sources before the first is taken, so one abnormal end stops the scan before
  // any of their rows is added. The Windows Update and catalog rows are already published by then.
  if (auto unfinished = unfinished_source_check(sources, checks)) return fail(std::string(*unfinished));

  // The coverage reads each answer as the source gave it.
  std::vector<sources::SourceAnswer> answers;
  // Copied here because take_stage moves the offers and rows out of `checks`.
  for (const std::optional<sources::SourceAnswer>& answer : checks.answers) answers.push_back(*answer);
  // Filled by both stages below but published only with the second.
  std::vector<model::VendorOffer> provider_offers;
  if (auto taken =
          take_stage(engine, report, sources, checks, sources::ReportStage::IndividualDrivers, provider_offers);
      !taken) {
    return std::unexpected(taken.error());
  }
  if (auto published = report.publish(); !published) return std::unexpected(published.error());

  if (auto entered = begin_scan_stage(engine, model::ScanStage::ManufacturerPacks); !entered) {
    return std::unexpected(entered.error());
  }
  if (auto taken =
          take_stage(engine, report, sources, checks, sources::ReportStage::ManufacturerPacks, provider_offers);
      !taken) {
    return std::unexpected(taken.error());
  }
  if (auto published =
          report.publish([&](model::EngineStatus& live) { live.provider_offers = std::move(provider_offers); });
      !published) {
    return std::unexpected(published.error());
  }

  if (auto entered = begin_scan_stage(engine, model::ScanStage::Results); !entered) {
    return std::unexpected(entered.error());
  }
  // A count below the number of rows makes the history entry partial, and a count of zero leaves
  // the schedule as it is.
  const std::size_t checked = count_checked_sources(report.sources);
  // With 12 offers and 5 of 6 rows checked, the text begins "12 update candidates. 5/6 sources
  // checked."
  std::string detail = fill_placeholder(std::string(kSearchCompletedDetailTemplate), "{u}", report.updates.size());
  detail = fill_placeholder(std::move(detail), "{c}", checked);
  detail = fill_placeholder(std::move(detail), "{s}", report.sources.size());
  // The coverage is worked out inside the critical section because it reads the search that
  // publish has just put into the live status; both appear under one revision.
  auto last = report.publish([&](model::EngineStatus& live) {
    live.scan_coverage = services.sources.classify_coverage(inventory, *live.search, answers);
  });
  if (!last) return std::unexpected(last.error());

  // The search is done and published; a history that cannot take its entry must
  // not turn it into a failure, or a full history would fail every later scan.
  (void)append_activity(
      engine, model::history_kind::kSearch, kSearchCompletedTitle, detail,
      checked == report.sources.size() ? model::history_outcome::kSuccess : model::history_outcome::kPartial);
  if (checked > 0) services.schedule.advance_schedule_after_scan(engine, report.now());
  return model::UpdateSearch{.updates = std::move(report.updates), .sources = std::move(report.sources)};
}

}  // namespace quillet::engine
