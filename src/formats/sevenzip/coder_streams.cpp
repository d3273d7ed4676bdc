/*
 * Opens the packed streams of one folder and hands out their decoded bytes within the declared
 * sizes. `open_folder_streams` first validates the LZMA2 inputs, then reserves dictionary memory,
 * builds a decoder and fills a `State` for each input; the states share one cursor, one deadline
 * and one set of texts. A read passes from `read_output`, which counts down the declared output,
 * to `State::produce`, which runs the decoder, and on to `PackedStreamView::read`, which locks the
 * cursor and seeks. Once the declared output is delivered, the next read with a non-empty buffer
 * runs the end checks and answers 0.
 */
#include "formats/sevenzip/coder_streams.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "formats/sevenzip/coder_streams_texts.h"
#include "formats/sevenzip/lzma2/lzma2_coder.h"
#include "formats/sevenzip/lzma_decoder.h"

namespace quillet::formats::sevenzip {

namespace {

Error deadline_error(const FolderStreamTexts& texts) {
  return Error{std::string(texts.deadline), ErrorKind::cancelled};
}

// The one archive handle of a folder's streams, which a stream decoded ahead
// reads from another thread than the others. The reader mark catches a read
// started from within another read of the same handle on the same thread,
// which the lock would otherwise wait on for ever.
struct SharedCursor {
  explicit SharedCursor(ByteSource& archive) : file(&archive) {}
  ByteSource* file = nullptr;
  std::mutex lock{};
  // A default-constructed id stands for no thread, so the mark matches nobody between reads.
  std::atomic<std::thread::id> reader{};
};

// Whether a read checks the deadline itself, or its caller has checked it on another thread.
enum class Timing { Checked, CheckedByCaller };

// A bounded view of one packed stream.
class PackedStreamView {
 public:
  PackedStreamView(std::shared_ptr<SharedCursor> cursor, const FolderInput& input,
                   std::shared_ptr<const ExtractionDeadline> deadline, std::shared_ptr<const FolderStreamTexts> texts)
      : cursor_(std::move(cursor)),
        position_(input.packed_offset),
        remaining_(input.packed_size),
        expected_crc_(input.packed_crc),
        deadline_(std::move(deadline)),
        texts_(std::move(texts)) {}

  // Up to min(out, remaining, 64 KiB) bytes; 0 only when nothing remains.
  Result<std::size_t> read(std::span<std::uint8_t> out, Timing timing) {
    if (timing == Timing::Checked && deadline_->expired()) return fail(deadline_error(*texts_));
    if (out.empty() || remaining_ == 0) return 0;
    // Relaxed order is enough: a thread finds its own id here only if it stored it itself, and it
    // sees its own stores in order. Another thread's id, current or stale, merely leads on to the
    // lock.
    if (cursor_->reader.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      return fail(texts_->nested_read);
    }
    Result<std::size_t> got;
    {
      // Seek and read share one lock, since another stream's seek between them would move the
      // common position.
      const std::lock_guard held(cursor_->lock);
      cursor_->reader.store(std::this_thread::get_id(), std::memory_order_relaxed);
      // The result is kept until the mark is cleared. Returning an error from here would leave the
      // mark set, and this thread's next read would be refused as nested.
      got = read_at_position(out);
      cursor_->reader.store(std::thread::id{}, std::memory_order_relaxed);
    }
    if (!got) return fail(got.error());
    // Bytes are still owed at this point, so an empty read means the archive ran out before the
    // declared packed size.
    if (*got == 0) return fail(ErrorKind::io, texts_->packed_stream_ended);
    position_ += *got;
    remaining_ -= *got;
    crc_ = digest_crc32_update(crc_, std::string_view(reinterpret_cast<const char*>(out.data()), *got));
    return got;
  }

  std::uint64_t remaining() const { return remaining_; }
  // The CRC covers the bytes read so far, so the answer counts only once `remaining()` is 0.
  // Without a declared CRC it is true.
  bool crc_matches() const { return !expected_crc_ || *expected_crc_ == crc_; }

 private:
  Result<std::size_t> read_at_position(std::span<std::uint8_t> out) {
    // The handle stands wherever the last stream left it, so each read seeks to this view's own
    // position first.
    if (auto moved = cursor_->file->seek(position_); !moved) return fail(moved.error());
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>({out.size(), remaining_, kCoderReadBufferBytes}));
    return cursor_->file->read(std::span(reinterpret_cast<char*>(out.data()), count));
  }

