/*
 * Turns one entry of the stored scan into a reviewed plan, and later turns that review into a
 * download. The first step loads the saved scan, finds the entry by its key, asks the entry's
 * source for a current plan and compares the two; it then leaves a LastScanReview in the engine
 * state under a new identifier. The second step takes that review out again and hands the source
 * its own inner identifier. Both steps share the single source_reviews slot under the operation
 * state lock, so a review must come before its download.
 */
#include "engine/last_scan_downloads.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/white_space.h"
#include "candidates/driver_version.h"
#include "engine/engine_source_host.h"
#include "engine/engine_state.h"

namespace quillet::engine {
namespace {

// These words are compared with the statuses in the catalog's results; a package status spelled in
// another way counts as failed.
constexpr std::string_view kPackageMetadataVerified = "metadataVerified";
constexpr std::string_view kPayloadVerified = "verified";
constexpr std::string_view kOutcomeSuccess = "success";
constexpr std::string_view kOutcomePartial = "partial";
constexpr std::string_view kOutcomeFailed = "failed";

// Catalog versions are compared as parsed driver versions and must both be present. For other
// sources the optional strings must match exactly, so two absent versions count as equal.
bool same_offer_version(std::string_view source, const std::optional<std::string>& planned,
                        const std::optional<std::string>& saved) {
  if (source == kMicrosoftCatalogSource) {
    if (!planned || !saved) return false;
    const auto first = candidates::parse_driver_version(*planned);
    const auto second = candidates::parse_driver_version(*saved);
    // Text that does not parse makes the versions differ, even when both strings are identical.
    return first && second && *first == *second;
  }
  return planned == saved;
}

// The plan with the devices its one update holds: those Windows confirmed, or those the source's offer is for.
Result<SourcePlan> bound_to_its_update(Result<model::UpdatePlan> plan) {
  if (!plan) return fail(plan.error());
  SourcePlan reviewed{.plan = std::move(*plan)};
  // With no update or several, device_ids stays empty, and same_catalog_offer then refuses the
  // plan by its update count.
  if (reviewed.plan.updates.size() == 1) reviewed.device_ids = reviewed.plan.updates.front().device_ids;
  return reviewed;
}

// A source that this build does not reach is one whose offer can no longer be matched.
Result<SourcePlan> review_saved_entry(Engine& engine, const model::Entry& entry, const LastScanSources& sources) {
  const std::string& source = entry.view.source;
  if (source == model::update_source::kWindowsUpdate) {
    // Calling an empty std::function throws, so a callback that was not supplied is turned into an
    // error first. The identity is required because windows_update_offer would otherwise fill in
    // default values.
    if (!entry.windows || !sources.windows.recheck) return fail(kLastScanChanged);
    return bound_to_its_update(sources.windows.recheck(windows_update_offer(entry)));
  }
  if (source == kMicrosoftCatalogSource) {
    if (!entry.catalog || !entry.view.version || !sources.catalog.review) return fail(kLastScanChanged);
    // This callback already answers with the bound devices, so its plan does not pass through
    // bound_to_its_update.
    return sources.catalog.review(*entry.catalog, entry.id, *entry.view.version, entry.targets);
  }
  const sources::SourceDownload* own = sources.own == nullptr ? nullptr : sources.own->find(source);
  if (own == nullptr || !own->review) return fail(kLastScanChanged);
  EngineSourceHost host(engine);
  return bound_to_its_update(own->review(host, entry.id));
}

// The first package's result as the outcome of the plan's one update.
model::OperationResult catalog_operation_result(std::string_view plan_id, const model::PackageResult& result) {
  // A package status of "metadataVerified" without a verified payload gives "partial"; with
  // payload status "verified" it gives "success". Another package status gives "failed", whatever
  // the payload says.
  const bool metadata_verified = result.status == kPackageMetadataVerified;
  const bool payload_verified = result.payload_verification && result.payload_verification->status == kPayloadVerified;
  return model::OperationResult{
      .operation_id = std::string(plan_id),
      .outcome = std::string(!metadata_verified ? kOutcomeFailed
                             : payload_verified ? kOutcomeSuccess
                                                : kOutcomePartial),
      .message = result.message,
      .reboot_required = false,
      .updates = {model::UpdateOutcome{.id = result.update_id, .title = result.title, .result = result.status}},
  };
}

}  // namespace

model::Update windows_update_offer(const model::Entry& entry) {
  const model::WindowsIdentity identity = entry.windows.value_or(model::WindowsIdentity{});
  // The three flags are fixed here and not read from the entry; whether the user has since ignored
  // the offer is for the recheck to find out.
  return model::Update{.id = entry.id,
                       .title = entry.view.title,
                       .provider = identity.provider,
                       .version = entry.view.version,
                       .size_bytes = identity.size_bytes,
                       .device_ids = entry.targets,
                       .hardware_id = identity.hardware_id,
                       .driver_class = identity.driver_class,
                       .source = entry.view.source,
                       .can_download = true,
                       .can_install = true,
                       .ignored = false};
}

// Both lists are taken by value, so sorting leaves the caller's order alone. Case matters, unlike
// in same_device_set: {"A","B"} equals {"B","A"} but not {"a","b"}.
bool same_string_set(std::vector<std::string> first, std::vector<std::string> second) {
  // Two empty lists count as different, so an offer bound to no device never matches.
  if (first.empty() || first.size() != second.size()) return false;
  std::ranges::sort(first);
  std::ranges::sort(second);
  return first == second;
}

bool same_catalog_offer(const model::Entry& entry, const SourcePlan& plan) {
  if (plan.plan.updates.size() != 1) return false;
  const model::PlanUpdate& update = plan.plan.updates.front();
  // A plan that could be installed is refused, since this path leads to a download alone.
  return !update.can_install && update.id == entry.id && update.source == entry.view.source &&
         same_string_set(plan.device_ids, entry.targets) &&
         same_offer_version(entry.view.source, update.target_version, entry.view.version);
}

bool any_entry_with_text(const model::UpdatePlan& plan) {
  // Absent terms and terms of white space alone do not count. The answer becomes license_required,
  // which run_plan_downloads holds against accept_eula.
  return std::ranges::any_of(plan.updates, [](const model::PlanUpdate& update) {
    return update.eula_text && !base::trim_white_space(*update.eula_text).empty();
  });
}

Result<model::UpdatePlan> prepare_source_reviews(Engine& engine, const LastScanStore& store,
                                                 const LastScanSources& sources, std::string_view key) {
  const std::optional<model::Saved> saved = load_saved_scan(engine, store);
  if (!saved) return fail(kLastScanUnavailable);
  // A key whose entry is not marked can_review ends the same way as an unknown key.
  const auto entry = std::ranges::find_if(
      saved->offers, [&](const model::Entry& each) { return each.view.key == key && each.view.can_review; });
  if (entry == saved->offers.end()) return fail(kLastScanChanged);
  auto reviewed = review_saved_entry(engine, *entry, sources);
  if (!reviewed) return fail(reviewed.error());
  // The source may answer with a newer version or other devices than the user saw in the saved
  // scan; such a plan is dropped before anything is stored.
  if (!same_catalog_offer(*entry, *reviewed)) return fail(kLastScanChanged);

  auto review_id = engine.uuids().next_v4();
  if (!review_id) return fail(review_id.error());
  model::UpdatePlan answered = std::move(reviewed->plan);
  // The source knows its plan by the inner identifier, while the caller gets the new one. This
  // must be filled before answered.id is overwritten below.
  LastScanReview review{.inner_review_id = answered.id,
                        .review_id = *review_id,
                        .source = entry->view.source,
                        .expires_at = answered.expires_at,
                        .license_required = any_entry_with_text(answered)};
  {
    // There is one slot, so a new review replaces an unconfirmed earlier one, whose identifier
    // then no longer starts a download.
    auto state = lock_operation_state(engine);
    if (!state) return fail(state.error());
    (*state)->source_reviews = std::move(review);
  }
  answered.id = std::move(*review_id);
  return answered;
}

Result<model::OperationResult> run_plan_downloads(Engine& engine, const LastScanSources& sources,
                                                  std::string_view plan_id, bool confirmed, bool accept_eula) {
  if (!confirmed) return fail(kLastScanConfirm);
  LastScanReview review;
  {
    // The checks and the removal happen under one lock, so two calls with the same plan_id cannot
    // both start a download.
    auto state = lock_operation_state(engine);
    if (!state) return fail(state.error());
    std::optional<LastScanReview>& held = (*state)->source_reviews;
    // The expiry second itself is too late: with expires_at 1600, a call at 1599 passes and one at
    // 1600 is refused.
    if (!held || held->review_id != plan_id || engine.clock().now_unix_seconds() >= held->expires_at) {
      return fail(kLastScanChanged);
    }
    // Refused before the review is taken out, so the user can accept the terms and call again with
    // the same plan_id.
    if (held->license_required && !accept_eula) return fail(kLastScanLicense);
    review = std::move(*held);
    // A moved-from optional still holds a value, so it is cleared explicitly. From here the review
    // is spent: if the download fails, a new review is needed.
    held.reset();
  }
  // The state lock was released with the block above, so it is not held during the download.
  if (review.source == model::update_source::kWindowsUpdate) {
    if (!sources.windows.download) return fail(kLastScanChanged);
    return sources.windows.download(review.inner_review_id, accept_eula);
  }
  if (review.source != kMicrosoftCatalogSource) {
    const sources::SourceDownload* own = sources.own == nullptr ? nullptr : sources.own->find(review.source);
    if (own == nullptr || !own->download) return fail(kLastScanChanged);
    EngineSourceHost host(engine);
    return own->download(host, review.inner_review_id, {.confirmed = confirmed, .licence_accepted = accept_eula});
  }
  if (!sources.catalog.download) return fail(kLastScanChanged);
  auto results = sources.catalog.download(review.inner_review_id);
  if (!results) return fail(results.error());
  // Calling front() on an empty vector is undefined, so a run without packages is answered as
  // stopped.
  if (results->packages.empty()) return fail(kCatalogDownloadStoppedText);
  return catalog_operation_result(plan_id, results->packages.front());
}

}  // namespace quillet::engine
