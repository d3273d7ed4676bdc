/*
 * Unpacks a compressed archive directory held in memory with liblzma's raw decoder. The property
 * bytes at the front set up the filter, its memory need is checked against the fixed limit, and
 * one loop then decodes into a string of the declared size. Each refusal goes through
 * `decode_failure`, which puts the common prefix before the reason.
 */
#include "formats/sevenzip/encoded_header.h"

#include <lzma.h>

#include <cstdlib>
#include <memory>

namespace quillet::formats::sevenzip {
namespace {

constexpr std::string_view kDirectoryDecodeFailedPrefix = "Cannot decode the bounded package directory: ";

constexpr std::string_view kBadPropertiesText = "the LZMA properties are invalid.";
constexpr std::string_view kMemoryLimitText =
    "the LZMA dictionary needs more memory than the directory decoder may use.";
constexpr std::string_view kNoDecoderText = "the LZMA decoder could not be set up.";
constexpr std::string_view kDataErrorText = "the LZMA data is corrupt.";
constexpr std::string_view kEndedEarlyText = "the LZMA stream ended before the declared directory size.";

struct StreamEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

std::unexpected<Error> decode_failure(std::string_view reason) {
  return fail(std::string(kDirectoryDecodeFailedPrefix) + std::string(reason));
}

}  // namespace

Result<std::string> decode_packed_directory(std::string_view properties_and_packed, std::uint64_t unpacked_bytes) {
  if (properties_and_packed.size() < kLzmaPropertyBytes) return decode_failure(kBadPropertiesText);
  // liblzma reads the chain up to the `LZMA_VLI_UNKNOWN` entry, so that terminator has to stay
  // last.
  lzma_filter filters[2]{{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const std::uint8_t*>(properties_and_packed.data()),
                             kLzmaPropertyBytes) != LZMA_OK) {
    return decode_failure(kBadPropertiesText);
  }
  const std::uint64_t memory = lzma_raw_decoder_memusage(filters);
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret set_up =
      memory > kDirectoryDecoderMemoryBytes ? LZMA_MEMLIMIT_ERROR : lzma_raw_decoder(&stream, filters);
  // liblzma allocated the options with `malloc`, as no allocator was passed. Freeing them before
  // the results are tested covers success and failure alike.
  std::free(filters[0].options);
  if (set_up == LZMA_MEMLIMIT_ERROR) return decode_failure(kMemoryLimitText);
  if (set_up != LZMA_OK) return decode_failure(kNoDecoderText);
  // The stream itself lives on the stack; the owner only calls `lzma_end` on it, on every return
  // below.
  const std::unique_ptr<lzma_stream, StreamEnd> owner(&stream);

  std::string out(static_cast<std::size_t>(unpacked_bytes), '\0');
  const std::string_view packed = properties_and_packed.substr(kLzmaPropertyBytes);
  stream.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  stream.avail_in = packed.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  while (stream.avail_out > 0) {
    const lzma_ret step = lzma_code(&stream, LZMA_FINISH);
    if (step == LZMA_OK) continue;
    // With all input supplied up front, `LZMA_BUF_ERROR` means no further progress is possible.
    // Both cases leave the loop, and the unfilled output decides whether the stream was too short.
    if (step == LZMA_STREAM_END || step == LZMA_BUF_ERROR) break;
    return decode_failure(kDataErrorText);
  }
  if (stream.avail_out > 0) return decode_failure(kEndedEarlyText);
  return out;
}

}  // namespace quillet::formats::sevenzip
