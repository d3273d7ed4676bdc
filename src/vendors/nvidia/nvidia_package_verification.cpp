/*
 * Verifies a downloaded NVIDIA driver package in two passes, first its metadata and then its
 * binaries. The library runs the metadata pass through a content check registered by the
 * inspections object, and the result travels inside the verification record. The binary pass takes
 * the install profiles back out of that record, so it depends on the first pass having succeeded.
 * One atomic cancel flag runs through both passes. Many failures are stored as text beside the
 * evidence already gathered, so the flag is tested again at those points to keep a cancellation
 * from being recorded as a finding about the package.
 */
#include "vendors/nvidia/nvidia_package_verification.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "catalog_readers/review_records.h"
#include "formats/sevenzip/installer_archive.h"
#include "json/held_record.h"
#include "package_library/package_library.h"
#include "package_library/package_library_actions.h"
#include "trust/publisher.h"
#include "vendors/common/held_package_file.h"
#include "vendors/nvidia/nvidia_install_profile.h"
#include "vendors/nvidia/nvidia_installer_manifest.h"
#include "vendors/nvidia/nvidia_metadata_trust.h"
#include "vendors/nvidia/nvidia_package.h"
#include "vendors/nvidia/nvidia_package_address.h"
#include "vendors/nvidia/nvidia_package_members.h"

namespace quillet::vendors::nvidia {
namespace {

// Both paths are matched without ASCII case. The catalog's bare file name is written out again
// where the pair is built in check_usbc_package_components, so a change here must be made there
// too.
constexpr std::string_view kUsbcInfPath = "ppc/nvppc.inf";
constexpr std::string_view kUsbcCatalogPath = "ppc/nvppc.cat";
constexpr std::string_view kUsbcInfAbsentText = "NVIDIA USB-C INF is absent";
constexpr std::string_view kUsbcCatalogAbsentText = "NVIDIA USB-C catalog is absent";

// Callers return this from functions with different Result types, so it yields the bare failure
// and lets each caller convert it.
auto cancelled_failure() { return fail(ErrorKind::cancelled, kVerificationCancelledText); }

// A library package verified again: its metadata authenticated against its catalogs.
void check_library_metadata(model::PackageVerification& result, const package_library::InspectedLibraryPackage& package,
                            const std::atomic<bool>& cancel, const NvidiaVerificationContext& context) {
  vendors::HeldPackageFile held(package.package.handle());
  // Two cancellation sources meet here: the library's monitor is asked once before the work
  // starts, and the operation's flag is handed down for the rest.
  auto metadata =
      package.cancel.cancel_requested()
          ? Result<NvidiaMetadataVerification>(cancelled_failure())
          : verify_nvidia_package_metadata(held, package.inspected.directory, package.inventory, package.version,
                                           package.sha256, package.work_folder, cancel, context);
  if (metadata) {
    // The record loses its static type here. The binary proof gets it back by asking for exactly
    // NvidiaMetadataVerification, so storing another type would make that proof report missing
    // metadata.
    result.metadata = json::HeldRecord(std::move(*metadata));
  } else {
    // This check returns nothing, so a failure, even a cancellation, survives only as text. The
    // metadata then stays unset, which later stops the binary proof.
    result.metadata_error = metadata.error().text;
  }
}

// Returns the first match, so a repeated path resolves to its earliest member. The position holds
// only for the list passed in, not for a filtered or reordered copy.
std::optional<std::size_t> member_named(const formats::sevenzip::MemberList& members, std::string_view path) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (base::equal_ignore_ascii_case(members[i].path, path)) return i;
  }
  return std::nullopt;
}

// The library's cancellation test over the operation's flag.
class FlagMonitor final : public downloads::DownloadMonitor {
 public:
  explicit FlagMonitor(const std::atomic<bool>& cancel) : cancel_(cancel) {}
  bool cancel_requested() const override { return cancel_.load(); }
  void report_progress(std::uint64_t) override {}

 private:
  // Held by reference so that a cancel raised later is seen; the flag must outlive the monitor.
  const std::atomic<bool>& cancel_;
};

