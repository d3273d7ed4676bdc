#pragma once

// The refusals of the container range checks, word for word as the tests compare them.
// Not part of the public interface: only the container readers and their tests include this.

#include <string_view>

namespace quillet::formats {

inline constexpr std::string_view kContainerUnreadableText = "The package is truncated or unreadable.";
inline constexpr std::string_view kContainerRangeText = "A package range overflows or lies outside its container.";
inline constexpr std::string_view kAlignmentDataText = "The package contains nonzero alignment data.";
inline constexpr std::string_view kTrailingDataText = "The package contains unsupported trailing data.";

}  // namespace quillet::formats
