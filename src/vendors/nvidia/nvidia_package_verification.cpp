#include "vendors/nvidia/nvidia_package_verification.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "downloads/package_library.h"
#include "package_library/package_library_actions.h"
#include "trust/publisher.h"
#include "vendors/nvidia/held_package_file.h"
#include "vendors/nvidia/nvidia_installer_manifest.h"
#include "vendors/nvidia/nvidia_package.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kUsbcInfPath = "PPC/nvppc.inf";
constexpr std::string_view kUsbcCatalogPath = "PPC/nvppc.cat";
constexpr std::string_view kUsbcInfAbsentText = "NVIDIA USB-C INF is absent";
constexpr std::string_view kUsbcCatalogAbsentText = "NVIDIA USB-C catalog is absent";

auto cancelled_failure() { return fail(ErrorKind::cancelled, kVerificationCancelledText); }

std::optional<std::size_t> member_named(const formats::MemberList& members, std::string_view path) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (base::equal_ignore_ascii_case(members[i].path, path)) return i;
  }
  return std::nullopt;
}

// The library's cancellation test over the operation's flag.
class FlagMonitor final : public download::DownloadMonitor {
 public:
  explicit FlagMonitor(const std::atomic<bool>& cancel) : cancel_(cancel) {}
  bool cancel_requested() const override { return cancel_.load(); }
  void report_progress(std::uint64_t) override {}

 private:
  const std::atomic<bool>& cancel_;
};

Result<CatalogMap> build_catalog_map(const model::NvidiaMetadataVerification& metadata,
                                     const formats::MemberList& members, std::string_view package_sha256) {
  CatalogMap catalogs;
  for (const model::InfInstallProfile& profile : metadata.install_profiles) {
    if (profile.package_sha256 != package_sha256 || profile.required_archive_paths.empty()) {
      return fail(kProfileBindingText);
    }
    std::optional<std::size_t> catalog;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (base::equal_ignore_ascii_case(members[i].path, profile.catalog_path) &&
          members[i].sha256 == profile.catalog_sha256) {
        catalog = i;
        break;
      }
    }
    if (!catalog) return fail(kProfileCatalogText);
    catalogs[*catalog].insert(profile.required_archive_paths.begin(), profile.required_archive_paths.end());
  }
  if (catalogs.empty() || catalogs.size() > kMaxBinaryCatalogs) return fail(kCatalogCountText);
  return catalogs;
}

}  // namespace

Result<model::InstallerMetadata> check_usbc_package_components(formats::ByteSource& package,
                                                               const formats::PackageManifest& manifest,
                                                               const std::filesystem::path& metadata_auth,
                                                               const std::atomic<bool>& cancel,
                                                               const NvidiaVerificationContext& context) {
  auto members = formats::read_package_7z_metadata(package, manifest, cancel, context.monotonic);
  if (!members) return fail(members.error());
  model::InstallerMetadata metadata;
  metadata.extracted_files = members->size();
  for (const auto& member : *members) metadata.extracted_bytes += member.bytes.size();
  auto documents = read_installer_manifests(*members, manifest, cancel, context.monotonic);
  if (documents) {
    metadata.manifest = std::move(*documents);
  } else {
    if (cancel.load()) return cancelled_failure();
    metadata.manifest_error = documents.error().text;
  }
  const auto inf = member_named(*members, kUsbcInfPath);
  if (!inf) return fail(kUsbcInfAbsentText);
  const auto catalog = member_named(*members, kUsbcCatalogPath);
  if (!catalog) return fail(kUsbcCatalogAbsentText);
  const InfCatalogPair pair{.inf_sha256 = (*members)[*inf].sha256,
                            .catalog_file_name = "nvppc.cat",
                            .inf_index = *inf,
                            .catalog_index = *catalog};
  auto evidence = context.steps.authenticate_pairs(*members, std::span(&pair, 1), metadata_auth, cancel);
  if (evidence) {
    metadata.secondary_catalog_evidence = std::move(*evidence);
  } else {
    if (cancel.load()) return cancelled_failure();
    metadata.secondary_catalog_error = evidence.error().text;
  }
  return metadata;
}

Result<PackagePreflight> collect_package_verification_files(std::span<const model::InfInstallProfile> profiles,
                                                            const std::atomic<bool>& cancel,
                                                            const NvidiaVerificationContext& context) {
  PackagePreflight preflight;
  for (const model::InfInstallProfile& profile : profiles) {
    if (cancel.load()) return cancelled_failure();
    auto record = context.steps.preflight(profile, cancel);
    if (record) {
      preflight.records.push_back(std::move(*record));
    } else {
      if (cancel.load()) return cancelled_failure();
      preflight.issues.push_back(
          {.inf_path = profile.inf_path, .device_id = profile.device_id, .reason = record.error().text});
    }
  }
  return preflight;
}

