#pragma once

// The rules that bind the accepted signed catalog head to its sequence floor in
// `settings.json`. They guard the floor against rollback, so the engine applies
// them when it loads the settings and whenever it saves them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "model/scan/settings.h"

namespace quillet::engine {

inline constexpr std::string_view kMalformedCatalogHeadText =
    "The saved catalog head is malformed. Preserve the profile; its trust state cannot be reset automatically.";
inline constexpr std::string_view kCatalogHeadFloorMismatchText =
    "The saved catalog head and sequence floor disagree. No catalog fallback is permitted.";
inline constexpr std::string_view kCatalogFloorDecreaseText = "The catalog sequence floor cannot decrease.";
inline constexpr std::string_view kCatalogBindingRemovedText =
    "A catalog binding cannot be removed or its sequence advanced without a verified head.";
inline constexpr std::string_view kCatalogHeadChangedText =
    "An accepted catalog head cannot change at the same sequence, including its original acceptance time.";
inline constexpr std::string_view kCatalogIssueTimeBackwardsText =
    "A newer catalog sequence cannot move its signed issue time backwards.";

// A head may be accepted up to this long before the issue time it carries.
inline constexpr std::uint64_t kCatalogAcceptanceSkewSeconds = 300;
// The longest validity a signed head may claim.
inline constexpr std::uint64_t kMaxCatalogValiditySeconds = 2'592'000;

// A sequence and acceptance time, an issue time at most the skew after the
// acceptance, an expiry after both and within the longest validity, and two
// lower-case SHA-256 digests.
Result<void> validate_catalog_head(const model::CatalogHead& head);

// All six fields equal, the acceptance time included.
bool catalog_heads_equal(const model::CatalogHead& first, const model::CatalogHead& second);

// Without a head nothing is tested; a head must be well formed and carry the floor.
Result<void> check_catalog_sequence_floor(std::uint64_t catalog_sequence,
                                          const std::optional<model::CatalogHead>& head);

// A change of floor and head from the saved settings to new ones: both sides
// must hold the load rule, the floor never falls, a head is never removed and
// the floor never advances without one, an accepted head never changes at its
// sequence, and a newer head never carries an earlier issue time.
Result<void> check_catalog_head_transition(std::uint64_t old_sequence,
                                           const std::optional<model::CatalogHead>& old_head,
                                           std::uint64_t new_sequence,
                                           const std::optional<model::CatalogHead>& new_head);

}  // namespace quillet::engine
