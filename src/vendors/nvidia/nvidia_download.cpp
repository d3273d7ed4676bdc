#include "vendors/nvidia/nvidia_download.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "candidates/update_identity.h"
#include "engine/scan_runner.h"
#include "engine/settings_operations.h"
#include "vendors/common/vendor_download_request.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kNvidiaDownloadedResult = "downloaded";

std::string nvidia_download_message(const model::VendorUpdateOffer& offer, std::string_view sha256) {
  return "NVIDIA " + offer.available_version +
         " downloaded and its Authenticode publisher verified. SHA-256: " + std::string(sha256) +
         ". Saved as an inert package; no installer was started.";
}

Result<void> check_package_digest(const model::VendorUpdateOffer& offer, const NvidiaOfferRules& rules) {
  if (!rules.check_package_digest) return {};
  return rules.check_package_digest(offer);
}

}  // namespace

Result<void> select_nvidia_offer(const model::VendorUpdateOffer& offer, const model::Settings& settings,
                                 const NvidiaOfferRules& rules) {
  const model::Update update = rules.to_candidate(offer);
  const bool excluded =
      !update.can_download || update.device_ids.empty() || candidates::excluded_by_settings(update, settings);
  if (excluded) return fail(kOfferExcludedText);
  return {};
}

model::UpdatePlan nvidia_review_plan(const NvidiaDownloadReview& review, const NvidiaOfferRules& rules) {
  const model::VendorUpdateOffer& offer = review.offer;
  const std::string label = rules.label(offer);
  model::UpdatePlan plan{.id = review.id,
                         .created_at = review.created_at,
                         .expires_at = review.expires_at,
                         .requires_admin = false,
                         .backup_policy = std::string(kNvidiaBackupPolicy)};
  if (auto known = check_package_digest(offer, rules); !known) plan.warnings.push_back(known.error().text);
  plan.warnings.push_back("NVIDIA " + label + " · released " + offer.release_date + " · advertised size " +
                          offer.size_display + " (rounded)");
  plan.warnings.push_back(offer.hardware_match);
  plan.warnings.push_back(offer.os_match);
  plan.warnings.insert(plan.warnings.end(), review.notes.begin(), review.notes.end());
  plan.warnings.insert(plan.warnings.end(), offer.caveats.begin(), offer.caveats.end());
  plan.updates.push_back(model::PlanUpdate{
      .id = offer.id,
      .name = offer.title,
      .device_names = offer.device_names,
      .current_version = offer.installed_display_version,
      .target_version = rules.display_version(offer),
      .source = std::string(kNvidiaPlanSource),
      .can_install = false,
      .eula_text = review.license_text,
      .size_bytes = 0,
      .download_details =
          model::DownloadDetails{.size_label = "About " + offer.size_display + " (manufacturer estimate)",
                                 .release_date = offer.release_date,
                                 .channel = label},
      .device_ids = offer.device_ids});
  return plan;
}

Result<download::package_library::VerifiedVendorPackage> download_reviewed_nvidia_package(
    const NvidiaReviewSources& lookup, const model::Inventory& inventory, const NvidiaDownloadReview& review,
    bool accept_eula, const std::filesystem::path& library_folder, download::DownloadMonitor& monitor,
    download::VendorTransferContext context) {
  base::WallClock& clock = context.library.clock;
  if (auto accepted = check_nvidia_review_acceptance(review, accept_eula, clock.now_unix_seconds()); !accepted) {
    return std::unexpected(accepted.error());
  }
  if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return std::unexpected(cancelled.error());
  auto offer = lookup.recheck_offer(inventory, review.offer.id);
  if (!offer) return std::unexpected(offer.error());
  auto licence = fetch_nvidia_licence(lookup);
  if (!licence) return std::unexpected(licence.error());
  auto binding = resolve_nvidia_offer_devices(inventory, *offer, *licence);
  if (!binding) return std::unexpected(binding.error());
  if (*binding != review.binding) return fail(kReviewChangedText);
  if (auto accepted = check_nvidia_review_acceptance(review, accept_eula, clock.now_unix_seconds()); !accepted) {
    return std::unexpected(accepted.error());
  }
  if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return std::unexpected(cancelled.error());
  return download::vendor_download_body(*offer, library_folder, monitor, context);
}

