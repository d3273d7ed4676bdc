#pragma once

// liblzma's raw LZMA and LZMA2 decoders behind one small interface: the caller
// owns the input and output buffers, so a decoder holds only its dictionary and
// decoding allocates nothing per step.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace quillet::formats::sevenzip {

// The dictionary a decoder holds: the declared one limited to the output it can
// produce, since a larger one is never referenced, and at least liblzma's least.
std::uint64_t decoder_dictionary_bytes(std::uint32_t declared, std::uint64_t output_bound);

class RawLzmaDecoder {
 public:
  // The decoder holds `decoder_dictionary_bytes(dictionary, output_bound)`.
  static Result<RawLzmaDecoder> lzma2(std::uint32_t dictionary, std::uint64_t output_bound);
  // Ends after exactly `output_size` bytes.
  static Result<RawLzmaDecoder> lzma(std::uint8_t properties, std::uint32_t dictionary, std::uint64_t output_size);

  ~RawLzmaDecoder();
  RawLzmaDecoder(RawLzmaDecoder&&) noexcept;
  RawLzmaDecoder& operator=(RawLzmaDecoder&&) noexcept;

  struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // The decoder has reached the end of its data and takes nothing more.
    bool ended = false;
  };
  // `input_finished` says no input follows `in`; input that ends before the
  // data does is an error then.
  Result<Step> decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool input_finished);

 private:
  struct Stream;
  explicit RawLzmaDecoder(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

}  // namespace quillet::formats::sevenzip
