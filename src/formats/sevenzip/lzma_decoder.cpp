/*
 * Wraps liblzma's raw decoders in a stepwise interface. A factory fills the options of a heap-held
 * Stream and starts it; decode() then points liblzma at the caller's buffers for one step and
 * reports how far it got. Memory requests from liblzma come back through the Stream's own
 * callbacks, which split them between the heap and separately mapped buffers.
 */
#include "formats/sevenzip/lzma_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string_view>

#include <lzma.h>

#include "platform/large_buffer.h"

namespace quillet::formats::sevenzip {

namespace {

// liblzma's smallest dictionary.
constexpr std::uint32_t kMinDecoderDictionary = 4'096;
// A properties byte packs three numbers as (pb * 5 + lp) * 9 + lc, with lc from 0 to 8 and lp from
// 0 to 4.
constexpr std::uint32_t kLiteralContextValues = 9;
constexpr std::uint32_t kLiteralPositionValues = 5;
// Blocks from this size on (a dictionary; liblzma's other blocks are far
// smaller) are mapped apart so that they can be backed by huge pages.
constexpr std::size_t kLargeBlockBytes = std::size_t{2} << 20U;

std::string_view decoder_error(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR: return "the decoder could not allocate its dictionary";
    case LZMA_OPTIONS_ERROR: return "the coder properties are not supported";
    case LZMA_BUF_ERROR: return "the compressed data ends before its end mark";
    default: return "the compressed data is corrupt";
  }
}

}  // namespace

// A declared 64 MiB with an output bound of 1,000 gives 4,096. The result fits 32 bits because it
// exceeds neither the declared size nor the minimum, whichever is larger, so the factories' casts
// lose nothing.
std::uint64_t decoder_dictionary_bytes(std::uint32_t declared, std::uint64_t output_bound) {
  return std::max<std::uint64_t>(std::min<std::uint64_t>(declared, output_bound), kMinDecoderDictionary);
}

// liblzma keeps the address of `allocator`, and the allocator keeps `this`, so a Stream must stay
// where it was built. Copying is deleted for that reason, and RawLzmaDecoder moves only the
// pointer to it.
struct RawLzmaDecoder::Stream {
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_options_lzma options{};
  bool ended = false;
  // The decoder's large blocks (its dictionary) by address. First touches of a
  // dictionary's pages cost more than decoding into it on small pages, so a
  // large block is asked for huge pages; small blocks come from the heap.
  std::map<void*, platform::LargeBuffer> large_blocks;
  lzma_allocator allocator{&allocate_block, &free_block, this};

  Stream() { stream.allocator = &allocator; }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // Runs before the members are destroyed, so free_block still finds the map intact.
  ~Stream() { lzma_end(&stream); }

  static void* allocate_block(void* opaque, std::size_t count, std::size_t size) {
    std::size_t bytes = 0;
    // A null answer is how liblzma learns that memory ran out, so an overflowing product is
    // refused that way. A request for zero bytes gets one byte instead, since malloc(0) may return
    // null.
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    if (bytes < kLargeBlockBytes) return std::malloc(bytes == 0 ? 1 : bytes);
    auto buffer = platform::LargeBuffer::allocate(bytes);
    void* const data = buffer.data();
    if (data == nullptr) return nullptr;
    static_cast<Stream*>(opaque)->large_blocks.emplace(data, std::move(buffer));
    return data;
  }

  static void free_block(void* opaque, void* block) {
    if (block == nullptr) return;
    auto& large = static_cast<Stream*>(opaque)->large_blocks;
    // The callback is given no size, so the map decides: an address it does not hold came from
    // malloc.
    if (large.erase(block) == 0) std::free(block);
  }

  Result<void> start(lzma_vli filter) {
    // The entry with LZMA_VLI_UNKNOWN ends the list. `options` must be filled in before this call.
    const lzma_filter filters[2]{{filter, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret code = lzma_raw_decoder(&stream, filters);
    if (code != LZMA_OK) return fail(decoder_error(code));
    return {};
  }
};

RawLzmaDecoder::RawLzmaDecoder(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Stream type to
// delete it.
RawLzmaDecoder::~RawLzmaDecoder() = default;
RawLzmaDecoder::RawLzmaDecoder(RawLzmaDecoder&&) noexcept = default;
RawLzmaDecoder& RawLzmaDecoder::operator=(RawLzmaDecoder&&) noexcept = default;

Result<RawLzmaDecoder> RawLzmaDecoder::lzma2(std::uint32_t dictionary, std::uint64_t output_bound) {
  auto stream = std::make_unique<Stream>();
  stream->options.dict_size = static_cast<std::uint32_t>(decoder_dictionary_bytes(dictionary, output_bound));
  if (auto started = stream->start(LZMA_FILTER_LZMA2); !started) return fail(started.error());
  return RawLzmaDecoder(std::move(stream));
}

Result<RawLzmaDecoder> RawLzmaDecoder::lzma(std::uint8_t properties, std::uint32_t dictionary,
                                            std::uint64_t output_size) {
  auto stream = std::make_unique<Stream>();
  std::uint32_t rest = properties;
  // Byte 93 gives lc = 93 % 9 = 3, then 93 / 9 = 10, so lp = 10 % 5 = 0 and pb = 10 / 5 = 2. A
  // byte of 225 or more gives a pb of at least 5, which liblzma refuses at start.
  stream->options.lc = rest % kLiteralContextValues;
  rest /= kLiteralContextValues;
  stream->options.lp = rest % kLiteralPositionValues;
  stream->options.pb = rest / kLiteralPositionValues;
  stream->options.dict_size = static_cast<std::uint32_t>(decoder_dictionary_bytes(dictionary, output_size));
  // LZMA1EXT takes the expanded size as two 32-bit halves; it lets the decoder stop without an end
  // mark in the data.
  stream->options.ext_size_low = static_cast<std::uint32_t>(output_size);
  stream->options.ext_size_high = static_cast<std::uint32_t>(output_size >> 32U);
  if (auto started = stream->start(LZMA_FILTER_LZMA1EXT); !started) return fail(started.error());
  return RawLzmaDecoder(std::move(stream));
}

Result<RawLzmaDecoder::Step> RawLzmaDecoder::decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                                    bool input_finished) {
  if (stream_->ended) return Step{0, 0, true};
  lzma_stream& stream = stream_->stream;
  stream.next_in = in.data();
  stream.avail_in = in.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  // Once LZMA_FINISH has been passed, liblzma expects it on the following calls too, together with
  // exactly the input left unconsumed.
  const lzma_ret code = lzma_code(&stream, input_finished ? LZMA_FINISH : LZMA_RUN);
  const Step step{in.size() - stream.avail_in, out.size() - stream.avail_out, code == LZMA_STREAM_END};
  if (code != LZMA_OK && code != LZMA_STREAM_END) return fail(decoder_error(code));
  // With all input given and room to write, a step that moves nothing can never move.
  if (!step.ended && input_finished && step.consumed == 0 && step.produced == 0 && !out.empty()) {
    // liblzma still answers LZMA_OK to a first call without progress, so truncation is caught here
    // at once. An empty `out` is exempt, because then the missing room may be what stops the step.
    return fail(decoder_error(LZMA_BUF_ERROR));
  }
  stream_->ended = step.ended;
  return step;
}

}  // namespace quillet::formats::sevenzip
