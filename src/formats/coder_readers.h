#pragma once

// The reading state of each coded stream of one NVIDIA payload folder, made
// before any output is read. Declared sizes are checked against the decoders'
// memory budget before anything is allocated for them, so a hostile package
// cannot make the extraction reserve gigabytes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/payload_streams.h"

namespace quillet::formats {

inline constexpr std::string_view kInvalidPropsByteText = "invalid props byte";
inline constexpr std::string_view kDictionaryTooLargeText = "dict size too large";
inline constexpr std::string_view kRangeDecoderFirstByteText = "range decoder first byte is not zero";
inline constexpr std::string_view kPackedStreamEndedText = "failed to fill whole buffer";
inline constexpr std::string_view kDecoderMemoryBudgetText =
    "An NVIDIA payload stream needs a larger LZMA dictionary than one decoder may hold.";
inline constexpr std::string_view kFolderMemoryBudgetText =
    "The NVIDIA payload streams of one folder need more LZMA dictionary memory than an extraction may hold.";

// An LZMA properties byte encodes lc + 9 * (lp + 5 * pb), so 225 and above are not properties.
inline constexpr std::uint8_t kMaxLzmaPropertiesByte = 224;
inline constexpr std::uint32_t kMaxLzmaDictionaryBytes = 4'294'967'280;
// The decoders' memory budget, checked before anything is allocated. A decoder's
// dictionary is the declared one limited to the output the stream can produce, so
// a large declared dictionary costs nothing on a small stream; what remains may
// take no more than the package's coder policy allows a coder, and the decoders
// of one folder, which live together, no more than it allows a folder.
inline constexpr std::uint64_t kMaxDecoderDictionaryBytes = 67'108'864;
inline constexpr std::uint64_t kMaxFolderDictionaryBytes = 268'435'456;
// The range coder's first byte and its 32-bit initial code.
inline constexpr std::size_t kLzmaRangeCoderHeaderBytes = 5;

struct PayloadCoderInput {
  std::optional<std::uint32_t> packed_crc32{};
  std::uint64_t packed_offset = 0;
  std::uint64_t packed_length = 0;
  PayloadCoder coder = PayloadCoder::Raw;
  std::uint8_t lzma_properties = 0;
  std::uint32_t dictionary_size = 0;
  std::uint64_t unpacked_size = 0;
};

// The open package file that every reader of a folder shares.
class PayloadPackageFile {
 public:
  virtual ~PayloadPackageFile() = default;
  // Reads up to `out.size()` bytes at `offset`; fewer only at the end of the file.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

struct PayloadExtractionContext {
  const std::atomic<bool>* cancel_requested = nullptr;
  base::MonotonicClock* clock = nullptr;
  std::chrono::nanoseconds started_at{};
};

struct PackedByteReader {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::optional<std::uint32_t> expected_crc32{};
  std::uint64_t consumed = 0;
  std::uint32_t running_crc32 = 0;
  std::shared_ptr<PayloadPackageFile> file{};
  std::shared_ptr<const PayloadExtractionContext> context{};
};

struct LzmaDecoder;

struct BoundedCoderReader {
  BoundedCoderReader();
  ~BoundedCoderReader();
  BoundedCoderReader(BoundedCoderReader&&) noexcept;
  BoundedCoderReader& operator=(BoundedCoderReader&&) noexcept;

  PackedByteReader packed{};
  std::vector<std::uint8_t> buffer{};
  // The unread bytes of `buffer` are [buffer_start, buffer_end).
  std::size_t buffer_start = 0;
  std::size_t buffer_end = 0;
  PayloadCoder coder = PayloadCoder::Raw;
  // None for a stored stream.
  std::unique_ptr<LzmaDecoder> decoder{};
  std::uint64_t remaining_output = 0;
  bool finished = false;
  std::shared_ptr<const PayloadExtractionContext> deadline_context{};
};

Result<std::vector<BoundedCoderReader>> prepare_folder_coder_readers(
    std::span<const PayloadCoderInput> streams, const std::shared_ptr<PayloadPackageFile>& file,
    const std::shared_ptr<const PayloadExtractionContext>& context);

}  // namespace quillet::formats
