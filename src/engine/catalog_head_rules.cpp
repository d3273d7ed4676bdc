#include "engine/catalog_head_rules.h"

#include <string>

#include "base/ascii.h"
#include "base/digest.h"

namespace quillet::engine {
namespace {

bool is_well_formed(const model::CatalogHead& head) {
  if (head.sequence == 0 || head.accepted_at == 0) return false;
  // Written without the sum, which could overflow.
  if (head.accepted_at < head.issued_at && head.issued_at - head.accepted_at > kCatalogAcceptanceSkewSeconds) {
    return false;
  }
  if (head.issued_at >= head.expires_at || head.accepted_at >= head.expires_at) return false;
  if (head.expires_at - head.issued_at > kMaxCatalogValiditySeconds) return false;
  return base::is_lower_hex(head.payload_sha256, base::kSha256HexLength) &&
         base::is_lower_hex(head.envelope_sha256, base::kSha256HexLength);
}

Result<void> check_well_formed(const std::optional<model::CatalogHead>& head) {
  if (head && !is_well_formed(*head)) return fail(std::string(kMalformedCatalogHeadText));
  return {};
}

}  // namespace

Result<void> check_catalog_sequence_floor(std::uint64_t catalog_sequence,
                                          const std::optional<model::CatalogHead>& head) {
  if (!head) return {};
  if (auto formed = check_well_formed(head); !formed) return formed;
  if (head->sequence != catalog_sequence) return fail(std::string(kCatalogHeadFloorMismatchText));
  return {};
}

Result<void> check_catalog_head_transition(std::uint64_t old_sequence,
                                           const std::optional<model::CatalogHead>& old_head,
                                           std::uint64_t new_sequence,
                                           const std::optional<model::CatalogHead>& new_head) {
  if (auto formed = check_well_formed(old_head); !formed) return formed;
  if (auto formed = check_well_formed(new_head); !formed) return formed;
  if (new_sequence < old_sequence) return fail(std::string(kCatalogFloorDecreaseText));
  if (!new_head) {
    if (new_sequence != old_sequence || old_head) return fail(std::string(kCatalogBindingRemovedText));
    return {};
  }
  if (new_sequence == old_sequence) {
    if (old_head != new_head) return fail(std::string(kCatalogHeadChangedText));
    return {};
  }
  if (old_head && new_head->issued_at < old_head->issued_at) return fail(std::string(kCatalogIssueTimeBackwardsText));
  return {};
}

}  // namespace quillet::engine
