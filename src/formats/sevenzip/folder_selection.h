#pragma once

// What an extraction will read, decided before a byte is decoded: the
// archive entries the requested paths name, where each lies in which folder's
// output, whether each folder's coder graph is one of the two reviewed graphs
// (one LZMA2 coder, or BCJ2 fed by LZMA2, two LZMA coders and a raw range-coder
// stream), and which packed ranges of the archive those graphs read. Only the
// directory already read is examined; nothing is opened.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/coder_streams.h"

namespace quillet::formats::sevenzip {

inline constexpr std::size_t kMaxRequestedMembers = 256;
inline constexpr std::size_t kMaxSelectionEntries = 4'096;
inline constexpr std::size_t kMaxSelectionFolders = 64;
inline constexpr std::uint64_t kMaxSelectionArchiveBytes = 2'147'483'648;
inline constexpr std::size_t kMaxSelectionPathBytes = 1'024;
inline constexpr std::size_t kMaxSelectionComponentBytes = 255;
inline constexpr std::uint64_t kMaxSelectionMemberBytes = 268'435'456;
inline constexpr std::uint64_t kMaxSelectedMemberBytes = 3'221'225'472;
inline constexpr std::size_t kMaxSelectedFolders = 2;
inline constexpr std::uint64_t kMaxSelectedOutputBytes = 4'294'967'296;
inline constexpr std::uint64_t kMaxSelectedPackedBytes = 1'073'741'824;
inline constexpr std::size_t kMaxFolderPlanCoders = 4;
inline constexpr std::size_t kMaxFolderPlanPackedStreams = 4;
inline constexpr std::uint64_t kMaxFolderPlanOutputBytes = 3'221'225'472;
inline constexpr std::uint64_t kMaxFolderPackedBytes = 1'073'741'824;
inline constexpr std::uint64_t kMaxBcj2DictionaryBytes = 100'663'296;

// The refusals of the folder selection, in the words of the source whose archive is read.
struct FolderSelectionTexts {
  // Too many or no requested paths, too many entries, streams or folders, or too large an archive.
  std::string_view selection_bound{};
  std::string_view unsafe_path{};
  std::string_view no_unique_entry{};
  // The entry has no single stream of its size within the member bound.
  std::string_view member_mapping{};
  std::string_view no_stream{};
  std::string_view folder_missing{};
  std::string_view output_missing{};
  std::string_view requires_crc{};
  std::string_view too_many_folders{};
  std::string_view members_overlap{};
  std::string_view folders_overlap{};
  // A range that overflows or passes its bound: a member in its folder's output, a packed
  // stream in the archive, or a running total against its limit.
  std::string_view range{};
  // The coder graph: counts, outputs and packed streams outside the two reviewed graphs.
  std::string_view graph_subset{};
  std::string_view root_invalid{};
  std::string_view output_bound{};
  std::string_view empty_packed_stream{};
  std::string_view packed_overlap{};
  std::string_view duplicate_packed_input{};
  std::string_view single_stream_graph{};
  std::string_view not_bcj2_graph{};
  std::string_view producer_inputs{};
  std::string_view ambiguous_binding{};
  std::string_view producer_mapping{};
  // A BCJ2 input other than the range coder's has no producer.
  std::string_view uncompressed_input{};
  std::string_view no_packed_stream{};
  std::string_view reused_packed_stream{};
  std::string_view packed_input_beyond{};
  std::string_view bcj2_sizes{};
  DecoderTexts coder{};
};

struct PlannedMember {
  std::string path{};
  std::uint64_t folder = 0;
  // In the folder's main output.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;

  friend bool operator==(const PlannedMember&, const PlannedMember&) = default;
};

struct FolderPlan {
  std::uint64_t folder = 0;
  // One LZMA2 input, or the four BCJ2 inputs in order: main, call, jump, range coder.
  std::vector<FolderInput> inputs{};
  std::optional<std::uint32_t> output_crc{};
  std::uint64_t output_size = 0;
  bool bcj2 = false;

  friend bool operator==(const FolderPlan&, const FolderPlan&) = default;
};

struct FolderSelection {
  // By folder, then offset.
  std::vector<PlannedMember> members{};
  // In ascending folder index.
  std::vector<FolderPlan> folders{};
  std::uint64_t total_bytes = 0;

  friend bool operator==(const FolderSelection&, const FolderSelection&) = default;
};

Result<FolderSelection> select_members(const ArchiveDirectory& manifest, std::span<const std::string> requested_paths,
                                       std::uint64_t archive_length, const FolderSelectionTexts& texts);

// Reviews one folder's coder graph against the two reviewed graphs.
Result<FolderPlan> plan_folder(const ArchiveFolder& folder, std::uint64_t archive_length,
                               const FolderSelectionTexts& texts);

}  // namespace quillet::formats::sevenzip
