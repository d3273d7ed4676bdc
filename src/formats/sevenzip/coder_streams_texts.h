#pragma once

// The refusals of the package payload streams, word for word as the tests compare them.
// Not part of the public interface: only the payload decoders and their tests include this.

#include <string_view>

namespace quillet::formats::sevenzip {

inline constexpr std::string_view kInvalidPropsByteText = "invalid props byte";
inline constexpr std::string_view kDictionaryTooLargeText = "dict size too large";

}  // namespace quillet::formats::sevenzip
