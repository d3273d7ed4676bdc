#pragma once

// The coder streams of one folder: a bounded view of each packed stream
// of the archive, read through one shared archive cursor, and its raw, LZMA or
// LZMA2 decoder. A stream trusts none of the sizes it is given: it delivers
// exactly its declared output, consumes exactly its packed stream and matches
// the packed stream's CRC-32 when the directory declares one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/sevenzip/extraction_deadline.h"
#include "formats/sevenzip/header_cursor.h"
#include "formats/sevenzip/lzma2/lzma2_coder.h"

namespace quillet::formats::sevenzip {

// No read of a packed stream or of decoded output handles more than this at once.
inline constexpr std::size_t kCoderReadBufferBytes = 65'536;
// An LZMA properties byte encodes lc + 9 * (lp + 5 * pb), so 225 and above are not properties.
inline constexpr std::uint8_t kMaxLzmaPropertiesByte = 224;
inline constexpr std::uint32_t kMaxLzmaDictionaryBytes = 4'294'967'280;
// The decoders' memory budget, checked before anything is allocated: a decoder
// holds its dictionary limited to the output it can produce, no more than a
// coder may have, and the decoders of one folder, which live together, no more
// than a folder may have.
inline constexpr std::uint64_t kMaxDecoderDictionaryBytes = 67'108'864;
inline constexpr std::uint64_t kMaxFolderDictionaryBytes = 268'435'456;

enum class InputCoder { Raw, Lzma, Lzma2 };

// The refusals of a folder's streams, in the words of the source whose archive is read.
struct FolderStreamTexts {
  // Cancelled, or past the extraction's time limit.
  std::string_view deadline{};
  // A read of the shared archive handle started from within another.
  std::string_view nested_read{};
  std::string_view packed_stream_ended{};
  std::string_view coder_ended_early{};
  std::string_view coder_exceeds_output{};
  std::string_view unconsumed{};
  std::string_view stream_crc{};
  std::string_view decoder_memory{};
  std::string_view folder_memory{};
  // The walk that checks each LZMA2 input before its stream is opened.
  lzma2::Lzma2StreamTexts lzma2{};
};

// One coder input of a folder, as the coder-graph review plans it.
struct FolderInput {
  std::optional<std::uint32_t> packed_crc{};
  // Absolute in the archive file.
  std::uint64_t packed_offset = 0;
  std::uint64_t packed_size = 0;
  InputCoder coder = InputCoder::Raw;
  // lc, lp and pb as (pb * 5 + lp) * 9 + lc; LZMA only.
  std::uint8_t lzma_properties = 0;
  std::uint32_t dictionary_size = 0;
  // The packed size for a raw input.
  std::uint64_t output_size = 0;

  friend bool operator==(const FolderInput&, const FolderInput&) = default;
};

// One opened input of a folder. The archive file given to `open_folder_streams`
// must outlive every stream opened from it. The streams of one folder may be
// read on different threads, each stream on one at a time.
class CoderStream {
 public:
  struct State;
  explicit CoderStream(std::unique_ptr<State> state);
  ~CoderStream();
  CoderStream(CoderStream&&) noexcept;
  CoderStream& operator=(CoderStream&&) noexcept;

 private:
  friend Result<std::size_t> read_bounded_coder_output(CoderStream& stream, std::span<std::uint8_t> buffer);
  friend Result<void> coder_deadline(const CoderStream& stream);
  friend Result<std::size_t> read_untimed_coder_output(CoderStream& stream, std::span<std::uint8_t> buffer);
  std::unique_ptr<State> state_;
};

// Validates every LZMA2 input, then opens one stream per input in input order,
// all reading `archive` through one shared cursor. The streams move the file's
// position freely; the caller puts it back.
Result<std::vector<CoderStream>> open_folder_streams(ByteSource& archive, std::span<const FolderInput> inputs,
                                                     const std::shared_ptr<const ExtractionDeadline>& deadline,
                                                     const FolderStreamTexts& texts);

// Fills at most the buffer, and at most 64 KiB, with decoded output. 0 means the
// stream has ended and passed its end checks.
Result<std::size_t> read_bounded_coder_output(CoderStream& stream, std::span<std::uint8_t> buffer);

// What read_bounded_coder_output answers first once the stream's deadline has
// passed. May be asked on another thread than the one reading the stream.
Result<void> coder_deadline(const CoderStream& stream);
// read_bounded_coder_output without the deadline, which the caller asks with
// coder_deadline where the read is wanted: a stream decoded ahead on a thread
// of its own then fails in time exactly where its reader would have.
Result<std::size_t> read_untimed_coder_output(CoderStream& stream, std::span<std::uint8_t> buffer);

}  // namespace quillet::formats::sevenzip
