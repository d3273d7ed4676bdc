#pragma once

// Small members of an installer archive (INF files, catalogs, licences,
// installer manifests) read by name straight into memory: nothing is written to
// disk and nothing is run. The calling source says which members it selects and
// what a complete selection is, and words the refusals. All the
// selected members must lie in one single-stream LZMA2 folder, and only the
// dictionary-reset segments that hold them are decoded.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/byte_source.h"
#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/lzma2/lzma2_coder.h"

namespace quillet::formats::sevenzip {

inline constexpr std::size_t kMaxMemberLayoutEntries = 4'096;
inline constexpr std::size_t kMaxMemberLayoutStreams = 4'096;
inline constexpr std::size_t kMaxMemberLayoutFolders = 64;
// The LZMA2 property byte of a 64 MiB dictionary; above it the dictionary grows past what is reviewed.
inline constexpr std::uint8_t kMaxMemberDictionaryProperty = 28;

// The refusals of the member reading, in the words of the source whose archive is read.
struct MemberReadingTexts {
  // The directory holds more entries, streams or folders than the reader takes.
  std::string_view layout_count{};
  std::string_view empty_selection{};
  std::string_view cancelled{};
  std::string_view duplicate_path{};
  std::string_view no_stream{};
  std::string_view ambiguous_stream{};
  std::string_view no_member_stream{};
  std::string_view spans_folders{};
  std::string_view crc_required{};
  std::string_view folder_unavailable{};
  // The folder is not one single-stream LZMA2 folder.
  std::string_view folder_form{};
  std::string_view dictionary{};
  // The decoding of the folder that holds the members.
  lzma2::Lzma2StreamTexts lzma2{};
};

// One member read out of the archive, in the order of the archive directory.
struct ExtractedMetadataMember {
  // As the archive directory spells it.
  std::string path{};
  std::string bytes{};
  // Lower-case hexadecimal.
  std::string sha256{};
  // As the archive declares it for the member's stream.
  std::uint32_t crc32 = 0;

  friend bool operator==(const ExtractedMetadataMember&, const ExtractedMetadataMember&) = default;
};

using MemberList = std::vector<ExtractedMetadataMember>;

using MemberSelection = std::function<bool(std::string_view path)>;

// Every file member that `selects` takes, in directory order; an empty selection is refused.
Result<MemberList> read_selected_members(ByteSource& archive, const ArchiveDirectory& manifest,
                                         const MemberSelection& selects, const MemberReadingTexts& texts,
                                         const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// The members `paths` names (compared without ASCII case): all of them, or `incomplete_text`.
Result<MemberList> read_named_members(ByteSource& archive, const ArchiveDirectory& manifest,
                                      std::span<const std::string_view> paths, std::string_view incomplete_text,
                                      const MemberReadingTexts& texts, const std::atomic<bool>& cancel,
                                      base::MonotonicClock& clock);

}  // namespace quillet::formats::sevenzip
