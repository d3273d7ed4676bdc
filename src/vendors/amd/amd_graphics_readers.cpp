/*
 * Turns a product page into one recommended package, then checks that package's release notes and
 * takes the Driver Store versions from them. The product page has to be read first, because its
 * package supplies the version that the notes' title and graphics branches must carry. Both
 * readers check the page title, cut the page down to named sections and collect headings, cells or
 * list items inside them. Page wording is matched byte for byte, so a required phrase that has
 * changed ends the read with a failure instead of a guess. No state outlives a call.
 */
#include "vendors/amd/amd_graphics_readers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

#include "base/ascii.h"
#include "vendors/amd/amd_graphics_pages.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_package_addresses.h"
#include "vendors/amd/amd_pages.h"

namespace quillet::vendors::amd {
namespace {

// Limits passed to the element finder, one for each kind of element. Where exactly one element is
// wanted, as with titles and article headings, the limit is higher so that a duplicate can be
// returned and counted.
constexpr std::size_t kMaxTitles = 2;
constexpr std::size_t kMaxArticles = 16;
constexpr std::size_t kMaxArticleHeadings = 4;
constexpr std::size_t kMaxNotesHeadings = 64;
constexpr std::size_t kMaxCompatibilityCells = 64;
constexpr std::size_t kMaxCompatibilityTables = 4;
constexpr std::size_t kMaxTableHeaderCells = 8;
constexpr std::size_t kMaxTableRows = 64;
constexpr std::size_t kMaxRowCells = 8;
constexpr std::size_t kMaxSystemItems = 8;
constexpr std::size_t kMaxPackagedItems = 16;
constexpr std::size_t kMaxStoreVersions = 4;
constexpr std::size_t kMinRevisionBytes = 10;
// Four digits reach 9,999, which covers the 2,048 MB limit and cannot overflow `decimal`.
constexpr std::size_t kMaxSizeDigits = 4;
constexpr unsigned kMaxSizeMegabytes = 2'048;
constexpr unsigned kFirstReleaseYear = 2020;
constexpr unsigned kLastReleaseYear = 2099;

// The phrases below are compared with page text or searched for in raw markup, spaces and
// punctuation included, so editing one changes which pages are accepted.
constexpr std::string_view kTitleSuffix = " Drivers and Downloads | Latest Version";
constexpr std::string_view kAccordionStart = "<section class=\"download-accordion\"";
constexpr std::string_view kAccordionEnd = "</section>";
constexpr std::string_view kWindows11Heading = "Windows 11 - 64-Bit Edition";
constexpr std::string_view kWindows10Heading = "Windows 10 - 64-Bit Edition";
constexpr std::string_view kLicenseLinkPath = "/en/legal/eula.html";
constexpr std::string_view kRevisionPrefix = "Adrenalin ";
// Two placements of the bracket that mean the same recommendation. Each starts with a space, so no
// blank is left at the end of the version cut out before it.
constexpr std::array<std::string_view, 2> kRevisionSuffixes{" (WHQL Recommended)", " WHQL (Recommended)"};
constexpr std::string_view kNotesLinkMarker = "RN-RAD-WIN-";
constexpr std::string_view kSizeSuffix = " MB";
constexpr std::string_view kRadeonCompatibilityHeading = "Radeon Product Compatibility";
constexpr std::string_view kRyzenCompatibilityHeading = "AMD Processors with Radeon Graphics Product Compatibility";
constexpr std::string_view kSystemsMarker = "<h2>Compatible Operating Systems</h2>";
constexpr std::string_view kContentsMarker = "<h2>Packaged Contents</h2>";
constexpr std::string_view kContentsEnd = "</div>";
constexpr std::string_view kWindows11Item = "Windows 11 version 21H2 and later";
constexpr std::string_view kRadeonCellPrefix = "AMD Radeon RX ";
constexpr std::string_view kSeriesWord = " Series";
constexpr std::string_view kRyzenRowText = "AMD Ryzen Processors with Radeon Graphics";
constexpr std::string_view kNpuItemPrefix = "Ryzen AI NPU MCDM Driver version ";
constexpr std::string_view kStoreVersionMarker = " for Windows 10 and Windows 11 (Windows Driver Store Version ";
constexpr std::string_view kStoreVersionEnd = ").";

constexpr std::string_view kWrongProductText = "The official AMD page is not the reviewed AMD product";
constexpr std::string_view kLicenseLinkText = "The AMD product license link changed";
constexpr std::string_view kAmbiguousReleaseText = "The recommended AMD graphics release is invalid or ambiguous";
constexpr std::string_view kDownloadIdentityText = "AMD graphics download identity is missing or ambiguous";
constexpr std::string_view kNotesMismatchText = "AMD graphics notes do not match the selected recommended release";
constexpr std::string_view kReleaseDateText = "Invalid AMD graphics release date";
constexpr std::string_view kSizeText = "Unsupported AMD graphics size description";
constexpr std::string_view kNoReleaseText =
    "The AMD product page did not expose a supported recommended graphics release";
constexpr std::string_view kNotesIdentityText = "AMD graphics release notes have a different release identity";
constexpr std::string_view kRyzenNotListedText =
    "AMD notes no longer confirm desktop Ryzen processors with Radeon graphics";
constexpr std::string_view kWindows11Text = "AMD graphics Windows 11 support could not be confirmed";
constexpr std::string_view kUnknownBranchText = "AMD packaged contents include an unknown graphics branch";
constexpr std::string_view kBranchMissingText = "AMD graphics branch version is missing or ambiguous";
constexpr std::string_view kBranchRevisionText = "Invalid AMD graphics branch revision";
constexpr std::string_view kBranchTruncatedText = "AMD graphics branch version is truncated";
constexpr std::string_view kStoreVersionText = "Invalid or duplicate AMD graphics Store version";
constexpr std::string_view kNoBranchesText = "No AMD graphics driver branches were published";

// Gives the normalised text of each element in page order. One element that cannot be normalised
// fails the whole list; leaving it out would shift the positions that callers rely on, such as the
// first cell of a row.
Result<std::vector<std::string>> element_texts(std::string_view text, std::string_view tag, std::size_t max) {
  auto elements = find_amd_elements(text, tag, max);
  if (!elements) return fail(elements.error());
  std::vector<std::string> texts;
  for (const std::string_view element : *elements) {
    auto normalised = normalize_amd_field_text(element);
    if (!normalised) return fail(normalised.error());
    texts.push_back(std::move(*normalised));
  }
  return texts;
}

// Exactly one title, equal to `expected`.
Result<void> check_title(std::string_view page, std::string_view expected, std::string_view mismatch) {
  auto titles = element_texts(page, "title", kMaxTitles);
  if (!titles) return fail(titles.error());
  // The count is tested first because `front` must not be called on an empty list.
  if (titles->size() != 1 || titles->front() != expected) return fail(mismatch);
  return {};
}

// True for an empty text as well, so callers check the length themselves.
bool ascii_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and does not check for overflow. Its callers pass at most four digits, so
// the largest result is 9,999.
unsigned decimal(std::string_view digits) {
  unsigned value = 0;
  for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

// Accepts year, month and day as 4, 2 and 2 digits, such as "2025-03-04". The text is split at
// each dash first, so "2025-03-04-1" gives four parts and is refused. The day may be 1 to 31
// whatever the month.
bool is_graphics_release_date(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == text.npos ? text.npos : dash - start));
    if (dash == text.npos) break;
    start = dash + 1;
  }
  // The part count comes before any indexing, and the lengths before the digit test, which would
  // pass an empty part.
  if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2) return false;
  if (!std::ranges::all_of(parts, ascii_digits)) return false;
  const unsigned year = decimal(parts[0]);
  const unsigned month = decimal(parts[1]);
  const unsigned day = decimal(parts[2]);
  return year >= kFirstReleaseYear && year <= kLastReleaseYear && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// "850 MB" leaves "850" and passes; "0 MB", "2049 MB" and "1.5 MB" do not. The text itself is what
