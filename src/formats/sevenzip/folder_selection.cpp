/*
 * Turns a list of requested member paths into a checked extraction plan, without reading any
 * archive data. `select_members` matches each path to one entry and one stream, collects the
 * folders concerned, and has `plan_folder` check each of them once. `plan_folder` tests what holds
 * for any folder, then passes it to `review_single_coder` or `review_bcj2`, which accept just one
 * coder graph each and fill in the inputs. Sizes are added up through `checked_stream_range`
 * against fixed limits, and the first broken rule ends the whole selection with its text.
 */
#include "formats/sevenzip/folder_selection.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/device_names.h"

namespace quillet::formats::sevenzip {

namespace {

constexpr std::size_t kBcj2Inputs = 4;
constexpr std::size_t kBcj2Bindings = 3;
// Counted from 0, so this is the last of the four BCJ2 inputs.
constexpr std::size_t kRangeCoderInput = 3;
// The call and jump streams hold 32-bit addresses, so their sizes must be multiples of this.
constexpr std::uint64_t kAddressAlignment = 4;

bool allowed_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

bool safe_component(std::string_view component) {
  // The empty test has to come first, as `front` and `back` are undefined on an empty view.
  // Refusing a leading dot rules out `.` and `..` as whole components.
  return !component.empty() && component.size() <= kMaxSelectionComponentBytes && component.front() != '.' &&
         component.back() != '.' && !component.contains("..") && std::ranges::all_of(component, allowed_character) &&
         !base::is_reserved_device_name(component);
}

// At least one slash is required, so a bare file name is refused. `/a`, `a//b` and `a/` each
// contain an empty component and fail in `safe_component`.
bool safe_member_path(std::string_view path) {
  if (path.size() > kMaxSelectionPathBytes || !path.contains('/')) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // For the last component `slash` is `npos`; the count is then larger than what is left, and
    // `substr` cuts it to the end of the path.
    if (!safe_component(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Sorted [start, end) ranges; true when one starts before the previous one ends.
bool ranges_overlap(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  // After sorting by start, comparing neighbours is enough. [0, 10) and [10, 20) only touch and
  // pass, while [0, 10) and [9, 12) overlap. The vector is taken by value, so the caller's order
  // is kept.
  std::ranges::sort(ranges);
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) return true;
  }
  return false;
}

// The coder stays `Raw` and the output size 0; the caller sets what applies.
FolderInput packed_input(const PackStream& stream) {
  FolderInput input;
  input.packed_crc = stream.crc;
  input.packed_offset = stream.offset;
  input.packed_size = stream.size;
  return input;
}

void set_coder(FolderInput& input, const DecoderProperties& properties, std::uint64_t output_size) {
  input.coder = properties.kind == DecoderKind::Lzma ? InputCoder::Lzma : InputCoder::Lzma2;
  input.lzma_properties = properties.lzma_properties;
  input.dictionary_size = properties.dictionary_size;
  input.output_size = output_size;
}

// Accepts a lone LZMA2 coder that reads packed stream 0 directly. `plan_folder` has already
// matched the number of packed streams to the number of indices, so one index here means `front()`
// exists.
Result<FolderPlan> review_single_coder(const ArchiveFolder& folder, FolderPlan plan,
                                       const FolderSelectionTexts& texts) {
  const FolderCoder& coder = folder.coders.front();
  if (coder.method != "LZMA2" || coder.inputs != 1 || folder.packed_stream_indices != std::vector<std::uint64_t>{0} ||
      !folder.bindings.empty()) {
    return fail(texts.single_stream_graph);
  }
  auto properties = check_decoder_properties(coder.method, coder.properties, texts.coder);
  if (!properties) return fail(properties.error());
  FolderInput input = packed_input(folder.pack_streams.front());
  set_coder(input, *properties, plan.output_size);
  plan.inputs.push_back(input);
  return plan;
}

// Accepts one BCJ2 coder as root, fed by three one-input decoders and a raw range coder stream.
// The plan lists its inputs in BCJ2 order, whatever order the directory gives the coders and
// packed streams.
Result<FolderPlan> review_bcj2(const ArchiveFolder& folder, FolderPlan plan, const FolderSelectionTexts& texts) {
  const std::size_t root = folder.main_output;
  const FolderCoder& bcj2 = folder.coders[root];
  if (folder.coders.size() != kBcj2Inputs || bcj2.method != "BCJ2" || bcj2.inputs != kBcj2Inputs ||
      !bcj2.properties.empty() || folder.pack_streams.size() != kBcj2Inputs ||
      folder.bindings.size() != kBcj2Bindings) {
    return fail(texts.not_bcj2_graph);
  }
  // Inputs are numbered coder by coder, in coder order.
  std::vector<std::uint64_t> first_input(folder.coders.size(), 0);
  std::uint64_t total_inputs = 0;
  for (std::size_t coder = 0; coder < folder.coders.size(); ++coder) {
    if (coder != root && folder.coders[coder].inputs != 1) return fail(texts.producer_inputs);
    // For coders with 1, 1, 1 and 4 inputs the first inputs are 0, 1, 2 and 3 and the total is 7.
    // With BCJ2 last, its inputs are 3 to 6 and its range coder input is 6.
    first_input[coder] = total_inputs;
    total_inputs += folder.coders[coder].inputs;
  }
  const std::uint64_t bcj2_first = first_input[root];
  std::set<std::uint64_t> bound_inputs;
  std::set<std::uint64_t> bound_outputs;
  // Outputs can be compared with coder indices because `plan_folder` requires one output per
  // coder. Three bindings with distinct inputs and distinct outputs other than the root mean that
  // each of the three producers feeds BCJ2 exactly once.
  for (const StreamBinding& binding : folder.bindings) {
    if (binding.input < bcj2_first || binding.input >= bcj2_first + kBcj2Inputs ||
        binding.output >= folder.coders.size() || binding.output == root ||
        !bound_inputs.insert(binding.input).second || !bound_outputs.insert(binding.output).second) {
      return fail(texts.ambiguous_binding);
    }
  }

  // The range coder's stream is always stored raw; a producer bound to it is
  // refused as such before the other inputs are looked at, whatever they lack.
  if (bound_inputs.contains(bcj2_first + kRangeCoderInput)) return fail(texts.producer_mapping);

  std::vector<bool> stream_used(folder.pack_streams.size(), false);
  std::uint64_t dictionaries = 0;
  for (std::size_t k = 0; k < kBcj2Inputs; ++k) {
    const auto binding = std::ranges::find(folder.bindings, bcj2_first + k, &StreamBinding::input);
    // The input that takes the packed bytes: BCJ2's own when nothing is bound to it, otherwise the
    // producer's. In the example above, a main stream bound to coder 2 is fed through input 2, and
    // the range coder through input 6.
    std::uint64_t fed_input = bcj2_first + k;
    std::optional<DecoderProperties> coding;
    std::uint64_t output_size = 0;
    if (binding == folder.bindings.end()) {
      if (k != kRangeCoderInput) return fail(texts.uncompressed_input);
    } else {
      const FolderCoder& producer = folder.coders[binding->output];
      const std::string_view wanted = k == 0 ? "LZMA2" : "LZMA";
      if (producer.method != wanted) return fail(texts.producer_mapping);
      auto properties = check_decoder_properties(producer.method, producer.properties, texts.coder);
      if (!properties) return fail(properties.error());
      // The three producers' dictionaries are limited together, on top of the check each one gets
      // by itself.
      auto sum = checked_stream_range(dictionaries, properties->dictionary_size, kMaxBcj2DictionaryBytes, texts.range);
      if (!sum) return fail(sum.error());
      dictionaries = *sum;
      coding = *properties;
      output_size = folder.unpack_sizes[binding->output];
      fed_input = first_input[binding->output];
    }
    const auto listed = std::ranges::find(folder.packed_stream_indices, fed_input);
    if (listed == folder.packed_stream_indices.end()) return fail(texts.no_packed_stream);
    // The place in the index list is also the place in `pack_streams`: with indices {2, 6, 0, 1},
    // input 6 takes its bytes from `pack_streams[1]`.
    const auto position = static_cast<std::size_t>(listed - folder.packed_stream_indices.begin());
    if (stream_used[position]) return fail(texts.reused_packed_stream);
    if (fed_input >= total_inputs) return fail(texts.packed_input_beyond);
    stream_used[position] = true;
    FolderInput input = packed_input(folder.pack_streams[position]);
    if (coding) {
      set_coder(input, *coding, output_size);
    } else {
      // A raw input is not decoded, so it delivers as many bytes as it takes.
      input.output_size = input.packed_size;
    }
    plan.inputs.push_back(input);
  }

  const std::uint64_t main = plan.inputs[0].output_size;
  const std::uint64_t call = plan.inputs[1].output_size;
  const std::uint64_t jump = plan.inputs[2].output_size;
  // The size tests run in this order so that no sum wraps: `call` is held to what `main` leaves,
  // and only then is `jump` held to the rest. Sizes of 100, 8 and 4 need a folder output of 112;
  // the range coder's bytes do not count towards it.
  if (!std::ranges::all_of(stream_used, std::identity{}) || call % kAddressAlignment != 0 ||
      jump % kAddressAlignment != 0 || call > std::numeric_limits<std::uint64_t>::max() - main ||
      jump > std::numeric_limits<std::uint64_t>::max() - main - call || main + call + jump != plan.output_size) {
    return fail(texts.bcj2_sizes);
  }
  plan.bcj2 = true;
  return plan;
}

}  // namespace

// Checks one folder by itself and leaves `plan.folder` to the caller. The counts are tested before
// anything is indexed, since the reviews rely on them when they use the root, the sizes and the
// packed streams.
Result<FolderPlan> plan_folder(const ArchiveFolder& folder, std::uint64_t archive_length,
                               const FolderSelectionTexts& texts) {
  const std::size_t coders = folder.coders.size();
  const bool one_output_each =
      std::ranges::all_of(folder.coders, [](const FolderCoder& coder) { return coder.outputs == 1; });
  // The lower bound is needed because `all_of` is true for an empty coder list.
  if (coders < 1 || coders > kMaxFolderPlanCoders || folder.unpack_sizes.size() != coders || !one_output_each ||
      folder.packed_stream_indices.empty() || folder.packed_stream_indices.size() > kMaxFolderPlanPackedStreams ||
      folder.pack_streams.size() != folder.packed_stream_indices.size()) {
    return fail(texts.graph_subset);
  }
  if (folder.main_output >= coders) return fail(texts.root_invalid);
  FolderPlan plan;
  plan.output_size = folder.unpack_sizes[folder.main_output];
  plan.output_crc = folder.crc;
  if (plan.output_size < 1 || plan.output_size > kMaxFolderPlanOutputBytes) return fail(texts.output_bound);

  std::uint64_t packed_total = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const PackStream& stream : folder.pack_streams) {
    // An empty stream is refused before the overlap test, so the ranges compared there all hold at
    // least one byte.
    if (stream.size == 0) return fail(texts.empty_packed_stream);
    auto end = checked_stream_range(stream.offset, stream.size, archive_length, texts.range);
    if (!end) return fail(end.error());
    auto sum = checked_stream_range(packed_total, stream.size, kMaxFolderPackedBytes, texts.range);
    if (!sum) return fail(sum.error());
    packed_total = *sum;
    ranges.emplace_back(stream.offset, *end);
  }
  if (ranges_overlap(std::move(ranges))) return fail(texts.packed_overlap);
  const std::set<std::uint64_t> distinct(folder.packed_stream_indices.begin(), folder.packed_stream_indices.end());
  if (distinct.size() != folder.packed_stream_indices.size()) return fail(texts.duplicate_packed_input);

