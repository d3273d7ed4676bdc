#pragma once

// Exact reads of a known range of a container file (a PE image, the archive
// inside it), the overflow-safe range check, and the zero padding allowed
// before a certificate table. The readers of the envelope and of the archive
// share these checks and their refusals.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "formats/range_source.h"

namespace quillet::formats {

// Zero padding between the archive and the certificate table is shorter than this.
inline constexpr std::uint64_t kMaxAlignmentGapBytes = 8;

// Exactly `length` bytes from `offset`, or an io refusal.
Result<std::string> read_container_range(RangeSource& file, std::uint64_t offset, std::uint64_t length);
// start + length, refused when it overflows or passes `limit`.
Result<std::uint64_t> checked_container_range(std::uint64_t start, std::uint64_t length, std::uint64_t limit);
// The bytes from `from` to `to`: fewer than kMaxAlignmentGapBytes, all zero.
Result<void> check_alignment_gap(RangeSource& file, std::uint64_t from, std::uint64_t to);

}  // namespace quillet::formats