// Groups the required files by the catalog that has to list them. Two profiles that both name the
// catalog at position 4, one needing a.sys and b.dll and the other b.dll and c.dll, give a single
// entry 4 with three paths. One unusable profile refuses the whole map instead of being skipped.
Result<CatalogMap> build_catalog_map(const NvidiaMetadataVerification& metadata,
                                     const formats::sevenzip::MemberList& members, std::string_view package_sha256) {
  CatalogMap catalogs;
  for (const InfInstallProfile& profile : metadata.install_profiles) {
    // The digest ties a profile to the package it was made from, so profiles left from another
    // package cannot choose the files proven here.
    if (profile.package_sha256 != package_sha256 || profile.required_archive_paths.empty()) {
      return fail(kProfileBindingText);
    }
    std::optional<std::size_t> catalog;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Path and digest must both agree. A member with the right path but other bytes is passed
      // over and the search goes on.
      if (base::equal_ignore_ascii_case(members[i].path, profile.catalog_path) &&
          members[i].sha256 == profile.catalog_sha256) {
        catalog = i;
        break;
      }
    }
    if (!catalog) return fail(kProfileCatalogText);
    catalogs[*catalog].insert(profile.required_archive_paths.begin(), profile.required_archive_paths.end());
  }
  // The limit counts distinct catalogs, not profiles: eight catalogs pass and nine are refused,
  // while twenty profiles sharing one catalog count as one. Having no profiles leaves the map
  // empty and is refused as well.
  if (catalogs.empty() || catalogs.size() > kMaxBinaryCatalogs) return fail(kCatalogCountText);
  return catalogs;
}

// The summary's form of one match, written again once its catalog membership is known.
Result<json::WrittenJson> written_match(std::string_view inf_path, const NvidiaInfMatch& match) {
  // The compatibility is written first because the outer record takes it as finished JSON; a
  // failure at either level is returned to the caller.
  auto compatibility = json::WrittenJson::from_text(json::write(match.compatibility));
  if (!compatibility) return fail(compatibility.error());
  const catalog_readers::PackageScanMatch record{
      std::string(inf_path), match.inf_index,
      match.catalog_index ? std::optional<std::uint64_t>(*match.catalog_index) : std::nullopt,
      std::move(*compatibility)};
  return json::WrittenJson::from_text(json::write(record));
}

// A refused catalog proof names the file it refused, so the user learns which
// member of the package differs from what its catalog lists: with several files
// each is proven alone, which costs time only once the package is already refused.
Error name_refused_file(Error refused, const formats::sevenzip::ExtractedMetadataMember& catalog,
                        std::span<const quillet::vendors::nvidia::RetainedBinary> files,
                        const std::filesystem::path& metadata_auth, const std::atomic<bool>& cancel,
                        const NvidiaVerificationContext& context) {
  // A cancellation or a timeout says nothing about a particular file, so no file is named for it.
  const auto stopped = [&](const Error& error) {
    return cancel.load() || error.kind == ErrorKind::cancelled || error.kind == ErrorKind::timed_out;
  };
  if (stopped(refused) || files.empty()) return refused;
  const auto named = [](Error error, std::string_view path) {
    error.text += " (" + std::string(path) + ")";
    return error;
  };
  // With one file the refusal can only concern that file, so the proof is not run a second time.
  if (files.size() == 1) return named(std::move(refused), files.front().archive_path);
  // Stops at the first file that fails alone. For files A, B and C where A passes and B fails, the
  // answer is B's own error followed by B's path in brackets, and C is not tried.
  for (const quillet::vendors::nvidia::RetainedBinary& file : files) {
    auto alone = context.steps.authenticate_binaries(catalog, std::span(&file, 1), metadata_auth, cancel);
    if (alone) continue;
    // When the search itself is interrupted, the first refusal is still the meaningful answer and
    // is returned without a name.
    if (stopped(alone.error())) return refused;
    return named(alone.error(), file.archive_path);
  }
  // Reached when each file passes alone although the group was refused; the group's error stands,
  // with no file to blame.
  return refused;
}

}  // namespace

