/*
 * Checks chosen catalog rows against live pages and the current inventory, and keeps the packages
 * that pass as one pending review. A normal review compares the live inventory with the last scan
 * and uses the stored search, while a saved offer is searched for again; both then meet in
 * review_rows. That loop runs check_package for each distinct row, sharing one deadline, one
 * settings snapshot and the set of devices already taken. A failed package check becomes a skip
 * message, but an unknown query or row ends the whole review. The review is returned only after it
 * has been held as pending.
 */
#include "catalog_packages/catalog_package_review.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/white_space.h"
#include "candidates/device_applicability.h"
#include "catalog_packages/catalog_package_download.h"
#include "catalog_readers/catalog_query_slots.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "engine/live_status.h"
#include "engine/settings_operations.h"
#include "hardware_queries/hardware_id.h"
#include "model/scan/history.h"

namespace quillet::catalog_packages {
namespace {

constexpr std::string_view kCabFileExtension = ".cab";

// Any other status leaves the device out of the package's targets.
bool is_candidate_status(candidates::VersionRelation status) {
  using candidates::VersionRelation;
  return status == VersionRelation::Newer || status == VersionRelation::Missing ||
         status == VersionRelation::ProviderReplacement || status == VersionRelation::NativeReviewRequired;
}

// Exact and compatible IDs count equally here; a hit in either list ties the row to the searched
// component.
bool match_id_lists(const candidates::DeviceApplicability& row, std::string_view hardware_id) {
  const auto equal = [&](const std::string& id) { return base::equal_ignore_ascii_case(id, hardware_id); };
  return std::ranges::any_of(row.exact_hardware_ids, equal) || std::ranges::any_of(row.compatible_model_ids, equal);
}

// The package checks of one selected row; the failure text is the skip message.
Result<ReviewedCatalogPackage> check_package(const model::SearchRow& row, const model::CatalogQuery& query,
                                             const model::Inventory& inventory, const model::Settings& settings,
                                             std::set<std::string>& targeted, catalog_web::CatalogPages& pages,
                                             std::chrono::nanoseconds deadline, const std::atomic<bool>& cancel) {
  // Both pages are fetched before any rule is applied, so a fetch error also ends up as this row's
  // skip message.
  auto detail = pages.detail(row.update_id, deadline, cancel);
  if (!detail) return fail(detail.error());
  auto dialog = pages.download_dialog(row.update_id, deadline, cancel);
  if (!dialog) return fail(dialog.error());
  if (!catalog_readers::catalog_architectures_overlap(detail->architecture, inventory.machine.architecture)) {
    return fail(kArchitectureText);
  }
  if (!is_reviewable_driver_class(detail->driver_class, detail->hardware_ids)) return fail(kDriverClassText);
  const auto version = candidates::parse_driver_version(detail->version);
  // The search row's version is compared only when it has one. If it is present but cannot be
  // parsed, same_driver_version answers false and the row counts as disagreeing.
  if (!version || (row.version && !same_driver_version(*row.version, detail->version))) {
    return fail(kVersionsDisagreeText);
  }
  const auto applicability = candidates::evaluate_catalog_device_applicability(
      inventory, *detail, {.catalog_architectures_overlap = catalog_readers::catalog_architectures_overlap});
  std::vector<const model::Device*> candidates;
  bool selected_component = false;
  // Result row i belongs to inventory device i, so the index is the only link between them and is
  // bounded by both sizes. Reordering or filtering either list before this loop would attach a
  // status to the wrong device.
  for (std::size_t i = 0; i < applicability.rows.size() && i < inventory.devices.size(); ++i) {
    if (!is_candidate_status(applicability.rows[i].status)) continue;
    candidates.push_back(&inventory.devices[i]);
    // At least one candidate must match the hardware ID that the search was made for. Without
    // this, a package found for one component could be accepted solely on account of other
    // devices.
    selected_component = selected_component || match_id_lists(applicability.rows[i], query.hardware_id);
  }
  // Picks between two messages: if some device matched by ID but none had a candidate status, the
  // text says nothing is reviewable; if no ID list has an entry, it says there is no model
  // evidence.
  if (candidates.empty()) {
    const bool any_match = std::ranges::any_of(applicability.rows, [](const candidates::DeviceApplicability& r) {
      return !r.exact_hardware_ids.empty() || !r.compatible_model_ids.empty();
    });
    return fail(any_match ? kNothingReviewableText : kNoModelEvidenceText);
  }
  if (!selected_component) return fail(kNoModelEvidenceText);
  // One passing candidate is enough. The target list below still takes every candidate, so the
  // exclusion and overlap checks cover them all.
  if (std::ranges::none_of(candidates, [&](const model::Device* device) {
        return is_reviewable_device(*device, *version, detail->provider);
      })) {
    return fail(kNoOlderVersionText);
  }
  ReviewedCatalogPackage package{
      .item = {.update_id = row.update_id, .title = row.title, .version = detail->version, .bytes = row.bytes}};
  for (const model::Device* device : candidates) {
    package.target_device_ids.push_back(device->id);
    package.item.device_names.push_back(device->name);
  }
  // Needs the complete target list, because a single excluded device refuses the whole package.
  if (auto allowed = check_catalog_exclusions(package.target_device_ids, row.update_id, detail->version, settings);
      !allowed) {
    return fail(allowed.error());
  }
  // Holds the devices of packages accepted earlier in this review, so with two packages for one
  // device the first accepted wins and the later one is skipped.
  if (std::ranges::any_of(package.target_device_ids, [&](const std::string& id) { return targeted.contains(id); })) {
    return fail(kAlreadyTargetedText);
  }
  // Exactly one file is required, which also makes front() valid on the next line.
  if (dialog->files.size() != 1) return fail(kMultiFileText);
  const model::DownloadFile& file = dialog->files.front();
  if (auto url = check_catalog_package_url(file.url); !url) return fail(url.error());
  if (!file.sha256) return fail(kNoSha256Text);
  // The size comes from the search row and must lie between 1 and 536,870,912 bytes, both
  // included. The name is lowered first, so "DRIVER.CAB" passes as well.
  if (row.bytes < 1 || row.bytes > kMaxReviewPackageBytes ||
      !base::ascii_lower(file.file_name).ends_with(kCabFileExtension)) {
    return fail(kCabSizeText);
  }
  // Devices are claimed only after the last check. Claiming them earlier would let a package that
  // is then skipped block a later one for the same device.
  targeted.insert(package.target_device_ids.begin(), package.target_device_ids.end());
  package.url = file.url;
  package.sha256 = *file.sha256;
  package.item.sha256 = *file.sha256;
  package.bytes = row.bytes;
  return package;
}

// Equal as collections, ignoring ASCII case.
bool same_device_ids(std::vector<std::string> first, std::vector<std::string> second) {
  for (auto* ids : {&first, &second}) {
    for (std::string& id : *ids) id = base::ascii_lower(id);
    std::ranges::sort(*ids);
  }
  return first == second;
}

}  // namespace

// The class is trimmed and lowered before it is compared, and a name not listed here is accepted.
bool is_reviewable_driver_class(std::string_view driver_class, const std::vector<std::string>& hardware_ids) {
  const std::string lower = base::ascii_lower(base::trim_white_space(driver_class));
  if (lower.empty()) return true;
  if (lower == "firmware" || lower == "extension") return false;
  if (lower == "softwarecomponent" || lower == "audioprocessingobject") {
    // The empty test is needed because all_of is true for an empty list, which would accept a
    // component package that names no hardware at all. One unsupported ID refuses the package.
    return !hardware_ids.empty() && std::ranges::all_of(hardware_ids, [&](const std::string& id) {
      return hardware_queries::is_supported_software_component(id, lower);
    });
  }
  return true;
}

Result<model::CatalogPackageReview> CatalogPackageOperations::review_catalog_packages(
    const std::vector<model::Selection>& selections) {
  // Allows 1 to 16 selections, query IDs up to 100 bytes and update IDs of exactly 36 bytes. This
  // runs before the operation begins, so a malformed request never starts one.
  const bool arguments_fit = !selections.empty() && selections.size() <= kMaxReviewSelections &&
                             std::ranges::all_of(selections, [](const model::Selection& selection) {
                               return selection.query_id.size() <= kMaxReviewQueryIdBytes &&
                                      selection.update_id.size() == kReviewUpdateIdBytes;
                             });
  if (!arguments_fit) return fail(kSelectionCountText);
  auto running = engine::RunningOperation::begin(engine_, model::history_kind::kReview, kReviewLabel);
  if (!running) return fail(running.error());
  return running->finish(review_selected_rows(selections));
}

Result<model::CatalogPackageReview> CatalogPackageOperations::review_selected_rows(
    const std::vector<model::Selection>& selections) {
  // Nothing sets this flag, so the inventory read is not stopped by the engine's cancel flag; the
  // page fetches in review_rows do receive that flag.
  const std::atomic<bool> never_cancelled{false};
  auto inventory = host_.live_inventory(never_cancelled);
  if (!inventory) return fail(inventory.error());
  auto search = host_.search_state();
  if (!search) return fail(search.error());
  // Two layers are tested: the outer result says whether the state could be read, the inner value
  // whether a search exists. The scan below follows the same pattern.
  if (!*search) return fail(kSearchFirstText);
  auto scanned = engine::read_live_inventory(engine_);
  if (!scanned) return fail(scanned.error());
  if (!*scanned) return fail(kScanFirstText);
  // The held scan and the live devices must have equal fingerprints; otherwise the chosen rows
  // could be judged against devices that differ from the scanned ones.
  if (!same_inventory(**scanned, *inventory)) return fail(kInventoryChangedReviewText);
  return review_rows(*inventory, (*search)->queries, selections);
}

Result<model::CatalogPackageReview> CatalogPackageOperations::review_rows(
    const model::Inventory& inventory, const std::vector<model::CatalogQuery>& queries,
    const std::vector<model::Selection>& selections) {
  // Taken once, so every row is judged by the same exclusions even if the settings change while
  // pages are being fetched.
  auto current = engine::snapshot_settings(engine_);
  if (!current) return fail(current.error());
  const model::Settings settings = std::move(*current);
  // One limit of 120 seconds covers all rows together: sixteen selections share it rather than
  // getting 120 seconds each.
  const auto deadline = host_.monotonic->now() + kReviewFetchLimit;
  std::set<std::string> seen;
  std::set<std::string> targeted;
  std::vector<ReviewedCatalogPackage> accepted;
  std::vector<model::SkippedPackage> skipped;
  for (const model::Selection& selection : selections) {
    // Repeated update IDs are dropped even when they come from different queries; the first
    // selection decides which query's hardware ID the package is checked against.
    if (!seen.insert(selection.update_id).second) continue;
    const auto query = std::ranges::find(queries, selection.query_id, &model::CatalogQuery::id);
    // Unlike a failed package check, a selection that is not in the search ends the review, and
    // packages accepted so far are discarded.
    if (query == queries.end()) return fail(kReviewUnknownQueryText);
    const auto row = std::ranges::find(query->rows, selection.update_id, &model::SearchRow::update_id);
    if (row == query->rows.end()) return fail(kReviewUnknownPackageText);
    auto checked =
        check_package(*row, *query, inventory, settings, targeted, *host_.pages, deadline, engine_.cancel_flag());
    if (checked) {
      accepted.push_back(std::move(*checked));
    } else {
      skipped.push_back({.title = row->title, .message = checked.error().text});
    }
  }
  return publish_catalog_package_review(inventory, std::move(accepted), std::move(skipped));
}

// Also runs when no package was accepted, so the caller still gets the skip messages.
Result<model::CatalogPackageReview> CatalogPackageOperations::publish_catalog_package_review(
    const model::Inventory& inventory, std::vector<ReviewedCatalogPackage> packages,
    std::vector<model::SkippedPackage> skipped) {
  auto id = engine_.uuids().next_v4();
  if (!id) return fail(id.error());
  std::vector<model::CatalogPackageItem> items;
  // Items are copied in package order before the packages are moved into the pending review, so
  // item i of the review describes package i.
  for (const ReviewedCatalogPackage& package : packages) items.push_back(package.item);
  model::CatalogPackageReview review = model::make_catalog_package_review(
      std::move(*id), engine_.clock().now_unix_seconds(), std::move(items), std::move(skipped));
  // The pending state gets its own copy of the review, since the same object is returned below.
  // The inventory is kept with it as the one the packages were checked against.
  if (auto held =
          hold_review(PendingCatalogReview{.review = review, .inventory = inventory, .packages = std::move(packages)});
      !held) {
    return fail(held.error());
  }
  return review;
}

Result<LastScanCatalogPlan> CatalogPackageOperations::review_last_scan_catalog_packages(
    const SavedCatalogOffer& saved) {
  if (saved.update_id.size() != kReviewUpdateIdBytes) return fail(kSelectionCountText);
  // The lambda bounds the lifetime of the running operation, which is destroyed when the lambda
  // returns and before the comparison below.
  auto review = [&]() -> Result<model::CatalogPackageReview> {
    auto running = engine::RunningOperation::begin(engine_, model::history_kind::kReview, kReviewLabel);
    if (!running) return fail(running.error());
    return running->finish(review_saved_offer(saved));
  }();
  // Compared after the operation gate is released: a changed offer is no failure of the review itself.
  if (!review) return fail(review.error());
  // Only one row was selected, so an empty package list normally comes with one skip message, and
  // that message is the reason reported.
  if (review->packages.empty()) {
    return fail(review->skipped.empty() ? std::string(kSavedPackageGoneText) : review->skipped.front().message);
  }
  auto held = held_.lock();
  if (!held) return fail(engine::kStateUnavailableText);
  std::optional<PendingCatalogReview>& pending = (*held)->pending;
  // Another review may have become pending between the end of the operation and this lock, so the
  // ID must match before the package is compared with the saved offer.
  if (!pending || pending->review.id != review->id || pending->packages.empty()) {
    return fail(kSavedSelectionChangedText);
  }
  const ReviewedCatalogPackage& package = pending->packages.front();
  // Digest, version and the set of target devices must all equal the saved ones; letter case in
  // the digest and the device IDs does not count.
  if (!base::equal_ignore_ascii_case(package.sha256, saved.sha256) ||
      !same_driver_version(package.item.version, saved.version) ||
      !same_device_ids(package.target_device_ids, saved.target_device_ids)) {
    // Drops the pending review, so a package that differs from the saved offer cannot be confirmed
    // later.
    pending.reset();
    return fail(kSavedPackageChangedText);
  }
  // The plan reuses the review's ID and expiry, which ties it to the pending review just checked.
  return LastScanCatalogPlan{.plan = {.id = review->id,
                                      .created_at = engine_.clock().now_unix_seconds(),
                                      .expires_at = review->expires_at,
                                      .updates = {{.id = package.item.update_id,
                                                   .name = package.item.title,
                                                   .device_names = package.item.device_names,
                                                   .target_version = package.item.version,
                                                   .source = std::string(kCatalogSource),
                                                   .can_install = false,
                                                   .size_bytes = package.bytes}},
                                      .requires_admin = false,
                                      .backup_policy = std::string(kSavedPlanBackupPolicy),
                                      .warnings = {std::string(kSavedPlanWarning)}},
                             .device_ids = package.target_device_ids};
}

// Repeats the search for the one saved component instead of relying on stored rows, then sends the
// result through the same checks as a normal review.
Result<model::CatalogPackageReview> CatalogPackageOperations::review_saved_offer(const SavedCatalogOffer& saved) {
  const std::atomic<bool> never_cancelled{false};
  auto inventory = host_.live_inventory(never_cancelled);
  if (!inventory) return fail(inventory.error());
  auto slots = catalog_readers::plan_device_queries(*inventory);
  if (!slots) return fail(slots.error());
  std::vector<model::CatalogQuery>& planned = slots->state.queries;
  // The saved hardware ID must be among the queries planned for the current devices; if it is not,
  // the component is reported as gone.
  const auto found = std::ranges::find_if(planned, [&](const model::CatalogQuery& query) {
    return base::equal_ignore_ascii_case(query.hardware_id, saved.hardware_id);
  });
  if (found == planned.end()) return fail(kSavedComponentGoneText);
  // The position is kept because the outcome is recorded by slot number, and the query is read
  // back from the same slot.
  const auto slot = static_cast<std::size_t>(found - planned.begin());
  std::atomic<bool> throttled{false};
  auto page = host_.pages->search(planned[slot].hardware_id, host_.monotonic->now() + kReviewFetchLimit,
                                  engine_.cancel_flag(), throttled);
  if (!page) return fail(page.error());
  if (auto recorded = catalog_readers::record_query_outcome(*slots, slot, *page); !recorded)
    return fail(recorded.error());
  // Copied only after the outcome has been recorded, so that the copy reflects it when review_rows
  // looks for the update ID.
  model::CatalogQuery query = slots->state.queries[slot];
  // The query and the selection get the same fixed ID, which is how review_rows finds the one from
  // the other.
  query.id = std::string(kSavedQueryId);
  return review_rows(*inventory, {std::move(query)},
                     {{.query_id = std::string(kSavedQueryId), .update_id = saved.update_id}});
}

}  // namespace quillet::catalog_packages
