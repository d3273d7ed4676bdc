/*
 * Decides whether a PC and its devices fall under the AMD chipset source, and turns AMD's support
 * page and release notes into a bundle and one version per component. The scope check has to come
 * before the release notes, because the Windows generation and family label it finds select the
 * column and row read there. The support page yields the bundle, and the notes are then held
 * against that bundle's version, download and licence addresses. The page readers stop at the
 * first failure and return its text, while the scope and device checks answer nothing for what
 * they cannot identify.
 */
#include "vendors/amd/amd_chipset.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "hardware_queries/target_matching.h"
#include "json/record.h"
#include "vendors/amd/amd_coverage.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_package_addresses.h"
#include "vendors/amd/amd_pages.h"

namespace quillet::vendors::amd {

// Renaming a key changes the compact form that the offer identity and review binding are hashed
// from, so an unchanged bundle would hash to different values.
const json::RecordTable<AmdBundle> AmdBundle::json_table{"AmdBundle",
                                                         json::Strict,
                                                         json::field("bundleVersion", &AmdBundle::bundle_version),
                                                         json::field("packageUrl", &AmdBundle::package_url),
                                                         json::field("releaseNotesUrl", &AmdBundle::release_notes_url),
                                                         json::field("licenseUrl", &AmdBundle::license_url),
                                                         json::field("releaseDate", &AmdBundle::release_date),
                                                         json::field("sizeDisplay", &AmdBundle::size_display)};

namespace {

namespace vendor_hosts = ::quillet::vendors::amd::hosts;
using base::equal_ignore_ascii_case;

constexpr std::string_view kChipsetHeading = "AMD Chipset Drivers";
constexpr std::string_view kRevisionLabel = "Revision Number";
constexpr std::string_view kReleaseDateLabel = "Release Date";
constexpr std::string_view kFileSizeLabel = "File Size";
// Matches release notes links of whatever revision, so notes for a different revision are noticed
// instead of being passed over.
constexpr std::string_view kReleaseNotesMarker = "RN-RYZEN-CHIPSET-";
constexpr std::string_view kReleaseTitlePrefix = "AMD Ryzen Chipset Driver Release Notes ";
constexpr std::string_view kSoftwareLicencePath = "/en/resources/support-articles/amd-software-eula.html";
constexpr std::string_view kPackageContentsHeading = "<h2>Package Contents</h2>";
constexpr std::string_view kSupported = "Yes";
// The header cells after the first, in page order. The two Windows columns have to stay where the
// generation plus one points.
constexpr std::array<std::string_view, 3> kComponentColumns{"Windows 10", "Windows 11", "Change Details"};
constexpr std::size_t kProcessorTableCells = 3;
constexpr std::size_t kComponentTableCells = 4;
// The word count of a name such as "AMD Ryzen 7 7700X 8-Core Processor".
constexpr std::size_t kProcessorNameWords = 6;
constexpr std::array<std::string_view, 3> kRyzenTiers{"5", "7", "9"};
// A Windows 11 build outside this list and the inclusive range below is refused, so a further
// build needs an entry before the source serves it.
constexpr std::array<std::uint32_t, 5> kWindows11Builds{22000, 22621, 22631, 26100, 26200};
constexpr std::uint32_t kFirstWindows11InsiderBuild = 26300;
constexpr std::uint32_t kLastWindows11InsiderBuild = 26399;
constexpr std::uint32_t kFirstWindows10Build = 19041;
constexpr std::uint32_t kLastWindows10Build = 19045;

// A qualifier's name and the two value lengths it may have; where both are equal, only that one
// length is accepted.
struct PciQualifier {
  std::string_view name;
  std::size_t digits;
  std::size_t other_digits;
};
constexpr std::array<PciQualifier, 3> kPciQualifiers{{{"SUBSYS", 8, 8}, {"REV", 2, 2}, {"CC", 4, 6}}};

using AmdVersion = std::array<std::uint16_t, 4>;

bool contains(std::span<const std::string_view> list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

// Both page readers call this before any parsing, so the element search gets text of bounded size
// in valid UTF-8.
Result<void> check_document(std::string_view page) {
  if (page.empty() || page.size() > kMaxAmdPageBytes) return fail(kInvalidAmdDocumentSizeText);
  if (!base::is_valid_utf8(page)) return fail(kAmdNotUtf8Text);
  return {};
}

// Empty text passes, so a caller has to fix the length itself.
bool digits_only(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// YYYY-MM-DD with a month of 01 to 12 and a day of 01 to 31.
bool is_release_date(std::string_view text) {
  // The length test comes first because the indexes and slices need ten characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const std::string_view year = text.substr(0, 4);
  const std::string_view month = text.substr(5, 2);
  const std::string_view day = text.substr(8, 2);
  // Digits must be proven before the range test, which compares text: "0:" sorts between "01" and
  // "12" and would otherwise pass as a month. With two digits on both sides, text order is number
  // order.
  if (!digits_only(year) || !digits_only(month) || !digits_only(day)) return false;
  return month >= "01" && month <= "12" && day >= "01" && day <= "31";
}

// "74.5 MB" passes, while a tag, a slash or a text longer than 32 bytes does not.
bool is_size_description(std::string_view text) {
  return text.size() <= kMaxPackageSizeBytes && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == ' ';
         });
}

// The set merges repeated links, so a page that links one address twice still counts as naming
// one. The caller can then read a size of 1 as unambiguous.
std::set<std::string> distinct_containing(const std::vector<std::string>& links, std::string_view part) {
  std::set<std::string> found;
  for (const std::string& link : links) {
    if (link.find(part) != std::string::npos) found.insert(link);
  }
  return found;
}

// The bundle one chipset article lists, or nothing when the article is another listing.
Result<std::optional<AmdBundle>> read_chipset_article(std::string_view article) {
  auto headings = find_amd_elements(article, "h4", kMaxChipsetArticleHeadings);
  if (!headings) return fail(headings.error());
  std::vector<std::string> texts;
  for (const std::string_view heading : *headings) {
    auto text = normalize_amd_field_text(heading);
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  // An article without exactly one h4, or with another heading, is skipped rather than failed.
  // This test precedes the field reads so that listings of other products cannot fail on fields
  // they do not carry.
  if (texts.size() != 1 || texts.front() != kChipsetHeading) return std::optional<AmdBundle>{};
  auto revision = read_amd_release_field(article, kRevisionLabel);
  if (!revision) return fail(revision.error());
  if (!parse_amd_version(*revision)) return fail(kInvalidBundleVersionText);
  auto date = read_amd_release_field(article, kReleaseDateLabel);
  if (!date) return fail(date.error());
  if (!is_release_date(*date)) return fail(kInvalidReleaseDateText);
  auto size = read_amd_release_field(article, kFileSizeLabel);
  if (!size) return fail(size.error());
  if (!is_size_description(*size)) return fail(kInvalidSizeDescriptionText);
  auto links = collect_amd_links(article);
  if (!links) return fail(links.error());
  // No matching link and two different ones both end the reading, since neither tells which
  // archive to offer.
  const std::set<std::string> downloads = distinct_containing(*links, vendor_hosts::kAmdDriverDownloadHost);
  if (downloads.size() != 1) return fail(kDownloadIdentityText);
  // Only the success of this call matters: it ties the linked address to the revision, and the
  // bundle keeps the address as the page wrote it.
  if (auto archive = amd_chipset_archive_url(*downloads.begin(), *revision); !archive) return fail(archive.error());
  // Built before the revision is moved into the bundle below.
  const std::string notes = amd_release_notes_url(*revision);
  // The set must hold exactly the address derived from the revision, so a missing link fails, and
  // so does an extra link to another revision's notes.
  if (distinct_containing(*links, kReleaseNotesMarker) != std::set<std::string>{notes}) {
    return fail(kReleaseNotesMismatchText);
  }
  // The licence address is built from constants, not read from the article; the release notes
  // reader later looks for it among that page's links.
  return AmdBundle{.bundle_version = std::move(*revision),
                   .package_url = *downloads.begin(),
                   .release_notes_url = notes,
                   .license_url = std::string(vendor_hosts::kAmdWebRoot) + std::string(kAmdChipsetLicencePath),
                   .release_date = std::move(*date),
                   .size_display = std::move(*size)};
}

// "&"-separated qualifiers after a PCI ID: SUBSYS_ with 8 hexadecimal digits,
// REV_ with 2, CC_ with 4 or 6, none twice.
bool are_pci_qualifiers(std::string_view rest) {
  // Holds names already met, which makes a second "REV_71" fail even though it is well formed.
  std::set<std::string_view> seen;
  while (true) {
    const std::size_t amp = rest.find('&');
    // Without a further "&" the position is npos and the slice runs to the end, giving the last
    // qualifier. For "SUBSYS_88771043&REV_71" the first pass takes SUBSYS with 8 digits, the
    // second takes REV with 2 and returns true.
    const std::string_view qualifier = rest.substr(0, amp);
    const std::size_t underscore = qualifier.find('_');
    // An empty qualifier, as left by a trailing or doubled "&", has no underscore and is refused
    // here.
    if (underscore == std::string_view::npos) return false;
    const std::string_view name = qualifier.substr(0, underscore);
    const std::string_view value = qualifier.substr(underscore + 1);
    const auto* rule = std::ranges::find(kPciQualifiers, name, &PciQualifier::name);
    if (rule == kPciQualifiers.end() || !seen.insert(name).second) return false;
    if (value.size() != rule->digits && value.size() != rule->other_digits) return false;
    if (!std::ranges::all_of(value, base::is_ascii_hex_digit)) return false;
    if (amp == std::string_view::npos) return true;
    rest.remove_prefix(amp + 1);
  }
}

// Both IDs must be in upper case, as the comparison is exact. An ID that is not a PCI one has to
// be equal; a PCI one may also be followed by valid qualifiers. "PCI\VEN_1022&DEV_790B&REV_71"
// matches "PCI\VEN_1022&DEV_790B", but "PCI\VEN_1022&DEV_790BC" does not, because what follows the
// prefix must start with "&".
bool matches_component_id(std::string_view device_id, std::string_view component_id) {
  if (device_id == component_id) return true;
  if (!component_id.starts_with("PCI\\") || !device_id.starts_with(component_id)) return false;
  const std::string_view rest = device_id.substr(component_id.size());
  return rest.size() > 1 && rest.front() == '&' && are_pci_qualifiers(rest.substr(1));
}

}  // namespace

// Name and hardware ID must agree on one family. A name with the model "7700X" is looked up in the
// 7000 list and then needs that family's processor ID; with the 9000 family's ID alone the device
// stays unidentified.
std::optional<std::size_t> identify_amd_ryzen_processor(const model::Device& device) {
  if (device.name.size() > kMaxProcessorNameBytes || device.hardware_ids.size() > kMaxChipsetDeviceHardwareIds) {
    return std::nullopt;
  }
  std::vector<std::string_view> words;
  std::size_t position = 0;
  for (std::string_view word = base::next_word(device.name, position); !word.empty();
       word = base::next_word(device.name, position)) {
    words.push_back(word);
  }
  // The word count is tested first because the later tests index up to words[5].
  if (words.size() != kProcessorNameWords || words[0] != "AMD" || words[1] != "Ryzen" ||
      !contains(kRyzenTiers, words[2]) || !words[4].ends_with("-Core") || words[5] != "Processor") {
    return std::nullopt;
  }
  for (std::size_t index = 0; index < kAmdProcessorFamilies.size(); ++index) {
    const AmdProcessorFamily& family = kAmdProcessorFamilies[index];
    if (!contains(family.models, words[3])) continue;
    const bool carries_id = std::ranges::any_of(
        device.hardware_ids, [&](const std::string& id) { return equal_ignore_ascii_case(id, family.processor_id); });
    if (carries_id) return index;
  }
  return std::nullopt;
}

// Refuses rather than guesses: the system name, build and architecture must all fit, and the
// present processors must all be identified as one family.
std::optional<AmdChipsetScope> check_amd_chipset_scope(const model::Inventory& inventory) {
  if (inventory.devices.size() > model::kMaxInventoryDevices) return std::nullopt;
  const std::string os = base::ascii_lower(inventory.machine.os);
  const std::uint32_t build = inventory.machine.build;
  AmdChipsetScope scope;
  // Name and build are tested together, so a name saying Windows 11 with a Windows 10 build, or
  // the reverse, gets no scope.
  if (os.find("windows 11") != std::string::npos &&
      (std::ranges::find(kWindows11Builds, build) != kWindows11Builds.end() ||
       (build >= kFirstWindows11InsiderBuild && build <= kLastWindows11InsiderBuild))) {
    scope.windows_generation = 1;
  } else if (os.find("windows 10") != std::string::npos && build >= kFirstWindows10Build &&
             build <= kLastWindows10Build) {
    scope.windows_generation = 0;
  } else {
    return std::nullopt;
  }
  if (!equal_ignore_ascii_case(inventory.machine.architecture, "x64") || os.find("server") != std::string::npos) {
    return std::nullopt;
  }
  std::optional<std::size_t> family;
  std::size_t processors = 0;
  for (const model::Device& device : inventory.devices) {
    if (!device.present || !equal_ignore_ascii_case(device.device_class, "processor")) continue;
    // Counts present processor devices before identifying them, which bounds the work on an
    // inventory with very many.
    if (++processors > kMaxChipsetProcessors) return std::nullopt;
    const std::optional<std::size_t> identified = identify_amd_ryzen_processor(device);
    // One unidentified processor or a second family ends the check, because the scope carries a
    // single label for the whole PC.
    if (!identified || (family && *family != *identified)) return std::nullopt;
    family = identified;
  }
  if (!family) return std::nullopt;
  scope.family_label = kAmdProcessorFamilies[*family].label;
  return scope;
}

// A device qualifies only when it is present, free of problems, known to be signed, of the
// component's class and from an accepted provider. An unknown signing state is refused like an
// unsigned one. The returned view refers to the component's ID text, not to the device.
std::optional<std::string_view> match_device_pci_id(const model::Device& device, const AmdChipsetComponent& component) {
  if (!device.present || device.problem_code != 0 || device.is_signed != true ||
      !equal_ignore_ascii_case(device.device_class, component.device_class) ||
      device.hardware_ids.size() > kMaxChipsetDeviceHardwareIds ||
      !hardware_queries::is_printable_device_text(device.id) || !device.provider ||
      !is_amd_chipset_provider(*device.provider)) {
    return std::nullopt;
  }
  // Collects component IDs, not device IDs. A device that lists the same PCI ID with SUBSYS, with
  // REV and bare therefore still gives one entry, while IDs of two different entries give two and
  // no match.
  std::set<std::string_view> matched;
  for (const std::string& id : device.hardware_ids) {
    // One unprintable ID discards the whole device; an empty ID is tolerated and matches nothing.
    if (!id.empty() && !hardware_queries::is_printable_device_text(id)) return std::nullopt;
    const std::string upper = base::ascii_upper(id);
    for (const std::string_view component_id : component.hardware_ids) {
      if (matches_component_id(upper, component_id)) matched.insert(component_id);
    }
  }
  if (matched.size() != 1) return std::nullopt;
  return *matched.begin();
}

Result<AmdBundle> read_amd_chipset_support_page(std::string_view page) {
  if (auto checked = check_document(page); !checked) return fail(checked.error());
  auto articles = find_amd_elements(page, "article", kMaxChipsetArticles);
  if (!articles) return fail(articles.error());
  std::optional<AmdBundle> bundle;
  for (const std::string_view article : *articles) {
    auto listed = read_chipset_article(article);
    if (!listed) return fail(listed.error());
    if (!*listed) continue;
    // Several articles may list the bundle, but all six fields must then be equal. A difference in
    // the release date alone is enough to fail.
    if (bundle && *bundle != **listed) return fail(kListingsDisagreeText);
    bundle = std::move(**listed);
  }
  if (!bundle) return fail(kNoChipsetReleaseText);
  return std::move(*bundle);
}

// Proves in turn that the page belongs to the bundle, that it supports the scope's processor
// family on its Windows, and that each known component has one version there.
Result<AmdComponentVersions> read_amd_chipset_release_notes(std::string_view page, const AmdBundle& bundle,
                                                            const AmdChipsetScope& scope) {
  if (auto checked = check_document(page); !checked) return fail(checked.error());
  auto headings = find_amd_elements(page, "h1", kMaxReleaseHeadings);
  if (!headings) return fail(headings.error());
  if (headings->size() != 1) return fail(kRevisionMismatchText);
  auto title = normalize_amd_field_text(headings->front());
  if (!title) return fail(title.error());
  if (*title != std::string(kReleaseTitlePrefix) + bundle.bundle_version) return fail(kRevisionMismatchText);

  // Only links after the title count, so an address found solely above it does not confirm the
  // release.
  auto links = collect_amd_links(page.substr(page.find("</h1>") + std::string_view("</h1>").size()));
  if (!links) return fail(links.error());
  const std::string software_licence = std::string(vendor_hosts::kAmdWebRoot) + std::string(kSoftwareLicencePath);
  const auto has_link = [&](std::string_view address) { return std::ranges::find(*links, address) != links->end(); };
  // The download must be linked exactly as the support page gave it; for the licence, either of
  // two addresses is enough.
  if (!has_link(bundle.package_url) || (!has_link(bundle.license_url) && !has_link(software_licence))) {
    return fail(kReleaseIdentityText);
  }

  // This heading divides the page: processor tables are searched before it and the component table
  // after it. A second occurrence would make that division ambiguous.
  const std::size_t contents = page.find(kPackageContentsHeading);
  if (contents == std::string_view::npos ||
      page.find(kPackageContentsHeading, contents + 1) != std::string_view::npos) {
    return fail(kComponentSectionText);
  }
  // Cell 0 holds the row's label, so Windows 10 (0) reads cell 1 and Windows 11 (1) reads cell 2,
  // in both kinds of table.
  const std::size_t column = scope.windows_generation + 1;

  auto processor_tables = find_amd_elements(page.substr(0, contents), "table", kMaxProcessorTables);
  if (!processor_tables) return fail(processor_tables.error());
  std::size_t family_rows = 0;
  bool supported = false;
  for (const std::string_view table : *processor_tables) {
    auto rows = read_amd_table_rows(table, kProcessorTableCells);
    if (!rows) return fail(rows.error());
    for (const std::vector<std::string>& row : *rows) {
      if (row[0] != scope.family_label) continue;
      // Counted across all the processor tables. A later row overwrites the support answer, which
      // does no harm because more than one row fails below.
      ++family_rows;
      supported = row[column] == kSupported;
    }
  }
  if (family_rows == 0) return fail(kUnconfirmedFamilyText);
  if (family_rows > 1 || !supported) return fail(kAmbiguousSupportText);

  auto component_tables = find_amd_elements(page.substr(contents), "table", kMaxComponentTables);
  if (!component_tables) return fail(component_tables.error());
  if (component_tables->size() != 1) return fail(kComponentTableText);
  auto rows = read_amd_table_rows(component_tables->front(), kComponentTableCells);
  if (!rows) return fail(rows.error());
  // The header's first cell is left out of the comparison. Checking the others keeps a reordered
  // table from yielding the wrong system's versions.
  if (rows->empty() || !std::ranges::equal(std::span(rows->front()).subspan(1), kComponentColumns)) {
    return fail(kComponentColumnsText);
  }
  AmdComponentVersions versions;
  // Each known component must have exactly one row and a valid version in the chosen column; one
  // that lacks either fails the whole reading. Rows with other titles are ignored.
  for (std::size_t index = 0; index < kAmdChipsetComponents.size(); ++index) {
    const std::vector<std::string>* found = nullptr;
    std::size_t count = 0;
    for (const std::vector<std::string>& row : *rows) {
      if (row[0] != kAmdChipsetComponents[index].title) continue;
      ++count;
      found = &row;
    }
    if (count != 1) return fail(kComponentVersionText);
    if (!parse_amd_version((*found)[column])) return fail(kComponentOsText);
    versions[index] = (*found)[column];
  }
  return versions;
}

}  // namespace quillet::vendors::amd
