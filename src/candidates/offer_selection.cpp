/*
 * Builds new lists from scan results in single passes that keep the input order. Collecting
 * candidates filters offers by version status, and redacting sources replaces texts outside an
 * allow list. Selecting updates and normalizing hardware IDs can fail: they stop at the first bad
 * element and return its error instead of a partial list. Hardware IDs go through
 * check_inventory_text_field first and then get the extra rules for identifiers.
 */
#include "candidates/offer_selection.h"

#include <algorithm>
#include <array>

#include "candidates/text_rules.h"
#include "json/record.h"
#include "model/scan/update_id_grammars.h"

namespace quillet::candidates {
namespace {

// A status outside this list is exported as "unknown", so a new status has to be added here before
// an export can show it.
constexpr std::array<std::string_view, 5> kExportedStatuses{"checked", "error", "unsupported", "not-checked",
                                                            "not-configured"};

// The match is exact, letter case included: "Checked" yields the replacement.
template <std::size_t N>
std::string allowed_or(const std::array<std::string_view, N>& allowed, std::string_view text,
                       std::string_view replacement) {
  const bool known = std::find(allowed.begin(), allowed.end(), text) != allowed.end();
  return std::string(known ? text : replacement);
}

}  // namespace

const json::RecordTable<RedactedSource> RedactedSource::json_table{
    "RedactedSource", json::Strict, json::field("checkedAt", &RedactedSource::checked_at),
    json::field("id", &RedactedSource::id), json::field("status", &RedactedSource::status)};

std::vector<model::Update> collect_missing_or_newer_candidates(std::span<const model::VendorUpdateOffer> offers,
                                                               const OfferCandidateMaker& offer_to_candidate) {
  std::vector<model::Update> candidates;
  for (const model::VendorUpdateOffer& offer : offers) {
    // The maker is called for these two statuses alone, so it need not handle offers that are
    // current or could not be compared.
    if (offer.version_status == model::version_status::kMissing ||
        offer.version_status == model::version_status::kNewer) {
      candidates.push_back(offer_to_candidate(offer));
    }
  }
  return candidates;
}

std::vector<RedactedSource> redact_source_statuses(std::span<const model::SourceStatus> sources) {
  std::vector<RedactedSource> redacted;
  redacted.reserve(sources.size());
  for (const model::SourceStatus& source : sources) {
    // Entries are not merged, so several sources may appear with the id "other"; the result has
    // one entry per input source.
    redacted.push_back({source.checked_at,
                        model::update_source::source_rows().is_reported_status_id(source.id) ? source.id : "other",
                        allowed_or(kExportedStatuses, source.status, "unknown")});
  }
  return redacted;
}

// The result follows the order of `selected_ids`, an ID given twice yields its update twice, and
// an empty selection succeeds with an empty list.
Result<std::vector<model::Update>> select_current_downloadable_updates(std::span<const std::string> selected_ids,
                                                                       std::span<const model::Update> updates) {
  std::vector<model::Update> selected;
  for (const std::string& id : selected_ids) {
    // The three conditions are tested on the same element, so an ignored or undownloadable update
    // is passed over and a later one with the same ID can still match.
    const auto found = std::find_if(updates.begin(), updates.end(), [&](const model::Update& update) {
      return update.id == id && update.can_download && !update.ignored;
    });
    if (found == updates.end()) return fail(std::string(kSelectCurrentDownloadableText));
    selected.push_back(*found);
  }
  return selected;
}

Result<std::string> check_inventory_text_field(std::string_view text, std::size_t max_bytes) {
  // The limit counts the untrimmed bytes: 510 letters and three trailing spaces fail a limit of
  // 512 although the trimmed text would fit.
  if (text.size() > max_bytes || has_control_character(text)) return fail(std::string(kUnsupportedInventoryFieldText));
  return std::string(trim_white_space(text));
}

Result<std::vector<std::string>> normalize_inventory_hardware_ids(std::span<const std::string> hardware_ids) {
  std::vector<std::string> normalized;
  for (const std::string& id : hardware_ids) {
    auto checked = check_inventory_text_field(id, kMaxExportedHardwareIdBytes);
    if (!checked) return std::unexpected(checked.error());
    // An ID of nothing but spaces passes the text check as an empty string and is refused here.
    if (checked->empty()) return fail(std::string(kEmptyHardwareIdText));
    // Order and repeats are kept; " pci\ven_8086 " becomes "PCI\VEN_8086".
    normalized.push_back(ascii_upper(*checked));
  }
  return normalized;
}

}  // namespace quillet::candidates
