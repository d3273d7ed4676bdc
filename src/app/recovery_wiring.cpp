#include "app/recovery_wiring.h"

namespace quillet::app {
namespace {

constexpr std::string_view kNoObservationText =
    "This build cannot observe a restored device yet. Preserve the restoration and inspect it in Recovery.";
constexpr std::string_view kNoPackageAssessmentText = "This build cannot assess a Driver Store package yet.";
constexpr std::string_view kNoReviewProofText =
    "This build cannot prove a restoration review again yet. No driver was changed.";

}  // namespace

hardware_queries::RestorationServices native_restoration_services() {
  return {
      .resolve_driver_store_inf = [](const std::filesystem::path&,
                                     std::string_view) -> Result<hardware_queries::StagedPackageInspection> {
        return fail(ErrorKind::unavailable, kNoPackageAssessmentText);
      },
      .check_trusted_boundary = [](const std::filesystem::path&, const std::filesystem::path&)
          -> Result<hardware_queries::InfHold> { return fail(ErrorKind::unavailable, kNoPackageAssessmentText); },
      .verify_published_inf_copy = [](const hardware_queries::StagedPackageInspection&,
                                      const hardware_queries::InfHold&, const std::filesystem::path&) -> Result<void> {
        return fail(ErrorKind::unavailable, kNoPackageAssessmentText);
      }};
}

Result<std::shared_ptr<const void>> ReviewedRestorationProof::verify_recorded_backup(
    const recovery::SourceBundle&, const hardware_queries::RecordedDeviceInspection&) {
  return fail(ErrorKind::unavailable, kNoReviewProofText);
}

Result<std::string> ReviewedRestorationProof::plan_digest(const recovery::SourceBundle&,
                                                          const hardware_queries::RecordedDeviceInspection&) {
  return fail(ErrorKind::unavailable, kNoReviewProofText);
}

Result<recovery::RestorationSafeguard> ReviewedRestorationProof::protect_before_restoration(
    const model::RecoveryRequest&, const recovery::SourceBundle&, const hardware_queries::RecordedDeviceInspection&) {
  return fail(ErrorKind::unavailable, kNoReviewProofText);
}

Result<model::RecoveryResult> ProtectedRestorationObserver::observe_restoration_health(std::string_view,
                                                                                       std::string_view) {
  return fail(ErrorKind::unavailable, kNoObservationText);
}

RecoveryWiring::RecoveryWiring(LifecycleWiring& lifecycle, std::string pinned_msi_archive_sha256)
    : installation_(installation_thumbprint()),
      host_{.installation = installation_, .wall_clock = wall_, .monotonic_clock = monotonic_, .sleeper = sleeper_},
      work_(host_, lifecycle.coordination()),
      worker_services_{.host = host_, .work = work_},
      launcher_(worker_services_),
      native_(native_restoration_services()),
      evidence_(wall_, boundary_, observer_, std::move(pinned_msi_archive_sha256)),
      restart_(launcher_, lifecycle.coordination()),
      services_{
          .launcher = launcher_, .evidence = evidence_, .restart = restart_, .observer = observer_, .native = native_} {
}

}  // namespace quillet::app
