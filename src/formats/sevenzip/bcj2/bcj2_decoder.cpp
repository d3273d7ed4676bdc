#include "formats/sevenzip/bcj2/bcj2_decoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "formats/sevenzip/bcj2/bcj2_decoder_texts.h"
#include "formats/sevenzip/extraction_deadline.h"

namespace quillet::formats::sevenzip::bcj2 {

namespace {

constexpr std::string_view kFinalStateText = "BCJ2 final arithmetic state is invalid";
constexpr std::string_view kTrailingInputText = "BCJ2 contains undeclared trailing input";
constexpr std::string_view kRefillUnconsumedText = "BCJ2 requested a refill with unconsumed bytes";

constexpr std::uint64_t kAddressBytes = 4;

Error deadline_error(const FolderTexts& texts) { return Error{std::string(texts.deadline), ErrorKind::cancelled}; }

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

using CoderRead = Result<std::size_t> (*)(CoderStream&, std::span<std::uint8_t>);

// Fills the window a stream needs next, in refill()'s words for what goes wrong.
Result<void> read_window(CoderStream& stream, std::span<std::uint8_t> window, const FolderTexts& texts,
                         CoderRead read) {
  std::size_t filled = 0;
  while (filled < window.size()) {
    auto got = read(stream, window.subspan(filled));
    if (!got) return fail(std::string(kTruncatedInputText) + got.error().text);
    if (*got == 0) return fail(std::string(kTruncatedInputText) + std::string(texts.input_ended));
    filled += *got;
  }
  return {};
}

// The main input decoded ahead of the filter, window by window with exactly
// the reads refill() makes. The filter asks the deadline as it takes each
// window, where it would have asked it before reading the window itself, so
// the thread asks none; the first refusal ends the thread and reaches the
// filter in refill()'s own words after every window before it.
class MainReadAhead {
 public:
  // `stream` is the thread's alone until the destructor has run.
  MainReadAhead(CoderStream& stream, std::uint64_t declared, const FolderTexts& texts)
      : stream_(stream), left_(declared), texts_(texts) {
    try {
      thread_ = std::thread([this] {
        // Anything thrown inside ends the loop, which the filter's wait then sees; letting it escape would end
        // the process.
        try {
          run();
        } catch (...) {
        }
      });
    } catch (const std::system_error&) {
      // No thread: threaded() says so.
    }
  }

  // Stops the thread after the window it is decoding and waits for it.
  ~MainReadAhead() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  MainReadAhead(const MainReadAhead&) = delete;
  MainReadAhead& operator=(const MainReadAhead&) = delete;

  // False when no thread could be started: the filter then reads the main input itself.
  bool threaded() const { return thread_.joinable(); }

  // The next window, of exactly `window.size()` bytes, as refill() would have read it.
  Result<void> take(std::span<std::uint8_t> window) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return taken_ < decoded_ || ended_; });
    if (taken_ == decoded_) return fail(ErrorKind::io, kMainReadAheadEndedText);
    const Window& next = windows_[taken_ % kMainReadAheadWindows];
    // The thread writes no window that is decoded and not yet taken.
    lock.unlock();
    if (next.refusal) return fail(*next.refusal);
    std::memcpy(window.data(), memory_.data() + (taken_ % kMainReadAheadWindows) * kWindowBytes, window.size());
    lock.lock();
    ++taken_;
    lock.unlock();
    changed_.notify_all();
    return {};
  }

 private:
  struct Window {
    std::size_t size = 0;
    std::optional<Error> refusal{};
  };

  void run() {
    // However the loop is left, the filter's wait ends.
    struct EndMark {
      MainReadAhead& ahead;
      ~EndMark() {
        {
          const std::lock_guard lock(ahead.mutex_);
          ahead.ended_ = true;
        }
        ahead.changed_.notify_all();
      }
    } const end_mark{*this};
    while (left_ > 0) {
      std::size_t slot = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || decoded_ - taken_ < kMainReadAheadWindows; });
        if (stopping_) return;
        slot = decoded_ % kMainReadAheadWindows;
      }
      Window& window = windows_[slot];
      window.size = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kWindowBytes));
      window.refusal.reset();
      const std::span<std::uint8_t> memory = std::span(memory_).subspan(slot * kWindowBytes, window.size);
      if (auto read = read_window(stream_, memory, texts_, read_untimed_coder_output); !read) {
        window.refusal = read.error();
      }
      left_ -= window.size;
      {
        const std::lock_guard lock(mutex_);
        ++decoded_;
      }
      changed_.notify_all();
      if (window.refusal) return;
    }
  }

  CoderStream& stream_;
  // The declared main bytes not yet decoded; the thread's alone.
  std::uint64_t left_;
  FolderTexts texts_;
  std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(kMainReadAheadWindows * kWindowBytes);
  std::array<Window, kMainReadAheadWindows> windows_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  // Windows decoded and taken since the start; the filter takes window n from slot n modulo the ring's size.
  std::size_t decoded_ = 0;
  std::size_t taken_ = 0;
  bool stopping_ = false;
  bool ended_ = false;
  // A plain thread rather than the base's scoped task, whose std::jthread the
  // fuzz targets' library lacks; joined by the destructor on every path.
  std::thread thread_;
};

