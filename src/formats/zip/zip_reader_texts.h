/*
 * Fixed refusal messages for reading a ZIP archive, from the request and the end record through
 * the directory to a member's decoded bytes. Each is a view of a string literal, so it stays valid
 * for the whole run and can be handed on without a copy. None has room for a name, offset or size,
 * which lets a message be compared whole. An archive without an end record has no text here,
 * because callers supply that one as `no_directory_text`.
 */
#pragma once

// The refusals of the ZIP reader, word for word as the tests compare them.
// Not part of the public interface: only the reader and its tests include this.

#include <string_view>

namespace quillet::formats::zip {

inline constexpr std::string_view kZipRequestText = "Unsupported local ZIP metadata request";
inline constexpr std::string_view kZipInspectText = "Cannot inspect downloaded ZIP";
inline constexpr std::string_view kZipRangeText = "Local ZIP range exceeds bounds";
inline constexpr std::string_view kZipSeekText = "Cannot seek downloaded ZIP";
inline constexpr std::string_view kZipTruncatedText = "Downloaded ZIP is truncated";
inline constexpr std::string_view kZipSplitText = "Unsupported split or malformed ZIP";
inline constexpr std::string_view kZipTruncatedFieldText = "Truncated ZIP field";
inline constexpr std::string_view kZipEndOffsetText = "Invalid ZIP end offset";
// Quotes no figure, so the limits in zip_reader.h can change without touching this text.
inline constexpr std::string_view kZipDirectoryLimitsText = "ZIP directory exceeds the supported limits";
inline constexpr std::string_view kZipMalformedDirectoryText = "Malformed ZIP directory";
inline constexpr std::string_view kZipDirectoryEntryText = "Invalid ZIP directory entry";
inline constexpr std::string_view kZipNameUtf8Text = "ZIP names must be UTF-8";
// One text for two causes: the message alone does not tell an unsafe name from a repeated one.
inline constexpr std::string_view kZipUnsafeNameText = "Unsafe or duplicate ZIP member name";
inline constexpr std::string_view kZipLocationText = "Unsupported ZIP member location or symbolic link";
inline constexpr std::string_view kZipEntryLimitText = "ZIP entry limit exceeded";
// Worded apart from the limit above, as counts can disagree in an archive far below 4,096 entries.
inline constexpr std::string_view kZipEntryCountText = "ZIP entry count mismatch";
inline constexpr std::string_view kZipMissingMemberText = "Reviewed metadata is missing from downloaded ZIP";
inline constexpr std::string_view kZipUnsupportedMemberText = "Unsupported ZIP metadata member";
inline constexpr std::string_view kZipLocalHeaderText = "ZIP local header mismatch";
inline constexpr std::string_view kZipLocalMetadataText = "Unsupported ZIP local metadata";
inline constexpr std::string_view kZipOverlapText = "ZIP member overlaps directory";
inline constexpr std::string_view kZipNameMismatchText = "ZIP member name mismatch";
inline constexpr std::string_view kZipSizesText = "ZIP member sizes disagree";
// Says INF/catalog whichever member was requested, since the text is fixed.
inline constexpr std::string_view kZipInflateText = "Invalid compressed INF/catalog";
inline constexpr std::string_view kZipTrailingText = "ZIP metadata contains trailing compressed content";
inline constexpr std::string_view kZipChecksumText = "ZIP metadata checksum mismatch";

}  // namespace quillet::formats::zip