  if (coders == 1) return review_single_coder(folder, std::move(plan), texts);
  // Any count other than one goes here, and the BCJ2 review refuses all but four.
  return review_bcj2(folder, std::move(plan), texts);
}

// Members come back sorted by folder and offset, not in the order requested, and folders in rising
// index order.
Result<FolderSelection> select_members(const ArchiveDirectory& manifest, std::span<const std::string> requested_paths,
                                       std::uint64_t archive_length, const FolderSelectionTexts& texts) {
  const std::vector<ArchiveEntry>& entries = manifest.summary.entries;
  // The list sizes are limited first, because each requested path scans all entries and entry
  // streams several times.
  if (requested_paths.empty() || requested_paths.size() > kMaxRequestedMembers ||
      entries.size() > kMaxSelectionEntries || manifest.entry_streams.size() > kMaxSelectionEntries ||
      manifest.folders.size() > kMaxSelectionFolders || archive_length > kMaxSelectionArchiveBytes) {
    return fail(texts.selection_bound);
  }

  FolderSelection selection;
  std::set<std::string> seen_paths;
  std::set<std::uint64_t> folders;
  for (const std::string& path : requested_paths) {
    // Paths that differ only in ASCII case count as the same request, so `a/B` after `A/b` is
    // refused. The lookup below still compares exact case.
    if (!safe_member_path(path) || !seen_paths.insert(base::ascii_upper(path)).second) return fail(texts.unsafe_path);

    const auto named = [&](const ArchiveEntry& entry) { return entry.path == path; };
    const auto entry = std::ranges::find_if(entries, named);
    // The count catches an archive that lists the same path twice, where the first match would be
    // an arbitrary choice.
    if (entry == entries.end() || entry->directory || std::ranges::count_if(entries, named) != 1) {
      return fail(texts.no_unique_entry);
    }
    const auto entry_index = static_cast<std::uint64_t>(entry - entries.begin());
    const auto streams_of = [&](const EntryStream& stream) { return stream.entry == entry_index; };
    const auto stream = std::ranges::find_if(manifest.entry_streams, streams_of);
    // The entry needs exactly one stream, and both places that state its size must agree.
    if (stream == manifest.entry_streams.end() || std::ranges::count_if(manifest.entry_streams, streams_of) != 1 ||
        stream->size != entry->bytes || stream->size < 1 || stream->size > kMaxSelectionMemberBytes) {
      return fail(texts.member_mapping);
    }
    if (!stream->folder) return fail(texts.no_stream);
    if (*stream->folder >= manifest.folders.size()) return fail(texts.folder_missing);
    const ArchiveFolder& folder = manifest.folders[*stream->folder];
    // `plan_folder` has not seen this folder yet, so the root index is checked here before it is
    // used.
    if (folder.main_output >= folder.unpack_sizes.size()) return fail(texts.output_missing);
    auto end = checked_stream_range(stream->offset, stream->size, folder.unpack_sizes[folder.main_output], texts.range);
    if (!end) return fail(end.error());
    auto total = checked_stream_range(selection.total_bytes, stream->size, kMaxSelectedMemberBytes, texts.range);
    if (!total) return fail(total.error());
    selection.total_bytes = *total;
    // A set, so a folder holding several requested members is planned and counted once.
    folders.insert(*stream->folder);
    if (!stream->crc) return fail(texts.requires_crc);
    selection.members.push_back(PlannedMember{path, *stream->folder, stream->offset, stream->size, *stream->crc});
  }
  if (folders.size() > kMaxSelectedFolders) return fail(texts.too_many_folders);

  std::ranges::sort(selection.members, {}, [](const PlannedMember& member) {
    return std::pair{member.folder, member.offset};
  });
  for (std::size_t i = 1; i < selection.members.size(); ++i) {
    const PlannedMember& earlier = selection.members[i - 1];
    const PlannedMember& later = selection.members[i];
    // Gaps between members are allowed: after offset 0 and size 100, a member at 100 or later
    // passes and one at 99 is refused. The sum cannot wrap, as each member was held to its
    // folder's output size above.
    if (later.folder == earlier.folder && later.offset < earlier.offset + earlier.size) {
      return fail(texts.members_overlap);
    }
  }

  std::uint64_t output_total = 0;
  std::uint64_t packed_total = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const std::uint64_t index : folders) {
    auto plan = plan_folder(manifest.folders[index], archive_length, texts);
    if (!plan) return fail(plan.error());
    plan->folder = index;
    auto outputs = checked_stream_range(output_total, plan->output_size, kMaxSelectedOutputBytes, texts.range);
    if (!outputs) return fail(outputs.error());
    output_total = *outputs;
    for (const FolderInput& input : plan->inputs) {
      auto packed = checked_stream_range(packed_total, input.packed_size, kMaxSelectedPackedBytes, texts.range);
      if (!packed) return fail(packed.error());
      packed_total = *packed;
      // The folder review bounded every range by the archive length, so the end cannot overflow.
      ranges.emplace_back(input.packed_offset, input.packed_offset + input.packed_size);
    }
    selection.folders.push_back(std::move(*plan));
  }
  // `plan_folder` compared the packed ranges within each folder; this finds packed bytes claimed
  // by two different folders.
  if (ranges_overlap(std::move(ranges))) return fail(texts.folders_overlap);
  return selection;
}

}  // namespace quillet::formats::sevenzip
