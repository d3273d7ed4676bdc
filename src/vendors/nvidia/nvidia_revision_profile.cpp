// The revision-profile review: proves that the INF, its catalog, its inspection
// and its membership evidence describe the same bytes, runs the install-profile
// review and compares the result with the one revision profile this build knows.

#include <algorithm>

#include "base/ascii.h"
#include "base/digest.h"
#include "vendors/nvidia/nvidia_install_profile.h"

namespace quillet::vendors::nvidia {
namespace {

// 16 * 1024 * 1024 bytes, or 16 MiB. A member of exactly this size is still accepted, and the
// limit is applied before hashing.
constexpr std::size_t kMaxProfileMemberBytes = 16'777'216;
constexpr std::size_t kSha256HexLength = 64;
// Shared by every failed check in bindings_hold, so the error does not tell which link broke.
constexpr std::string_view kBindingInvalid = "NVIDIA closure metadata/authentication binding is invalid";

// Links the separate inputs by digests computed here from the bytes themselves. The INF digest
// must agree with its record, the inspection and the evidence; the catalog digest must agree with
// its record and the evidence. One mismatch is enough to refuse.
bool bindings_hold(const RevisionProfileInput& input) {
  const vendors::nvidia::BackupInf& inspection = input.inspection;
  const InfCatalogEvidence& evidence = input.evidence;
  // Checks only the form of the package digest, 64 lower-case hexadecimal digits; the package is
  // not hashed here.
  if (!base::is_lower_hex(input.package_sha256, kSha256HexLength)) return false;
  if (input.inf.bytes.size() > kMaxProfileMemberBytes || input.catalog.bytes.size() > kMaxProfileMemberBytes)
    return false;
  const std::string inf_sha256 = base::sha256_hex(input.inf.bytes);
  const std::string catalog_sha256 = base::sha256_hex(input.catalog.bytes);
  if (inf_sha256 != input.inf.sha256 || catalog_sha256 != input.catalog.sha256) return false;
  if (inf_sha256 != inspection.inf_sha256 || inf_sha256 != evidence.inf_sha256 ||
      catalog_sha256 != evidence.catalog_sha256) {
    return false;
  }
  // A matching digest is not enough: the evidence must also confirm catalog membership and name
  // the expected, timestamped signer. The name comparison is exact.
  if (!evidence.catalog_membership_verified || !evidence.publisher.timestamped ||
      evidence.publisher.name != kProfileCatalogSigner) {
    return false;
  }
  if (input.inf.path != kProfileInfPath) return false;
  // The INF names its catalog without the archive folder, so the folder is put in front first.
  // Letter case is ignored here, while the INF path above must match exactly.
  return base::equal_ignore_ascii_case(std::string(kProfileCatalogFolder) + inspection.catalog, input.catalog.path);
}

// Equal results are not sufficient, because the fresh parse must also say Newer. Two parses that
// agree on another relation are still refused.
bool selection_unchanged(const vendors::nvidia::BackupInf& inspected, const vendors::nvidia::BackupInf& again) {
  return again.device_prestate_sha256 == inspected.device_prestate_sha256 &&
         again.install_section == inspected.install_section && again.models_section == inspected.models_section &&
         again.primary_id == inspected.primary_id && again.version_relation == inspected.version_relation &&
         again.version_relation == vendors::nvidia::InfVersionRelation::Newer;
}

// Every value must match for the revision to count as known. The build may be the fixed one or lie
// in the preview range with both ends included: with the profile below, 26200, 26300 and 26399
// pass, while 26250 and 26400 do not.
bool is_reviewed_revision(const RevisionProfileInput& input, const ReviewedRevisionProfile& reviewed) {
  const std::uint32_t build = input.inventory.machine.build;
  const bool build_reviewed = build == reviewed.windows_build ||
                              (build >= reviewed.first_preview_build && build <= reviewed.last_preview_build);
  return input.inf.sha256 == reviewed.inf_sha256 && input.catalog.sha256 == reviewed.catalog_sha256 &&
         input.package_sha256 == reviewed.package_sha256 && build_reviewed &&
         input.inspection.driver_version == reviewed.driver_version &&
         input.inspection.install_section == reviewed.install_section &&
         input.inspection.models_section == reviewed.models_section &&
         base::equal_ignore_ascii_case(input.inspection.primary_id, reviewed.hardware_id);
}

}  // namespace

// Built once, on the first call, and kept until the program ends, so callers may hold the
// reference.
const ReviewedRevisionProfile& reviewed_revision_profile() {
  static const ReviewedRevisionProfile profile{.inf_sha256 = std::string(kReviewedProfileInfSha256),
                                               .catalog_sha256 = std::string(kReviewedProfileCatalogSha256),
                                               .package_sha256 = std::string(kReviewedProfilePackageSha256),
                                               .windows_build = 26'200,
                                               .first_preview_build = 26'300,
                                               .last_preview_build = 26'399,
                                               .driver_version = "32.0.16.1692",
                                               .install_section = "section016",
                                               .models_section = "nvidia_devices.ntamd64.10.0...26200",
                                               .hardware_id = "PCI\\VEN_10DE&DEV_2184"};
  return profile;
}

// Broken bindings, a changed selection, an unreadable INF or an exceeded budget return an error
// and no profile. An unknown revision is not an error: the profile is still returned, with a
// blocker that says so.
Result<InfInstallProfile> review_nvidia_revision_profile(const RevisionProfileInput& input,
                                                         const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                                                         const ReviewedRevisionProfile& reviewed) {
  // Checked before any hashing or parsing; the same flag then goes to the builder for the longer
  // work.
  if (cancel.load()) return fail(ErrorKind::cancelled, "NVIDIA closure inspection cancelled");
  if (!bindings_hold(input)) return fail(kBindingInvalid);
  const vendors::nvidia::BackupInf& inspection = input.inspection;

  // Parses the same bytes again against the inventory given now, asking for the device and version
  // of the earlier inspection. A device whose state has changed since then shows up as a different
  // prestate digest.
  auto again = vendors::nvidia::parse_nvidia_inf_for_review(input.inf.bytes, input.inventory, inspection.device_id,
                                                            inspection.driver_version, clock);
  if (!again) return fail(again.error());
  if (!selection_unchanged(inspection, *again)) {
    return fail("NVIDIA closure device prestate, selection, or newer-version binding changed");
  }

  auto closure = read_inf_closure(input.inf.bytes);
  if (!closure) return fail(closure.error());
  auto builder = create_profile_builder(*closure, input.package, cancel, clock);
  if (!builder) return fail(builder.error());
  if (auto reviewed_profile = review_inf_install_profile(*builder, inspection.install_section); !reviewed_profile) {
    return fail(reviewed_profile.error());
  }

  InfInstallProfile profile;
  profile.reviewed_metadata_revision = is_reviewed_revision(input, reviewed);
  if (!profile.reviewed_metadata_revision) {
    add_profile_blocker(*builder, "unreviewedRevision", inspection.install_section, std::nullopt,
                        "This INF/CAT/package/Models tuple has no reviewed revision profile");
  }
  // This blocker and the next are added whether or not the revision matched, so a known revision
  // alone does not clear the profile.
  add_profile_blocker(*builder, "binaryTrustPending", inspection.install_section, std::nullopt,
                      "Required binary payloads need per-file CAT membership and current trust verification");
  add_profile_blocker(
      *builder, "nativeValidationPending", inspection.install_section, std::nullopt,
      "Effect preservation, native target/ranking, recovery and runtime validation are not established");
  // Placed after the last added blocker, so those count too, and before the lists are moved out of
  // the builder.
  if (auto budget = check_review_budget(*builder); !budget) return fail(budget.error());

  profile.schema_version = kInstallProfileSchema;
  profile.package_sha256 = input.package_sha256;
  profile.inf_path = input.inf.path;
  profile.inf_sha256 = input.inf.sha256;
  profile.catalog_path = input.catalog.path;
  profile.catalog_sha256 = input.catalog.sha256;
  profile.catalog_publisher = input.evidence.publisher;
  profile.device_id = inspection.device_id;
  profile.device_prestate_sha256 = inspection.device_prestate_sha256;
  profile.inventory_scanned_at = input.inventory.scanned_at;
  profile.driver_version = inspection.driver_version;
  profile.install_section = inspection.install_section;
  // The moves below empty the builder's lists, so nothing may read them from the builder
  // afterwards. copy_files_resolved is a plain flag and can still be read.
  profile.required_files = std::move(builder->required_files);
  profile.edges = std::move(builder->edges);
  profile.effects = std::move(builder->effects);
  profile.dependencies = std::move(builder->dependencies);
  profile.services = std::move(builder->services);
  profile.blockers = std::move(builder->blockers);
  profile.copy_files_resolved = builder->copy_files_resolved;
  // Works on the profile, so required_files must already be moved in, and it must finish before
  // the digest is taken.
  if (auto summarized = summarize_required_files(profile); !summarized) return fail(summarized.error());
  // Comes last, because any later assignment would not be covered by the digest.
  seal_install_profile(profile);
  return profile;
}

}  // namespace quillet::vendors::nvidia