  std::shared_ptr<SharedCursor> cursor_;
  std::uint64_t position_;
  std::uint64_t remaining_;
  std::uint32_t crc_ = 0;
  std::optional<std::uint32_t> expected_crc_;
  std::shared_ptr<const ExtractionDeadline> deadline_;
  std::shared_ptr<const FolderStreamTexts> texts_;
};

// Counts the input's decoder against the budget; `folder_dictionaries` is what
// the folder's earlier decoders took.
Result<void> reserve_dictionary(const FolderInput& input, std::uint64_t& folder_dictionaries,
                                const FolderStreamTexts& texts) {
  if (input.coder == InputCoder::Raw) return {};
  if (input.coder == InputCoder::Lzma) {
    if (input.lzma_properties > kMaxLzmaPropertiesByte) return fail(kInvalidPropsByteText);
    if (input.dictionary_size > kMaxLzmaDictionaryBytes) return fail(kDictionaryTooLargeText);
  }
  const std::uint64_t dictionary = decoder_dictionary_bytes(input.dictionary_size, input.output_size);
  if (dictionary > kMaxDecoderDictionaryBytes) return fail(texts.decoder_memory);
  // The subtraction cannot wrap, because the running total never passes the folder limit. Four
  // decoders of 67,108,864 bytes add up to exactly 268,435,456 and pass; a fifth finds 0 left and
  // is refused for any dictionary above 0.
  if (dictionary > kMaxFolderDictionaryBytes - folder_dictionaries) return fail(texts.folder_memory);
  folder_dictionaries += dictionary;
  return {};
}

// An empty optional is a success: it marks a raw input, whose bytes `produce` hands on undecoded.
Result<std::optional<RawLzmaDecoder>> make_decoder(const FolderInput& input) {
  if (input.coder == InputCoder::Raw) return std::optional<RawLzmaDecoder>{};
  auto decoder = input.coder == InputCoder::Lzma
                     ? RawLzmaDecoder::lzma(input.lzma_properties, input.dictionary_size, input.output_size)
                     : RawLzmaDecoder::lzma2(input.dictionary_size, input.output_size);
  if (!decoder) return fail(decoder.error());
  return std::optional<RawLzmaDecoder>(std::move(*decoder));
}

}  // namespace

struct CoderStream::State {
  PackedStreamView packed;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kCoderReadBufferBytes);
  // The unread bytes of `buffer` are [start, end).
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<RawLzmaDecoder> decoder{};
  std::shared_ptr<const ExtractionDeadline> deadline{};
  std::shared_ptr<const FolderStreamTexts> texts{};
  // Output bytes still owed to the caller, counted down from the declared output size.
  std::uint64_t due = 0;
  // Set once the end checks have passed, so that later reads answer 0 without decoding or checking
  // again.
  bool finished = false;

  std::span<const std::uint8_t> unread() const { return std::span(buffer).subspan(start, end - start); }

  // Reads only into a drained buffer, so no unread byte is overwritten. With the packed stream
  // used up it succeeds and leaves the buffer empty.
  Result<void> refill_if_empty(Timing timing) {
    if (start != end || packed.remaining() == 0) return {};
    auto got = packed.read(buffer, timing);
    if (!got) return fail(got.error());
    start = 0;
    end = *got;
    return {};
  }

  // Up to `out.size()` bytes of the coder's output; 0 once it has ended.
  Result<std::size_t> produce(std::span<std::uint8_t> out, Timing timing) {
    // A stored input has nothing to decode: its packed bytes go straight to the caller, with the
    // same bounds and CRC-32 as through the buffer.
    if (!decoder && start == end) return packed.read(out, timing);
    if (auto filled = refill_if_empty(timing); !filled) return fail(filled.error());
    if (!decoder) {
      const std::size_t count = std::min(out.size(), end - start);
      std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(start), count, out.begin());
      start += count;
      return count;
    }
    while (true) {
      // Worked out anew on each round, because the previous step or refill may have used up the
      // last packed byte.
      const bool input_finished = start == end && packed.remaining() == 0;
      auto step = decoder->decode(unread(), out, input_finished);
      if (!step) return fail(step.error());
      // Consumed input is booked before the return below; otherwise the next call would feed the
      // same bytes to the decoder again.
      start += step->consumed;
      // A step that yields nothing without ending goes round again, since a returned 0 would be
      // taken for the end of the stream.
      if (step->produced > 0 || step->ended) return step->produced;
      if (auto filled = refill_if_empty(timing); !filled) return fail(filled.error());
    }
  }
};

CoderStream::CoderStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where `State` is complete; `unique_ptr` needs the full type to delete it, and
// the header only declares it.
CoderStream::~CoderStream() = default;
CoderStream::CoderStream(CoderStream&&) noexcept = default;
CoderStream& CoderStream::operator=(CoderStream&&) noexcept = default;