// the package keeps, so the number is read only to check its range.
bool is_size_display(std::string_view text) {
  if (!text.ends_with(kSizeSuffix)) return false;
  const std::string_view number = text.substr(0, text.size() - kSizeSuffix.size());
  if (number.empty() || number.size() > kMaxSizeDigits || !ascii_digits(number)) return false;
  const unsigned megabytes = decimal(number);
  return megabytes >= 1 && megabytes <= kMaxSizeMegabytes;
}

// The version of a WHQL Recommended Adrenalin revision, or nothing for another release.
std::optional<std::string_view> recommended_version(std::string_view revision) {
  if (revision.size() < kMinRevisionBytes || !revision.starts_with(kRevisionPrefix)) return std::nullopt;
  for (const std::string_view suffix : kRevisionSuffixes) {
    // The prefix ends with a space and each suffix begins with one, so the two could share it.
    // "Adrenalin (WHQL Recommended)" has 28 bytes but prefix and suffix need 10 + 19 = 29; without
    // the length test the subtraction below would wrap round.
    if (revision.ends_with(suffix) && revision.size() >= kRevisionPrefix.size() + suffix.size()) {
      return revision.substr(kRevisionPrefix.size(), revision.size() - kRevisionPrefix.size() - suffix.size());
    }
  }
  return std::nullopt;
}