Result<model::NvidiaMetadataVerification> verify_nvidia_package_metadata(
    formats::ByteSource& package, const formats::PackageManifest& manifest, const model::Inventory& inventory,
    std::string_view release, std::string_view package_sha256, const std::filesystem::path& metadata_auth,
    const std::atomic<bool>& cancel, const NvidiaVerificationContext& context) {
  (void)package_sha256;  // Handed to the install-profile review, which this build does not yet have.
  auto members = formats::read_display_driver_members(package, manifest, cancel, context.monotonic);
  if (!members) return fail(members.error());
  auto inspection = context.steps.inspect_infs(*members, inventory, release, cancel);
  if (!inspection) return fail(inspection.error());

  model::NvidiaMetadataVerification result;
  std::vector<InfCatalogPair> pairs;
  for (const InspectedInfMatch& match : inspection->matches) {
    if (!match.catalog_index) continue;
    pairs.push_back({.inf_sha256 = (*members)[match.inf_index].sha256,
                     .catalog_file_name = match.catalog,
                     .inf_index = match.inf_index,
                     .catalog_index = *match.catalog_index});
  }
  if (!pairs.empty()) {
    auto evidence = context.steps.authenticate_pairs(*members, pairs, metadata_auth, cancel);
    if (evidence) {
      result.catalog_evidence = std::move(*evidence);
    } else {
      result.catalog_error = evidence.error().text;
    }
  }
  if (cancel.load()) return cancelled_failure();
  // The install profiles come from the revision review of each newer INF with
  // proven catalog membership; this build has no such review, so none is made
  // and the binary proof later says that no profile is available.
  if (cancel.load()) return cancelled_failure();

  auto installer = check_usbc_package_components(package, manifest, metadata_auth, cancel, context);
  if (installer) {
    result.installer_metadata = std::move(*installer);
  } else {
    if (cancel.load()) return cancelled_failure();
    result.installer_metadata_error = installer.error().text;
  }
  auto preflight = collect_package_verification_files(result.install_profiles, cancel, context);
  if (!preflight) return fail(preflight.error());
  for (const NvidiaInstallProfile& record : preflight->records) {
    auto written = json::WrittenJson::from_text(json::write(record));
    if (!written) return fail(written.error());
    result.installation_preflight.push_back(std::move(*written));
  }
  result.installation_preflight_errors = std::move(preflight->issues);
  result.analysis = std::move(inspection->summary);
  result.extracted_files = members->size();
  for (const auto& member : *members) result.extracted_bytes += member.bytes.size();
  return result;
}

Result<model::PayloadProfile> verify_nvidia_payload_binaries(const std::atomic<bool>& cancel,
                                                             const quillet::nvidia::StagedPayload& staged,
                                                             const formats::MemberList& members,
                                                             const std::filesystem::path& metadata_auth,
                                                             const model::NvidiaMetadataVerification& metadata,
                                                             const CatalogMap& catalogs,
                                                             const NvidiaVerificationContext& context) {
  model::PayloadProfile profile;
  for (const auto& [catalog, paths] : catalogs) {
    if (cancel.load()) return cancelled_failure();
    std::vector<quillet::nvidia::RetainedBinary> files;
    for (const std::string& path : paths) {
      auto found = quillet::nvidia::find_retained_binary(staged, path);
      if (!found) return fail(found.error());
      files.push_back(std::move(*found));
    }
    auto proven = context.steps.authenticate_binaries(members.at(catalog), files, metadata_auth, cancel);
    if (!proven) return fail(proven.error());
    profile.files.insert(profile.files.end(), proven->begin(), proven->end());
  }
  for (const model::InfInstallProfile& install : metadata.install_profiles) {
    profile.profile_sha256.push_back(install.profile_sha256);
    profile.remaining_blocker_count += static_cast<std::uint64_t>(std::ranges::count_if(
        install.blockers, [](const model::ProfileBlocker& blocker) { return blocker.code != kBinaryTrustPendingCode; }));
  }
  profile.checked_at = context.clock.now_unix_seconds();
  profile.file_count = staged.files().size();
  profile.total_bytes = staged.total_bytes();
  return profile;
}

Result<model::PayloadProfile> verify_nvidia_package_payload(formats::ByteSource& package,
                                                            const model::NvidiaMetadataVerification& metadata,
                                                            std::string_view package_sha256,
                                                            const std::filesystem::path& metadata_auth,
                                                            const std::filesystem::path& payload_auth,
                                                            const std::atomic<bool>& cancel,
                                                            const NvidiaVerificationContext& context) {
  if (cancel.load()) return cancelled_failure();
  auto manifest = quillet::nvidia::inspect_nvidia_package(package, cancel);
  if (!manifest) return fail(manifest.error());
  auto members = formats::read_display_driver_members(package, *manifest, cancel, context.monotonic);
  if (!members) return fail(members.error());
  auto catalogs = build_catalog_map(metadata, *members, package_sha256);
  if (!catalogs) return fail(catalogs.error());
  std::set<std::string> wanted;
  for (const auto& [catalog, paths] : *catalogs) wanted.insert(paths.begin(), paths.end());
  const std::vector<std::string> in_order(wanted.begin(), wanted.end());
  auto staged = quillet::nvidia::extract_nvidia_payload(package, *manifest, in_order, payload_auth, cancel, context.monotonic);
  if (!staged) return fail(staged.error());
  auto proof =
      verify_nvidia_payload_binaries(cancel, *staged, *members, metadata_auth, metadata, *catalogs, context);
  auto removed = quillet::nvidia::remove_payload_stage(*staged);
  if (proof && removed) {
    proof->temporary_files_removed = true;
    return proof;
  }
  if (proof) return fail(removed.error());
  if (removed) return proof;
  Error combined = proof.error();
  combined.text += std::string(kCleanupAlsoFailedText) + removed.error().text;
  return fail(std::move(combined));
}

