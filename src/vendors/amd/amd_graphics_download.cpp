#include "vendors/amd/amd_graphics_download.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "candidates/update_identity.h"
#include "engine/scan_runner.h"
#include "engine/settings_operations.h"
#include "vendors/amd/offer_binding.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kGraphicsDownloadedResult = "downloaded";

}  // namespace

Result<void> select_amd_graphics_download(const AmdGraphicsReview& review, const model::Settings& settings) {
  const auto refused = [&](const model::Update& update) {
    return !update.can_download || update.can_install || update.source != kAmdGraphicsSourceId ||
           update.device_ids.empty() || candidates::excluded_by_settings(update, settings);
  };
  if (review.candidates.empty() || std::ranges::any_of(review.candidates, refused))
    return fail(kAmdGraphicsSelectionText);
  return {};
}

model::UpdatePlan amd_graphics_review_plan(const AmdGraphicsReview& review) {
  const model::VendorUpdateOffer& offer = review.offer;
  model::UpdatePlan plan{.id = review.id,
                         .created_at = review.created_at,
                         .expires_at = review.expires_at,
                         .requires_admin = false,
                         .backup_policy = std::string(kAmdGraphicsBackupPolicy)};
  plan.warnings.push_back(offer.hardware_match);
  plan.warnings.push_back(offer.os_match);
  plan.warnings.insert(plan.warnings.end(), offer.caveats.begin(), offer.caveats.end());
  plan.updates.push_back(model::PlanUpdate{
      .id = offer.id,
      .name = offer.title,
      .device_names = offer.device_names,
      .current_version = offer.installed_version,
      .target_version = std::nullopt,
      .source = std::string(kAmdGraphicsSourceId),
      .can_install = false,
      .eula_text = review.licence_text,
      .size_bytes = 0,
      .download_details = model::DownloadDetails{.size_label = offer.size_display,
                                                 .release_date = offer.release_date,
                                                 .channel = "AMD Software: Adrenalin Edition " +
                                                            offer.available_version + " · Recommended"},
      .device_ids = offer.device_ids});
  return plan;
}

Result<download::package_library::VerifiedVendorPackage> download_reviewed_amd_graphics_package(
    const AmdGraphicsServices& sources, const model::Inventory& inventory, const AmdGraphicsReview& review,
    bool accept_eula, const std::filesystem::path& library_folder, download::DownloadMonitor& monitor,
    download::VendorTransferContext context) {
  base::WallClock& clock = context.library.clock;
  if (auto accepted = check_amd_graphics_review_acceptance(review, accept_eula, clock.now_unix_seconds()); !accepted) {
    return std::unexpected(accepted.error());
  }
  if (monitor.cancel_requested()) return fail(ErrorKind::cancelled, kAmdGraphicsCancelledText);
  auto fresh = fetch_amd_graphics_license(inventory, review.offer.id, sources);
  if (!fresh) return std::unexpected(fresh.error());
  if (fresh->binding != review.binding) return fail(kAmdGraphicsBindingChangedText);
  if (auto accepted = check_amd_graphics_review_acceptance(review, accept_eula, clock.now_unix_seconds()); !accepted) {
    return std::unexpected(accepted.error());
  }
  return download::vendor_download_body(fresh->offer, library_folder, monitor, context);
}

Result<model::UpdatePlan> AmdGraphicsDownloadOperations::review_amd_graphics_download(engine::Engine& engine,
                                                                                      std::string_view offer_id) {
  auto running = begin_source_operation(engine, kReviewAmdGraphicsDownload);
  if (!running) return std::unexpected(running.error());
  return running->finish(review(engine, offer_id));
}

Result<model::OperationResult> AmdGraphicsDownloadOperations::download_amd_graphics_package(engine::Engine& engine,
                                                                                            std::string_view plan_id,
                                                                                            bool accept_eula) {
  auto running = begin_source_operation(engine, kDownloadAmdGraphicsPackage);
  if (!running) return std::unexpected(running.error());
  return running->finish(download(engine, plan_id, accept_eula));
}

