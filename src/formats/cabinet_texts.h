#pragma once

// The refusals of the cabinet reader, word for word as the tests compare them.
// Not part of the public interface: only the reader and its tests include this.

#include <string_view>

namespace quillet::formats {

inline constexpr std::string_view kCabTruncatedHeaderText = "Truncated CAB header";
inline constexpr std::string_view kCabStructureText = "Unsupported or oversized CAB structure";
inline constexpr std::string_view kCabTruncatedReservationText = "Truncated CAB signing reservation";
inline constexpr std::string_view kCabAppendedDataText = "Unsupported CAB appended-data extent";
inline constexpr std::string_view kCabSeekBeyondText = "Seek beyond CAB extent";
inline constexpr std::string_view kCabSeekMismatchText = "CAB seek position mismatch";
inline constexpr std::string_view kCabUnsafeNameText = "Unsafe or ambiguous CAB member name";
inline constexpr std::string_view kCabExpandedSizeText = "CAB expanded size exceeds limit";
inline constexpr std::string_view kCabRetainedLimitsText = "CAB metadata exceeds limits";
inline constexpr std::string_view kCabInvalidDataText = "Invalid CAB metadata data";
inline constexpr std::string_view kCabLacksMetadataText = "CAB lacks INF/CAT metadata";

}  // namespace quillet::formats