// The closures keep a reference to the clock, so it must outlive the returned steps and their
// copies. The add_other_checks hook is left empty.
NvidiaVerificationSteps nvidia_verification_steps(base::MonotonicClock& clock) {
  NvidiaVerificationSteps steps;
  steps.inspect_infs = [&clock](const formats::sevenzip::MemberList& members, const model::Inventory& inventory,
                                std::string_view release, const std::atomic<bool>& cancel) {
    return inspect_nvidia_extracted_metadata(members, inventory, release, cancel, clock);
  };
  steps.authenticate_pairs = [&clock](const formats::sevenzip::MemberList& members,
                                      std::span<const InfCatalogPair> pairs, const std::filesystem::path& metadata_auth,
                                      const std::atomic<bool>& cancel) {
    // Translates the pairs into the selection type of the authentication. The positions are copied
    // unchanged, so they must already refer to the same member list that is passed along.
    std::vector<quillet::vendors::nvidia::CatalogSelection> selections;
    for (const InfCatalogPair& pair : pairs) {
      selections.push_back({.inf_sha256 = pair.inf_sha256,
                            .catalog_name = pair.catalog_file_name,
                            .inf_index = pair.inf_index,
                            .catalog_index = pair.catalog_index});
    }
    return quillet::vendors::nvidia::authenticate_nvidia_metadata_members(members, selections, metadata_auth, cancel,
                                                                          clock);
  };
  steps.authenticate_binaries = [&clock](const formats::sevenzip::ExtractedMetadataMember& catalog,
                                         std::span<const quillet::vendors::nvidia::RetainedBinary> files,
                                         const std::filesystem::path& metadata_auth, const std::atomic<bool>& cancel) {
    return quillet::vendors::nvidia::authenticate_nvidia_stage_binaries(catalog, files, metadata_auth, cancel, clock);
  };
  steps.review_profile = [&clock](const NvidiaInfMatch& match, const formats::sevenzip::MemberList& members,
                                  const InfCatalogEvidence& evidence, const model::Inventory& inventory,
                                  const formats::sevenzip::ArchiveDirectory& manifest, std::string_view package_sha256,
                                  const std::atomic<bool>& cancel) -> Result<InfInstallProfile> {
    // Called only for a match with a catalog, both positions in this member list.
    const formats::sevenzip::ExtractedMetadataMember& inf = members[match.inf_index];
    const formats::sevenzip::ExtractedMetadataMember& catalog = members[*match.catalog_index];
    const quillet::vendors::nvidia::RevisionProfileInput input{.inf = {inf.path, inf.bytes, inf.sha256},
                                                               .catalog = {catalog.path, catalog.bytes, catalog.sha256},
                                                               .inspection = match.compatibility,
                                                               .evidence = evidence,
                                                               .inventory = inventory,
                                                               .package = manifest,
                                                               .package_sha256 = std::string(package_sha256)};
    return quillet::vendors::nvidia::review_nvidia_revision_profile(input, cancel, clock);
  };
  // This refusal does not fail a verification: collect_installation_preflight_evidence turns it
  // into one issue for each profile.
  steps.preflight = [](const InfInstallProfile&, const std::atomic<bool>&) -> Result<NvidiaInstallProfile> {
    return fail(ErrorKind::unavailable, kNoPreflightMachineText);
  };
  return steps;
}

NvidiaVerificationSteps nvidia_verification_steps(base::MonotonicClock& clock, NvidiaPreflightServices& preflight,
                                                  base::WallClock& wall) {
  // Starts from the steps that need no machine and replaces only the preflight. The services and
  // the wall clock are captured by reference and must outlive the steps.
  NvidiaVerificationSteps steps = nvidia_verification_steps(clock);
  steps.preflight = [&preflight, &wall](const InfInstallProfile& profile, const std::atomic<bool>& cancel) {
    return run_nvidia_install_preflight(profile, preflight, wall, cancel);
  };
  return steps;
}

