/*
 * Judges a catalog head alone, against its sequence floor, and across a change from old settings
 * to new ones. Each level builds on the one before: the transition check runs the floor check on
 * both sides, and that check validates the head. The first broken rule decides the text, and no
 * state is changed.
 */
#include "engine/catalog_head_rules.h"

#include <string>

#include "base/ascii.h"
#include "base/digest.h"

namespace quillet::engine {

// Each expiry difference is reached only after issued_at < expires_at held, so the unsigned
// subtraction cannot wrap. With issued_at 1000, an accepted_at of 700 passes (300 early) and 699
// fails; an expires_at of 2'593'000 passes and 2'593'001 fails.
Result<void> validate_catalog_head(const model::CatalogHead& head) {
  // The skew test is written without the sum, which could overflow.
  const bool well_formed =
      head.sequence != 0 && head.accepted_at != 0 &&
      !(head.accepted_at < head.issued_at && head.issued_at - head.accepted_at > kCatalogAcceptanceSkewSeconds) &&
      head.issued_at < head.expires_at && head.accepted_at < head.expires_at &&
      head.expires_at - head.issued_at <= kMaxCatalogValiditySeconds &&
      base::is_lower_hex(head.payload_sha256, base::kSha256HexLength) &&
      base::is_lower_hex(head.envelope_sha256, base::kSha256HexLength);
  if (!well_formed) return fail(std::string(kMalformedCatalogHeadText));
  return {};
}

bool catalog_heads_equal(const model::CatalogHead& first, const model::CatalogHead& second) { return first == second; }

Result<void> check_catalog_sequence_floor(std::uint64_t catalog_sequence,
                                          const std::optional<model::CatalogHead>& head) {
  if (!head) return {};
  if (auto formed = validate_catalog_head(*head); !formed) return formed;
  if (head->sequence != catalog_sequence) return fail(std::string(kCatalogHeadFloorMismatchText));
  return {};
}

Result<void> check_catalog_head_transition(std::uint64_t old_sequence,
                                           const std::optional<model::CatalogHead>& old_head,
                                           std::uint64_t new_sequence,
                                           const std::optional<model::CatalogHead>& new_head) {
  // Both sides are checked first, so from here on a head that is present carries exactly its
  // side's sequence.
  if (auto saved = check_catalog_sequence_floor(old_sequence, old_head); !saved) return saved;
  if (auto written = check_catalog_sequence_floor(new_sequence, new_head); !written) return written;
  if (new_sequence < old_sequence) return fail(std::string(kCatalogFloorDecreaseText));
  if (!new_head) {
    // Without heads on either side, a floor of 5 may stay 5 but not become 6.
    if (old_head || new_sequence > old_sequence) return fail(std::string(kCatalogBindingRemovedText));
    return {};
  }
  // A first head may arrive at the same floor or a higher one, as there is no earlier head to
  // compare it with.
  if (!old_head) return {};
  if (new_sequence == old_sequence) {
    if (!catalog_heads_equal(*old_head, *new_head)) return fail(std::string(kCatalogHeadChangedText));
    return {};
  }
  // Equal issue times pass; only an earlier one is refused.
  if (new_head->issued_at < old_head->issued_at) return fail(std::string(kCatalogIssueTimeBackwardsText));
  return {};
}

}  // namespace quillet::engine
