/*
 * Holds the failure messages of payload selection as compile-time views over string literals, so
 * they need no set-up at run time and stay valid for the whole run. The first group refuses the
 * requested paths, the archive entries they name and the folders those entries need. From the
 * coder-graph text onwards the messages refuse the shape, the streams or the sizes of one folder's
 * graph. There is no logic here, but a changed word changes what a comparison by text sees.
 */
#pragma once

// The refusals of the package payload selection, word for word as the tests compare them.
// Not part of the public interface: only it and its tests include this.

#include <string_view>

namespace quillet::formats {

inline constexpr std::string_view kSelectionBoundText = "NVIDIA payload selection exceeds its count or source bound";
inline constexpr std::string_view kUnsafePayloadPathText = "NVIDIA payload path is unsafe or duplicated";
inline constexpr std::string_view kNoUniqueEntryText = "Selected NVIDIA payload has no unique archive entry";
inline constexpr std::string_view kMemberMappingText = "NVIDIA payload member mapping or size is invalid";
inline constexpr std::string_view kNoStreamText = "Selected NVIDIA payload has no stream";
inline constexpr std::string_view kFolderMissingText = "Selected NVIDIA payload folder is missing";
inline constexpr std::string_view kOutputMissingText = "Selected NVIDIA payload output is missing";
inline constexpr std::string_view kRequiresCrcText = "Selected NVIDIA payload requires a CRC";
// The word "two" repeats the value of kMaxSelectedFolders, so the limit and this text have to
// change together.
inline constexpr std::string_view kTooManyFoldersText = "Selected NVIDIA payload spans more than two reviewed folders";
inline constexpr std::string_view kMembersOverlapText = "Selected NVIDIA payloads overlap";
inline constexpr std::string_view kFoldersOverlapText = "NVIDIA payload folders overlap in the source";
inline constexpr std::string_view kGraphSubsetText = "NVIDIA payload coder graph is outside the reviewed subset";
inline constexpr std::string_view kRootInvalidText = "NVIDIA payload root is invalid";
// Matches kMaxPayloadFolderOutputBytes: 3 x 1,073,741,824 = 3,221,225,472 bytes. The text does not
// follow the constant by itself.
inline constexpr std::string_view kOutputBoundText = "NVIDIA payload output exceeds 3 GiB";
inline constexpr std::string_view kEmptyPackedStreamText = "Empty NVIDIA packed stream is unsupported";
inline constexpr std::string_view kPackedOverlapText = "NVIDIA packed streams overlap";
inline constexpr std::string_view kDuplicatePackedInputText = "Duplicate NVIDIA packed input";
inline constexpr std::string_view kSingleStreamGraphText = "Unsupported single-stream NVIDIA payload graph";
inline constexpr std::string_view kNotBcj2GraphText = "NVIDIA binaries do not use the reviewed BCJ2 graph";
inline constexpr std::string_view kProducerInputsText = "NVIDIA BCJ2 producer is not a single-input coder";
inline constexpr std::string_view kAmbiguousBindingText = "NVIDIA BCJ2 binding is ambiguous or cyclic";
inline constexpr std::string_view kProducerMappingText = "Unsupported NVIDIA BCJ2 producer-to-input mapping";
inline constexpr std::string_view kNoPackedStreamText = "NVIDIA BCJ2 input has no packed stream";
inline constexpr std::string_view kBcj2SizesText = "NVIDIA BCJ2 input/output sizes disagree";

}  // namespace quillet::formats