// Unreadable members, a missing INF or a missing catalog fail the whole check. Unreadable
// manifests and a failed pair proof are only noted in the returned metadata, so one does not hide
// the other's result.
Result<InstallerMetadata> check_usbc_package_components(formats::ByteSource& package,
                                                        const formats::sevenzip::ArchiveDirectory& manifest,
                                                        const std::filesystem::path& metadata_auth,
                                                        const std::atomic<bool>& cancel,
                                                        const NvidiaVerificationContext& context) {
  auto members = read_package_7z_metadata(package, manifest, cancel, context.monotonic);
  if (!members) return fail(members.error());
  InstallerMetadata metadata;
  // The totals cover all the members read, so they are taken before the list is moved into the
  // USB-C filter below.
  metadata.extracted_files = members->size();
  for (const auto& member : *members) metadata.extracted_bytes += member.bytes.size();
  auto documents = read_installer_manifests(*members, manifest, cancel, context.monotonic);
  if (documents) {
    metadata.manifest = std::move(*documents);
  } else {
    // A cancel also makes the manifest reading fail, so the flag is tested before the error is
    // stored as a fault of the manifests.
    if (cancel.load()) return cancelled_failure();
    metadata.manifest_error = documents.error().text;
  }
  // Only the pair itself goes to the authentication, so its bounds see two members, not the whole package.
  const formats::sevenzip::MemberList kept = keep_usbc_members(std::move(*members));
  // The lookups run on the filtered list because the pair's positions must index the list given to
  // the authentication. With one INF and one catalog in the package they are 0 and 1 in some
  // order, wherever the two stood before.
  const auto inf = member_named(kept, kUsbcInfPath);
  if (!inf) return fail(kUsbcInfAbsentText);
  const auto catalog = member_named(kept, kUsbcCatalogPath);
  if (!catalog) return fail(kUsbcCatalogAbsentText);
  // The digest is taken from the member just read, which ties the resulting evidence to these INF
  // bytes.
  const InfCatalogPair pair{
      .inf_sha256 = kept[*inf].sha256, .catalog_file_name = "nvppc.cat", .inf_index = *inf, .catalog_index = *catalog};
  auto evidence = context.steps.authenticate_pairs(kept, std::span(&pair, 1), metadata_auth, cancel);
  if (evidence) {
    metadata.secondary_catalog_evidence = std::move(*evidence);
  } else {
    if (cancel.load()) return cancelled_failure();
    metadata.secondary_catalog_error = evidence.error().text;
  }
  return metadata;
}

// Takes the list by value so that a caller can move it in. Members with a repeated path are all
// kept.
formats::sevenzip::MemberList keep_usbc_members(formats::sevenzip::MemberList members) {
  std::erase_if(members, [](const formats::sevenzip::ExtractedMetadataMember& member) {
    return !base::equal_ignore_ascii_case(member.path, kUsbcInfPath) &&
           !base::equal_ignore_ascii_case(member.path, kUsbcCatalogPath);
  });
  return members;
}

// Each profile ends up either as a record or as an issue. If the second of three profiles fails,
// the result holds two records and one issue and still counts as a success; no profiles give an
// empty success.
Result<PackagePreflight> collect_installation_preflight_evidence(std::span<const InfInstallProfile> profiles,
                                                                 const std::atomic<bool>& cancel,
                                                                 const NvidiaVerificationContext& context) {
  PackagePreflight preflight;
  for (const InfInstallProfile& profile : profiles) {
    if (cancel.load()) return cancelled_failure();
    auto record = context.steps.preflight(profile, cancel);
    if (record) {
      preflight.records.push_back(std::move(*record));
    } else {
      // The flag may have been raised while the step ran, and its failure is then a cancellation,
      // not an issue of this profile.
      if (cancel.load()) return cancelled_failure();
      preflight.issues.push_back(
          {.inf_path = profile.inf_path, .device_id = profile.device_id, .reason = record.error().text});
    }
  }
  return preflight;
}

