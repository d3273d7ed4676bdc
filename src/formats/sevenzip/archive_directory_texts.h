/*
 * Holds the fixed messages that the 7z readers hand to fail() when they refuse an archive. Each
 * constant is inline constexpr, so the sources that include the header share one definition, and
 * the views point at literals that live as long as the program. The folder reader uses the first
 * nine, from the empty folder to the packed binding. A stream index out of range there gets
 * kDirectoryCountText from the cursor's texts instead.
 */
#pragma once

// The refusals of the 7z package directory and folder readers, word for word as the tests compare them.
// Not part of the public interface: only those readers and their tests include this.

#include <string_view>

namespace quillet::formats::sevenzip {

inline constexpr std::string_view kEmptyFolderText = "Empty coder folder.";
// Given for a reserved flag bit or a coder id length outside 1 to 8, before the id itself is read.
inline constexpr std::string_view kCoderFlagsText = "Unsupported directory coder flags.";
inline constexpr std::string_view kEmptyCoderStreamsText = "Empty coder streams.";
// Also covers a known method with properties it cannot have: LZMA without exactly five bytes,
// LZMA2 without exactly one or with a byte above 39, and any property bytes on Copy, BCJ-x86 or
// BCJ2.
inline constexpr std::string_view kUnsupportedCodecText = "Encrypted or unsupported file codec in package directory.";
// The method was recognised, but its coder has more than one output, the wrong number of inputs,
// or a dictionary above 64 MiB alone or 256 MiB together with the folder's earlier coders.
inline constexpr std::string_view kCoderPolicyText = "Package coder resources or stream shape exceed policy.";
inline constexpr std::string_view kStreamGraphText = "Unsupported package stream graph.";
inline constexpr std::string_view kDuplicateBindingText = "Duplicate package stream binding.";
inline constexpr std::string_view kCyclicGraphText = "Cyclic package stream graph.";
// Given when a packed stream names an input that a coder output already feeds, or one listed
// before.
inline constexpr std::string_view kPackedBindingText = "Invalid packed stream binding.";
inline constexpr std::string_view kDescriptorLimitText = "The encoded-header descriptor exceeds its inspection limit.";
inline constexpr std::string_view kDirectoryFlagsText = "The encoded-directory codec flags are unsupported.";
inline constexpr std::string_view kDirectoryPropertiesText = "The encoded-directory codec properties are unsupported.";
inline constexpr std::string_view kDirectoryCodecText = "The encoded-directory codec is unsupported.";
inline constexpr std::string_view kDirectoryDictionaryText = "The directory dictionary exceeds its memory limit.";
inline constexpr std::string_view kDecodedDirectoryLimitText =
    "The declared decoded directory exceeds its memory limit.";
inline constexpr std::string_view kDescriptorExtraText = "The encoded directory has unsupported extra properties.";
inline constexpr std::string_view kDirectoryBytesText = "Package directory exceeds its byte limit.";
// Has no final period, like the UTF-16 name, missing filenames and too few lengths texts below;
// adding one would change an exact comparison.
inline constexpr std::string_view kPackedEndText = "Packed end overflow";
inline constexpr std::string_view kPackAreaText = "Package payload ranges do not fill their bounded area.";
inline constexpr std::string_view kTooManySubstreamsText = "Too many package substreams.";
inline constexpr std::string_view kNonemptyFolderText = "Nonempty folder without files.";
inline constexpr std::string_view kMissingLengthsText = "Missing file lengths.";
inline constexpr std::string_view kFileLengthsText = "Package file lengths exceed their bounds.";
inline constexpr std::string_view kTrailingDirectoryText = "Trailing decoded directory bytes.";
inline constexpr std::string_view kEmptyDirectoryText = "Empty package directory.";
inline constexpr std::string_view kDuplicatePropertyText = "Duplicate package directory property.";
inline constexpr std::string_view kTrailingPropertyText = "Trailing package property bytes.";
inline constexpr std::string_view kEmptyFileOrderText = "Empty-file flags precede stream flags.";
inline constexpr std::string_view kNonzeroPaddingText = "Nonzero directory padding.";
inline constexpr std::string_view kUnsupportedPropertyText = "Unsupported external/anti-file package property.";
inline constexpr std::string_view kNameBoundText = "Package filename exceeds its bound.";
inline constexpr std::string_view kInvalidNameText = "Invalid package UTF-16 name";
inline constexpr std::string_view kAttributesText = "Unsupported link/reparse/Unix package attributes.";
inline constexpr std::string_view kMissingNamesText = "Missing package filenames";
inline constexpr std::string_view kCaseAliasText = "Case-aliased package paths.";
inline constexpr std::string_view kTooFewLengthsText = "Too few package lengths";
inline constexpr std::string_view kAttributeConflictText =
    "Package directory attributes conflict with its stream type.";
inline constexpr std::string_view kStreamCountsText = "Package file and stream counts differ.";
inline constexpr std::string_view kShadowText = "Package file shadows a parent directory.";
inline constexpr std::string_view kPathEncodingText = "Unsupported package path encoding or length.";
inline constexpr std::string_view kPathNestingText = "Package path nesting exceeds its limit.";
inline constexpr std::string_view kUnsafePathText = "Unsafe or ambiguous package path.";

}  // namespace quillet::formats::sevenzip