// The licence link in the Windows 11 part as plain attribute text.
bool links_license(std::string_view part) {
  // Either the absolute or the root-relative form will do. The search runs on raw markup with the
  // closing quote included, so a longer path that merely starts the same way does not match.
  const std::string full = "href=\"" + amd_web_root() + std::string(kLicenseLinkPath) + "\"";
  const std::string path = "href=\"" + std::string(kLicenseLinkPath) + "\"";
  return part.find(full) != part.npos || part.find(path) != part.npos;
}

// The article's package, or nothing when it is not a WHQL Recommended Adrenalin release.
Result<std::optional<AmdGraphicsPackage>> read_article(std::string_view article, bool already_selected) {
  // There are three outcomes: a failure, an empty optional for an article to pass over, and a
  // package. An article is passed over only for its heading or revision text; once it is known to
  // be a recommended release, anything unexpected in it is a failure.
  auto headings = element_texts(article, "h4", kMaxArticleHeadings);
  if (!headings) return fail(headings.error());
  if (headings->size() != 1 || headings->front() != kAdrenalinName) return std::optional<AmdGraphicsPackage>{};
  auto revision = read_amd_release_field(article, "Revision Number");
  if (!revision) return fail(revision.error());
  const auto version = recommended_version(*revision);
  if (!version) return std::optional<AmdGraphicsPackage>{};
  // A second recommended article fails the page even if it repeats the same version, so the choice
  // never depends on the order of articles.
  if (!is_adrenalin_version(*version) || already_selected) return fail(kAmbiguousReleaseText);

  auto links = collect_amd_links(article);
  if (!links) return fail(links.error());
  // A set, so the same download link given twice in an article counts once, while two different
  // links are ambiguous and fail.
  std::set<std::string> downloads;
  for (const std::string& link : *links) {
    if (link.find(hosts::kAmdDriverDownloadHost) != std::string::npos) downloads.insert(link);
  }
  if (downloads.size() != 1) return fail(kDownloadIdentityText);
  const std::string package_url = *downloads.begin();
  // The host was only searched for as a substring above. This call checks the whole address
  // against the version, and only its success matters here.
  if (auto archive = amd_graphics_archive_url(package_url, *version); !archive) return fail(archive.error());

  const std::string notes_url = amd_graphics_release_notes_url(*version);
  // The part after the web root, for links written without a host. The cut relies on the notes
  // address beginning with that root.
  const std::string notes_path = notes_url.substr(amd_web_root().size());
  std::set<std::string> notes;
  for (const std::string& link : *links) {
    if (link.find(kNotesLinkMarker) == std::string::npos) continue;
    // The notes address is built from the version, and the page's link has to agree with it. A
    // link to another release's notes fails the article rather than being skipped.
    if (link != notes_url && link != notes_path) return fail(kNotesMismatchText);
    if (!check_amd_graphics_address(notes_url)) return fail(kNotesMismatchText);
    notes.insert(notes_url);
  }
  // Both link forms are stored as the one absolute address, so the set holds one entry if a notes
  // link was seen and none otherwise.
  if (notes.size() != 1) return fail(kNotesMismatchText);

  auto date = read_amd_release_field(article, "Release Date");
  if (!date) return fail(date.error());
  if (!is_graphics_release_date(*date)) return fail(kReleaseDateText);
  auto size = read_amd_release_field(article, "File Size");
  if (!size) return fail(size.error());
  if (!is_size_display(*size)) return fail(kSizeText);
  // The addresses of the notes and the licence are the ones built here, not the page's own
  // spelling of them, so a relative link never reaches the package.
  return std::optional<AmdGraphicsPackage>{AmdGraphicsPackage{.package_revision = std::string(*version),
                                                              .package_url = package_url,
                                                              .release_notes_url = notes_url,
                                                              .license_url = amd_graphics_license_url(),
                                                              .release_date = std::move(*date),
                                                              .size_display = std::move(*size)}};
}