// The order matters: pairs are proven first, the summary is then rewritten with the outcome, only
// proven pairs go to the profile review, and the preflight runs on the profiles that result.
// Positions in the matches, pairs and evidence all index the one member list read at the start.
Result<NvidiaMetadataVerification> verify_nvidia_package_metadata(
    formats::ByteSource& package, const formats::sevenzip::ArchiveDirectory& manifest,
    const model::Inventory& inventory, std::string_view release, std::string_view package_sha256,
    const std::filesystem::path& metadata_auth, const std::atomic<bool>& cancel,
    const NvidiaVerificationContext& context) {
  auto members = read_display_driver_members(package, manifest, cancel, context.monotonic);
  if (!members) return fail(members.error());
  auto inspection = context.steps.inspect_infs(*members, inventory, release, cancel);
  if (!inspection) return fail(inspection.error());

  NvidiaMetadataVerification result;
  std::vector<InfCatalogPair> pairs;
  for (const NvidiaInfMatch& match : inspection->matches) {
    // A match without a catalog has nothing to prove. It stays in the summary, marked as not
    // verified, and gets no install profile.
    if (!match.catalog_index) continue;
    pairs.push_back({.inf_sha256 = (*members)[match.inf_index].sha256,
                     .catalog_file_name = match.compatibility.catalog,
                     .inf_index = match.inf_index,
                     .catalog_index = *match.catalog_index});
  }
  if (!pairs.empty()) {
    auto evidence = context.steps.authenticate_pairs(*members, pairs, metadata_auth, cancel);
    if (evidence) {
      result.catalog_evidence = std::move(*evidence);
    } else {
      // A failed proof does not end the verification. The evidence stays empty, so each match is
      // written as unverified and no profile is reviewed.
      result.catalog_error = evidence.error().text;
    }
  }
  // The authentication's failure was stored as text just above, so a cancel during it has to be
  // caught here.
  if (cancel.load()) return cancelled_failure();
  // Evidence counts only if both positions, the INF digest and the membership flag agree, so a
  // proof for one pair cannot vouch for another. The lambda returns an iterator into the evidence,
  // which must not change while such a result is in use.
  const auto proven_pair = [&](const NvidiaInfMatch& match) {
    return std::ranges::find_if(result.catalog_evidence, [&](const InfCatalogEvidence& evidence) {
      return match.catalog_index && evidence.inf_index == match.inf_index &&
             evidence.catalog_index == *match.catalog_index &&
             evidence.inf_sha256 == (*members)[match.inf_index].sha256 && evidence.catalog_membership_verified;
    });
  };
  // The inspection wrote its matches before any catalog was proven, so they are dropped and
  // written again with the membership known.
  inspection->summary.matches.clear();
  for (NvidiaInfMatch& match : inspection->matches) {
    // Overwrites whatever the inspection had set, so the flag rests on the evidence alone.
    match.compatibility.catalog_membership_verified = proven_pair(match) != result.catalog_evidence.end();
    auto written = written_match((*members)[match.inf_index].path, match);
    if (!written) return fail(written.error());
    inspection->summary.matches.push_back(std::move(*written));
  }
  for (const NvidiaInfMatch& match : inspection->matches) {
    if (cancel.load()) return cancelled_failure();
    // Only an INF judged newer is worth an install profile. The catalog test also allows the
    // review step to dereference the position.
    if (match.compatibility.version_relation != InfVersionRelation::Newer || !match.catalog_index ||
        !context.steps.review_profile) {
      continue;
    }
    const auto proven = proven_pair(match);
    if (proven == result.catalog_evidence.end()) continue;
    auto profile = context.steps.review_profile(match, *members, *proven, inventory, manifest, package_sha256, cancel);
    if (profile) {
      result.install_profiles.push_back(std::move(*profile));
    } else {
      result.install_profile_errors.push_back({.inf_path = (*members)[match.inf_index].path,
                                               .device_id = match.compatibility.device_id,
                                               .reason = profile.error().text});
    }
  }
  // A review cut short by a cancel was stored above as a profile error; this test discards that
  // result.
  if (cancel.load()) return cancelled_failure();

  // The USB-C component is a separate finding: its failure is recorded and leaves the display
  // driver's evidence in place.
  auto installer = check_usbc_package_components(package, manifest, metadata_auth, cancel, context);
  if (installer) {
    result.installer_metadata = std::move(*installer);
  } else {
    if (cancel.load()) return cancelled_failure();
    result.installer_metadata_error = installer.error().text;
  }
  auto preflight = collect_installation_preflight_evidence(result.install_profiles, cancel, context);
  if (!preflight) return fail(preflight.error());
  for (const NvidiaInstallProfile& record : preflight->records) {
    auto written = json::WrittenJson::from_text(json::write(record));
    if (!written) return fail(written.error());
    result.installation_preflight.push_back(std::move(*written));
  }
  // The preflight issues and the summary are moved out only now, after the last use of each.
  result.installation_preflight_errors = std::move(preflight->issues);
  result.analysis = std::move(inspection->summary);
  result.extracted_files = members->size();
  for (const auto& member : *members) result.extracted_bytes += member.bytes.size();
  return result;
}