Result<std::vector<CoderStream>> open_folder_streams(ByteSource& archive, std::span<const FolderInput> inputs,
                                                     const std::shared_ptr<const ExtractionDeadline>& deadline,
                                                     const FolderStreamTexts& texts) {
  // This pass runs before any decoder is built, so a bad LZMA2 input is refused before dictionary
  // memory is taken for the folder. It reads the archive directly, which needs no lock as no
  // stream exists yet.
  for (const FolderInput& input : inputs) {
    if (deadline->expired()) return fail(deadline_error(texts));
    if (input.coder != InputCoder::Lzma2) continue;
    const lzma2::Lzma2Folder folder{input.packed_crc, input.packed_offset, input.packed_size, input.output_size,
                                    input.dictionary_size};
    auto valid = lzma2::validate_stream(archive, folder, deadline->cancel_flag(), deadline->clock(), texts.lzma2);
    if (!valid) return fail(valid.error());
  }
  auto cursor = std::make_shared<SharedCursor>(archive);
  // The streams keep their own copy of the texts, but its string views still point at the caller's
  // characters, which must outlive the streams.
  const auto shared_texts = std::make_shared<const FolderStreamTexts>(texts);
  std::vector<CoderStream> streams;
  std::uint64_t folder_dictionaries = 0;
  for (const FolderInput& input : inputs) {
    if (deadline->expired()) return fail(deadline_error(texts));
    // Reserving comes before `make_decoder`, so an input over the memory budget never reaches the
    // allocation.
    if (auto reserved = reserve_dictionary(input, folder_dictionaries, texts); !reserved) {
      return fail(reserved.error());
    }
    auto decoder = make_decoder(input);
    if (!decoder) return fail(decoder.error());
    auto state = std::make_unique<CoderStream::State>(
        CoderStream::State{PackedStreamView(cursor, input, deadline, shared_texts)});
    state->decoder = std::move(*decoder);
    state->deadline = deadline;
    state->texts = shared_texts;
    state->due = input.output_size;
    streams.emplace_back(std::move(state));
  }
  return streams;
}

namespace {

Result<std::size_t> read_output(CoderStream::State& state, std::span<std::uint8_t> buffer, Timing timing) {
  // An empty buffer answers 0 too, but without running the end checks.
  if (buffer.empty() || state.finished) return 0;
  if (state.due > 0) {
    // With 100,000 bytes due and a large buffer, the first call asks for at most 65,536. If that
    // is filled, the second asks for 34,464, and the third finds nothing due and runs the end
    // checks.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>({buffer.size(), state.due, kCoderReadBufferBytes}));
    auto produced = state.produce(buffer.first(wanted), timing);
    if (!produced) return fail(produced.error());
    if (*produced == 0) return fail(state.texts->coder_ended_early);
    state.due -= *produced;
    return produced;
  }
  // The decoder is asked for one byte beyond the declared output and must have none. This step
  // also lets it take in closing packed bytes that yield no output, which would otherwise count as
  // unconsumed below.
  if (state.decoder) {
    std::uint8_t probe = 0;
    auto extra = state.produce(std::span(&probe, 1), timing);
    if (!extra) return fail(extra.error());
    if (*extra > 0) return fail(state.texts->coder_exceeds_output);
  }
  // Both places are checked: bytes read into the buffer but not decoded, and bytes not yet read
  // from the archive. The CRC test after it relies on this, as it needs the whole packed stream to
  // have been read.
  if (state.start != state.end || state.packed.remaining() != 0) return fail(state.texts->unconsumed);
  if (!state.packed.crc_matches()) return fail(state.texts->stream_crc);
  state.finished = true;
  return 0;
}

}  // namespace

Result<std::size_t> read_bounded_coder_output(CoderStream& stream, std::span<std::uint8_t> buffer) {
  // Asked here as well as in the packed read, because a call served from buffered input reads no
  // packed bytes and would miss an expired deadline.
  if (auto in_time = coder_deadline(stream); !in_time) return fail(in_time.error());
  return read_output(*stream.state_, buffer, Timing::Checked);
}

// Looks only at the two `State` fields set at opening and not written by reads, so it does not
// touch the decoding state another thread may be changing.
Result<void> coder_deadline(const CoderStream& stream) {
  const CoderStream::State& state = *stream.state_;
  if (state.deadline->expired()) return fail(deadline_error(*state.texts));
  return {};
}

Result<std::size_t> read_untimed_coder_output(CoderStream& stream, std::span<std::uint8_t> buffer) {
  return read_output(*stream.state_, buffer, Timing::CheckedByCaller);
}

}  // namespace quillet::formats::sevenzip
