#pragma once

// The verification of an NVIDIA driver package downloaded into the vendor
// package library. The metadata verification reads the display-driver INF
// files, catalogs and licence, reviews every INF against the present GPUs,
// proves the INF/catalog pairs and reads the installer manifests; the binary
// proof then extracts exactly the files the install profiles require, proves
// each one a member of its profile's catalog and removes them again. Nothing in
// the package is run, and no part of the answer lets anything install.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/byte_source.h"
#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/member_reading.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/inventory.h"
#include "package_library/package_inspections.h"
#include "vendors/nvidia/nvidia_metadata_inspection.h"
#include "vendors/nvidia/nvidia_payload.h"
#include "vendors/nvidia/nvidia_preflight.h"
#include "vendors/nvidia/nvidia_verification_records.h"

namespace quillet::vendors::nvidia {

inline constexpr std::string_view kNvidiaOfferPrefix = "vendor:nvidia:";
inline constexpr std::string_view kNvidiaPackagePublisher = "NVIDIA Corporation";
inline constexpr std::string_view kBinaryTrustPendingCode = "binaryTrustPending";
inline constexpr std::size_t kMaxBinaryCatalogs = 8;

inline constexpr std::string_view kVerificationCancelledText = "Package verification cancelled; files were preserved.";
inline constexpr std::string_view kProfileBindingText =
    "NVIDIA binary profile is empty or bound to a different package";
inline constexpr std::string_view kProfileCatalogText = "NVIDIA binary profile catalog is unavailable";
inline constexpr std::string_view kCatalogCountText = "NVIDIA binary catalog count is outside this profile";
inline constexpr std::string_view kCleanupAlsoFailedText = ". Temporary payload cleanup also failed: ";
// Why a library package's binary proof did not start.
inline constexpr std::string_view kPayloadNeedsMetadata =
    "NVIDIA driver metadata must be verified before inspecting its binaries";
inline constexpr std::string_view kPayloadNeedsProfiles =
    "No authenticated NVIDIA dependency profile is available for this PC";
inline constexpr std::string_view kPayloadIdentityChanged = "NVIDIA package identity changed before binary inspection";

// One INF/catalog pair to prove, by member positions.
struct InfCatalogPair {
  std::string inf_sha256{};
  std::string catalog_file_name{};
  std::size_t inf_index = 0;
  std::size_t catalog_index = 0;
};

// The steps of the verification that other parts of the NVIDIA area provide.
struct NvidiaVerificationSteps {
  std::function<Result<NvidiaMetadataInspection>(const formats::sevenzip::MemberList& members,
                                                 const model::Inventory& inventory, std::string_view release,
                                                 const std::atomic<bool>& cancel)>
      inspect_infs{};
  std::function<Result<std::vector<InfCatalogEvidence>>(
      const formats::sevenzip::MemberList& members, std::span<const InfCatalogPair> pairs,
      const std::filesystem::path& metadata_auth, const std::atomic<bool>& cancel)>
      authenticate_pairs{};
  std::function<Result<std::vector<PayloadFileEvidence>>(
      const formats::sevenzip::ExtractedMetadataMember& catalog,
      std::span<const quillet::vendors::nvidia::RetainedBinary> files, const std::filesystem::path& metadata_auth,
      const std::atomic<bool>& cancel)>
      authenticate_binaries{};
  std::function<Result<NvidiaInstallProfile>(const InfInstallProfile& profile, const std::atomic<bool>& cancel)>
      preflight{};
  // The revision review that turns a newer INF with proven catalog membership
  // into an install profile; while it is unset no profile is made.
  std::function<Result<InfInstallProfile>(const NvidiaInfMatch& match, const formats::sevenzip::MemberList& members,
                                          const InfCatalogEvidence& evidence, const model::Inventory& inventory,
                                          const formats::sevenzip::ArchiveDirectory& manifest,
                                          std::string_view package_sha256, const std::atomic<bool>& cancel)>
      review_profile{};
  // The content checks of other sources' graphics packages, whose envelope and
  // manifest these inspections read the same way: added to one verification's
  // inspections over its cancel flag by the composition root, so that this
  // library links no other vendor's.
  std::function<void(package_library::PackageInspections& inspections, const std::atomic<bool>& cancel)>
      add_other_checks{};
};

// The steps as this build has them: the INF inspection, the catalog proofs, the
// revision review and each install profile's preflight, which observes the
// machine through `preflight` and judges the evidence at `wall`'s time.
NvidiaVerificationSteps nvidia_verification_steps(base::MonotonicClock& clock, NvidiaPreflightServices& preflight,
                                                  base::WallClock& wall);
// The same steps where no machine is there to observe: each preflight answers
// kNoPreflightMachineText.
inline constexpr std::string_view kNoPreflightMachineText =
    "No machine is there to observe, so the NVIDIA installation preflight did not run.";
NvidiaVerificationSteps nvidia_verification_steps(base::MonotonicClock& clock);

// Everything one verification works with besides the package.
struct NvidiaVerificationContext {
  const NvidiaVerificationSteps& steps;
  base::MonotonicClock& monotonic;
  base::WallClock& clock;
  // The sources whose offer rules the library applies.
  const downloads::PackageSources& sources;
};

// The members of the USB-C component, its INF and its catalog (paths compared
// without ASCII case), in their order.
formats::sevenzip::MemberList keep_usbc_members(formats::sevenzip::MemberList members);

// The installer metadata members and manifests, and the USB-C INF/catalog pair's proof.
Result<InstallerMetadata> check_usbc_package_components(formats::ByteSource& package,
                                                        const formats::sevenzip::ArchiveDirectory& manifest,
                                                        const std::filesystem::path& metadata_auth,
                                                        const std::atomic<bool>& cancel,
                                                        const NvidiaVerificationContext& context);

// One preflight per install profile, in profile order; a failed preflight is
// recorded with its profile's INF and device.
struct PackagePreflight {
  std::vector<NvidiaInstallProfile> records{};
  std::vector<PreflightIssue> issues{};
};
Result<PackagePreflight> collect_installation_preflight_evidence(std::span<const InfInstallProfile> profiles,
                                                                 const std::atomic<bool>& cancel,
                                                                 const NvidiaVerificationContext& context);

Result<NvidiaMetadataVerification> verify_nvidia_package_metadata(
    formats::ByteSource& package, const formats::sevenzip::ArchiveDirectory& manifest,
    const model::Inventory& inventory, std::string_view release, std::string_view package_sha256,
    const std::filesystem::path& metadata_auth, const std::atomic<bool>& cancel,
    const NvidiaVerificationContext& context);

// Catalog member index to the archive paths proven against it.
using CatalogMap = std::map<std::size_t, std::set<std::string>>;

Result<PayloadProfile> verify_nvidia_payload_binaries(
    const std::atomic<bool>& cancel, const quillet::vendors::nvidia::StagedPayload& staged,
    const formats::sevenzip::MemberList& members, const std::filesystem::path& metadata_auth,
    const NvidiaMetadataVerification& metadata, const CatalogMap& catalogs, const NvidiaVerificationContext& context);

Result<PayloadProfile> verify_nvidia_package_payload(
    formats::ByteSource& package, const NvidiaMetadataVerification& metadata, std::string_view package_sha256,
    const std::filesystem::path& metadata_auth, const std::filesystem::path& payload_auth,
    const std::atomic<bool>& cancel, const NvidiaVerificationContext& context);

// The library's verification of package `id` and, once its metadata has
// install profiles, the binary proof, all through the one held package file.
Result<model::PackageVerification> verify_nvidia_library_package(const std::filesystem::path& library,
                                                                 std::string_view id, const std::atomic<bool>& cancel,
                                                                 const model::Inventory& inventory,
                                                                 const std::filesystem::path& metadata_auth,
                                                                 const std::filesystem::path& payload_auth,
                                                                 const NvidiaVerificationContext& context);

// The library's content inspections of an NVIDIA package, with its metadata
// check under NVIDIA's name, and of the other sources' graphics packages whose
// checks the steps' `add_other_checks` adds; cancelled by the running
// operation's flag, which the library's monitor also reads.
class NvidiaPackageInspections final : public package_library::PackageInspections {
 public:
  NvidiaPackageInspections(const NvidiaVerificationContext& context, const std::atomic<bool>& cancel);

  Result<model::PackageInspection> read_envelope(const platform::SharedReadFile& package) override;
  Result<package_library::InspectedPackage> inspect_package(const platform::SharedReadFile& package,
                                                            const downloads::DownloadMonitor& cancel) override;

 private:
  const NvidiaVerificationContext& context_;
  const std::atomic<bool>& cancel_;
};

}  // namespace quillet::vendors::nvidia
