#pragma once

// The identity of an offered update and the key of the user's exclusions.
// Exclusion keys are stored in settings.json and verified when the engine opens
// its state, so the bytes hashed here must never change: a changed form would
// turn every saved exclusion into a refusal.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/scan/settings.h"
#include "model/scan/update_search.h"

namespace quillet::candidates {

inline constexpr std::string_view kUnsupportedExclusionText =
    "The update exclusion has unsupported source, version or device data.";
inline constexpr std::string_view kInvalidSavedExclusionText = "The saved update exclusion is invalid.";

// Bounds of a valid exclusion record.
inline constexpr std::size_t kMaxExclusionTitleBytes = 1'200;
inline constexpr std::size_t kMaxExclusionDevices = 200;
inline constexpr std::size_t kMaxExclusionDeviceIdBytes = 2'048;
inline constexpr std::size_t kMaxExclusionVersionBytes = 128;

// "numeric:1.2" for versions of 1 to 6 unsigned 32-bit parts (trailing zero
// parts dropped), otherwise "literal:" and the trimmed text in ASCII lower case.
std::string canonical_version_part(std::string_view version);

// The component an identifier of a source whose offers are versioned components
// names, or nothing (for other sources too); identity keeps components apart.
std::optional<std::string_view> parse_component_update_id(std::string_view source, std::string_view update_id);

// The offer's identifier follows the grammar of its source.
bool is_excludable_update_id(std::string_view source, std::string_view update_id);

// The 64 lower-case hexadecimal digits of the exclusion's key; `key` itself is not read.
Result<std::string> update_identity_key(const model::UpdateExclusion& exclusion);

// The exclusion that hides `update`, its key set.
Result<model::UpdateExclusion> persist_update_record(const model::Update& update);

// A stored exclusion whose key is exactly the one its fields give.
Result<void> update_has_key(const model::UpdateExclusion& exclusion);

// The (already verified) exclusion covers the offered update.
bool same_update(const model::UpdateExclusion& exclusion, const model::Update& update);

// The user's settings hide `update`: one of its devices is ignored (letter case
// aside), or a stored exclusion covers it.
bool excluded_by_settings(const model::Update& update, const model::Settings& settings);

}  // namespace quillet::candidates
