#pragma once

// List operations that other areas call at fixed points: a device maker's
// candidates of a scan, the redacted source list of a diagnostics export, the
// plan selection, and the hardware IDs of an offline inventory export.
// The ones that can fail are all-or-nothing and never change their input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::candidates {

inline constexpr std::string_view kSelectCurrentDownloadableText = "Select current downloadable results.";
inline constexpr std::string_view kUnsupportedInventoryFieldText =
    "Inventory contains an unsupported or oversized text field. Rescan before exporting.";
inline constexpr std::string_view kEmptyHardwareIdText =
    "Inventory contains an empty hardware identifier. Rescan before exporting.";

inline constexpr std::size_t kMaxExportedHardwareIdBytes = 512;

// One source of a diagnostics export: only allow-listed texts, never the name or message.
struct RedactedSource {
  std::uint64_t checked_at = 0;
  std::string id{};
  std::string status{};

  friend bool operator==(const RedactedSource&, const RedactedSource&) = default;
  static const json::RecordTable<RedactedSource> json_table;
};

// The update candidate through which a source's offer joins the other sources' candidates.
using OfferCandidateMaker = std::function<model::Update(const model::VendorUpdateOffer&)>;

std::vector<model::Update> collect_missing_or_newer_candidates(std::span<const model::VendorUpdateOffer> offers,
                                                               const OfferCandidateMaker& offer_to_candidate);

std::vector<RedactedSource> redact_source_statuses(std::span<const model::SourceStatus> sources);

Result<std::vector<model::Update>> select_current_downloadable_updates(std::span<const std::string> selected_ids,
                                                                       std::span<const model::Update> updates);

// A copy without surrounding white space, unless the text is longer than
// `max_bytes` or holds a control character (tested before trimming).
Result<std::string> check_inventory_text_field(std::string_view text, std::size_t max_bytes);

Result<std::vector<std::string>> normalize_inventory_hardware_ids(std::span<const std::string> hardware_ids);

}  // namespace quillet::candidates
