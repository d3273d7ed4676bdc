/*
 * Takes one reviewed package through its download, a metadata pass over the cabinet, a review of
 * its INF members and, if a device would gain from it, a full payload check. run_catalog_package
 * drives the steps and hands the INFs one by one to review_inf_member, which gathers device
 * results in an InfReview shared by the whole package. An INF that does not fit is skipped, while
 * an error in proving one ends the package as failed. The payload check comes last, and its
 * failure is reported beside the verified metadata without changing the status.
 */
#include "catalog_packages/catalog_package_execution.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "candidates/provider_words.h"
#include "catalog_packages/catalog_package_download.h"
#include "catalog_packages/catalog_payload.h"
#include "catalog_readers/inf_models.h"
#include "catalog_readers/inf_reader.h"
#include "engine/scan_report.h"
#include "native_devices/native_candidates.h"
#include "trust/catalog_membership.h"
#include "trust/native_review.h"
#include "vendors/common/inf_membership.h"

namespace quillet::catalog_packages {
namespace {

constexpr std::string_view kInfExtension = ".inf";
constexpr std::string_view kX64Architectures[] = {"x64", "amd64"};

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

// Lets cabinet names written with either kind of slash be compared and split in one way; the
// caller's string is left alone because the parameter is a copy.
std::string with_forward_slashes(std::string name) {
  std::ranges::replace(name, '\\', '/');
  return name;
}

// The INF's catalog beside it in the cabinet: the one member at its folder and name.
const CabMember* find_catalog_member(const std::vector<CabMember>& members, const CabMember& inf,
                                     std::string_view catalog_file) {
  // For "net\a.inf" and the catalog "a.cat" the wanted name is "net/a.cat". An INF without a
  // folder, or whose last slash is the first character, looks for the bare catalog name.
  const std::string inf_path = with_forward_slashes(inf.name);
  const std::size_t slash = inf_path.rfind('/');
  const std::string wanted = slash != std::string::npos && slash > 0
                                 ? inf_path.substr(0, slash) + "/" + std::string(catalog_file)
                                 : std::string(catalog_file);
  const CabMember* found = nullptr;
  for (const CabMember& member : members) {
    if (!base::equal_ignore_ascii_case(with_forward_slashes(member.name), wanted)) continue;
    // Two members with the same name, ignoring case and slash style, leave no way to tell which is
    // the catalog, so neither is used and the caller skips the INF.
    if (found != nullptr) return nullptr;
    found = &member;
  }
  return found;
}

const model::Device* find_device(const model::Inventory& inventory, std::string_view id) {
  const auto device = std::ranges::find(inventory.devices, id, &model::Device::id);
  return device == inventory.devices.end() ? nullptr : &*device;
}

// What the INF review of one package found so far.
struct InfReview {
  // One entry per device, in the order the INFs described them; `described` holds the same ids so
  // that a later INF cannot add a device twice.
  std::vector<model::DeviceResult> devices{};
  std::vector<std::string> described{};
  std::optional<std::string> dma_finding{};
};

// One INF member; a failure ends the package with its text, nothing moves on to the next INF.
Result<void> review_inf_member(const CabMember& inf, const std::vector<CabMember>& members,
                               const ReviewedCatalogPackage& package, const model::Inventory& inventory,
                               const PackageRunServices& services, model::PackageResult& result, InfReview& review,
                               std::uint32_t& native_inspections) {
  auto summary = catalog_readers::read_inf(inf.bytes, inventory);
  // An unreadable INF or one of another version is a plain skip, not a failure: a cabinet may
  // carry INFs that have nothing to do with the reviewed version.
  if (!summary || !same_driver_version(summary->driver_version, package.item.version)) return {};
  const auto version = candidates::parse_driver_version(summary->driver_version);
  std::vector<const model::Device*> candidates;
  for (const model::Device& device : inventory.devices) {
    if (contains(package.target_device_ids, device.id) && is_reviewable_device(device, *version, summary->provider)) {
      candidates.push_back(&device);
    }
  }
  if (candidates.empty()) return {};
  const bool x64 = std::ranges::any_of(kX64Architectures, [&](std::string_view name) {
    return base::equal_ignore_ascii_case(inventory.machine.architecture, name);
  });
  // One qualifying candidate is enough to go on to the signature proof. A candidate qualifies when
  // the INF already covers it or, on x64 machines only, when the native identity check admits it.
  bool any_qualifies = false;
  for (const model::Device* device : candidates) {
    if (contains(summary->covered_devices, device->id)) {
      any_qualifies = true;
    } else if (x64) {
      auto admitted = native_devices::check_inf_compatibility_identity(*device, *summary);
      if (!admitted) return fail(admitted.error());
      // The loop does not stop at the first success, so an error from a later candidate's identity
      // check still ends the package.
      any_qualifies = any_qualifies || *admitted;
    }
  }
  if (!any_qualifies) return {};
  const CabMember* catalog_member = find_catalog_member(members, inf, summary->catalog_file);
  // Without exactly one catalog beside it the INF cannot be proved, so it adds nothing to the
  // result.
  if (catalog_member == nullptr) return {};

  const std::string inf_path = with_forward_slashes(inf.name);
  // With no slash, rfind gives npos and adding 1 wraps to 0, which keeps the whole name;
  // "net/a.inf" gives "a.inf".
  const std::string inf_name = inf_path.substr(inf_path.rfind('/') + 1);
  // The inspection counter belongs to run_catalog_package and is shared by all INFs of the
  // package, so it must not be reset here.
  trust::NativeReviewContext native{
      .already_matched = summary->covered_devices,
      .native_review = x64,
      .inspections = &native_inspections,
      .inspection = trust::native_device_inspection(inventory, *summary, *services.cancel)};
  for (const model::Device* device : candidates) native.target_devices.push_back(device->id);
  auto proved = trust::verify_catalog_package_inf(inf_name, inf.bytes, summary->catalog_file, catalog_member->bytes,
                                                  vendors::kInfMembershipRefusedPrefix, native);
  if (!proved) return fail(proved.error());

  // Devices admitted by the native review join covered_devices here, before the reporting loop
  // below reads that list. Each must be one of the candidates chosen above, otherwise the package
  // fails.
  for (const std::string& id : proved->reviewed_devices) {
    const auto candidate = std::ranges::find(candidates, id, [](const model::Device* device) { return device->id; });
    if (candidate == candidates.end()) return fail(kNativeTargetChangedText);
    summary->covered_devices.push_back(id);
    switch (candidates::words_equal_ignore_case((*candidate)->provider, summary->provider)) {
      case candidates::WordsComparison::Different: summary->other_provider_devices.push_back(id); break;
      case candidates::WordsComparison::Equal: {
        const auto installed = (*candidate)->driver_version
                                   ? candidates::parse_driver_version(*(*candidate)->driver_version)
                                   : std::nullopt;
        // Only a strictly lower installed version counts as older: with 2.0 installed, a 2.0
        // package is not newer. A missing or unparsable installed version adds nothing to the
        // list.
        if (installed && *installed < *version) summary->older_same_provider_devices.push_back(id);
        break;
      }
      case candidates::WordsComparison::Invalid: break;
    }
  }
  // Set only after the proof succeeded, and kept if a later step fails. When several INFs are
  // proved, the last signer stands.
  result.publisher = proved->signer;
  auto dma = catalog_readers::review_inf_dma_remapping(inf.bytes);
  if (!dma) return fail(dma.error());
  // The flag stays on the result even when the package proves not applicable, while the text
  // reaches the message only on the verified path. A later finding replaces an earlier one.
  if (*dma) {
    result.dma_remapping_review_required = true;
    review.dma_finding = std::string(**dma);
  }
  for (const std::string& id : summary->covered_devices) {
    const model::Device* device = find_device(inventory, id);
    // The first proved INF to describe a device wins. Covered devices outside the reviewed targets
    // are left out, as the review never included them.
    if (!contains(package.target_device_ids, id) || contains(review.described, id) || device == nullptr) continue;
    review.described.push_back(id);
    // A device is missing its driver only when it has no driver version and its problem code is
    // 28; either sign alone is not enough.
    review.devices.push_back(model::DeviceResult{.name = device->name,
                                                 .installed_version = device->driver_version,
                                                 .package_version = summary->driver_version,
                                                 .newer = contains(summary->older_same_provider_devices, id),
                                                 .missing = !device->driver_version && device->problem_code == 28,
                                                 .replacement = contains(summary->other_provider_devices, id)});
  }
  return {};
}

// Reads the staged cabinet again in full mode, since the first pass asked for metadata only.
// Either failure becomes an unavailable check carrying the error text, so the caller needs no
// error path. The byte total covers all returned members, while the file count comes from what was
// authenticated.
model::PayloadCheck check_whole_payload(const StagedCatalogPackage& staged, const PackageRunServices& services) {
  auto members = verify_staged_catalog_package(staged, *services.cancel, CabInspectionMode::full, *services.clock);
  if (!members) return engine::unavailable_payload_check(members.error().text);
  auto authenticated = authenticate_catalog_payload(*members, *services.cancel, *services.clock, *services.uuids);
  if (!authenticated) return engine::unavailable_payload_check(authenticated.error().text);
  std::uint64_t bytes = 0;
  for (const CabMember& member : *members) bytes += member.bytes.size();
  return {.status = std::string(kPayloadVerified),
          .file_count = authenticated->catalogs + authenticated->members,
          .bytes = bytes,
          .message = std::string(kPayloadVerifiedMessage)};
}

}  // namespace

model::PackageResult run_catalog_package(const ReviewedCatalogPackage& package, const model::Inventory& inventory,
                                         const PackageRunServices& services) {
  // The status starts as failed, so each early return below only has to set the message.
  model::PackageResult result{
      .update_id = package.item.update_id, .title = package.item.title, .status = std::string(kStatusFailed)};
  // The span only views the caller's vector, which must not change until this call returns; a null
  // pointer stands for no kept packages.
  const std::span<const std::filesystem::path> kept =
      services.kept != nullptr ? std::span(*services.kept) : std::span<const std::filesystem::path>();
  auto staged = download_catalog_package(services.cache_folder, {package.url, package.sha256, package.bytes},
                                         *services.cancel, *services.clock, *services.network, *services.uuids, kept);
  if (!staged) {
    result.message = staged.error().text;
    return result;
  }
  // Set before verification so that failed results also name their file; run_reviewed_packages
  // uses the name to add the file to its kept list.
  result.file_name = staged->path.string();
  auto members = verify_staged_catalog_package(*staged, *services.cancel, CabInspectionMode::metadata, *services.clock);
  if (!members) {
    result.message = members.error().text;
    return result;
  }
  InfReview review;
  std::uint32_t native_inspections = 0;
  for (const CabMember& member : *members) {
    if (!base::ascii_lower(member.name).ends_with(kInfExtension)) continue;
    // Cancellation is looked at before each INF and ends as a failed result with its own text,
    // dropping the devices gathered so far.
    if (services.cancel->load()) {
      result.message = kVerificationCancelledText;
      return result;
    }
    if (auto reviewed =
            review_inf_member(member, *members, package, inventory, services, result, review, native_inspections);
        !reviewed) {
      result.message = reviewed.error().text;
      return result;
    }
  }
  // Covering a device is not enough: one already at the same version from the same provider gains
  // nothing. With no devices at all this is false too, so a cabinet without a usable INF ends as
  // not applicable.
  const bool helps = std::ranges::any_of(review.devices, [](const model::DeviceResult& device) {
    return device.newer || device.missing || device.replacement;
  });
  if (!helps) {
    result.status = kStatusNotApplicable;
    result.message = kNotApplicableMessage;
    return result;
  }
  result.status = kStatusMetadataVerified;
  result.devices = std::move(review.devices);
  // Runs only for a package that helps a device, which spares the others the full read.
  result.payload_verification = check_whole_payload(*staged, services);
  result.message = kMetadataVerifiedMessage;
  if (review.dma_finding) result.message += " " + *review.dma_finding;
  return result;
}

}  // namespace quillet::catalog_packages