class Extractor {
 public:
  Extractor(std::vector<CoderStream> streams, const StreamSizes& sizes, std::uint64_t output_size, ChunkSink& sink,
            const std::atomic<bool>& cancel, base::MonotonicClock& clock, const FolderTexts& texts)
      : inputs_{std::move(streams), sizes},
        sizes_(sizes),
        output_size_(output_size),
        sink_(sink),
        cancel_(cancel),
        deadline_(cancel, clock, kFolderExtractionLimit),
        texts_(texts) {}

  Result<Extraction> run() {
    if (cancel_.load(std::memory_order_relaxed)) return fail(deadline_error(texts_));
    if (inputs_.left[kMainStream] > 0) {
      ahead_.emplace(inputs_.streams[kMainStream], inputs_.left[kMainStream], texts_);
      if (!ahead_->threaded()) ahead_.reset();
    }
    std::uint64_t produced = 0;
    while (produced < output_size_) {
      if (deadline_.expired()) return sink_failure_or(deadline_error(texts_));
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBcj2OutputChunkBytes, output_size_ - produced));
      std::span<std::uint8_t> chunk = sink_.lend(length);
      if (chunk.size() != length) chunk = std::span(output_).first(length);
      if (auto filled = fill_chunk(chunk); !filled) return sink_failure_or(filled.error());
      if (auto written = sink_.write(chunk); !written) return fail(sink_failed(written.error()));
      produced += length;
    }
    if (auto finished = sink_.finish(); !finished) return fail(sink_failed(finished.error()));
    if (auto drained = drain(); !drained) return fail(drained.error());
    // Every main window has been taken, so the thread has ended; the main stream is the caller's again.
    ahead_.reset();
    for (CoderStream& stream : inputs_.streams) {
      if (deadline_.expired()) return fail(deadline_error(texts_));
      std::uint8_t probe = 0;
      auto extra = read_bounded_coder_output(stream, std::span(&probe, 1));
      if (!extra) return fail(extra.error());
      if (*extra > 0) return fail(kTrailingInputText);
    }
    return Extraction{sizes_, produced};
  }

 private:
  Error sink_failed(const Error& error) const { return Error{std::string(texts_.sink_failed) + error.text}; }

  // A sink that takes chunks later may have refused one that was written
  // before `error` happened: that refusal came first, and is the answer.
  std::unexpected<Error> sink_failure_or(Error error) {
    if (auto finished = sink_.finish(); !finished) return fail(sink_failed(finished.error()));
    return fail(std::move(error));
  }

  Result<void> fill_chunk(std::span<std::uint8_t> chunk) {
    state_.output_position = 0;
    while (true) {
      if (deadline_.expired()) return fail(deadline_error(texts_));
      if (!decode(state_, windows_, chunk, chunk.size())) return fail(kRejectedText);
      if (state_.output_position == chunk.size()) return {};
      if (state_.state > kWaitRangeCoder) return fail(kOutputEndedText);
      auto refilled = next_window(state_.state);
      if (!refilled) return fail(refilled.error());
      if (*refilled == Refill::NothingLeft) return fail(kOutputEndedText);
    }
  }

  // refill(), with the main input's windows taken from the thread decoding them.
  Result<Refill> next_window(std::size_t stream) {
    if (stream != kMainStream || !ahead_) return refill(inputs_, windows_, state_, stream, texts_);
    if (state_.position[stream] != state_.limit[stream]) return fail(kRefillUnconsumedText);
    if (inputs_.left[stream] == 0) return Refill::NothingLeft;
    if (auto in_time = coder_deadline(inputs_.streams[stream]); !in_time) {
      return fail(std::string(kTruncatedInputText) + in_time.error().text);
    }
    const std::size_t start = stream * kWindowBytes;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(inputs_.left[stream], kWindowBytes));
    if (auto taken = ahead_->take(std::span(windows_).subspan(start, wanted)); !taken) return fail(taken.error());
    inputs_.left[stream] -= wanted;
    state_.position[stream] = start;
    state_.limit[stream] = start + wanted;
    return Refill::Refilled;
  }

  // With the whole output produced, lets the decoder take what it still needs
  // and proves that nothing is left over.
  Result<void> drain() {
    while (true) {
      if (deadline_.expired()) return fail(deadline_error(texts_));
      state_.output_position = 0;
      if (!decode(state_, windows_, output_, 0)) return fail(kFinalStateText);
      if (state_.state > kWaitRangeCoder) return fail(kNotConsumedText);
      if (inputs_.left[state_.state] == 0) break;
      auto refilled = next_window(state_.state);
      if (!refilled) return fail(refilled.error());
      if (*refilled == Refill::NothingLeft) break;
    }
    const bool windows_consumed = state_.position == state_.limit;
    const bool nothing_left = std::ranges::all_of(inputs_.left, [](std::uint64_t left) { return left == 0; });
    if (state_.state != kWaitMain || state_.code != 0 || !nothing_left || !windows_consumed) {
      return fail(kNotConsumedText);
    }
    return {};
  }

  Inputs inputs_;
  StreamSizes sizes_;
  std::uint64_t output_size_;
  ChunkSink& sink_;
  const std::atomic<bool>& cancel_;
  ExtractionDeadline deadline_;
  FolderTexts texts_;
  std::vector<std::uint8_t> windows_ = std::vector<std::uint8_t>(kWindowsBytes);
  std::vector<std::uint8_t> output_ = std::vector<std::uint8_t>(kBcj2OutputChunkBytes);
  DecoderState state_ = initial_decoder_state();
  // Declared after the inputs, whose main stream it reads, so that it is stopped before they go.
  std::optional<MainReadAhead> ahead_{};
};

}  // namespace

Result<Refill> refill(Inputs& inputs, std::span<std::uint8_t> windows, DecoderState& state, std::size_t stream,
                      const FolderTexts& texts) {
  if (state.position[stream] != state.limit[stream]) return fail(kRefillUnconsumedText);
  if (inputs.left[stream] == 0) return Refill::NothingLeft;
  const std::size_t start = stream * kWindowBytes;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(inputs.left[stream], kWindowBytes));
  if (auto read = read_window(inputs.streams[stream], windows.subspan(start, wanted), texts, read_bounded_coder_output);
      !read) {
    return fail(read.error());
  }
  inputs.left[stream] -= wanted;
  state.position[stream] = start;
  state.limit[stream] = start + wanted;
  return Refill::Refilled;
}

Result<Extraction> extract(std::vector<CoderStream> streams, const StreamSizes& sizes, std::uint64_t output_size,
                           ChunkSink& sink, const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                           const FolderTexts& texts) {
  if (streams.size() != kBcj2Streams || !sizes_within_bounds(sizes, output_size)) return fail(kSizesText);
  return Extractor(std::move(streams), sizes, output_size, sink, cancel, clock, texts).run();
}

}  // namespace quillet::formats::sevenzip::bcj2
