/*
 * Checks how `prepare_folder_coder_readers` sets up one reader for each packed stream of a folder,
 * and which error text it gives when it refuses. `Folder` supplies the package bytes, a cancel
 * flag and a manual clock, and `stream` makes a valid input that a case then changes. The tests
 * cover the state of fresh readers, the order of the LZMA set-up checks, the memory budgets for
 * dictionaries, and the time limit with cancellation.
 */
#include "formats/coder_readers.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace quillet::formats {
namespace {

using namespace std::chrono_literals;

class MemoryPackage final : public PayloadPackageFile {
 public:
  explicit MemoryPackage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Copies no more than remains after `offset`, so the result may be shorter than the request:
  // from offset 5 of the 10 bytes, a request for 8 gives 5. At or past the end it returns 0 rather
  // than an error, and this test also keeps the subtraction from wrapping.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(out.size(), bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    return count;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The context points at this object's `cancel` and `clock`, so the object must outlive any use of
// the context. The atomic member already rules out copying and moving it, which would leave those
// pointers aimed at the old place.
struct Folder {
  std::atomic<bool> cancel{false};
  base::ManualClock clock{};
  // Offset 0 starts five zero bytes, which the range decoder accepts as its opening. Offset 5
  // starts with 1, which it refuses, so a case picks a good or bad start through `packed_offset`
  // alone.
  std::shared_ptr<PayloadPackageFile> file =
      std::make_shared<MemoryPackage>(std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
  std::shared_ptr<PayloadExtractionContext> context = std::make_shared<PayloadExtractionContext>();

  Folder() {
    // The clock moves before `now()` is taken, so the extraction starts at the moved time and no
    // time has passed yet.
    clock.advance(1'000s);
    *context = {&cancel, &clock, clock.now()};
  }
  Result<std::vector<BoundedCoderReader>> prepare(const std::vector<PayloadCoderInput>& streams) {
    return prepare_folder_coder_readers(streams, file, context);
  }
};

// The five packed bytes are exactly what an LZMA range decoder reads to start. Set-up therefore
// succeeds, though nothing would be left to decode from.
PayloadCoderInput stream(PayloadCoder coder, std::uint64_t offset = 0) {
  PayloadCoderInput input;
  input.coder = coder;
  input.packed_offset = offset;
  input.packed_length = 5;
  input.lzma_properties = 93;
  input.dictionary_size = 1u << 16;
  input.unpacked_size = 100;
  return input;
}

TEST(CoderReaders, PreparesEachCoderInOrder) {
  Folder folder;
  const auto readers =
      folder.prepare({stream(PayloadCoder::Raw), stream(PayloadCoder::Lzma), stream(PayloadCoder::Lzma2)});
  ASSERT_TRUE(readers) << readers.error().text;
  ASSERT_EQ(readers->size(), 3u);
  // A stored stream gets a buffer but no decoder, as its bytes need no decoding.
  EXPECT_FALSE(readers->at(0).decoder);
  EXPECT_EQ(readers->at(0).buffer.size(), kCoderReadBufferBytes);
  // The LZMA set-up has read the range coder's five bytes into the buffer.
  EXPECT_EQ(readers->at(1).buffer_end, 5u);
  EXPECT_EQ(readers->at(1).packed.consumed, 5u);
  EXPECT_TRUE(readers->at(1).decoder);
  // LZMA2 starts its range decoder within each compressed chunk, so there is nothing to read from
  // the package at set-up.
  EXPECT_EQ(readers->at(2).packed.consumed, 0u);
  for (const BoundedCoderReader& reader : *readers) {
    EXPECT_EQ(reader.remaining_output, 100u);
    EXPECT_FALSE(reader.finished);
  }
}

TEST(CoderReaders, LzmaSetUpFailures) {
  struct Case {
    const char* name;
    void (*change)(PayloadCoderInput&);
    std::string_view text;
  };
  // The short case with a single byte of 1 reports the bad first byte, not the missing four, so
  // that byte is judged as soon as it is read. Four zero bytes pass that check and then run out.
  // Properties of 224 are the highest valid value, since 9 * 5 * 5 = 225 combinations start at 0.
  const std::vector<Case> cases{
      // Both are refused before a packed byte is read: the first byte there is not zero either.
      {"props 225", [](auto& s) { s.lzma_properties = 225, s.packed_offset = 5; }, kInvalidPropsByteText},
      {"dictionary above the limit", [](auto& s) { s.dictionary_size = 4'294'967'281u, s.packed_offset = 5; },
       kDictionaryTooLargeText},
      {"props 224 is read on", [](auto& s) { s.lzma_properties = 224, s.packed_offset = 5; },
       kRangeDecoderFirstByteText},
      {"first byte not zero", [](auto& s) { s.packed_offset = 5; }, kRangeDecoderFirstByteText},
      {"first byte not zero and short", [](auto& s) { s.packed_offset = 5, s.packed_length = 1; },
       kRangeDecoderFirstByteText},
      {"no packed bytes", [](auto& s) { s.packed_length = 0; }, kPackedStreamEndedText},
      {"stream too short", [](auto& s) { s.packed_length = 4; }, kPackedStreamEndedText},
  };
  for (const Case& c : cases) {
    Folder folder;
    auto input = stream(PayloadCoder::Lzma);
    c.change(input);
    // The altered stream stands between two good ones, so one refusal fails the whole folder and
    // no partial list is returned.
    const auto readers = folder.prepare({stream(PayloadCoder::Raw), input, stream(PayloadCoder::Lzma2)});
    ASSERT_FALSE(readers) << c.name;
    EXPECT_EQ(readers.error().text, c.text) << c.name;
  }
  // The largest accepted dictionary is set up without reserving it: the output is small.
  Folder folder;
  auto largest = stream(PayloadCoder::Lzma);
  largest.dictionary_size = kMaxLzmaDictionaryBytes;
  EXPECT_TRUE(folder.prepare({largest}));
}

TEST(CoderReaders, DecoderMemoryBudget) {
  constexpr std::uint32_t kMiB = 1u << 20;
  // Takes the dictionary and the output size together, because the smaller of the two decides what
  // a decoder is charged.
  const auto sized = [](PayloadCoder coder, std::uint32_t dictionary, std::uint64_t unpacked) {
    auto input = stream(coder);
    input.dictionary_size = dictionary;
    input.unpacked_size = unpacked;
    return input;
  };
  struct Case {
    const char* name;
    std::vector<PayloadCoderInput> streams;
    std::string_view refusal;  // empty when the folder is accepted
  };
  // The case one step above raises both sizes by 16, since an output left at 64 MiB would hold the
  // charge at the budget. A dictionary of 1,024 MiB passes for that reason when only 64 MiB come
  // out. Four streams of 64 MiB reach the folder's sum of 256 MiB, and a fifth exceeds it even
  // with 100 bytes of output.
  const std::vector<Case> cases{
      {"LZMA at the decoder budget", {sized(PayloadCoder::Lzma, 64 * kMiB, 64 * kMiB)}, ""},
      {"LZMA one step above it", {sized(PayloadCoder::Lzma, 64 * kMiB + 16, 64 * kMiB + 16)}, kDecoderMemoryBudgetText},
      {"LZMA2 of 4 GiB for 4 GiB of output",
       {sized(PayloadCoder::Lzma2, kMaxLzmaDictionaryBytes, 1ull << 32)},
       kDecoderMemoryBudgetText},
      {"a large dictionary limited by its output", {sized(PayloadCoder::Lzma2, 1024 * kMiB, 64 * kMiB)}, ""},
      {"stored streams take no dictionary", {sized(PayloadCoder::Raw, kMaxLzmaDictionaryBytes, 1ull << 40)}, ""},
      {"a folder at the sum",
       {sized(PayloadCoder::Lzma2, 64 * kMiB, 64 * kMiB), sized(PayloadCoder::Lzma, 64 * kMiB, 64 * kMiB),
        sized(PayloadCoder::Lzma2, 64 * kMiB, 64 * kMiB), sized(PayloadCoder::Lzma2, 64 * kMiB, 64 * kMiB)},
       ""},
      {"a folder past the sum",
       {sized(PayloadCoder::Lzma2, 64 * kMiB, 64 * kMiB), sized(PayloadCoder::Lzma, 64 * kMiB, 64 * kMiB),
        sized(PayloadCoder::Lzma2, 64 * kMiB, 64 * kMiB), sized(PayloadCoder::Lzma2, 64 * kMiB, 64 * kMiB),
        sized(PayloadCoder::Lzma2, 4'096, 100)},
       kFolderMemoryBudgetText},
  };
  for (const Case& c : cases) {
    Folder folder;
    const auto readers = folder.prepare(c.streams);
    if (c.refusal.empty()) {
      EXPECT_TRUE(readers) << c.name << ": " << readers.error().text;
    } else {
      ASSERT_FALSE(readers) << c.name;
      EXPECT_EQ(readers.error().text, c.refusal) << c.name;
    }
  }
  // The set-up texts of the LZMA properties come before the budget's.
  Folder folder;
  // Breaks two rules at once, the dictionary limit and the memory budget, so the text shows which
  // is checked first.
  auto both = sized(PayloadCoder::Lzma, kMaxLzmaDictionaryBytes + 1, 1ull << 32);
  EXPECT_EQ(folder.prepare({both}).error().text, kDictionaryTooLargeText);
}

TEST(CoderReaders, CancelAndDeadline) {
  {
    Folder folder;
    folder.cancel = true;
    // With no streams, the cancel flag does not cause a refusal and the result is an empty list.
    // One stream is enough to have it noticed, with the same text as a missed deadline.
    EXPECT_TRUE(folder.prepare({})->empty());
    EXPECT_EQ(folder.prepare({stream(PayloadCoder::Raw)}).error().text, kPayloadDeadlineText);
  }
  {
    Folder folder;
    // The limit itself still counts as in time: exactly 600 seconds pass, and one nanosecond more
    // is refused.
    folder.clock.advance(600s);
    EXPECT_TRUE(folder.prepare({stream(PayloadCoder::Raw)}));
    folder.clock.advance(1ns);
    EXPECT_EQ(folder.prepare({stream(PayloadCoder::Raw)}).error().text, kPayloadDeadlineText);
  }
  {
    Folder folder;
    // A start 10 seconds ahead of the clock must not count as expired, which an unsigned
    // difference would make of it by wrapping to a huge value.
    folder.context->started_at = folder.clock.now() + 10s;
    EXPECT_TRUE(folder.prepare({stream(PayloadCoder::Raw)}));
  }
}

}  // namespace
}  // namespace quillet::formats
