/*
 * Turns the stream descriptions of one payload folder into readers that are ready to decode,
 * without producing any output. Each stream passes its property checks, then the dictionary
 * budget, and only then gets a read buffer and, unless stored raw, a liblzma decoder. One running
 * dictionary total is carried across the streams, so whether a stream fits depends on those before
 * it. The first failure drops the readers already made.
 */
#include "formats/coder_readers.h"

#include <algorithm>

#include <lzma.h>

namespace quillet::formats {

// Owns the liblzma state. The destructor also covers a decoder whose setup failed, since lzma_end
// accepts a stream that was only initialised.
struct LzmaDecoder {
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_options_lzma options{};
  ~LzmaDecoder() { lzma_end(&stream); }
};

// Defaulted here because destroying the unique_ptr member needs LzmaDecoder to be a complete type,
// which the header only declares.
BoundedCoderReader::BoundedCoderReader() = default;
BoundedCoderReader::~BoundedCoderReader() = default;
BoundedCoderReader::BoundedCoderReader(BoundedCoderReader&&) noexcept = default;
BoundedCoderReader& BoundedCoderReader::operator=(BoundedCoderReader&&) noexcept = default;

namespace {

// liblzma's smallest dictionary.
constexpr std::uint32_t kMinDecoderDictionary = 4'096;
constexpr std::uint32_t kLzmaDecoderPropertyBits = 9;
constexpr std::uint32_t kLzmaPositionBits = 5;

// Cancellation counts as a passed deadline, so both end with the same text. A clock reading at or
// before the start gives zero elapsed time, and exactly the limit still passes.
bool deadline_passed(const PayloadExtractionContext& context) {
  if (context.cancel_requested->load()) return true;
  const std::chrono::nanoseconds now = context.clock->now();
  const std::chrono::nanoseconds elapsed =
      now > context.started_at ? now - context.started_at : std::chrono::nanoseconds{};
  return elapsed > kPayloadExtractionLimit;
}

// A dictionary larger than the whole output is never referenced, so the decoder
// gets no more than the output needs.
std::uint32_t decoder_dictionary(std::uint32_t declared, std::uint64_t unpacked_size) {
  // A declared 67,108,864 with 1,000 bytes of output gives 1,000, which is then raised to 4,096.
  // The result fits 32 bits because `declared` does.
  const std::uint64_t needed = std::min<std::uint64_t>(declared, unpacked_size);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(needed, kMinDecoderDictionary));
}

// Fills the read buffer until it holds `count` unread bytes.
Result<void> buffer_packed_bytes(BoundedCoderReader& reader, std::size_t count) {
  PackedByteReader& packed = reader.packed;
  // `count` is the total unread, not an addition, and a short read just loops again. Bytes are
  // appended without moving earlier ones, so `count` must fit between buffer_start and the
  // buffer's end.
  while (reader.buffer_end - reader.buffer_start < count) {
    const std::uint64_t left = packed.length - packed.consumed;
    if (left == 0) return fail(std::string(kPackedStreamEndedText));
    const std::size_t room = reader.buffer.size() - reader.buffer_end;
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
    const std::span<std::uint8_t> target(reader.buffer.data() + reader.buffer_end, chunk);
    auto got = packed.file->read_at(packed.offset + packed.consumed, target);
    if (!got) return std::unexpected(got.error());
    // The file ended before the declared packed length; without this test the loop would never
    // advance.
    if (*got == 0) return fail(std::string(kPackedStreamEndedText));
    // The checksum covers packed bytes in file order as they enter the buffer, so it runs ahead of
    // decoding.
    packed.running_crc32 = lzma_crc32(target.data(), *got, packed.running_crc32);
    packed.consumed += *got;
    reader.buffer_end += *got;
  }
  return {};
}

Result<std::unique_ptr<LzmaDecoder>> make_decoder(const PayloadCoderInput& input) {
  auto decoder = std::make_unique<LzmaDecoder>();
  lzma_filter filters[2]{};
  if (input.coder == PayloadCoder::Lzma) {
    std::uint32_t properties = input.lzma_properties;
    // Undoes lc + 9 * (lp + 5 * pb): 93 gives lc 3, then 10 gives lp 0 and pb 2.
    decoder->options.lc = properties % kLzmaDecoderPropertyBits;
    properties /= kLzmaDecoderPropertyBits;
    decoder->options.lp = properties % kLzmaPositionBits;
    decoder->options.pb = properties / kLzmaPositionBits;
    // This filter takes the exact output size as two 32-bit halves: 4,294,967,301 becomes low 5,
    // high 1.
    decoder->options.ext_size_low = static_cast<std::uint32_t>(input.unpacked_size);
    decoder->options.ext_size_high = static_cast<std::uint32_t>(input.unpacked_size >> 32);
    filters[0].id = LZMA_FILTER_LZMA1EXT;
  } else {
    // LZMA2 carries lc, lp and pb inside its own chunks, so only the dictionary size is set.
    filters[0].id = LZMA_FILTER_LZMA2;
  }
  decoder->options.dict_size = decoder_dictionary(input.dictionary_size, input.unpacked_size);
  filters[0].options = &decoder->options;
  // Ends the filter chain; liblzma reads entries until it meets this id.
  filters[1].id = LZMA_VLI_UNKNOWN;
  if (lzma_raw_decoder(&decoder->stream, filters) != LZMA_OK) return fail("LZMA decoder could not be set up");
  return decoder;
}

// Counts the stream's decoder against the budget; `folder_dictionaries` is what
// the folder's earlier decoders took.
Result<void> reserve_dictionary(const PayloadCoderInput& input, std::uint64_t& folder_dictionaries) {
  if (input.coder == PayloadCoder::Raw) return {};
  // The same calculation as in make_decoder, so the amount counted is the amount the decoder is
  // given.
  const std::uint64_t dictionary = decoder_dictionary(input.dictionary_size, input.unpacked_size);
  if (dictionary > kMaxDecoderDictionaryBytes) return fail(std::string(kDecoderMemoryBudgetText));
  // Subtracting avoids overflow, and cannot wrap because the total never passes the limit. Four
  // dictionaries of 67,108,864 fill it exactly; a fifth stream of any coded kind is refused.
  if (dictionary > kMaxFolderDictionaryBytes - folder_dictionaries) return fail(std::string(kFolderMemoryBudgetText));
  folder_dictionaries += dictionary;
  return {};
}

Result<BoundedCoderReader> prepare_reader(const PayloadCoderInput& input,
                                          const std::shared_ptr<PayloadPackageFile>& file,
                                          const std::shared_ptr<const PayloadExtractionContext>& context,
                                          std::uint64_t& folder_dictionaries) {
  if (input.coder == PayloadCoder::Lzma) {
    // A byte of 225 would split into pb 5, outside the format's range of 0 to 4.
    if (input.lzma_properties > kMaxLzmaPropertiesByte) return fail(std::string(kInvalidPropsByteText));
    if (input.dictionary_size > kMaxLzmaDictionaryBytes) return fail(std::string(kDictionaryTooLargeText));
  }
  if (auto reserved = reserve_dictionary(input, folder_dictionaries); !reserved) {
    return std::unexpected(reserved.error());
  }
  BoundedCoderReader reader;
  reader.packed = PackedByteReader{input.packed_offset, input.packed_length, input.packed_crc32, 0, 0, file, context};
  reader.buffer.resize(kCoderReadBufferBytes);
  reader.coder = input.coder;
  if (input.coder == PayloadCoder::Lzma) {
    // The first byte is judged before the initial code is read, so a stream
    // that is both wrong and short is reported for its first byte.
    if (auto first = buffer_packed_bytes(reader, 1); !first) return std::unexpected(first.error());
    if (reader.buffer[reader.buffer_start] != 0) return fail(std::string(kRangeDecoderFirstByteText));
    // Asks for five unread bytes including the first. buffer_start stays put, so the checked bytes
    // remain in the buffer as the start of the stream.
    if (auto code = buffer_packed_bytes(reader, kLzmaRangeCoderHeaderBytes); !code) {
      return std::unexpected(code.error());
    }
  }
  if (input.coder != PayloadCoder::Raw) {
    auto decoder = make_decoder(input);
    if (!decoder) return std::unexpected(decoder.error());
    reader.decoder = std::move(*decoder);
  }
  reader.remaining_output = input.unpacked_size;
  reader.finished = false;
  reader.deadline_context = context;
  return reader;
}

}  // namespace

Result<std::vector<BoundedCoderReader>> prepare_folder_coder_readers(
    std::span<const PayloadCoderInput> streams, const std::shared_ptr<PayloadPackageFile>& file,
    const std::shared_ptr<const PayloadExtractionContext>& context) {
  std::vector<BoundedCoderReader> readers;
  std::uint64_t folder_dictionaries = 0;
  for (const PayloadCoderInput& input : streams) {
    // Tested before each stream, so a cancelled extraction stops before the next buffer and
    // decoder are allocated.
    if (deadline_passed(*context)) return fail(std::string(kPayloadDeadlineText));
    auto reader = prepare_reader(input, file, context, folder_dictionaries);
    if (!reader) return std::unexpected(reader.error());
    readers.push_back(std::move(*reader));
  }
  return readers;
}

}  // namespace quillet::formats
