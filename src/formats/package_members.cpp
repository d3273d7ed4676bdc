/*
 * Selects entries of a parsed package manifest by path and returns their bytes with hashes. Each
 * public reader passes a path test to read_selected_members, which checks the layout, gathers the
 * slices in manifest order and fetches them in one call of lzma2::read_members. One call is enough
 * because the selected entries must share a single folder of one accepted form. Where a reader
 * needs a complete set, it judges that afterwards from the members returned.
 */
#include "formats/package_members.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "base/ascii.h"
#include "base/digest.h"
#include "formats/sevenzip/lzma2_coder.h"

namespace quillet::formats {
namespace {

constexpr std::string_view kLayoutCountText = "NVIDIA metadata layout exceeds its count limit";
constexpr std::string_view kEmptySelectionText = "NVIDIA selected metadata is empty";
constexpr std::string_view kCancelledText = "NVIDIA metadata extraction cancelled";
constexpr std::string_view kDuplicatePathText = "Duplicate NVIDIA metadata path";
constexpr std::string_view kNoStreamText = "NVIDIA metadata file has no stream mapping";
constexpr std::string_view kAmbiguousStreamText = "NVIDIA metadata stream mapping is ambiguous";
constexpr std::string_view kNoPayloadStreamText = "NVIDIA metadata file has no payload stream";
constexpr std::string_view kSpansFoldersText = "NVIDIA metadata spans unsupported compression folders";
constexpr std::string_view kCrcRequiredText = "NVIDIA metadata file requires a declared CRC";
constexpr std::string_view kFolderUnavailableText = "NVIDIA metadata folder is unavailable";
constexpr std::string_view kFolderFormText =
    "NVIDIA display metadata does not use the reviewed single-stream LZMA2 format";
constexpr std::string_view kDictionaryText = "NVIDIA metadata dictionary exceeds 64 MiB";

// Written in lower case because the path is folded before the comparison.
constexpr std::string_view kAmdBaseDisplayPrefix = "packages/drivers/display/wt6a_inf/u";
constexpr std::size_t kAmdBaseDisplayDigits = 7;

using Selection = std::function<bool(std::string_view path)>;

// Keeps a path beside its slice, so that the buffers, which come back by index, can be matched to
// their paths.
struct SelectedMember {
  std::string path{};
  MemberSlice slice{};
};

bool has_suffix(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The stream of entry `index`: exactly one, of the entry's size.
Result<const EntryStream*> stream_of_entry(const PackageManifest& manifest, std::uint64_t index,
                                           std::uint64_t entry_bytes) {
  const EntryStream* found = nullptr;
  // The scan goes on past a match, since a second stream for the entry must be refused. The result
  // points into the manifest, which has to outlive it.
  for (const EntryStream& stream : manifest.entry_streams) {
    if (stream.entry != index) continue;
    if (found != nullptr) return fail(kAmbiguousStreamText);
    found = &stream;
  }
  if (found == nullptr) return fail(kNoStreamText);
  if (found->size != entry_bytes) return fail(kAmbiguousStreamText);
  return found;
}

// The dictionary size of a reviewed single-stream LZMA2 folder.
Result<std::uint32_t> reviewed_dictionary_size(const PackageFolder& folder) {
  // The count tests come before the front() calls they protect. read_selected_members also relies
  // on this check when it takes the front of pack_streams and unpack_sizes.
  const bool single_stream = folder.coders.size() == 1 && folder.coders.front().method == "LZMA2" &&
                             folder.coders.front().inputs == 1 && folder.coders.front().outputs == 1 &&
                             folder.coders.front().properties.size() == 1 && folder.bindings.empty() &&
                             folder.packed_stream_indices.size() == 1 && folder.packed_stream_indices.front() == 0 &&
                             folder.pack_streams.size() == 1 && folder.unpack_sizes.size() == 1 &&
                             folder.main_output == 0;
  if (!single_stream) return fail(kFolderFormText);
  // The cast keeps a byte of 0x80 or more from turning negative where char is signed, so the limit
  // test sees its true value.
  const auto property = static_cast<std::uint8_t>(folder.coders.front().properties.front());
  if (property > kMaxMemberDictionaryProperty) return fail(kDictionaryText);
  // The low bit picks 2 or 3 as the factor and the rest gives the shift. Property 24 gives 2 <<
  // 23, or 16 MiB; 25 gives 3 << 23, or 24 MiB.
  return static_cast<std::uint32_t>((2U + (property & 1U)) << (property / 2U + 11U));
}

Result<MemberList> read_selected_members(ByteSource& package, const PackageManifest& manifest,
                                         const Selection& selects, const std::atomic<bool>& cancel,
                                         base::MonotonicClock& clock) {
  const auto& entries = manifest.summary.entries;
  // Bounds the work before the loop, where each selected entry scans the whole stream list.
  if (entries.size() > kMaxMemberLayoutEntries || manifest.entry_streams.size() > kMaxMemberLayoutStreams ||
      manifest.folders.size() > kMaxMemberLayoutFolders) {
    return fail(kLayoutCountText);
  }
  if (entries.empty()) return fail(kEmptySelectionText);
  std::set<std::string> seen_paths;
  std::vector<SelectedMember> selected;
  std::optional<std::uint64_t> folder_index;
  for (std::uint64_t index = 0; index < entries.size(); ++index) {
    if (cancel.load()) return fail(ErrorKind::cancelled, kCancelledText);
    const PayloadEntry& entry = entries[index];
    if (entry.directory || !selects(entry.path)) continue;
    // Paths that differ only in case count as duplicates. The readers that take a list of names
    // depend on this when they compare counts.
    if (!seen_paths.insert(base::ascii_lower(entry.path)).second) return fail(kDuplicatePathText);
    auto stream = stream_of_entry(manifest, index, entry.bytes);
    if (!stream) return fail(stream.error());
    if (!(*stream)->folder) return fail(kNoPayloadStreamText);
    // The first selected entry fixes the folder, and each later one must name the same.
    if (folder_index && *folder_index != *(*stream)->folder) return fail(kSpansFoldersText);
    folder_index = (*stream)->folder;
    if (!(*stream)->crc) return fail(kCrcRequiredText);
    selected.push_back({entry.path, {.offset = (*stream)->offset, .length = entry.bytes, .crc = *(*stream)->crc}});
  }
  if (selected.empty()) return fail(kEmptySelectionText);
  // A nonempty selection means that folder_index was set, so reading it here is valid. Only now is
  // the index checked against the folder table.
  if (*folder_index >= manifest.folders.size()) return fail(kFolderUnavailableText);
  const PackageFolder& folder = manifest.folders[*folder_index];
  auto dictionary = reviewed_dictionary_size(folder);
  if (!dictionary) return fail(dictionary.error());
  const Lzma2Folder described{.packed_crc = folder.pack_streams.front().crc,
                              .packed_offset = folder.pack_streams.front().offset,
                              .packed_size = folder.pack_streams.front().size,
                              .unpacked_size = folder.unpack_sizes.front(),
                              .dictionary_size = *dictionary};
  std::vector<MemberSlice> slices;
  slices.reserve(selected.size());
  for (const SelectedMember& member : selected) slices.push_back(member.slice);
  // Buffer i must belong to slice i; the loop below relies on that order.
  auto buffers = lzma2::read_members(package, described, slices, cancel, clock);
  if (!buffers) return fail(buffers.error());
  MemberList members;
  members.reserve(selected.size());
  for (std::size_t i = 0; i < selected.size(); ++i) {
    std::string& bytes = (*buffers)[i];
    // Hashed before the bytes are moved into the member, since a moved-from string no longer has
    // dependable contents.
    std::string sha256 = base::sha256_hex(bytes);
    // The CRC passed on is the one the manifest declares, not one computed here.
    members.push_back({.path = std::move(selected[i].path),
                       .bytes = std::move(bytes),
                       .sha256 = std::move(sha256),
                       .crc32 = selected[i].slice.crc});
  }
  return members;
}

bool is_one_of(std::string_view path, std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view name) { return base::equal_ignore_ascii_case(path, name); });
}

}  // namespace

