/*
 * Picks members from an archive directory, checks that they share one folder of a simple form, and
 * decodes them into memory with their SHA-256. The directory is checked in full before any packed
 * data is requested, so a bad selection costs no decoding. Selected members and slices stay in the
 * same order throughout, and the decoded buffers are matched to them by index. Reading by name is
 * the same path with a name comparison as the selection and a count check at the end.
 */
#include "formats/sevenzip/member_reading.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/ascii.h"
#include "base/digest.h"
#include "formats/sevenzip/lzma2/lzma2_coder.h"

namespace quillet::formats::sevenzip {
namespace {

// Keeps the path beside the slice, since the decoder is given slices alone and the path is needed
// again for the result.
struct SelectedMember {
  std::string path{};
  lzma2::MemberSlice slice{};
};

// The stream of entry `index`: exactly one, of the entry's size.
Result<const EntryStream*> stream_of_entry(const ArchiveDirectory& manifest, std::uint64_t index,
                                           std::uint64_t entry_bytes, const MemberReadingTexts& texts) {
  const EntryStream* found = nullptr;
  // The scan goes on after a match so that a second stream for the same entry is noticed. The
  // returned pointer refers into the manifest, which must stay unchanged while it is used.
  for (const EntryStream& stream : manifest.entry_streams) {
    if (stream.entry != index) continue;
    if (found != nullptr) return fail(texts.ambiguous_stream);
    found = &stream;
  }
  if (found == nullptr) return fail(texts.no_stream);
  if (found->size != entry_bytes) return fail(texts.ambiguous_stream);
  return found;
}

// The dictionary size of a reviewed single-stream LZMA2 folder.
Result<std::uint32_t> reviewed_dictionary_size(const ArchiveFolder& folder, const MemberReadingTexts& texts) {
  // The order matters: each size is tested before front() is called on that container. Callers
  // rely on this check when they take the front of the pack streams and unpack sizes.
  const bool single_stream =
      folder.coders.size() == 1 && folder.coders.front().method == "LZMA2" && folder.coders.front().inputs == 1 &&
      folder.coders.front().outputs == 1 && folder.coders.front().properties.size() == 1 && folder.bindings.empty() &&
      folder.packed_stream_indices.size() == 1 && folder.packed_stream_indices.front() == 0 &&
      folder.pack_streams.size() == 1 && folder.unpack_sizes.size() == 1 && folder.main_output == 0;
  if (!single_stream) return fail(texts.folder_form);
  const auto property = static_cast<std::uint8_t>(folder.coders.front().properties.front());
  if (property > kMaxMemberDictionaryProperty) return fail(texts.dictionary);
  // Property 28 gives 2 << 25, which is 64 MiB; 27 gives 3 << 24, which is 48 MiB. The limit above
  // also keeps the shift within 32 bits.
  return static_cast<std::uint32_t>((2U + (property & 1U)) << (property / 2U + 11U));
}

}  // namespace

// Works in three phases: collect and check the selected entries, describe their folder to the
// LZMA2 reader, then pair the decoded buffers with the paths. A refusal at any point returns no
// partial list.
Result<MemberList> read_selected_members(ByteSource& archive, const ArchiveDirectory& manifest,
                                         const MemberSelection& selects, const MemberReadingTexts& texts,
                                         const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  const auto& entries = manifest.summary.entries;
  // These limits also bound the work below, where each selected entry scans the whole stream list.
  if (entries.size() > kMaxMemberLayoutEntries || manifest.entry_streams.size() > kMaxMemberLayoutStreams ||
      manifest.folders.size() > kMaxMemberLayoutFolders) {
    return fail(texts.layout_count);
  }
  if (entries.empty()) return fail(texts.empty_selection);
  std::set<std::string> seen_paths;
  std::vector<SelectedMember> selected;
  std::optional<std::uint64_t> folder_index;
  for (std::uint64_t index = 0; index < entries.size(); ++index) {
    if (cancel.load()) return fail(ErrorKind::cancelled, texts.cancelled);
    const ArchiveEntry& entry = entries[index];
    if (entry.directory || !selects(entry.path)) continue;
    // Paths differing only in ASCII case count as duplicates, so "A.inf" and "a.INF" together are
    // refused. read_named_members relies on this for its count.
    if (!seen_paths.insert(base::ascii_lower(entry.path)).second) return fail(texts.duplicate_path);
    auto stream = stream_of_entry(manifest, index, entry.bytes, texts);
    if (!stream) return fail(stream.error());
    if (!(*stream)->folder) return fail(texts.no_member_stream);
    // The first selected member fixes the folder, and later ones must match it.
    if (folder_index && *folder_index != *(*stream)->folder) return fail(texts.spans_folders);
    folder_index = (*stream)->folder;
    if (!(*stream)->crc) return fail(texts.crc_required);
    selected.push_back({entry.path, {.offset = (*stream)->offset, .length = entry.bytes, .crc = *(*stream)->crc}});
  }
  if (selected.empty()) return fail(texts.empty_selection);
  // A non-empty selection means folder_index was set, so it can be dereferenced; its value comes
  // from the directory and must be bounded before indexing.
  if (*folder_index >= manifest.folders.size()) return fail(texts.folder_unavailable);
  const ArchiveFolder& folder = manifest.folders[*folder_index];
  auto dictionary = reviewed_dictionary_size(folder, texts);
  if (!dictionary) return fail(dictionary.error());
  const lzma2::Lzma2Folder described{.packed_crc = folder.pack_streams.front().crc,
                                     .packed_offset = folder.pack_streams.front().offset,
                                     .packed_size = folder.pack_streams.front().size,
                                     .unpacked_size = folder.unpack_sizes.front(),
                                     .dictionary_size = *dictionary};
  std::vector<lzma2::MemberSlice> slices;
  slices.reserve(selected.size());
  for (const SelectedMember& member : selected) slices.push_back(member.slice);
  auto buffers = lzma2::read_members(archive, described, slices, cancel, clock, texts.lzma2);
  if (!buffers) return fail(buffers.error());
  MemberList members;
  members.reserve(selected.size());
  for (std::size_t i = 0; i < selected.size(); ++i) {
    std::string& bytes = (*buffers)[i];
    // Hashed before the initializer below, which moves `bytes` away before it reaches the sha256
    // field.
    std::string sha256 = base::sha256_hex(bytes);
    members.push_back({.path = std::move(selected[i].path),
                       .bytes = std::move(bytes),
                       .sha256 = std::move(sha256),
                       .crc32 = selected[i].slice.crc});
  }
  return members;
}

Result<MemberList> read_named_members(ByteSource& archive, const ArchiveDirectory& manifest,
                                      std::span<const std::string_view> paths, std::string_view incomplete_text,
                                      const MemberReadingTexts& texts, const std::atomic<bool>& cancel,
                                      base::MonotonicClock& clock) {
  const auto named = [&](std::string_view path) {
    return std::ranges::any_of(paths, [&](std::string_view name) { return base::equal_ignore_ascii_case(path, name); });
  };
  auto members = read_selected_members(archive, manifest, named, texts, cancel, clock);
  // No two members share a path ignoring case, so with distinct names equal counts mean that every
  // name was found. Two found of three gives `incomplete_text`, while none found is already
  // refused as an empty selection. A name listed twice can match just one member, so such a list
  // is refused too.
  if (members && members->size() != paths.size()) return fail(incomplete_text);
  return members;
}

}  // namespace quillet::formats::sevenzip
