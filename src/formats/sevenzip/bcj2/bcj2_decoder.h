#pragma once

// Extraction of a BCJ2 folder: the four decoded inputs (main, call, jump and
// range coder) are fed to the decoder core in exact pieces, and the folder's
// output goes to a sink in chunks of at most 64 KiB. Memory is fixed whatever
// the folder's size, and at the end every input must have been consumed exactly.
// The main input, most of the folder, is decoded on a thread of its own a
// bounded number of windows ahead, so that its decoding overlaps the filter,
// the other inputs and the sink; what the extraction answers stays what one
// thread would have answered.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/sevenzip/bcj2/bcj2_core.h"
#include "formats/sevenzip/coder_streams.h"

namespace quillet::formats::sevenzip::bcj2 {

inline constexpr std::size_t kBcj2Streams = 4;
inline constexpr std::uint64_t kMaxBcj2OutputBytes = 3'221'225'472;
inline constexpr std::uint64_t kMaxBcj2AddressStreamBytes = 268'435'456;
inline constexpr std::uint64_t kMinBcj2RangeCoderBytes = 5;
inline constexpr std::uint64_t kMaxBcj2RangeCoderBytes = 67'108'864;
inline constexpr std::size_t kBcj2OutputChunkBytes = 65'536;
// Main stream windows decoded ahead of the filter and waiting for it.
inline constexpr std::size_t kMainReadAheadWindows = 16;

inline constexpr std::string_view kMainReadAheadEndedText =
    "The thread decoding the BCJ2 main stream ended abnormally.";

// The refusals of a BCJ2 folder's extraction, in the words of the source whose archive is read.
struct FolderTexts {
  // Cancelled, or past the extraction's time limit.
  std::string_view deadline{};
  // Put before the sink's own refusal.
  std::string_view sink_failed{};
  // Why an input is truncated when its coder stream ends before the input's declared size.
  std::string_view input_ended{};
};

// Sizes in input order: main, call, jump, range coder.
using StreamSizes = std::array<std::uint64_t, kBcj2Streams>;

// Receives the folder's output in order; a failure ends the extraction.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual Result<void> write(std::span<const std::uint8_t> chunk) = 0;
  // Memory of `bytes` for the next chunk, which a sink that keeps chunks can
  // take without copying them; empty when the writer is to use its own.
  virtual std::span<std::uint8_t> lend(std::size_t) { return {}; }
  // Waits until every chunk written so far has been taken and answers the
  // first failure among them, which a sink that takes chunks after write()
  // has returned can only report here.
  virtual Result<void> finish() { return {}; }
};

struct Extraction {
  StreamSizes sizes{};
  std::uint64_t written = 0;

  friend bool operator==(const Extraction&, const Extraction&) = default;
};

// The four coder streams and, per stream, the declared bytes not yet fed to its window.
struct Inputs {
  std::vector<CoderStream> streams{};
  StreamSizes left{};
};

enum class Refill { Refilled, NothingLeft };

// Reads the next min(left, 64 KiB) bytes of `stream` into the start of its
// window, which must have been consumed.
Result<Refill> refill(Inputs& inputs, std::span<std::uint8_t> windows, DecoderState& state, std::size_t stream,
                      const FolderTexts& texts);

// `streams` are the folder's four coder streams in input order; they are
// consumed whatever the outcome. The deadline is the extraction's own, started
// here on `cancel` and `clock`.
Result<Extraction> extract(std::vector<CoderStream> streams, const StreamSizes& sizes, std::uint64_t output_size,
                           ChunkSink& sink, const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                           const FolderTexts& texts);

}  // namespace quillet::formats::sevenzip::bcj2
