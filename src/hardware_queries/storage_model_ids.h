#pragma once

// Disk models as Windows spells them in SCSI and USB mass-storage hardware IDs:
// fixed-width vendor, product and revision fields after the enumerator. Only an
// ID whose fields name a real model is precise enough to search or match with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillet::hardware_queries {

// The SCSI form of rank 700 is the longest acceptable ID.
inline constexpr std::size_t kMaxStorageModelIdBytes = 65;

// The rank (400, 500, 600 or 700) of an accepted storage model ID; nothing otherwise.
std::optional<std::uint16_t> check_storage_model_id(std::string_view text);

}  // namespace quillet::hardware_queries
