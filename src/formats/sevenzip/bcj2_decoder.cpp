/*
 * Extracts a BCJ2 folder on the calling thread, with fixed buffers. extract() checks the declared
 * sizes, then Extractor::run() produces one chunk at a time: fill_chunk() alternates decode() with
 * refill() until the chunk is full, and the sink takes it. The decoder's state number doubles as
 * the index of the stream to refill, and inputs_.left counts down what each stream may still
 * supply. Once the output is complete, drain() checks that the decoder ended cleanly, and a last
 * probe of each stream looks for bytes beyond its declared size.
 */
#include "formats/sevenzip/bcj2_decoder.h"

#include <algorithm>
#include <limits>

#include "formats/extraction_deadline.h"
#include "formats/sevenzip/bcj2_decoder_texts.h"

namespace quillet::formats::bcj2 {

namespace {

constexpr std::string_view kFinalStateText = "BCJ2 final arithmetic state is invalid";
constexpr std::string_view kTrailingInputText = "BCJ2 contains undeclared trailing input";
constexpr std::string_view kRefillUnconsumedText = "BCJ2 requested a refill with unconsumed bytes";

constexpr std::uint64_t kAddressBytes = 4;

// Cancellation and an expired time limit share this error and its kind.
Error deadline_error(const FolderTexts& texts) { return Error{std::string(texts.deadline), ErrorKind::cancelled}; }

// The range coder adds no output bytes, so main 100, call 8 and jump 4 must give exactly 112. The
// caps on call and jump are tested before kMax - call - jump, which keeps that subtraction and the
// later sum from wrapping.
bool sizes_within_bounds(const StreamSizes& sizes, std::uint64_t output_size) {
  const std::uint64_t main = sizes[kMainStream];
  const std::uint64_t call = sizes[kCallStream];
  const std::uint64_t jump = sizes[kJumpStream];
  const std::uint64_t range_coder = sizes[kRangeCoderStream];
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return output_size >= 1 && output_size <= kMaxBcj2OutputBytes && call % kAddressBytes == 0 &&
         jump % kAddressBytes == 0 && call <= kMaxBcj2AddressStreamBytes && jump <= kMaxBcj2AddressStreamBytes &&
         main <= kMax - call - jump && main + call + jump == output_size && range_coder >= kMinBcj2RangeCoderBytes &&
         range_coder <= kMaxBcj2RangeCoderBytes;
}

class Extractor {
 public:
  Extractor(std::vector<CoderStream> streams, const StreamSizes& sizes, std::uint64_t output_size, ChunkSink& sink,
            const std::atomic<bool>& cancel, base::MonotonicClock& clock, const FolderTexts& texts)
      : inputs_{std::move(streams), sizes},
        sizes_(sizes),
        output_size_(output_size),
        sink_(sink),
        cancel_(cancel),
        deadline_(cancel, clock, kPayloadExtractionLimit),
        texts_(texts) {}

  Result<Extraction> run() {
    if (cancel_.load(std::memory_order_relaxed)) return fail(deadline_error(texts_));
    std::uint64_t produced = 0;
    while (produced < output_size_) {
      // Errors inside this loop go through sink_failure_or(), as chunks already written may have a
      // refusal pending.
      if (deadline_.expired()) return sink_failure_or(deadline_error(texts_));
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBcj2OutputChunkBytes, output_size_ - produced));
      std::span<std::uint8_t> chunk = sink_.lend(length);
      // A loan of any other size, including the empty default, is ignored in favour of the
      // extractor's own buffer.
      if (chunk.size() != length) chunk = std::span(output_).first(length);
      if (auto filled = fill_chunk(chunk); !filled) return sink_failure_or(filled.error());
      if (auto written = sink_.write(chunk); !written) return fail(sink_failed(written.error()));
      produced += length;
    }
    // Finishing before drain() lets a sink refusal take precedence over complaints about leftover
    // input.
    if (auto finished = sink_.finish(); !finished) return fail(sink_failed(finished.error()));
    if (auto drained = drain(); !drained) return fail(drained.error());
    for (CoderStream& stream : inputs_.streams) {
      if (deadline_.expired()) return fail(deadline_error(texts_));
      // drain() has accounted for the declared bytes, so a single byte read here is already one
      // too many.
      std::uint8_t probe = 0;
      auto extra = read_bounded_coder_output(stream, std::span(&probe, 1));
      if (!extra) return fail(extra.error());
      if (*extra > 0) return fail(kTrailingInputText);
    }
    return Extraction{sizes_, produced};
  }

 private:
  // Carries over the sink's text behind the caller's prefix, but not its error kind.
  Error sink_failed(const Error& error) const { return Error{std::string(texts_.sink_failed) + error.text}; }

  // A sink that takes chunks later may have refused one that was written
  // before `error` happened: that refusal came first, and is the answer.
  std::unexpected<Error> sink_failure_or(Error error) {
    if (auto finished = sink_.finish(); !finished) return fail(sink_failed(finished.error()));
    return fail(std::move(error));
  }

