/*
 * Reviews the display INF files of an AMD package and reports the digests, catalog signer, version
 * and device counts of those it accepts. Archive members are selected by name and read, then each
 * INF among them is tested for its class and provider and verified against the catalog in its own
 * folder. One refused INF fails the whole package, so a returned list is not partial.
 * amd_base_display_check wraps this path for the package library and stores either the reviews or
 * an error text. Cancellation travels the same way as any other error.
 */
#include "vendors/amd/amd_base_display.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "catalog_readers/inf_reader.h"
#include "json/held_record.h"
#include "trust/catalog_membership.h"
#include "vendors/common/held_package_file.h"
#include "vendors/common/inf_membership.h"

namespace quillet::vendors::amd {

const json::RecordTable<AmdDisplayInfReview> AmdDisplayInfReview::json_table{
    "AmdDisplayInfReview",
    json::Strict,
    json::field("infPath", &AmdDisplayInfReview::inf_path),
    json::field("infSha256", &AmdDisplayInfReview::inf_sha256),
    json::field("catalogSha256", &AmdDisplayInfReview::catalog_sha256),
    json::field("catalogPublisher", &AmdDisplayInfReview::catalog_publisher),
    json::field("version", &AmdDisplayInfReview::version),
    json::field("matchedDevices", &AmdDisplayInfReview::matched_devices),
    json::field("newerDevices", &AmdDisplayInfReview::newer_devices),
    json::field("canInstall", &AmdDisplayInfReview::can_install)};

namespace {

auto cancelled() { return fail(ErrorKind::cancelled, kAmdDisplayCancelledText); }

bool is_inf(std::string_view path) { return base::ascii_lower(path).ends_with(".inf"); }

// Ignores ASCII case, so the catalog name written in an INF need not match the archive's spelling.
// The first match wins, and the pointer borrows from the list, which must outlive it.
const formats::sevenzip::ExtractedMetadataMember* member_named(const formats::sevenzip::MemberList& members,
                                                               std::string_view path) {
  for (const formats::sevenzip::ExtractedMetadataMember& member : members) {
    if (base::equal_ignore_ascii_case(member.path, path)) return &member;
  }
  return nullptr;
}

Result<AmdDisplayInfReview> check_inf(const formats::sevenzip::ExtractedMetadataMember& inf,
                                      const formats::sevenzip::MemberList& members, const model::Inventory& inventory) {
  auto reading = catalog_readers::read_inf(inf.bytes, inventory);
  if (!reading) return fail(reading.error());
  // Byte for byte: AMD's own display INF spells both exactly so, and anything
  // else in its place is not the driver this check was reviewed for.
  if (reading->setup_class != kAmdDisplayClass || reading->provider != kAmdDisplayProvider) {
    return fail(kAmdDisplayIdentityText);
  }
  // The catalog is looked for beside its INF: "a/b/x.inf" naming "x.cat" leads to "a/b/x.cat". A
  // path without a slash has no folder to search and is refused.
  const std::size_t slash = inf.path.rfind('/');
  if (slash == std::string::npos) return fail(kAmdInfPathText);
  const std::string folder = inf.path.substr(0, slash);
  const formats::sevenzip::ExtractedMetadataMember* catalog =
      member_named(members, folder + "/" + reading->catalog_file);
  if (catalog == nullptr) return fail(kAmdDisplayCatalogMissingText);
  // The INF goes in under its bare file name, without the archive folder, together with the bytes
  // of both files. On success the result is the signer, which becomes catalog_publisher.
  auto signer = trust::verify_staged_inf_catalog(std::string_view(inf.path).substr(slash + 1), inf.bytes,
                                                 reading->catalog_file, catalog->bytes, kInfMembershipRefusedPrefix);
  if (!signer) return fail(signer.error());
  // Both digests are those recorded with the extracted members; nothing is hashed again here. The
  // devices are stored as counts, with newer_devices taken from the reader's
  // older_same_provider_devices. can_install is not set and keeps its default.
  return AmdDisplayInfReview{.inf_path = inf.path,
                             .inf_sha256 = inf.sha256,
                             .catalog_sha256 = catalog->sha256,
                             .catalog_publisher = std::move(*signer),
                             .version = std::move(reading->driver_version),
                             .matched_devices = reading->covered_devices.size(),
                             .newer_devices = reading->older_same_provider_devices.size()};
}

}  // namespace

Result<std::vector<AmdDisplayInfReview>> check_amd_base_display_members(const formats::sevenzip::MemberList& members,
                                                                        const model::Inventory& inventory,
                                                                        const std::atomic<bool>& cancel) {
  std::vector<AmdDisplayInfReview> entries;
  for (const formats::sevenzip::ExtractedMetadataMember& member : members) {
    // Catalogs are passed over here because check_inf reaches them through the INF that names
    // them. A catalog that no INF names has no effect on the result.
    if (!is_inf(member.path)) continue;
    if (cancel.load()) return cancelled();
    auto entry = check_inf(member, members, inventory);
    if (!entry) return fail(entry.error());
    // The second look catches a cancellation that arrives during the check itself. Without it,
    // cancelling during the last INF would still return a finished list.
    if (cancel.load()) return cancelled();
    entries.push_back(std::move(*entry));
  }
  // A selection without an INF is an error, so a successful result holds at least one review.
  if (entries.empty()) return fail(kAmdDisplayIncompleteText);
  return entries;
}

bool is_amd_base_display_member(std::string_view path) {
  const std::string lower = base::ascii_lower(path);
  // The 4 is the length of ".inf" or ".cat". Prefix, digits and extension together fill the exact
  // length, so no other character can slip in between, and the length test also keeps the substr
  // below within range. The path is lowered before the comparison, so the prefix constant must
  // itself be lower case.
  const std::size_t length = kBaseDisplayPrefix.size() + kBaseDisplayDigits + 4;
  if (lower.size() != length || !lower.starts_with(kBaseDisplayPrefix)) return false;
  const std::string_view digits = std::string_view(lower).substr(kBaseDisplayPrefix.size(), kBaseDisplayDigits);
  return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) &&
         (lower.ends_with(".inf") || lower.ends_with(".cat"));
}

