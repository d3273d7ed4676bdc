#pragma once

// What a payload extraction will read, decided before a byte is decoded: the
// archive entries the requested paths name, where each lies in which folder's
// output, whether each folder's coder graph is one of the two reviewed graphs
// (one LZMA2 coder, or BCJ2 fed by LZMA2, two LZMA coders and a raw range-coder
// stream), and which packed ranges of the package those graphs read. Only the
// directory already read is examined; nothing is opened.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/package_directory.h"
#include "formats/payload_streams.h"

namespace quillet::formats {

inline constexpr std::string_view kSelectionBoundText = "NVIDIA payload selection exceeds its count or source bound";
inline constexpr std::string_view kUnsafePayloadPathText = "NVIDIA payload path is unsafe or duplicated";
inline constexpr std::string_view kNoUniqueEntryText = "Selected NVIDIA payload has no unique archive entry";
inline constexpr std::string_view kMemberMappingText = "NVIDIA payload member mapping or size is invalid";
inline constexpr std::string_view kNoStreamText = "Selected NVIDIA payload has no stream";
inline constexpr std::string_view kFolderMissingText = "Selected NVIDIA payload folder is missing";
inline constexpr std::string_view kOutputMissingText = "Selected NVIDIA payload output is missing";
inline constexpr std::string_view kRequiresCrcText = "Selected NVIDIA payload requires a CRC";
inline constexpr std::string_view kTooManyFoldersText = "Selected NVIDIA payload spans more than two reviewed folders";
inline constexpr std::string_view kMembersOverlapText = "Selected NVIDIA payloads overlap";
inline constexpr std::string_view kFoldersOverlapText = "NVIDIA payload folders overlap in the source";

inline constexpr std::string_view kGraphSubsetText = "NVIDIA payload coder graph is outside the reviewed subset";
inline constexpr std::string_view kRootInvalidText = "NVIDIA payload root is invalid";
inline constexpr std::string_view kOutputBoundText = "NVIDIA payload output exceeds 3 GiB";
inline constexpr std::string_view kEmptyPackedStreamText = "Empty NVIDIA packed stream is unsupported";
inline constexpr std::string_view kPackedOverlapText = "NVIDIA packed streams overlap";
inline constexpr std::string_view kDuplicatePackedInputText = "Duplicate NVIDIA packed input";
inline constexpr std::string_view kSingleStreamGraphText = "Unsupported single-stream NVIDIA payload graph";
inline constexpr std::string_view kNotBcj2GraphText = "NVIDIA binaries do not use the reviewed BCJ2 graph";
inline constexpr std::string_view kProducerInputsText = "NVIDIA BCJ2 producer is not a single-input coder";
inline constexpr std::string_view kAmbiguousBindingText = "NVIDIA BCJ2 binding is ambiguous or cyclic";
inline constexpr std::string_view kUncompressedInputText = "Only the NVIDIA BCJ2 range stream may be uncompressed";
inline constexpr std::string_view kProducerMappingText = "Unsupported NVIDIA BCJ2 producer-to-input mapping";
inline constexpr std::string_view kNoPackedStreamText = "NVIDIA BCJ2 input has no packed stream";
inline constexpr std::string_view kReusedPackedStreamText = "NVIDIA BCJ2 reuses a packed stream";
inline constexpr std::string_view kPackedInputBeyondText = "NVIDIA packed input exceeds the graph";
inline constexpr std::string_view kBcj2SizesText = "NVIDIA BCJ2 input/output sizes disagree";

inline constexpr std::size_t kMaxRequestedPayloads = 256;
inline constexpr std::size_t kMaxSelectionEntries = 4'096;
inline constexpr std::size_t kMaxSelectionFolders = 64;
inline constexpr std::uint64_t kMaxPayloadPackageBytes = 2'147'483'648;
inline constexpr std::size_t kMaxPayloadPathBytes = 1'024;
inline constexpr std::size_t kMaxPayloadComponentBytes = 255;
inline constexpr std::uint64_t kMaxPayloadMemberBytes = 268'435'456;
inline constexpr std::uint64_t kMaxSelectedMemberBytes = 3'221'225'472;
inline constexpr std::size_t kMaxSelectedFolders = 2;
inline constexpr std::uint64_t kMaxSelectedOutputBytes = 4'294'967'296;
inline constexpr std::uint64_t kMaxSelectedPackedBytes = 1'073'741'824;
inline constexpr std::size_t kMaxPayloadCoders = 4;
inline constexpr std::size_t kMaxPayloadPackedStreams = 4;
inline constexpr std::uint64_t kMaxPayloadFolderOutputBytes = 3'221'225'472;
inline constexpr std::uint64_t kMaxFolderPackedBytes = 1'073'741'824;
inline constexpr std::uint64_t kMaxBcj2DictionaryBytes = 100'663'296;

struct PayloadMember {
  std::string path{};
  std::uint64_t folder = 0;
  // In the folder's main output.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;

  friend bool operator==(const PayloadMember&, const PayloadMember&) = default;
};

struct PayloadFolderPlan {
  std::uint64_t folder = 0;
  // One LZMA2 input, or the four BCJ2 inputs in order: main, call, jump, range coder.
  std::vector<PayloadInput> inputs{};
  std::optional<std::uint32_t> output_crc{};
  std::uint64_t output_size = 0;
  bool bcj2 = false;

  friend bool operator==(const PayloadFolderPlan&, const PayloadFolderPlan&) = default;
};

struct PayloadSelection {
  // By folder, then offset.
  std::vector<PayloadMember> members{};
  // In ascending folder index.
  std::vector<PayloadFolderPlan> folders{};
  std::uint64_t total_bytes = 0;

  friend bool operator==(const PayloadSelection&, const PayloadSelection&) = default;
};

Result<PayloadSelection> select_payload_members(const PackageManifest& manifest,
                                                std::span<const std::string> requested_paths,
                                                std::uint64_t package_length);

// Reviews one folder's coder graph against the two reviewed graphs.
Result<PayloadFolderPlan> extract_nvidia_payload_streams(const PackageFolder& folder, std::uint64_t package_length);

}  // namespace quillet::formats
