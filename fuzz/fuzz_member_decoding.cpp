// Feeds arbitrary packages to the member decoders: the LZMA2 member reader
// over one folder, and a folder's coder streams read to their end or decoded
// through BCJ2. The first byte picks the decoder, a fixed-size description of
// the folder follows (see the readers below) and the rest is the package. Any
// input must end in an error text or in output of exactly the declared sizes,
// within the decoders' memory bounds (libFuzzer's malloc limit reports any
// allocation beyond them).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "formats/sevenzip/bcj2/bcj2_decoder.h"
#include "formats/sevenzip/coder_streams.h"
#include "formats/sevenzip/lzma2/lzma2_coder.h"

namespace {

using namespace quillet;

// Keeps one input quick; the decoders' own bounds are far above these.
constexpr std::uint64_t kMaxFuzzedOutputBytes = 1U << 20U;
// The slice-count byte is reduced modulo this and raised by one, so an input asks for one to four
// slices.
constexpr std::size_t kMaxFuzzedSlices = 4;
constexpr std::size_t kSliceBytes = 10;
constexpr std::size_t kMemberHeaderBytes = 6;
// Must equal the sum of the field widths decode_folder reads, 1+1+1+3+2+2+1, because both the next
// description and the package start at multiples of it.
constexpr std::size_t kStreamBytes = 11;
constexpr std::size_t kFolderStreams = 4;
constexpr std::uint32_t kSmallestDictionary = 4'096;

// The decoders take their refusals from the caller; every one must reach the end of an input.
constexpr formats::sevenzip::lzma2::Lzma2StreamTexts kLzma2Texts{
    .deadline = "deadline",
    .stream_limit = "stream limit",
    .range = "range",
    .source_length = "source length",
    .truncated_chunk = "truncated chunk",
    .unterminated = "unterminated",
    .terminator = "terminator",
    .reserved_control = "reserved control",
    .too_many_segments = "too many segments",
    .empty_segment = "empty segment",
    .no_dictionary_reset = "no dictionary reset",
    .range_coder_truncated = "range coder truncated",
    .missing_properties = "missing properties",
    .properties_limit = "properties limit",
    .selection_count = "selection count",
    .file_limit = "file limit",
    .slices_overlap = "slices overlap",
    .truncated_stream = "truncated stream",
    .packed_crc = "packed CRC",
    .allocation = "allocation",
    .decode_failed = "decode failed: ",
    .segment_not_consumed = "segment not consumed",
    .member_mismatch = "member mismatch",
    .cursor_restore = "cursor restore",
};
constexpr formats::sevenzip::FolderStreamTexts kStreamTexts{
    .deadline = "deadline",
    .nested_read = "nested read",
    .packed_stream_ended = "packed stream ended",
    .coder_ended_early = "coder ended early",
    .coder_exceeds_output = "coder exceeds output",
    .unconsumed = "unconsumed",
    .stream_crc = "stream CRC",
    .decoder_memory = "decoder memory",
    .folder_memory = "folder memory",
    .lzma2 = kLzma2Texts,
};
// The coder streams keep their own texts, so a refusal met while BCJ2 pulls its input can come
// from either table.
constexpr formats::sevenzip::bcj2::FolderTexts kBcj2Texts{
    .deadline = "deadline",
    .sink_failed = "sink failed: ",
    .input_ended = "input ended",
};

// Starts at the last byte, the most significant: 01 02 00 gives 0x000201, or 513. Spans over eight
// bytes would lose their high bytes; callers here pass two to four.
std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8U) | bytes[i - 1];
  return value;
}

// The remainder keeps the shift between 0 and 7, so sizes run from 4,096 to 524,288 bytes; a code
// of 9 gives 8,192.
std::uint32_t dictionary(std::uint8_t code) { return kSmallestDictionary << (code % 8U); }

// Keeps only a byte count, which decode_folder compares with the expected output, and traps on an
// empty or oversized chunk.
class DiscardingSink final : public formats::sevenzip::bcj2::ChunkSink {
 public:
  Result<void> write(std::span<const std::uint8_t> chunk) override {
    if (chunk.empty() || chunk.size() > formats::sevenzip::bcj2::kBcj2OutputChunkBytes) __builtin_trap();
    written += chunk.size();
    return {};
  }
  std::uint64_t written = 0;
};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// dictionary (1), unpacked size (3), CRC present (1), slice count (1), then per
// slice: offset (3), length (3), CRC (4).
void read_members(std::span<const std::uint8_t> input) {
  if (input.size() < kMemberHeaderBytes) return;
  formats::sevenzip::lzma2::Lzma2Folder folder;
  folder.dictionary_size = dictionary(input[0]);
  // The added one rules out an empty folder: three bytes give 1 to 16,777,216.
  folder.unpacked_size = little_endian(input.subspan(1, 3)) + 1;
  const bool crc = input[4] % 2 == 1;
  const std::size_t count = input[5] % kMaxFuzzedSlices + 1;
  input = input.subspan(kMemberHeaderBytes);
  std::vector<formats::sevenzip::lzma2::MemberSlice> slices;
  // Stops early when fewer than ten bytes remain, so there may be fewer slices than asked for, or
  // none; the leftover bytes become the package.
  for (std::size_t i = 0; i < count && input.size() >= kSliceBytes; ++i) {
    // Offset and length are not fitted to the unpacked size or to other slices, so ranges that
    // overlap or run past the end reach the reader too.
    slices.push_back({little_endian(input.subspan(0, 3)), little_endian(input.subspan(3, 3)),
                      static_cast<std::uint32_t>(little_endian(input.subspan(6, 4)))});
    input = input.subspan(kSliceBytes);
  }
  folder.packed_size = input.size();
  // Computed from the actual bytes, so that a mutated package still matches its packed checksum
  // and its contents get decoded. The slices' own checksums come from the input.
  if (crc) folder.packed_crc = formats::sevenzip::digest_crc32(as_text(input));
  formats::MemoryByteSource file(as_text(input));
  static std::atomic<bool> cancel{false};
  static base::ManualClock clock;
  auto members = formats::sevenzip::lzma2::read_members(file, folder, slices, cancel, clock, kLzma2Texts);
  if (!members) {
    if (members.error().text.empty()) __builtin_trap();
    return;
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    // Members are matched to slices by index, so the result must keep the order of the request.
    if ((*members)[i].size() != slices[i].length) __builtin_trap();
  }
}