Result<formats::sevenzip::MemberList> read_amd_base_display_members(formats::ByteSource& package,
                                                                    const formats::sevenzip::ArchiveDirectory& manifest,
                                                                    const formats::sevenzip::MemberReadingTexts& texts,
                                                                    const std::atomic<bool>& cancel,
                                                                    base::MonotonicClock& clock) {
  // Members outside the name pattern do not reach the INF checks. A package whose INF files are
  // all named otherwise therefore ends with the incomplete text, not with a refusal of those
  // files.
  return formats::sevenzip::read_selected_members(package, manifest, is_amd_base_display_member, texts, cancel, clock);
}

Result<std::vector<AmdDisplayInfReview>> verify_amd_base_display_package(
    formats::ByteSource& package, const formats::sevenzip::ArchiveDirectory& directory,
    const model::Inventory& inventory, const formats::sevenzip::MemberReadingTexts& texts,
    const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  auto members = read_amd_base_display_members(package, directory, texts, cancel, clock);
  if (!members) return fail(members.error());
  return check_amd_base_display_members(*members, inventory, cancel);
}

package_library::ContentCheck amd_base_display_check(const formats::sevenzip::MemberReadingTexts& texts,
                                                     const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  // The returned check keeps references, so texts, cancel and clock must outlive it.
  return [&texts, &cancel, &clock](model::PackageVerification& result,
                                   const package_library::InspectedLibraryPackage& package) {
    HeldPackageFile held(package.package.handle());
    // Two sources of cancellation meet here: the package's own request is asked once before any
    // reading, and the captured flag is passed on to the reading and the INF checks. The first arm
    // names its Result type because both arms of the conditional need a common one.
    auto reviewed = package.cancel.cancel_requested()
                        ? Result<std::vector<AmdDisplayInfReview>>(cancelled())
                        : verify_amd_base_display_package(held, package.inspected.directory, package.inventory, texts,
                                                          cancel, clock);
    if (reviewed) {
      result.amd_metadata = json::HeldRecord(std::move(*reviewed));
    } else {
      // The check returns nothing, so a failure is visible only in this field. A cancellation is
      // stored the same way, as its text without its error kind.
      result.amd_metadata_error = reviewed.error().text;
    }
  };
}

}  // namespace quillet::vendors::amd