// The marker of the one `h2` heading whose text is `heading`.
Result<std::string> heading_marker(std::string_view notes, std::string_view heading) {
  // Headings are compared by normalised text, but the marker has to be found again in the raw
  // notes, so the raw element is what is remembered and returned.
  auto elements = find_amd_elements(notes, "h2", kMaxNotesHeadings);
  if (!elements) return fail(elements.error());
  std::optional<std::string_view> found;
  std::size_t matches = 0;
  for (const std::string_view element : *elements) {
    auto text = normalize_amd_field_text(element);
    if (!text) return fail(text.error());
    if (*text == heading) {
      ++matches;
      found = element;
    }
  }
  // Counting all matches, rather than stopping at the first, is what lets a repeated heading be
  // refused.
  if (matches != 1) return fail("AMD heading \"" + std::string(heading) + "\" is missing or ambiguous");
  // The closing tag ties the marker to the heading, so the same words in running text do not match
  // it.
  return std::string(*found) + "</h2>";
}

// Reads a cell such as "AMD Radeon RX 7900/7800 Series" by taking "7900/7800" from between the
// prefix and " Series" and comparing each piece between slashes with the model. Whole pieces are
// compared, so "790" does not match "7900".
bool lists_radeon_model(std::string_view cell, std::string_view model) {
  if (cell.size() <= 13 || !cell.starts_with(kRadeonCellPrefix)) return false;
  const std::string_view rest = cell.substr(kRadeonCellPrefix.size());
  const std::size_t series = rest.find(kSeriesWord);
  if (series == rest.npos) return false;
  const std::string_view names = rest.substr(0, series);
  for (std::size_t start = 0;;) {
    const std::size_t slash = names.find('/', start);
    const std::string_view piece =
        base::trim_ascii_white_space(names.substr(start, slash == names.npos ? names.npos : slash - start));
    if (piece == model) return true;
    // Tested after the comparison so that the last piece, or the only one when there is no slash,
    // is still compared.
    if (slash == names.npos) return false;
    start = slash + 1;
  }
}

// Looks only at the cells between the compatibility heading and the next `h2`, so a model named
// elsewhere in the notes does not count as support.
Result<void> check_radeon_listing(std::string_view notes, const RadeonProduct& radeon) {
  auto marker = heading_marker(notes, kRadeonCompatibilityHeading);
  if (!marker) return fail(marker.error());
  auto section = extract_amd_graphics_section(notes, *marker, "<h2");
  if (!section) return fail(section.error());
  auto cells = element_texts(*section, "td", kMaxCompatibilityCells);
  if (!cells) return fail(cells.error());
  if (std::ranges::any_of(*cells, [&](const std::string& cell) { return lists_radeon_model(cell, radeon.model); }))
    return {};
  return fail("AMD notes no longer list the Radeon RX " + std::string(radeon.model) + " series");
}

// The section runs up to the operating systems heading and may hold several tables. One matching
// row is enough, and running out of tables is the failure.
Result<void> check_ryzen_listing(std::string_view notes) {
  auto marker = heading_marker(notes, kRyzenCompatibilityHeading);
  if (!marker) return fail(marker.error());
  auto section = extract_amd_graphics_section(notes, *marker, kSystemsMarker);
  if (!section) return fail(section.error());
  auto tables = find_amd_elements(*section, "table", kMaxCompatibilityTables);
  if (!tables) return fail(tables.error());
  for (const std::string_view table : *tables) {
    auto headers = element_texts(table, "th", kMaxTableHeaderCells);
    if (!headers) return fail(headers.error());
    // Header texts, their number and their order must all match, because this is what makes the
    // first cell of a row the desktop column.
    if (*headers != std::vector<std::string>{"DESKTOP", "MOBILE"}) continue;
    auto rows = find_amd_elements(table, "tr", kMaxTableRows);
    if (!rows) return fail(rows.error());
    for (const std::string_view row : *rows) {
      auto cells = element_texts(row, "td", kMaxRowCells);
      if (!cells) return fail(cells.error());
      // A row without `td` cells, such as one made of headers, gives an empty list and is passed
      // over. Only the first cell counts, so the text in the mobile column alone does not confirm
      // a desktop processor.
      if (!cells->empty() && cells->front() == kRyzenRowText) return {};
    }
  }
  return fail(kRyzenNotListedText);
}

}  // namespace

