#pragma once

// The refusals of the BCJ2 decoder, word for word as the tests compare them.
// Not part of the public interface: only the reader and its tests include this.

#include <string_view>

namespace quillet::formats::sevenzip::bcj2 {

inline constexpr std::string_view kSizesText = "BCJ2 stream sizes exceed their bounds or disagree";
inline constexpr std::string_view kRejectedText = "BCJ2 arithmetic decoder rejected its input";
inline constexpr std::string_view kOutputEndedText = "BCJ2 output ended before its declared length";
// Put before the coder stream's refusal, or before the caller's words when the stream ended early.
inline constexpr std::string_view kTruncatedInputText = "BCJ2 input is truncated: ";
inline constexpr std::string_view kNotConsumedText = "BCJ2 output or input streams were not consumed exactly";

}  // namespace quillet::formats::sevenzip::bcj2