Result<model::UpdatePlan> AmdGraphicsDownloadOperations::review(engine::Engine& engine, std::string_view offer_id) {
  auto inventory = services_.collect_inventory();
  if (!inventory) return std::unexpected(inventory.error());
  const AmdGraphicsServices sources{.network = *services_.network, .clock = engine.clock()};
  auto review = resolve_amd_graphics_review(*inventory, offer_id, sources, engine.uuids());
  if (!review) return std::unexpected(review.error());
  auto settings = engine::snapshot_settings(engine);
  if (!settings) return std::unexpected(settings.error());
  if (auto selected = select_amd_graphics_download(*review, *settings); !selected) {
    return std::unexpected(selected.error());
  }
  model::UpdatePlan plan = amd_graphics_review_plan(*review);
  auto generation = engine::read_scan_results_generation(engine);
  if (!generation) return std::unexpected(generation.error());
  reviews_.keep(std::move(*review), *generation);
  return plan;
}

Result<model::OperationResult> AmdGraphicsDownloadOperations::download(engine::Engine& engine, std::string_view plan_id,
                                                                       bool accept_eula) {
  auto generation = engine::read_scan_results_generation(engine);
  if (!generation) return std::unexpected(generation.error());
  std::optional<AmdGraphicsReview> review = reviews_.take(plan_id, *generation);
  if (!review) return fail(kAmdGraphicsReviewUnavailableText);
  auto settings = engine::snapshot_settings(engine);
  if (!settings) return std::unexpected(settings.error());
  if (auto selected = select_amd_graphics_download(*review, *settings); !selected) {
    return std::unexpected(selected.error());
  }
  auto inventory = services_.collect_inventory();
  if (!inventory) return std::unexpected(inventory.error());
  auto package = transfer_amd_graphics_package(engine, *inventory, *review, accept_eula);
  if (!package) return std::unexpected(package.error());
  if (auto staged = add_staged_id(engine, package->offer_id); !staged) return std::unexpected(staged.error());
  RecordedSuccess recorded =
      record_source_success(engine, kDownloadAmdGraphicsPackage, std::string(kAmdGraphicsDownloadedText),
                            " SHA-256: " + package->sha256, kAmdGraphicsActivityNotSavedText);
  return model::OperationResult{
      .operation_id = review->id,
      .outcome = std::move(recorded.outcome),
      .message = std::move(recorded.message),
      .reboot_required = false,
      .updates = {model::UpdateOutcome{
          .id = package->offer_id, .title = review->offer.title, .result = std::string(kGraphicsDownloadedResult)}},
      .backup_id = std::nullopt};
}

Result<download::package_library::VerifiedVendorPackage> AmdGraphicsDownloadOperations::transfer_amd_graphics_package(
    engine::Engine& engine, const model::Inventory& inventory, const AmdGraphicsReview& review, bool accept_eula) {
  VendorDownloadMonitor monitor(engine);
  const download::VendorTransferContext context{.services = *services_.vendor,
                                                .library = {.clock = engine.clock(), .uuids = engine.uuids()}};
  const AmdGraphicsServices sources{
      .network = *services_.network, .clock = engine.clock(), .cancel = &engine.cancel_token().flag()};
  return download_reviewed_amd_graphics_package(sources, inventory, review, accept_eula,
                                                engine.app_data_dir() / kAmdGraphicsPackagesFolder, monitor, context);
}

engine::SourceDownload amd_graphics_source_download(AmdGraphicsDownloadOperations& operations) {
  return {.review =
              [&operations](engine::Engine& engine, std::string_view offer_id) {
                return operations.review_amd_graphics_download(engine, offer_id);
              },
          .download =
              [&operations](engine::Engine& engine, std::string_view review_id, bool accept_eula) {
                return operations.download_amd_graphics_package(engine, review_id, accept_eula);
              }};
}

}  // namespace quillet::vendors::amd
