#pragma once

// AMD's public web pages as the AMD sources read them: one bounded GET of the
// few chipset pages the source policy names, and narrow markup readers that
// search exact byte patterns rather than build a document tree. Each reader
// bounds its counts and lengths and returns all or nothing.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "formats/url.h"

namespace quillet::vendors::amd {

inline constexpr std::size_t kMaxAmdPageBytes = 2'097'152;
inline constexpr std::size_t kMaxAmdFieldBytes = 65'536;
inline constexpr std::size_t kMaxAmdLinkTagBytes = 4'096;
inline constexpr std::size_t kMaxAmdLinkAttributes = 33;
inline constexpr std::size_t kMaxAmdLinks = 256;
inline constexpr std::size_t kMaxAmdReleaseFieldParagraphs = 64;
inline constexpr std::size_t kMaxAmdReleaseFieldBytes = 128;
inline constexpr std::size_t kMaxAmdTableRows = 128;
inline constexpr std::size_t kMaxAmdTableCells = 8;
inline constexpr std::chrono::seconds kAmdPageReadTimeout{25};
// kAmdPageReadTimeout bounds each wait for bytes; a whole page must still arrive within this.
inline constexpr std::chrono::seconds kAmdPageTotalTimeout{120};
inline constexpr std::string_view kAmdPageUserAgent = "Quillet Driver/0.1 official driver metadata";

// The chipset pages the source policy names, below AMD's web root.
inline constexpr std::string_view kAmdB650SupportPath = "/en/support/downloads/drivers.html/chipsets/am5/b650.html";
inline constexpr std::string_view kAmdChipsetLicencePath = "/en/legal/eula/chipset-eula.html";
inline constexpr std::string_view kAmdReleaseNotesPrefix =
    "/en/resources/support-articles/release-notes/RN-RYZEN-CHIPSET-";
inline constexpr std::string_view kAmdReleaseNotesSuffix = ".html";

inline constexpr std::string_view kAmdOutsidePolicyText = "AMD metadata is outside the fixed source policy";
inline constexpr std::string_view kCannotResolveAmdText = "Cannot resolve the AMD source";
inline constexpr std::string_view kAmdAddressPolicyText = "AMD metadata did not resolve to accepted public addresses";
inline constexpr std::string_view kCannotCreateAmdRequestText = "Cannot create the AMD metadata request";
inline constexpr std::string_view kAmdRequestFailedText =
    "The official AMD metadata request failed. Check connectivity and scan again.";
inline constexpr std::string_view kAmdMetadataUnavailableText =
    "AMD metadata is unavailable or exceeds its supported limit";
inline constexpr std::string_view kCannotReadAmdText = "Cannot read AMD metadata";
inline constexpr std::string_view kInvalidAmdSizeText = "Invalid AMD metadata size";

// What one AMD source's page fetch answers for each failure, and its size bound.
struct AmdPageFetchRules {
  std::size_t max_bytes = 0;
  std::string_view cannot_resolve{};
  std::string_view address_policy{};
  std::string_view cannot_create{};
  std::string_view request_failed{};
  std::string_view unavailable{};
  std::string_view cannot_read{};
  std::string_view invalid_size{};
};

inline constexpr std::string_view kTruncatedAmdTagText = "Truncated AMD HTML tag";
inline constexpr std::string_view kTruncatedAmdElementText = "Truncated AMD HTML element";
inline constexpr std::string_view kNestedAmdElementText = "Nested AMD metadata element is unsupported";
inline constexpr std::string_view kAmdElementCountText = "AMD metadata element count exceeds its limit";
inline constexpr std::string_view kAmdFieldMissingText = "An AMD release field is missing";
inline constexpr std::string_view kAmdFieldDuplicateText = "Duplicate AMD release field";
inline constexpr std::string_view kAmdFieldEmptyText = "An AMD release field is empty";
inline constexpr std::string_view kAmdFieldLimitText = "AMD release field exceeds its limit";
inline constexpr std::string_view kAmdTableLayoutText = "AMD release table has an unsupported layout";

// `text` with every `from` replaced by `to`, left to right, a replacement never searched again.
void replace_every(std::string& text, std::string_view from, std::string_view to);

// The release-notes address of a chipset bundle version ("7.01.08.129").
std::string amd_release_notes_url(std::string_view version);

// The bounded GET both AMD sources share, of an address their policy admitted.
Result<std::string> fetch_admitted_amd_page(const formats::Url& url, const downloads::NetworkPolicy& network,
                                            const std::atomic<bool>* cancel, const AmdPageFetchRules& rules);

// The body (1 byte to 2 MiB) of one of the AMD chipset pages the source policy
// names: the AM5 B650 support page, the chipset licence or a release-notes page.
// `cancel`, when given, ends the request once it is set.
Result<std::string> fetch_amd_page(std::string_view address, const downloads::NetworkPolicy& network,
                                   const std::atomic<bool>* cancel = nullptr);

// The texts between the start and end tags of each `tag` element, in page order.
Result<std::vector<std::string_view>> find_amd_elements(std::string_view text, std::string_view tag,
                                                        std::size_t max_count);

// The normalised text of the first paragraph after the one "<strong>label</strong>".
Result<std::string> read_amd_release_field(std::string_view text, std::string_view label);

// The unescaped `href` values of the page's links, in page order, duplicates kept.
Result<std::vector<std::string>> collect_amd_links(std::string_view text);

// An element text as plain words: markup dropped, entities resolved, the
// trademark signs and invisible marks removed, white space collapsed.
Result<std::string> normalize_amd_field_text(std::string_view element_text);

// The normalised cells of every row of a table, each row exactly `cells` wide.
Result<std::vector<std::vector<std::string>>> read_amd_table_rows(std::string_view table_text, std::size_t cells);

}  // namespace quillet::vendors::amd
