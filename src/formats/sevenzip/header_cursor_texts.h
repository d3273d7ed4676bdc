#pragma once

// The refusals of the 7z package reader's primitives, word for word as the tests compare them.
// Not part of the public interface: only the package readers and their tests include this.

#include <string_view>

namespace quillet::formats {

inline constexpr std::string_view kTruncatedHeaderText = "Truncated encoded header.";
inline constexpr std::string_view kBitsetPaddingText = "Nonzero directory bitset padding.";
inline constexpr std::string_view kDefinitionBitsetText = "Invalid directory definition bitset.";
inline constexpr std::string_view kPackageUnreadableText = "The package is truncated or unreadable.";
inline constexpr std::string_view kPackageRangeText = "A package range overflows or lies outside its container.";
inline constexpr std::string_view kAlignmentDataText = "The package contains nonzero alignment data.";
inline constexpr std::string_view kTrailingDataText = "The package contains unsupported trailing data.";
inline constexpr std::string_view kHeaderStructureText =
    "The encoded-header structure is outside the supported subset.";
inline constexpr std::string_view kDirectoryCountText = "Package directory count exceeds its limit.";
inline constexpr std::string_view kDigestBitsetText = "Unsupported digest bitset.";
inline constexpr std::string_view kDigestDefinitionText = "Unsupported digest definition.";

}  // namespace quillet::formats
