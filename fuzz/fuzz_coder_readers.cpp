// Feeds arbitrary stream descriptions and package bytes to the LZMA coder
// set-up of a payload folder. The input is a count byte, that many fixed-size
// stream descriptions (see `read_stream`) and then the package file's bytes.
// Whatever the declared sizes say, the set-up must stay within the decoders'
// memory budget (libFuzzer's malloc limit reports any allocation beyond it),
// and every reader it makes must follow its stream.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/clock.h"
#include "formats/coder_readers.h"

namespace {

using namespace quillet;

// Bounds the folder so one input stays quick; the set-up's own limits are far above it.
constexpr std::size_t kMaxFuzzedStreams = 6;
constexpr std::size_t kStreamDescriptionBytes = 23;

class MemoryPackage final : public formats::PayloadPackageFile {
 public:
  explicit MemoryPackage(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(out.size(), bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    return count;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// coder (1), properties (1), dictionary (4), unpacked size (8), packed offset (2),
// packed length (2), CRC present (1), CRC (4).
formats::PayloadCoderInput read_stream(std::span<const std::uint8_t> d) {
  formats::PayloadCoderInput input;
  input.coder = static_cast<formats::PayloadCoder>(d[0] % 3);
  input.lzma_properties = d[1];
  input.dictionary_size = static_cast<std::uint32_t>(little_endian(d.subspan(2, 4)));
  input.unpacked_size = little_endian(d.subspan(6, 8));
  input.packed_offset = little_endian(d.subspan(14, 2));
  input.packed_length = little_endian(d.subspan(16, 2));
  if (d[18] % 2 == 1) input.packed_crc32 = static_cast<std::uint32_t>(little_endian(d.subspan(19, 4)));
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  if (input.empty()) return 0;
  const std::size_t count = input[0] % (kMaxFuzzedStreams + 1);
  input = input.subspan(1);
  std::vector<formats::PayloadCoderInput> streams;
  for (std::size_t i = 0; i < count && input.size() >= kStreamDescriptionBytes; ++i) {
    streams.push_back(read_stream(input.first(kStreamDescriptionBytes)));
    input = input.subspan(kStreamDescriptionBytes);
  }

  static std::atomic<bool> cancel{false};
  static base::ManualClock clock;
  auto context = std::make_shared<formats::PayloadExtractionContext>(
      formats::PayloadExtractionContext{&cancel, &clock, clock.now()});
  const auto file = std::make_shared<MemoryPackage>(input);
  auto readers = formats::prepare_folder_coder_readers(streams, file, context);
  if (!readers) {
    if (readers.error().text.empty()) __builtin_trap();
    return 0;
  }
  if (readers->size() != streams.size()) __builtin_trap();
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const formats::BoundedCoderReader& reader = (*readers)[i];
    const bool wants_decoder = streams[i].coder != formats::PayloadCoder::Raw;
    if (reader.remaining_output != streams[i].unpacked_size || reader.finished ||
        wants_decoder != bool(reader.decoder) || reader.packed.consumed > streams[i].packed_length ||
        reader.buffer.size() != formats::kCoderReadBufferBytes) {
      __builtin_trap();
    }
  }
  return 0;
}