Result<model::PackageVerification> verify_nvidia_library_package(const std::filesystem::path& library,
                                                                 std::string_view id, const std::atomic<bool>& cancel,
                                                                 const model::Inventory& inventory,
                                                                 const std::filesystem::path& metadata_auth,
                                                                 const std::filesystem::path& payload_auth,
                                                                 const NvidiaVerificationContext& context) {
  NvidiaPackageInspections inspections(context, cancel);
  FlagMonitor monitor(cancel);
  auto verified = download::package_library::verify_package(
      library, id, monitor, {.inventory = inventory, .work_folder = metadata_auth, .inspections = inspections},
      context.clock);
  if (!verified) return fail(verified.error());
  model::PackageVerification record = std::move(*verified);

  const auto binary_proof = [&]() -> Result<model::PayloadProfile> {
    if (!record.metadata) return fail(model::kPayloadNeedsMetadata);
    if (record.metadata->install_profiles.empty()) return fail(model::kPayloadNeedsProfiles);
    auto lock = download::package_library::open_download_lock(library);
    if (!lock) return fail(lock.error());
    auto held = download::package_library::read_receipt(*lock, id, false, context.clock);
    if (!held) return fail(held.error());
    const download::package_library::Receipt& receipt = held->receipt;
    auto file = download::package_library::open_library_file(*lock, receipt.file_name, false);
    if (!file) return fail(file.error());
    if (receipt.offer_id.size() < kNvidiaOfferPrefix.size() || !receipt.offer_id.starts_with(kNvidiaOfferPrefix) ||
        receipt.sha256 != record.sha256) {
      return fail(model::kPayloadIdentityChanged);
    }
    // The file stays held with no sharing from here on, so the publisher and
    // bytes are checked through this handle and never by opening the path again.
    auto publisher = trust::verify_held_publisher(file->descriptor(), std::nullopt,
                                                  {std::string(kNvidiaPackagePublisher)}, true);
    if (!publisher) return fail(publisher.error());
    if (auto bytes = download::package_library::check_package_bytes(*file, receipt, monitor); !bytes) {
      return fail(bytes.error());
    }
    quillet::nvidia::HeldPackageFile package(file->descriptor());
    return verify_nvidia_package_payload(package, *record.metadata, record.sha256, metadata_auth, payload_auth,
                                         cancel, context);
  };
  auto payload = binary_proof();
  if (payload) {
    record.payload = std::move(*payload);
  } else {
    if (cancel.load()) return cancelled_failure();
    record.payload_error = payload.error().text;
  }
  record.checked_at = context.clock.now_unix_seconds();
  return record;
}

Result<model::PackageInspection> NvidiaPackageInspections::read_envelope(const platform::SharedReadFile& package) {
  quillet::nvidia::HeldPackageFile held(package.descriptor());
  return quillet::nvidia::read_pe_7z_envelope(held);
}

Result<download::package_library::InspectedPackage> NvidiaPackageInspections::inspect_package(
    const platform::SharedReadFile& package, const download::DownloadMonitor& cancel) {
  quillet::nvidia::HeldPackageFile held(package.descriptor());
  if (cancel.cancel_requested()) return cancelled_failure();
  auto manifest = quillet::nvidia::inspect_nvidia_package(held, cancel_);
  if (!manifest) return fail(manifest.error());
  auto summary = quillet::nvidia::serialize_payload_summary(manifest->summary);
  if (!summary) return fail(summary.error());
  return download::package_library::InspectedPackage{.summary = std::move(*summary), .directory = std::move(*manifest)};
}

Result<model::NvidiaMetadataVerification> NvidiaPackageInspections::verify_nvidia_metadata(
    const platform::SharedReadFile& package, const download::package_library::InspectedPackage& inspected,
    const model::Inventory& inventory, std::string_view release, std::string_view sha256,
    const std::filesystem::path& work_folder, const download::DownloadMonitor& cancel) {
  quillet::nvidia::HeldPackageFile held(package.descriptor());
  if (cancel.cancel_requested()) return cancelled_failure();
  return verify_nvidia_package_metadata(held, inspected.directory, inventory, release, sha256, work_folder, cancel_,
                                        context_);
}

Result<std::vector<model::AmdDisplayInfReview>> NvidiaPackageInspections::verify_amd_base_display(
    const platform::SharedReadFile&, const download::package_library::InspectedPackage&, const model::Inventory&,
    const download::DownloadMonitor&) {
  return fail(ErrorKind::unavailable, download::package_library::kInspectionUnavailableText);
}

}  // namespace quillet::vendors::nvidia