Result<model::UpdatePlan> NvidiaDownloadOperations::review_nvidia_download(engine::Engine& engine,
                                                                           std::string_view offer_id) {
  auto running = begin_source_operation(engine, kReviewNvidiaDownload);
  if (!running) return std::unexpected(running.error());
  return running->finish(review(engine, offer_id));
}

Result<model::OperationResult> NvidiaDownloadOperations::download_nvidia_installer(engine::Engine& engine,
                                                                                   std::string_view plan_id,
                                                                                   bool accept_eula) {
  auto running = begin_source_operation(engine, kDownloadNvidiaInstaller);
  if (!running) return std::unexpected(running.error());
  return running->finish(download(engine, plan_id, accept_eula));
}

Result<model::UpdatePlan> NvidiaDownloadOperations::review(engine::Engine& engine, std::string_view offer_id) {
  auto inventory = services_.collect_inventory();
  if (!inventory) return std::unexpected(inventory.error());
  auto review = build_nvidia_licence_review(*inventory, offer_id, services_.lookup, engine.clock(), engine.uuids());
  if (!review) return std::unexpected(review.error());
  auto settings = engine::snapshot_settings(engine);
  if (!settings) return std::unexpected(settings.error());
  if (auto selected = select_nvidia_offer(review->offer, *settings, services_.rules); !selected) {
    return std::unexpected(selected.error());
  }
  model::UpdatePlan plan = nvidia_review_plan(*review, services_.rules);
  auto generation = engine::read_scan_results_generation(engine);
  if (!generation) return std::unexpected(generation.error());
  reviews_.keep(std::move(*review), *generation);
  return plan;
}

Result<model::OperationResult> NvidiaDownloadOperations::download(engine::Engine& engine, std::string_view plan_id,
                                                                  bool accept_eula) {
  auto generation = engine::read_scan_results_generation(engine);
  if (!generation) return std::unexpected(generation.error());
  std::optional<NvidiaDownloadReview> review = reviews_.take(plan_id, *generation);
  if (!review) return fail(kReviewUnavailableText);
  auto settings = engine::snapshot_settings(engine);
  if (!settings) return std::unexpected(settings.error());
  if (auto selected = select_nvidia_offer(review->offer, *settings, services_.rules); !selected) {
    return std::unexpected(selected.error());
  }
  if (auto known = check_package_digest(review->offer, services_.rules); !known) {
    return std::unexpected(known.error());
  }
  auto inventory = services_.collect_inventory();
  if (!inventory) return std::unexpected(inventory.error());
  VendorDownloadMonitor monitor(engine);
  const download::VendorTransferContext context{.services = *services_.vendor,
                                                .library = {.clock = engine.clock(), .uuids = engine.uuids()}};
  auto package = download_reviewed_nvidia_package(services_.lookup, *inventory, *review, accept_eula,
                                                  engine.app_data_dir() / kVendorPackagesFolder, monitor, context);
  if (!package) return std::unexpected(package.error());
  if (auto staged = add_staged_id(engine, review->offer.id); !staged) return std::unexpected(staged.error());
  RecordedSuccess recorded =
      record_source_success(engine, kDownloadNvidiaInstaller, nvidia_download_message(review->offer, package->sha256));
  return model::OperationResult{
      .operation_id = review->id,
      .outcome = std::move(recorded.outcome),
      .message = std::move(recorded.message),
      .reboot_required = false,
      .updates = {model::UpdateOutcome{
          .id = review->offer.id, .title = review->offer.title, .result = std::string(kNvidiaDownloadedResult)}},
      .backup_id = std::nullopt};
}

engine::SourceDownload nvidia_source_download(NvidiaDownloadOperations& operations) {
  return {.review = [&operations](
                        engine::Engine& engine,
                        std::string_view offer_id) { return operations.review_nvidia_download(engine, offer_id); },
          .download =
              [&operations](engine::Engine& engine, std::string_view review_id, bool accept_eula) {
                return operations.download_nvidia_installer(engine, review_id, accept_eula);
              }};
}

}  // namespace quillet::vendors::nvidia
