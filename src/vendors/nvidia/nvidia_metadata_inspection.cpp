/*
 * Checks extracted driver metadata against the present NVIDIA display devices and gathers matches
 * and issues. The whole member list is validated before the first INF is decoded; then each INF is
 * parsed once and its sections are tried against each selected GPU. A shared budget is polled
 * between the steps, and its failure ends the inspection, while a decoding, parsing or matching
 * failure becomes an issue of that INF and GPU. Matches are kept twice, as records and in written
 * form, and the two lists grow together.
 */
#include "vendors/nvidia/nvidia_metadata_inspection.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "catalog_readers/review_records.h"
#include "json/written_json.h"
#include "vendors/nvidia/nvidia_inf_directives.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kScopeText = "NVIDIA metadata inspection input exceeds its scope";
constexpr std::string_view kGpuCountText = "NVIDIA metadata inspection supports at most 16 present GPUs";
constexpr std::string_view kOutsideFolderText = "NVIDIA metadata is outside Display.Driver";
constexpr std::string_view kMemberText = "NVIDIA extracted metadata identity or size is invalid";
constexpr std::string_view kAbsentCatalogText = "The selected INF catalog is absent from the extracted metadata";
constexpr std::string_view kWrittenMatchText = "Cannot write the NVIDIA metadata inspection.";

// Compared with an upper-cased hardware ID, so this text must stay in upper case. The closing
// ampersand ends the vendor number, so a longer number with the same start does not match.
constexpr std::string_view kNvidiaDisplayIdPrefix = "PCI\\VEN_10DE&";
constexpr std::string_view kInspectedDisplayClass = "Display";
// Compared with a lower-cased path by plain prefix, so it must stay in lower case; the catalog
// folder below is compared without regard to case.
constexpr std::string_view kMemberFolder = "display.driver/";
constexpr std::string_view kCatalogFolder = "Display.Driver/";
constexpr std::string_view kLicenceName = "license.txt";
constexpr std::string_view kInfExtension = ".inf";
constexpr std::string_view kCatalogExtension = ".cat";
constexpr std::size_t kMinMetadataNameBytes = 4;
constexpr std::size_t kDigestCharacters = 64;
// A release text: three digits, a full stop and two digits (581.57).
constexpr std::size_t kReleaseBytes = 6;
constexpr std::size_t kReleasePointAt = 3;

// For "581.57" the digits tested are "581" and "57". "1581.5" has the right length but its full
// stop is at position 4, so it is refused.
bool is_release_text(std::string_view release) {
  if (release.size() != kReleaseBytes || release[kReleasePointAt] != '.') return false;
  return is_ascii_decimal_text(release.substr(0, kReleasePointAt)) &&
         is_ascii_decimal_text(release.substr(kReleasePointAt + 1));
}

// One matching hardware ID is enough. A disconnected GPU, or an NVIDIA device of another class
// such as audio, is left out.
bool is_inspected_gpu(const model::Device& device) {
  return device.present && base::equal_ignore_ascii_case(device.device_class, kInspectedDisplayClass) &&
         std::ranges::any_of(device.hardware_ids, [](const std::string& id) {
           return base::ascii_upper(id).starts_with(kNvidiaDisplayIdPrefix);
         });
}

// Expects a name already in lower case, as check_members passes it: the licence name and both
// extensions are compared exactly.
bool is_metadata_name(std::string_view name) {
  if (name.starts_with('.') || name.contains("..") || !std::ranges::all_of(name, is_nvidia_inf_name_character)) {
    return false;
  }
  return name == kLicenceName ||
         (name.size() >= kMinMetadataNameBytes && (name.ends_with(kInfExtension) || name.ends_with(kCatalogExtension)));
}

// Proves each member is what it claims before any of them is believed.
Result<void> check_members(std::span<const formats::sevenzip::ExtractedMetadataMember> members,
                           const InfInspectionBudget& budget) {
  // Holds lower-cased paths, so two members whose paths differ just in letter case count as
  // duplicates.
  std::set<std::string, std::less<>> paths;
  std::uint64_t total = 0;
  for (const formats::sevenzip::ExtractedMetadataMember& member : members) {
    if (auto within = check_inf_inspection_budget(budget); !within) return fail(within.error());
    std::string path = base::ascii_lower(member.path);
    if (!path.starts_with(kMemberFolder)) return fail(kOutsideFolderText);
    const std::string_view name = std::string_view(path).substr(kMemberFolder.size());
    total += member.bytes.size();
    // The order matters: `name` is a view into `path`, so it must be tested before `path` is moved
    // into the set. The digest comes last and is calculated just for a member that passed the
    // rest. The total includes the current member: six members of 16 MiB reach the 96 MiB limit
    // exactly, and one more byte fails.
    const bool sound = path.size() >= kMinInspectedPathBytes && path.size() <= kMaxInspectedPathBytes &&
                       is_metadata_name(name) && !member.bytes.empty() &&
                       member.bytes.size() <= kMaxInspectedMemberBytes && total <= kMaxInspectedTotalBytes &&
                       base::is_lower_hex(member.sha256, kDigestCharacters) && paths.insert(std::move(path)).second &&
                       base::sha256_hex(member.bytes) == member.sha256;
    if (!sound) return fail(kMemberText);
  }
  return {};
}

// Gives the position in the same member list the INF index refers to. An absent catalog is an
// ordinary answer, not an error.
std::optional<std::size_t> find_catalog_member(std::span<const formats::sevenzip::ExtractedMetadataMember> members,
                                               std::string_view catalog) {
  const std::string wanted = std::string(kCatalogFolder) + std::string(catalog);
  for (std::size_t at = 0; at < members.size(); ++at) {
    if (base::equal_ignore_ascii_case(members[at].path, wanted)) return at;
  }
  return std::nullopt;
}