bool is_display_driver_member(std::string_view path) {
  const std::string lower = base::ascii_lower(path);
  if (!lower.starts_with(kDisplayDriverFolderPrefix)) return false;
  const std::string_view name = std::string_view(lower).substr(kDisplayDriverFolderPrefix.size());
  if (name.empty() || name.size() > kMaxDisplayDriverFileNameBytes) return false;
  // No slash is allowed, so only files directly in the folder pass: "nv_disp.inf" does,
  // "sub/nv_disp.inf" does not. Upper case passes too, since the path was folded above.
  const bool plain = std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
  if (!plain || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) return false;
  return name == "license.txt" || (name.size() >= 4 && (has_suffix(name, ".inf") || has_suffix(name, ".cat")));
}

bool is_amd_base_display_member(std::string_view path) {
  const std::string lower = base::ascii_lower(path);
  // The 4 is the extension with its dot. As the length is exact, seven digits and the extension
  // fill all that follows the prefix's "u": "u0123456.inf" fits, "u012345.inf" does not.
  const std::size_t length = kAmdBaseDisplayPrefix.size() + kAmdBaseDisplayDigits + 4;
  if (lower.size() != length || !lower.starts_with(kAmdBaseDisplayPrefix)) return false;
  const std::string_view digits = std::string_view(lower).substr(kAmdBaseDisplayPrefix.size(), kAmdBaseDisplayDigits);
  return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) &&
         (has_suffix(lower, ".inf") || has_suffix(lower, ".cat"));
}

