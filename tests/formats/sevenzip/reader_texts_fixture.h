/*
 * Supplies compile-time tables of refusal texts for the sevenzip decoders and the folder
 * selection. Two tables take in a smaller one: the folder stream texts hold the LZMA2 table and
 * the selection texts hold the coder table, so the inner table has to be defined first. As inline
 * constexpr objects they can be included by several test files without clashing definitions.
 */
#pragma once

// Refusal texts the payload readers' tests hand in, as a calling source would:
// each one distinct, so a test sees which refusal a reader chose.

#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/bcj2/bcj2_decoder.h"
#include "formats/sevenzip/coder_streams.h"
#include "formats/sevenzip/folder_selection.h"
#include "formats/sevenzip/lzma2/lzma2_coder.h"

namespace quillet::test {

// Designated initializers must follow the order in which the struct declares its fields, so a new
// text goes in at its field's place, not at the end. A field left out compiles and silently takes
// its default. The decode_failed text ends in a colon and a space, shaped as a prefix for further
// detail, so keep that ending when rewording it.
inline constexpr formats::sevenzip::lzma2::Lzma2StreamTexts kLzma2Texts{
    .deadline = "Metadata decode cancelled or exceeded its deadline",
    .stream_limit = "LZMA2 stream exceeds its dictionary/input/output limit",
    .range = "Metadata range exceeds its boundary",
    .source_length = "Cannot inspect metadata source length",
    .truncated_chunk = "LZMA2 chunk is truncated or unreadable",
    .unterminated = "LZMA2 stream is unterminated or has too many chunks",
    .terminator = "LZMA2 terminator, input or expanded size differs",
    .reserved_control = "Reserved LZMA2 control byte",
    .too_many_segments = "Too many LZMA2 reset segments",
    .empty_segment = "Empty LZMA2 reset segment",
    .no_dictionary_reset = "LZMA2 stream does not initialize its dictionary",
    .range_coder_truncated = "LZMA2 range-coder initialization is truncated",
    .missing_properties = "LZMA2 chunk is missing its property reset",
    .properties_limit = "LZMA2 properties exceed their model limit",
    .selection_count = "Metadata selection count is unsupported",
    .file_limit = "Metadata file exceeds its limit",
    .slices_overlap = "Metadata slices overlap or duplicate a file",
    .truncated_stream = "Truncated compressed stream",
    .packed_crc = "Packed stream CRC differs",
    .allocation = "Cannot allocate bounded metadata buffer",
    .decode_failed = "Metadata decode failed: ",
    .segment_not_consumed = "Reset segment was not consumed exactly",
    .member_mismatch = "Metadata member length or CRC differs",
    .cursor_restore = "Cannot restore source cursor",
};

// The deadline text here opens with "Payload extraction", while the nested lzma2 table keeps its
// own, opening with "Metadata decode". A test can therefore tell from the message which level's
// table a refusal came from; giving both the same wording would lose that. The two memory texts
// are kept apart in the same way: decoder_memory speaks of the dictionary of one decoder,
// folder_memory of the dictionaries of a whole folder together.
inline constexpr formats::sevenzip::FolderStreamTexts kPayloadStreamTexts{
    .deadline = "Payload extraction cancelled or exceeded its deadline",
    .nested_read = "Nested source read",
    .packed_stream_ended = "The package ended inside a packed stream.",
    .coder_ended_early = "Coder ended before its declared output",
    .coder_exceeds_output = "Coder exceeds its declared output",
    .unconsumed = "Compressed stream contains trailing or unconsumed data",
    .stream_crc = "Compressed stream CRC differs",
    .decoder_memory = "A payload stream needs a larger LZMA dictionary than one decoder may hold.",
    .folder_memory = "The payload streams of one folder need more LZMA dictionary memory than an extraction may hold.",
    .lzma2 = kLzma2Texts,
};

// A third deadline wording, "Binary extraction", keeps a BCJ2 refusal apart from the ones in the
// two tables above. The sink_failed text ends like decode_failed, as a prefix.
inline constexpr formats::sevenzip::bcj2::FolderTexts kBcj2Texts{
    .deadline = "Binary extraction cancelled or exceeded its deadline",
    .sink_failed = "Cannot write bounded payload: ",
    .input_ended = "BCJ2 input stream ended before its declared size",
};

// Has to stand before kSelectionTexts, which uses it as its coder member in a constant expression.
inline constexpr formats::sevenzip::DecoderTexts kPayloadCoderTexts{
    .properties = "Unsupported payload coder properties",
    .dictionary = "Payload dictionary exceeds its bound",
};

// Several refusals lie close together and differ only in what they concern: members_overlap is
// about selected payloads, folders_overlap about folders in the source, and packed_overlap about
// packed streams. Keep such neighbours distinct when editing. The figures in the wording, such as
// two folders or 3 GiB, are plain text: changing them here moves no limit, and a limit changed
// elsewhere leaves them out of date.
inline constexpr formats::sevenzip::FolderSelectionTexts kSelectionTexts{
    .selection_bound = "Payload selection exceeds its count or source bound",
    .unsafe_path = "Payload path is unsafe or duplicated",
    .no_unique_entry = "Selected payload has no unique archive entry",
    .member_mapping = "Payload member mapping or size is invalid",
    .no_stream = "Selected payload has no stream",
    .folder_missing = "Selected payload folder is missing",
    .output_missing = "Selected payload output is missing",
    .requires_crc = "Selected payload requires a CRC",
    .too_many_folders = "Selected payload spans more than two reviewed folders",
    .members_overlap = "Selected payloads overlap",
    .folders_overlap = "Payload folders overlap in the source",
    .range = "Payload range exceeds its bound",
    .graph_subset = "Payload coder graph is outside the reviewed subset",
    .root_invalid = "Payload root is invalid",
    .output_bound = "Payload output exceeds 3 GiB",
    .empty_packed_stream = "Empty packed stream is unsupported",
    .packed_overlap = "Packed streams overlap",
    .duplicate_packed_input = "Duplicate packed input",
    .single_stream_graph = "Unsupported single-stream payload graph",
    .not_bcj2_graph = "Binaries do not use the reviewed BCJ2 graph",
    .producer_inputs = "BCJ2 producer is not a single-input coder",
    .ambiguous_binding = "BCJ2 binding is ambiguous or cyclic",
    .producer_mapping = "Unsupported BCJ2 producer-to-input mapping",
    .uncompressed_input = "Only the BCJ2 range stream may be uncompressed",
    .no_packed_stream = "BCJ2 input has no packed stream",
    .reused_packed_stream = "BCJ2 reuses a packed stream",
    .packed_input_beyond = "Packed input exceeds the graph",
    .bcj2_sizes = "BCJ2 input/output sizes disagree",
    .coder = kPayloadCoderTexts,
};

}  // namespace quillet::test
