#pragma once

// The refusals of the 7z package reader's primitives, word for word as the tests compare them.
// Not part of the public interface: only the package readers and their tests include this.

#include <string_view>

namespace quillet::formats::sevenzip {

inline constexpr std::string_view kTruncatedHeaderText = "Truncated encoded header.";
inline constexpr std::string_view kBitsetPaddingText = "Nonzero directory bitset padding.";
inline constexpr std::string_view kDefinitionBitsetText = "Invalid directory definition bitset.";
inline constexpr std::string_view kHeaderStructureText =
    "The encoded-header structure is outside the supported subset.";
inline constexpr std::string_view kDirectoryCountText = "Package directory count exceeds its limit.";
inline constexpr std::string_view kDigestBitsetText = "Unsupported digest bitset.";
inline constexpr std::string_view kDigestDefinitionText = "Unsupported digest definition.";

}  // namespace quillet::formats::sevenzip