// The title is checked before anything else, so a page for another product fails as such and not
// with a misleading message about its sections.
Result<AmdGraphicsPackage> read_amd_graphics_product_page(std::string_view page, std::string_view product_name) {
  if (auto title = check_title(page, std::string(product_name) + std::string(kTitleSuffix), kWrongProductText);
      !title) {
    return fail(title.error());
  }
  auto accordion = extract_amd_graphics_section(page, kAccordionStart, kAccordionEnd);
  if (!accordion) return fail(accordion.error());
  // Cutting at the Windows 10 heading keeps that system's articles out; their recommended release
  // would otherwise count as a second one.
  auto part = extract_amd_graphics_section(*accordion, kWindows11Heading, kWindows10Heading);
  if (!part) return fail(part.error());
  if (!links_license(*part)) return fail(kLicenseLinkText);
  auto articles = find_amd_elements(*part, "article", kMaxArticles);
  if (!articles) return fail(articles.error());
  std::optional<AmdGraphicsPackage> selected;
  // The loop goes on after a package is found, since a later recommended article must still be
  // able to fail the page.
  for (const std::string_view article : *articles) {
    auto package = read_article(article, selected.has_value());
    if (!package) return fail(package.error());
    if (*package) selected = std::move(**package);
  }
  if (!selected) return fail(kNoReleaseText);
  return *selected;
}

// Checks identity, product and Windows 11 support before it reads any branch, so versions are
// returned only from notes that apply to this package and product.
Result<std::vector<std::string>> read_amd_graphics_release_notes(std::string_view notes,
                                                                 const AmdGraphicsPackage& package,
                                                                 const AmdGraphicsProduct& product) {
  const std::string title = std::string(kAdrenalinName) + " " + package.package_revision + " Driver Release Notes";
  if (auto identity = check_title(notes, title, kNotesIdentityText); !identity) return fail(identity.error());
  // A product with a Radeon model is looked up by that model; one without is taken as a Ryzen
  // processor with Radeon graphics, which the notes list by family.
  if (product.radeon) {
    if (auto listed = check_radeon_listing(notes, *product.radeon); !listed) return fail(listed.error());
  } else if (auto listed = check_ryzen_listing(notes); !listed) {
    return fail(listed.error());
  }
  auto systems = extract_amd_graphics_section(notes, kSystemsMarker, kContentsMarker);
  if (!systems) return fail(systems.error());
  auto items = element_texts(*systems, "li", kMaxSystemItems);
  if (!items) return fail(items.error());
  if (std::ranges::find(*items, kWindows11Item) == items->end()) return fail(kWindows11Text);

  auto contents = extract_amd_graphics_section(notes, kContentsMarker, kContentsEnd);
  if (!contents) return fail(contents.error());
  auto branches = element_texts(*contents, "li", kMaxPackagedItems);
  if (!branches) return fail(branches.error());
  // Includes the package's version, so a branch line left over from another release fails as
  // unknown.
  const std::string branch_prefix = std::string(kAdrenalinName) + " " + package.package_revision + " Driver Version ";
  std::vector<std::string> stores;
  for (const std::string& text : *branches) {
    // The NPU driver is the one packaged item passed over. Any other unfamiliar item fails, so a
    // new kind of branch cannot go unnoticed.
    if (text.starts_with(kNpuItemPrefix)) continue;
    if (!text.starts_with(branch_prefix)) return fail(kUnknownBranchText);
    // What remains looks like "24.30.1 for Windows 10 and Windows 11 (Windows Driver Store Version
    // 32.0.13031.1)." and is cut into the branch revision "24.30.1" and the Store version
    // "32.0.13031.1".
    const std::string_view rest = std::string_view(text).substr(branch_prefix.size());
    const std::size_t marker = rest.find(kStoreVersionMarker);
    if (marker == rest.npos) return fail(kBranchMissingText);
    // The revision must parse as a version but is not returned; only the Store version is.
    if (!parse_amd_version(rest.substr(0, marker))) return fail(kBranchRevisionText);
    const std::string_view tail = rest.substr(marker + kStoreVersionMarker.size());
    if (tail.size() < kStoreVersionEnd.size() || !tail.ends_with(kStoreVersionEnd)) return fail(kBranchTruncatedText);
    const std::string_view store = tail.substr(0, tail.size() - kStoreVersionEnd.size());
    // The size is tested before adding, so four versions are accepted and a fifth fails.
    if (!parse_amd_version(store) || std::ranges::find(stores, store) != stores.end() ||
        stores.size() == kMaxStoreVersions) {
      return fail(kStoreVersionText);
    }
    stores.emplace_back(store);
  }
  if (stores.empty()) return fail(kNoBranchesText);
  // Sorted as text, not by number: "32.0.10" comes before "32.0.9". The result no longer depends
  // on the order of the page.
  std::ranges::sort(stores);
  return stores;
}

}  // namespace quillet::vendors::amd