// Per stream: coder (1), properties (1), dictionary (1), output size (3),
// packed offset (2), packed size (2), CRC present (1).
void decode_folder(std::span<const std::uint8_t> input, bool through_bcj2) {
  if (input.size() < kFolderStreams * kStreamBytes) return;
  std::vector<formats::sevenzip::FolderInput> inputs;
  for (std::size_t i = 0; i < kFolderStreams; ++i) {
    const auto d = input.subspan(i * kStreamBytes, kStreamBytes);
    formats::sevenzip::FolderInput stream;
    // The remainder is cast straight to the enumerator, so renumbering InputCoder changes what
    // existing inputs mean.
    stream.coder = static_cast<formats::sevenzip::InputCoder>(d[0] % 3);
    stream.lzma_properties = d[1];
    stream.dictionary_size = dictionary(d[2]);
    // Zero is possible, and larger values wrap: 0x100005 becomes 5.
    stream.output_size = little_endian(d.subspan(3, 3)) % kMaxFuzzedOutputBytes;
    stream.packed_offset = little_endian(d.subspan(6, 2));
    stream.packed_size = little_endian(d.subspan(8, 2));
    // A raw stream's output is its packed bytes, so the two sizes must agree. This has to follow
    // the reading of packed_size.
    if (stream.coder == formats::sevenzip::InputCoder::Raw) stream.output_size = stream.packed_size;
    inputs.push_back(stream);
  }
  const auto package = input.subspan(kFolderStreams * kStreamBytes);
  for (std::size_t i = 0; i < kFolderStreams; ++i) {
    if (input[i * kStreamBytes + 10] % 2 == 1) {
      const auto& stream = inputs[i];
      // The range may lie beyond the package, and subspan requires one inside it. With 100 bytes,
      // offset 90 and size 20 give end 100 and start 90, a checksum over ten bytes; offset 120
      // gives an empty range.
      const std::uint64_t end = std::min<std::uint64_t>(stream.packed_offset + stream.packed_size, package.size());
      const std::uint64_t start = std::min<std::uint64_t>(stream.packed_offset, end);
      inputs[i].packed_crc = formats::sevenzip::digest_crc32(as_text(package.subspan(start, end - start)));
    }
  }
  formats::MemoryByteSource file(as_text(package));
  static std::atomic<bool> cancel{false};
  static base::ManualClock clock;
  // One deadline is shared by all four streams.
  const auto deadline =
      std::make_shared<formats::sevenzip::ExtractionDeadline>(cancel, clock, formats::sevenzip::kFolderExtractionLimit);
  auto streams = formats::sevenzip::open_folder_streams(file, inputs, deadline, kStreamTexts);
  if (!streams) return;
  if (through_bcj2) {
    const formats::sevenzip::bcj2::StreamSizes sizes{inputs[0].output_size, inputs[1].output_size,
                                                     inputs[2].output_size, inputs[3].output_size};
    // The fourth stream is BCJ2's range-coded one, which steers the merging and adds no bytes
    // itself. Sizes 100, 8, 4 and 30 therefore give 112.
    const std::uint64_t output = sizes[0] + sizes[1] + sizes[2];
    DiscardingSink sink;
    auto extracted =
        formats::sevenzip::bcj2::extract(std::move(*streams), sizes, output, sink, cancel, clock, kBcj2Texts);
    // A refusal is a valid end; a success must report the full output and have delivered it to the
    // sink.
    if (extracted && (extracted->written != output || sink.written != output)) __builtin_trap();
    return;
  }
  std::vector<std::uint8_t> buffer(formats::sevenzip::kCoderReadBufferBytes);
  for (std::size_t i = 0; i < kFolderStreams; ++i) {
    std::uint64_t total = 0;
    while (true) {
      auto got = formats::sevenzip::read_bounded_coder_output((*streams)[i], buffer);
      // An error ends this stream only; the remaining ones are still read.
      if (!got) break;
      // A read of zero bytes marks the end, where the total must match the declared size exactly.
      if (*got == 0) {
        if (total != inputs[i].output_size) __builtin_trap();
        break;
      }
      total += *got;
      // Checked after each read, so a stream that never ends is caught as soon as it passes its
      // size.
      if (total > inputs[i].output_size) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (input.empty()) return 0;
  // The selector byte is removed before the rest is parsed, so a first byte of 5 leaves remainder
  // 2 and sends what follows through BCJ2.
  switch (input[0] % 3) {
    case 0: read_members(input.subspan(1)); break;
    case 1: decode_folder(input.subspan(1), false); break;
    default: decode_folder(input.subspan(1), true); break;
  }
  return 0;
}