// The catalog positions must come from this same member list. One missing file or one refused
// catalog fails the whole profile, so partial evidence is not returned.
Result<PayloadProfile> verify_nvidia_payload_binaries(
    const std::atomic<bool>& cancel, const quillet::vendors::nvidia::StagedPayload& staged,
    const formats::sevenzip::MemberList& members, const std::filesystem::path& metadata_auth,
    const NvidiaMetadataVerification& metadata, const CatalogMap& catalogs, const NvidiaVerificationContext& context) {
  PayloadProfile profile;
  for (const auto& [catalog, paths] : catalogs) {
    if (cancel.load()) return cancelled_failure();
    std::vector<quillet::vendors::nvidia::RetainedBinary> files;
    // The paths come from a set, so the files reach the proof in sorted order and without repeats
    // within one catalog.
    for (const std::string& path : paths) {
      auto found = quillet::vendors::nvidia::find_retained_binary(staged, path);
      if (!found) return fail(found.error());
      files.push_back(std::move(*found));
    }
    auto proven = context.steps.authenticate_binaries(members.at(catalog), files, metadata_auth, cancel);
    if (!proven)
      return fail(name_refused_file(proven.error(), members.at(catalog), files, metadata_auth, cancel, context));
    // A file required under two catalogs is proven against each, and both results are appended.
    profile.files.insert(profile.files.end(), proven->begin(), proven->end());
  }
  for (const InfInstallProfile& install : metadata.install_profiles) {
    profile.profile_sha256.push_back(install.profile_sha256);
    // The pending binary trust blocker is left out because the proofs above have just settled it.
    // A profile with that blocker and two others adds 2 to the total, which sums over all the
    // profiles.
    profile.remaining_blocker_count += static_cast<std::uint64_t>(std::ranges::count_if(
        install.blockers, [](const ProfileBlocker& blocker) { return blocker.code != kBinaryTrustPendingCode; }));
  }
  profile.checked_at = context.clock.now_unix_seconds();
  // Counts and sizes come from the staged files and not from the evidence, so a file proven
  // against two catalogs is not counted twice.
  profile.file_count = staged.files().size();
  profile.total_bytes = staged.total_bytes();
  return profile;
}

Result<PayloadProfile> verify_nvidia_package_payload(
    formats::ByteSource& package, const NvidiaMetadataVerification& metadata, std::string_view package_sha256,
    const std::filesystem::path& metadata_auth, const std::filesystem::path& payload_auth,
    const std::atomic<bool>& cancel, const NvidiaVerificationContext& context) {
  if (cancel.load()) return cancelled_failure();
  // The directory and the members are read again from the held package, and the catalog positions
  // are worked out from this fresh list instead of being taken from the earlier metadata evidence.
  auto manifest = formats::sevenzip::read_installer_archive(package, cancel);
  if (!manifest) return fail(manifest.error());
  auto members = read_display_driver_members(package, *manifest, cancel, context.monotonic);
  if (!members) return fail(members.error());
  auto catalogs = build_catalog_map(metadata, *members, package_sha256);
  if (!catalogs) return fail(catalogs.error());
  // Merges the paths of all the catalogs so that each is extracted once: catalog 4 needing a and b
  // and catalog 7 needing b and c ask for a, b and c, in sorted order.
  std::set<std::string> wanted;
  for (const auto& [catalog, paths] : *catalogs) wanted.insert(paths.begin(), paths.end());
  const std::vector<std::string> in_order(wanted.begin(), wanted.end());
  auto staged = quillet::vendors::nvidia::extract_nvidia_payload(package, *manifest, in_order, payload_auth, cancel,
                                                                 context.monotonic);
  if (!staged) return fail(staged.error());
  // The outcome is held and not returned at once, because the extracted files have to be removed
  // after a failed proof as well as after a good one.
  auto proof = verify_nvidia_payload_binaries(cancel, *staged, *members, metadata_auth, metadata, *catalogs, context);
  auto removed = quillet::vendors::nvidia::remove_payload_stage(*staged);
  if (proof && removed) {
    proof->temporary_files_removed = true;
    return proof;
  }
  // A good proof whose files could not be removed is reported as a failure, so a returned profile
  // implies that the cleanup succeeded.
  if (proof) return fail(removed.error());
  if (removed) return proof;
  // When both fail, the proof's error is kept as the main one and the cleanup's text is added to
  // it.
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
  // The inspections and the monitor both refer to the caller's flag, so one cancel reaches the
  // library's work and the NVIDIA steps alike.
  NvidiaPackageInspections inspections(context, cancel);
  FlagMonitor monitor(cancel);
  auto verified = package_library::verify_package(
      library, context.sources, id, monitor,
      {.inventory = inventory, .work_folder = metadata_auth, .inspections = inspections}, context.clock);
  if (!verified) return fail(verified.error());
  model::PackageVerification record = std::move(*verified);

  // Wrapped in a lambda so that each early return becomes the payload error below, while the
  // finished metadata verification is still returned.
  const auto binary_proof = [&]() -> Result<PayloadProfile> {
    const NvidiaMetadataVerification* metadata =
        record.metadata ? record.metadata->as<NvidiaMetadataVerification>() : nullptr;
    if (metadata == nullptr) return fail(kPayloadNeedsMetadata);
    // Without profiles there is no list of files to prove, so the proof ends before the library is
    // locked or the package opened.
    if (metadata->install_profiles.empty()) return fail(kPayloadNeedsProfiles);
    // The library's verification has already returned, so the receipt and the file are fetched
    // again under this lock and compared with the record before its profiles are used.
    auto lock = package_library::open_download_lock(library, context.sources);
    if (!lock) return fail(lock.error());
    auto held = package_library::read_receipt(*lock, id, false, context.clock);
    if (!held) return fail(held.error());
    const package_library::Receipt& receipt = held->receipt;
    auto file = package_library::open_library_file(*lock, receipt.file_name, false);
    if (!file) return fail(file.error());
    // The digest in the fresh receipt must equal the verified one, since the metadata evidence
    // describes only those bytes.
    if (receipt.offer_id.size() < kNvidiaOfferPrefix.size() || !receipt.offer_id.starts_with(kNvidiaOfferPrefix) ||
        receipt.sha256 != record.sha256) {
      return fail(kPayloadIdentityChanged);
    }
    // The file stays held with no sharing from here on, so the publisher and
    // bytes are checked through this handle and never by opening the path again.
    auto publisher =
        trust::verify_held_publisher(file->handle(), std::nullopt, {std::string(kNvidiaPackagePublisher)}, true);
    if (!publisher) return fail(publisher.error());
    // Hashes or sizes aside, the receipt must still fit the file's bytes at this point, because
    // everything extracted next is read through the same handle.
    if (auto bytes = package_library::check_package_bytes(*file, receipt, monitor); !bytes) {
      return fail(bytes.error());
    }
    vendors::HeldPackageFile package(file->handle());
    return verify_nvidia_package_payload(package, *metadata, record.sha256, metadata_auth, payload_auth, cancel,
                                         context);
  };
  auto payload = binary_proof();
  if (payload) {
    record.payload = json::HeldRecord(std::move(*payload));
  } else {
    // A cancelled proof fails the whole call, while another failure is stored and the record is
    // still returned.
    if (cancel.load()) return cancelled_failure();
    record.payload_error = payload.error().text;
  }
  // Stamped again because the payload step ran after the library had finished its own
  // verification.
  record.checked_at = context.clock.now_unix_seconds();
  return record;
}

