#pragma once

// The checks that keep unsound requests away from the lifecycle script. Apart
// from the engine so that the elevated worker's reader of what its parent hands
// over builds without it.

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::engine {

inline constexpr std::string_view kUpdateCountText = "Select between one and twenty driver updates.";
inline constexpr std::string_view kPreviewLicenseText = "A preview cannot accept a license agreement.";
inline constexpr std::string_view kBindingDigestText =
    "A protected operation requires the reviewed device-binding digest.";
inline constexpr std::string_view kRecoveryListingText = "Recovery listing cannot request updates or accept a license.";
inline constexpr std::string_view kReadOnlyAuthorityText = "Read-only operations cannot supply installation authority.";
inline constexpr std::string_view kWindowsUpdateOnlyText = "Only Windows Update driver identities are accepted.";
inline constexpr std::string_view kInvalidUpdateIdentityText = "Invalid update identity.";
inline constexpr std::string_view kInvalidRevisionText = "Invalid update revision.";
inline constexpr std::string_view kNonCanonicalRevisionText = "The update revision must be canonical.";
inline constexpr std::string_view kRepeatedUpdateText = "The same driver update cannot appear twice in a request.";

inline constexpr std::size_t kMaxRequestUpdates = 20;
inline constexpr std::size_t kMaxUpdateKeyBytes = 50;
inline constexpr std::size_t kBindingDigestCharacters = 64;

Result<void> validate_lifecycle_request(const model::LifecycleRequest& request);

}  // namespace quillet::engine