// Writes the record as checked JSON text and reads that text back as a written value. Both
// failures give the same message, and they end the inspection instead of becoming an issue.
template <class Record>
Result<json::WrittenJson> written(const Record& record) {
  auto text = json::write_checked(record);
  if (!text) return fail(kWrittenMatchText);
  auto value = json::WrittenJson::from_text(std::move(*text));
  if (!value) return fail(kWrittenMatchText);
  return value;
}

Result<void> add_issue(PackageScanSummary& summary, std::string_view inf_path, const model::Device& gpu,
                       std::string reason) {
  // The path and device ID are made valid UTF-8 first, so odd bytes in a device ID do not make the
  // issue itself unwritable.
  const catalog_readers::PackageScanIssue issue{base::to_valid_utf8(inf_path), base::to_valid_utf8(gpu.id),
                                                std::move(reason)};
  auto value = written(issue);
  if (!value) return fail(value.error());
  summary.issues.push_back(std::move(*value));
  return {};
}

// Both written forms are made before either list is touched, so a failure leaves the lists equally
// long and position n in one still belongs to position n in the other.
Result<void> add_match(NvidiaMetadataInspection& inspection, std::string_view inf_path, NvidiaInfMatch match) {
  auto compatibility = written(match.compatibility);
  if (!compatibility) return fail(compatibility.error());
  const catalog_readers::PackageScanMatch record{
      std::string(inf_path), match.inf_index,
      match.catalog_index ? std::optional<std::uint64_t>(*match.catalog_index) : std::nullopt,
      std::move(*compatibility)};
  auto value = written(record);
  if (!value) return fail(value.error());
  inspection.summary.matches.push_back(std::move(*value));
  inspection.matches.push_back(std::move(match));
  return {};
}

}  // namespace

Result<NvidiaMetadataInspection> inspect_nvidia_extracted_metadata(
    std::span<const formats::sevenzip::ExtractedMetadataMember> members, const model::Inventory& inventory,
    std::string_view release, const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  const InfInspectionBudget budget = InfInspectionBudget::start(clock, &cancel);
  if (auto within = check_inf_inspection_budget(budget); !within) return fail(within.error());
  if (!is_release_text(release) || inventory.devices.size() > model::kMaxInventoryDevices || members.empty() ||
      members.size() > kMaxInspectedMembers) {
    return fail(kScopeText);
  }
  // These pointers refer into the caller's inventory. With no matching GPU the inspection still
  // succeeds, with neither matches nor issues.
  std::vector<const model::Device*> gpus;
  for (const model::Device& device : inventory.devices) {
    if (is_inspected_gpu(device)) gpus.push_back(&device);
  }
  if (gpus.size() > kMaxInspectedGpus) return fail(kGpuCountText);
  if (auto checked = check_members(members, budget); !checked) return fail(checked.error());

  NvidiaMetadataInspection inspection;
  PackageScanSummary& summary = inspection.summary;
  const ExpectedNvidiaVersion expected{ExpectedNvidiaVersion::Kind::Release, release};
  for (std::size_t index = 0; index < members.size(); ++index) {
    const formats::sevenzip::ExtractedMetadataMember& member = members[index];
    if (!base::ascii_lower(member.path).ends_with(kInfExtension)) continue;
    if (auto within = check_inf_inspection_budget(budget); !within) return fail(within.error());
    auto text = decode_nvidia_inf_text(member.bytes);
    // A decoding failure is carried into `sections`, so the loop below reports it once for each
    // GPU, just as it does a parsing failure.
    auto sections = text ? parse_nvidia_inf_sections(std::move(*text), budget)
                         : Result<NvidiaInfSections>(std::unexpected(text.error()));
    // Parsing takes the same budget, so a spent budget could show up as a parsing error. Asking
    // again here ends the inspection instead of recording a false issue against the INF.
    if (auto within = check_inf_inspection_budget(budget); !within) return fail(within.error());
    for (const model::Device* gpu : gpus) {
      auto backup = sections ? check_nvidia_inf_targets(*sections, member.sha256, inventory, gpu->id, expected, budget)
                             : Result<BackupInf>(std::unexpected(sections.error()));
      if (auto within = check_inf_inspection_budget(budget); !within) return fail(within.error());
      if (!backup) {
        if (auto added = add_issue(summary, member.path, *gpu, backup.error().text); !added) {
          return fail(added.error());
        }
        continue;
      }
      // A missing catalog gives an issue and still a match, one without a catalog index, so the
      // two lists can both name the same pair.
      const auto catalog_index = find_catalog_member(members, backup->catalog);
      if (!catalog_index) {
        if (auto added = add_issue(summary, member.path, *gpu, std::string(kAbsentCatalogText)); !added) {
          return fail(added.error());
        }
      }
      if (auto added = add_match(inspection, member.path, {index, catalog_index, std::move(*backup)}); !added) {
        return fail(added.error());
      }
    }
  }
  if (auto within = check_inf_inspection_budget(budget); !within) return fail(within.error());
  summary.package_revision = std::string(release);
  summary.scanned_at = inventory.scanned_at;
  // Counts the whole member list, catalogs and licence included, not just the INFs that were
  // parsed.
  summary.files_examined = members.size();
  summary.devices_examined = gpus.size();
  // Stays false however many matches were found: a match says the INF fits the device, not that
  // anything may be installed.
  summary.can_install = false;
  return inspection;
}

}  // namespace quillet::vendors::nvidia