// The registered check captures the context and the flag by reference, so both must outlive this
// object and any use of its checks.
NvidiaPackageInspections::NvidiaPackageInspections(const NvidiaVerificationContext& context,
                                                   const std::atomic<bool>& cancel)
    : context_(context), cancel_(cancel) {
  add_content_check(
      kNvidiaPackageManufacturer,
      [&context, &cancel](model::PackageVerification& result, const package_library::InspectedLibraryPackage& package) {
        check_library_metadata(result, package, cancel, context);
      });
  // The hook is optional, and calling an empty std::function would throw. It receives this object
  // while it is still being constructed, after the NVIDIA check has been added.
  if (context_.steps.add_other_checks) context_.steps.add_other_checks(*this, cancel_);
}

Result<model::PackageInspection> NvidiaPackageInspections::read_envelope(const platform::SharedReadFile& package) {
  vendors::HeldPackageFile held(package.handle());
  return quillet::vendors::nvidia::read_pe_7z_envelope(held);
}

Result<package_library::InspectedPackage> NvidiaPackageInspections::inspect_package(
    const platform::SharedReadFile& package, const downloads::DownloadMonitor& cancel) {
  vendors::HeldPackageFile held(package.handle());
  // The monitor passed in is asked only once, here; the archive reading that follows watches the
  // operation's own flag.
  if (cancel.cancel_requested()) return cancelled_failure();
  auto manifest = formats::sevenzip::read_installer_archive(held, cancel_);
  if (!manifest) return fail(manifest.error());
  // The summary is serialized before the directory is moved into the result, where the metadata
  // check later reads it.
  auto summary = quillet::vendors::nvidia::serialize_payload_summary(manifest->summary);
  if (!summary) return fail(summary.error());
  return package_library::InspectedPackage{.summary = std::move(*summary), .directory = std::move(*manifest)};
}

}  // namespace quillet::vendors::nvidia