Result<MemberList> read_package_7z_metadata(ByteSource& package, const PackageManifest& manifest,
                                            const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  auto members = read_selected_members(
      package, manifest, [](std::string_view path) { return is_one_of(path, kInstallerMetadataPaths); }, cancel,
      clock);
  // The paths found are distinct and each is in the list, so equal counts mean that every listed
  // path was found. An earlier error passes through unchanged.
  if (members && members->size() != kInstallerMetadataPaths.size()) return fail(kInstallerMetadataIncompleteText);
  return members;
}

Result<MemberList> read_amd_base_display_members(ByteSource& package, const PackageManifest& manifest,
                                                 const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  // An empty selection is already refused inside the call, but an .inf without a .cat, or the
  // reverse, is accepted.
  return read_selected_members(package, manifest, is_amd_base_display_member, cancel, clock);
}

Result<MemberList> read_named_package_members(ByteSource& package, const PackageManifest& manifest,
                                              std::span<const std::string_view, 3> member_paths,
                                              const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  auto members = read_selected_members(
      package, manifest, [&](std::string_view path) { return is_one_of(path, member_paths); }, cancel, clock);
  // The count proves completeness here too; a list that repeated a path could never reach it.
  if (members && members->size() != member_paths.size()) return fail(kAudioMetadataIncompleteText);
  return members;
}

Result<MemberList> read_display_driver_members(ByteSource& package, const PackageManifest& manifest,
                                               const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  auto members = read_selected_members(package, manifest, is_display_driver_member, cancel, clock);
  if (!members) return members;
  // Builds one test per suffix. Member paths keep the package's own spelling, so they are folded
  // again here.
  const auto ends_with = [](std::string_view suffix) {
    return [suffix](const ExtractedMetadataMember& member) {
      return has_suffix(base::ascii_lower(member.path), suffix);
    };
  };
  // A license.txt alone is not enough: the set needs at least one .inf and one .cat.
  if (!std::ranges::any_of(*members, ends_with(".inf")) || !std::ranges::any_of(*members, ends_with(".cat"))) {
    return fail(kDisplayMetadataIncompleteText);
  }
  return members;
}

}  // namespace quillet::formats
