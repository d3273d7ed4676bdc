#pragma once

// The refusals of the package payload streams, word for word as the tests compare them.
// Not part of the public interface: only the payload decoders and their tests include this.

#include <string_view>

namespace quillet::formats {

inline constexpr std::string_view kNestedSourceReadText = "Nested NVIDIA source read";
inline constexpr std::string_view kCoderEndedEarlyText = "NVIDIA coder ended before its declared output";
inline constexpr std::string_view kUnconsumedStreamText =
    "NVIDIA compressed stream contains trailing or unconsumed data";
inline constexpr std::string_view kStreamCrcText = "NVIDIA compressed stream CRC differs";
inline constexpr std::string_view kInvalidPropsByteText = "invalid props byte";
inline constexpr std::string_view kDictionaryTooLargeText = "dict size too large";
inline constexpr std::string_view kDecoderMemoryBudgetText =
    "An NVIDIA payload stream needs a larger LZMA dictionary than one decoder may hold.";
inline constexpr std::string_view kFolderMemoryBudgetText =
    "The NVIDIA payload streams of one folder need more LZMA dictionary memory than an extraction may hold.";

}  // namespace quillet::formats