  Result<void> fill_chunk(std::span<std::uint8_t> chunk) {
    // Each chunk is written from its start; the rest of the state carries over, so a branch
    // address may continue from the previous chunk.
    state_.output_position = 0;
    while (true) {
      if (deadline_.expired()) return fail(deadline_error(texts_));
      if (!decode(state_, windows_, chunk, chunk.size())) return fail(kRejectedText);
      // Tested before the state, because a decoder that has just filled the chunk may also be
      // waiting for input. That refill is left to the next chunk or to drain().
      if (state_.output_position == chunk.size()) return {};
      // Higher states name no stream and cannot index a refill.
      if (state_.state > kWaitRangeCoder) return fail(kOutputEndedText);
      auto refilled = refill(inputs_, windows_, state_, state_.state, texts_);
      if (!refilled) return fail(refilled.error());
      if (*refilled == Refill::NothingLeft) return fail(kOutputEndedText);
    }
  }

  // With the whole output produced, lets the decoder take what it still needs
  // and proves that nothing is left over.
  Result<void> drain() {
    while (true) {
      if (deadline_.expired()) return fail(deadline_error(texts_));
      state_.output_position = 0;
      // With a limit of zero the decoder can take input but write nothing. Pending address bytes
      // or remaining main bytes therefore show up as a state above kWaitRangeCoder.
      if (!decode(state_, windows_, output_, 0)) return fail(kFinalStateText);
      if (state_.state > kWaitRangeCoder) return fail(kNotConsumedText);
      // The stream asked for is used up, which is the expected end when it is the main one. A wait
      // for the range coder with bytes left leads to another round instead.
      if (inputs_.left[state_.state] == 0) break;
      auto refilled = refill(inputs_, windows_, state_, state_.state, texts_);
      if (!refilled) return fail(refilled.error());
      if (*refilled == Refill::NothingLeft) break;
    }
    const bool windows_consumed = state_.position == state_.limit;
    const bool nothing_left = std::ranges::all_of(inputs_.left, [](std::uint64_t left) { return left == 0; });
    // kWaitMain means the decoder stopped between instructions it had to convert. If the last
    // opcode still lacked its address, the state would be kWaitCall or kWaitJump.
    if (state_.state != kWaitMain || state_.code != 0 || !nothing_left || !windows_consumed) {
      return fail(kNotConsumedText);
    }
    return {};
  }

  Inputs inputs_;
  // Kept for the result, since inputs_.left is counted down.
  StreamSizes sizes_;
  std::uint64_t output_size_;
  ChunkSink& sink_;
  const std::atomic<bool>& cancel_;
  ExtractionDeadline deadline_;
  FolderTexts texts_;
  std::vector<std::uint8_t> windows_ = std::vector<std::uint8_t>(kWindowsBytes);
  // Used for chunks the sink lends no memory for, and as the buffer drain() passes without
  // anything being written to it.
  std::vector<std::uint8_t> output_ = std::vector<std::uint8_t>(kBcj2OutputChunkBytes);
  DecoderState state_ = initial_decoder_state();
};

}  // namespace

Result<Refill> refill(Inputs& inputs, std::span<std::uint8_t> windows, DecoderState& state, std::size_t stream,
                      const FolderTexts& texts) {
  // New bytes go to the start of the window, so unread ones would be overwritten.
  if (state.position[stream] != state.limit[stream]) return fail(kRefillUnconsumedText);
  if (inputs.left[stream] == 0) return Refill::NothingLeft;
  const std::size_t start = stream * kWindowBytes;
  // A stream with 70,000 bytes left gives 65,536 and then 4,464. Both are multiples of four, so
  // addresses in the call and jump streams are not split between windows.
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(inputs.left[stream], kWindowBytes));
  std::size_t filled = 0;
  // A read may return fewer bytes than asked, so reading goes on until the window has its full
  // share; zero bytes means the stream ended early.
  while (filled < wanted) {
    auto got = read_bounded_coder_output(inputs.streams[stream], windows.subspan(start + filled, wanted - filled));
    if (!got) return fail(std::string(kTruncatedInputText) + got.error().text);
    if (*got == 0) return fail(std::string(kTruncatedInputText) + std::string(texts.input_ended));
    filled += *got;
  }
  // Updated after the whole read succeeded, so a failure leaves the count and the positions as
  // they were.
  inputs.left[stream] -= wanted;
  state.position[stream] = start;
  state.limit[stream] = start + wanted;
  return Refill::Refilled;
}

Result<Extraction> extract(std::vector<CoderStream> streams, const StreamSizes& sizes, std::uint64_t output_size,
                           ChunkSink& sink, const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                           const FolderTexts& texts) {
  // The count is checked first because stream numbers 0 to 3 index the vector without further
  // checks.
  if (streams.size() != kBcj2Streams || !sizes_within_bounds(sizes, output_size)) return fail(kSizesText);
  return Extractor(std::move(streams), sizes, output_size, sink, cancel, clock, texts).run();
}

}  // namespace quillet::formats::bcj2
