/*
 * Holds fixed refusal texts for LZMA2 stream decoding and for the range, selection and CRC checks
 * on metadata. The views point at string literals, so they stay valid for the whole run of the
 * program and can be passed around without copying.
 */
#pragma once

// The refusals of the LZMA2 coder, word for word as the tests compare them.
// Not part of the public interface: only the reader and its tests include this.

#include <string_view>

namespace quillet::formats::lzma2 {

inline constexpr std::string_view kStreamLimitText = "NVIDIA LZMA2 stream exceeds its dictionary/input/output limit";
inline constexpr std::string_view kRangeText = "NVIDIA metadata range exceeds its boundary";
inline constexpr std::string_view kUnterminatedText = "NVIDIA LZMA2 stream is unterminated or has too many chunks";
// One text covers three different mismatches, as the limit text above does for dictionary, input
// and output, so the message alone does not tell which check refused the stream.
inline constexpr std::string_view kTerminatorText = "NVIDIA LZMA2 terminator, input or expanded size differs";
inline constexpr std::string_view kReservedControlText = "Reserved NVIDIA LZMA2 control byte";
inline constexpr std::string_view kTooManySegmentsText = "Too many NVIDIA LZMA2 reset segments";
inline constexpr std::string_view kNoDictionaryResetText = "NVIDIA LZMA2 stream does not initialize its dictionary";
inline constexpr std::string_view kRangeCoderTruncatedText = "NVIDIA LZMA2 range-coder initialization is truncated";
inline constexpr std::string_view kMissingPropertiesText = "NVIDIA LZMA2 chunk is missing its property reset";
inline constexpr std::string_view kPropertiesLimitText = "NVIDIA LZMA2 properties exceed their model limit";
inline constexpr std::string_view kSelectionCountText = "NVIDIA metadata selection count is unsupported";
inline constexpr std::string_view kFileLimitText = "NVIDIA metadata file exceeds its limit";
inline constexpr std::string_view kSlicesOverlapText = "NVIDIA metadata slices overlap or duplicate a file";
inline constexpr std::string_view kPackedCrcText = "NVIDIA packed stream CRC differs";
// The colon and the space at the end make this a prefix for a cause; without the space the two
// would run together.
inline constexpr std::string_view kDecodeFailedText = "NVIDIA metadata decode failed: ";
inline constexpr std::string_view kMemberMismatchText = "NVIDIA metadata member length or CRC differs";

}  // namespace quillet::formats::lzma2
