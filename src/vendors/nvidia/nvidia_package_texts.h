/*
 * Fills the text structs of the shared 7z readers with constant messages and contains no logic. A
 * sentence needed by several tables is defined once, ahead of them, and the LZMA2 set is nested
 * whole inside the payload stream set. The views point at string literals, so copies of a table
 * stay valid for the whole run. Designated initializers must follow the field order of each
 * struct, and a field left out falls back to its default instead of a message written here.
 * Figures inside the messages are plain text, so a changed limit doesn't change them.
 */
#pragma once

// The refusals of the shared package readers in this source's words, handed to
// them on every call: the LZMA2 stream walk and member decoding, the payload
// selection and coder-graph review, the payload coder streams and the BCJ2
// extraction. They reach the user unchanged, so each stays byte for byte.

#include <string_view>

#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/bcj2/bcj2_decoder.h"
#include "formats/sevenzip/coder_streams.h"
#include "formats/sevenzip/folder_selection.h"
#include "formats/sevenzip/lzma2/lzma2_coder.h"

namespace quillet::vendors::nvidia {

// The range refusal of the payload selection table below. The LZMA2 set has a separate range
// message that speaks of metadata.
inline constexpr std::string_view kPayloadRangeText = "NVIDIA payload range exceeds its bound";
// One sentence covers both a cancelled run and an exceeded deadline, so the message alone doesn't
// tell which of the two ended the extraction.
inline constexpr std::string_view kPayloadDeadlineText = "NVIDIA payload extraction cancelled or exceeded its deadline";

// One set for the metadata members and the payload's LZMA2 inputs alike.
inline constexpr formats::sevenzip::lzma2::Lzma2StreamTexts kLzma2StreamTexts{
    .deadline = "NVIDIA metadata decode cancelled or exceeded its deadline",
    .stream_limit = "NVIDIA LZMA2 stream exceeds its dictionary/input/output limit",
    .range = "NVIDIA metadata range exceeds its boundary",
    .source_length = "Cannot inspect NVIDIA metadata source length",
    .truncated_chunk = "NVIDIA LZMA2 chunk is truncated or unreadable",
    .unterminated = "NVIDIA LZMA2 stream is unterminated or has too many chunks",
    .terminator = "NVIDIA LZMA2 terminator, input or expanded size differs",
    .reserved_control = "Reserved NVIDIA LZMA2 control byte",
    .too_many_segments = "Too many NVIDIA LZMA2 reset segments",
    .empty_segment = "Empty NVIDIA LZMA2 reset segment",
    .no_dictionary_reset = "NVIDIA LZMA2 stream does not initialize its dictionary",
    .range_coder_truncated = "NVIDIA LZMA2 range-coder initialization is truncated",
    .missing_properties = "NVIDIA LZMA2 chunk is missing its property reset",
    .properties_limit = "NVIDIA LZMA2 properties exceed their model limit",
    .selection_count = "NVIDIA metadata selection count is unsupported",
    .file_limit = "NVIDIA metadata file exceeds its limit",
    .slices_overlap = "NVIDIA metadata slices overlap or duplicate a file",
    .truncated_stream = "Truncated NVIDIA compressed stream",
    .packed_crc = "NVIDIA packed stream CRC differs",
    .allocation = "Cannot allocate bounded NVIDIA metadata buffer",
    .decode_failed = "NVIDIA metadata decode failed: ",
    .segment_not_consumed = "NVIDIA reset segment was not consumed exactly",
    .member_mismatch = "NVIDIA metadata member length or CRC differs",
    .cursor_restore = "Cannot restore NVIDIA source cursor",
};

// Messages for choosing payload members and for judging the coder graph of their folders. They run
// from the selection and its paths, through streams, folders and overlaps, to the BCJ2 bindings
// and sizes, with the coder property and dictionary refusals in a nested set. The figures "two
// reviewed folders" and "3 GiB" are fixed wording: if the reader's bounds change, these sentences
// must be edited by hand to stay true.
inline constexpr formats::sevenzip::FolderSelectionTexts kPayloadSelectionTexts{
    .selection_bound = "NVIDIA payload selection exceeds its count or source bound",
    .unsafe_path = "NVIDIA payload path is unsafe or duplicated",
    .no_unique_entry = "Selected NVIDIA payload has no unique archive entry",
    .member_mapping = "NVIDIA payload member mapping or size is invalid",
    .no_stream = "Selected NVIDIA payload has no stream",
    .folder_missing = "Selected NVIDIA payload folder is missing",
    .output_missing = "Selected NVIDIA payload output is missing",
    .requires_crc = "Selected NVIDIA payload requires a CRC",
    .too_many_folders = "Selected NVIDIA payload spans more than two reviewed folders",
    .members_overlap = "Selected NVIDIA payloads overlap",
    .folders_overlap = "NVIDIA payload folders overlap in the source",
    .range = kPayloadRangeText,
    .graph_subset = "NVIDIA payload coder graph is outside the reviewed subset",
    .root_invalid = "NVIDIA payload root is invalid",
    .output_bound = "NVIDIA payload output exceeds 3 GiB",
    .empty_packed_stream = "Empty NVIDIA packed stream is unsupported",
    .packed_overlap = "NVIDIA packed streams overlap",
    .duplicate_packed_input = "Duplicate NVIDIA packed input",
    .single_stream_graph = "Unsupported single-stream NVIDIA payload graph",
    .not_bcj2_graph = "NVIDIA binaries do not use the reviewed BCJ2 graph",
    .producer_inputs = "NVIDIA BCJ2 producer is not a single-input coder",
    .ambiguous_binding = "NVIDIA BCJ2 binding is ambiguous or cyclic",
    .producer_mapping = "Unsupported NVIDIA BCJ2 producer-to-input mapping",
    .uncompressed_input = "Only the NVIDIA BCJ2 range stream may be uncompressed",
    .no_packed_stream = "NVIDIA BCJ2 input has no packed stream",
    .reused_packed_stream = "NVIDIA BCJ2 reuses a packed stream",
    .packed_input_beyond = "NVIDIA packed input exceeds the graph",
    .bcj2_sizes = "NVIDIA BCJ2 input/output sizes disagree",
    .coder = {.properties = "Unsupported NVIDIA payload coder properties",
              .dictionary = "NVIDIA payload dictionary exceeds its bound"},
};

// Used by both tables below, so a coder that stops short gives the same sentence whether the
// folder stream or the BCJ2 step reports it.
inline constexpr std::string_view kCoderEndedEarlyText = "NVIDIA coder ended before its declared output";

// Messages for running the coders of a folder. The two memory refusals are kept apart: one
// concerns the dictionary of a single stream, the other the sum over the streams of one folder, so
// each stream may fit alone and the folder still be refused. An LZMA2 failure here uses the nested
// set and so reads as it does for metadata members.
inline constexpr formats::sevenzip::FolderStreamTexts kPayloadStreamTexts{
    .deadline = kPayloadDeadlineText,
    .nested_read = "Nested NVIDIA source read",
    .packed_stream_ended = "The package ended inside an NVIDIA packed stream.",
    .coder_ended_early = kCoderEndedEarlyText,
    .coder_exceeds_output = "NVIDIA coder exceeds its declared output",
    .unconsumed = "NVIDIA compressed stream contains trailing or unconsumed data",
    .stream_crc = "NVIDIA compressed stream CRC differs",
    .decoder_memory = "An NVIDIA payload stream needs a larger LZMA dictionary than one decoder may hold.",
    .folder_memory =
        "The NVIDIA payload streams of one folder need more LZMA dictionary memory than an extraction may hold.",
    .lzma2 = kLzma2StreamTexts,
};

// The sink message ends in a colon and a space, as decode_failed does in the LZMA2 set, which
// leaves room for a cause after it; keep that ending when editing. The deadline sentence says
// "binary extraction", which sets it apart from the general payload one.
inline constexpr formats::sevenzip::bcj2::FolderTexts kBcj2FolderTexts{
    .deadline = "NVIDIA binary extraction cancelled or exceeded its deadline",
    .sink_failed = "Cannot write bounded NVIDIA payload: ",
    .input_ended = kCoderEndedEarlyText,
};

}  // namespace quillet::vendors::nvidia
