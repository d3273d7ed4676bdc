/*
 * Builds small packages in memory from raw, LZMA and LZMA2 data, opens their inputs with
 * open_folder_streams and checks the bytes or the error text that comes back. A Folder collects
 * the package bytes, the input descriptions and a deadline on a manual clock; a MemoryByteSource
 * is made over the bytes once the inputs are added. decode_all then opens the streams together
 * over that one source and drains them in order. The refusal cases compare error_of against a
 * fixture text or a literal, with an empty text standing for success.
 */
#include "formats/sevenzip/coder_streams.h"

#include <lzma.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

#include "base/clock.h"
#include "formats/sevenzip/coder_streams_texts.h"
#include "formats/sevenzip/lzma2/lzma2_coder.h"
#include "formats/sevenzip/reader_texts_fixture.h"

namespace quillet::formats::sevenzip {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMiB = 1U << 20U;

// Produces a bare coded stream with no container header, so the reader has to learn properties,
// dictionary and sizes from the FolderInput.
std::string encode(lzma_vli filter, std::string_view data) {
  lzma_options_lzma options{};
  // The preset fills in the whole options structure, dictionary size included, so it has to run
  // before the two overrides below.
  lzma_lzma_preset(&options, 1);
  // Matches the dictionary_size that Folder::add declares.
  options.dict_size = 65'536;
  // As 7z writes LZMA: the size is known, so no end marker.
  if (filter == LZMA_FILTER_LZMA1EXT) lzma_set_ext_size(options, data.size());
  const lzma_filter filters[2]{{filter, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Half as much again plus 1,024 bytes leaves room for data that does not shrink: 50,000 bytes
  // get a buffer of 76,024. If that were too small, the encoder would return an error and the test
  // would throw.
  std::string out(data.size() + data.size() / 2 + 1'024, '\0');
  std::size_t written = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size()) != LZMA_OK) {
    throw std::runtime_error("encoding failed");
  }
  out.resize(written);
  return out;
}

// Repeatable text that compresses without being trivial. With a 64-bit size_t the numbers begin 0,
// 35761, 71522, so sample(10) builds "0,35761,71522," and cuts it to "0,35761,71".
std::string sample(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i * 2'654'435'761U % 100'000) + ",";
  text.resize(size);
  return text;
}

// 0x5D: lc 3, lp 0, pb 2, the properties lzma_lzma_preset gives.
constexpr std::uint8_t kPresetProperties = 0x5D;

// A package of coded streams laid one after another, as a folder's packed streams are.
struct Folder {
  // Puts the first stream at offset 2, so code that ignored packed_offset would read the wrong
  // bytes.
  std::string bytes = "MZ";
  std::vector<FolderInput> inputs;
  // The flag and the clock are declared before the deadline built on them, and are therefore
  // destroyed after this pointer to it.
  std::atomic<bool> cancel{false};
  base::ManualClock clock{};
  std::shared_ptr<const ExtractionDeadline> deadline;

  Folder() {
    // Moving the clock first separates a limit counted from the deadline's construction from one
    // counted from the clock's start.
    clock.advance(1'000s);
    deadline = std::make_shared<ExtractionDeadline>(cancel, clock, kFolderExtractionLimit);
  }

  // Appends one stream and describes it. After "MZ", adding "first" gives offset 2 and size 5, and
  // a following "second" gets offset 7. The returned reference lets a case overwrite one field,
  // but it must be used before the next add, since push_back may move the elements.
  FolderInput& add(InputCoder coder, std::string_view packed, std::uint64_t output_size) {
    FolderInput input;
    // Taken before the bytes are appended, while the size is still the start of the new stream.
    input.packed_offset = bytes.size();
    input.packed_size = packed.size();
    input.coder = coder;
    input.lzma_properties = kPresetProperties;
    input.dictionary_size = 65'536;
    input.output_size = output_size;
    bytes += packed;
    inputs.push_back(input);
    return inputs.back();
  }
};

// The whole output of a stream read in `piece`-byte reads, or the first error.
Result<std::string> drain(CoderStream& stream, std::size_t piece = kCoderReadBufferBytes) {
  std::string out;
  std::vector<std::uint8_t> buffer(piece);
  while (true) {
    auto got = read_bounded_coder_output(stream, buffer);
    if (!got) return fail(got.error());
    // A zero-byte read is the end. Reading on until it arrives gives checks made at the end of a
    // stream the chance to report their error.
    if (*got == 0) return out;
    // Matters when `piece` is 100,000: the buffer could hold more than one read may deliver.
    if (*got > kCoderReadBufferBytes) return fail("a read went past 64 KiB");
    out.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

// Opens the whole folder before reading any of it, so the streams share one file position source
// while they are drained in turn. The first error ends the run and the outputs gathered so far are
// dropped.
Result<std::vector<std::string>> decode_all(Folder& folder, std::size_t piece = kCoderReadBufferBytes) {
  MemoryByteSource file(folder.bytes);
  auto streams = open_folder_streams(file, folder.inputs, folder.deadline, test::kPayloadStreamTexts);
  if (!streams) return fail(streams.error());
  std::vector<std::string> outputs;
  for (CoderStream& stream : *streams) {
    auto out = drain(stream, piece);
    if (!out) return fail(out.error());
    outputs.push_back(*out);
  }
  return outputs;
}

using test::error_of;

TEST(PayloadStreams, DecodeRawLzmaAndLzma2InputsExactly) {
  const std::string data = sample(200'000);
  // One piece size is below the 64 KiB read cap and one is above it, so both short reads and
  // capped reads must join up without a gap.
  for (const std::size_t piece : {std::size_t{1'000}, std::size_t{100'000}}) {
    Folder folder;
    // 70,000 bytes exceed 65,536, so even the large buffer needs a second read for the raw stream.
    folder.add(InputCoder::Raw, data.substr(0, 70'000), 70'000).packed_crc = digest_crc32(data.substr(0, 70'000));
    folder.add(InputCoder::Lzma, encode(LZMA_FILTER_LZMA1EXT, data), data.size());
    folder.add(InputCoder::Lzma2, encode(LZMA_FILTER_LZMA2, data), data.size());
    auto outputs = decode_all(folder, piece);
    ASSERT_TRUE(outputs) << outputs.error().text;
    EXPECT_EQ((*outputs)[0], data.substr(0, 70'000));
    EXPECT_EQ((*outputs)[1], data);
    EXPECT_EQ((*outputs)[2], data);
  }
}

TEST(PayloadStreams, ProveEachStreamEndsWhereItIsDeclaredTo) {
  const std::string data = sample(50'000);
  const std::string lzma = encode(LZMA_FILTER_LZMA1EXT, data);
  const std::string lzma2 = encode(LZMA_FILTER_LZMA2, data);
  // `build` describes a folder with one altered declaration or input, and `expected` tells which
  // check must answer. The last case, with a correct CRC, shows that the CRC check also lets good
  // input through.
  struct Case {
    std::string name;
    std::function<void(Folder&)> build;
    std::string_view expected;
  };
  const std::vector<Case> cases{
      {"raw input longer than its output", [&](Folder& f) { f.add(InputCoder::Raw, data, data.size() - 1); },
       test::kPayloadStreamTexts.unconsumed},
      {"raw input shorter than its output",
       [&](Folder& f) { f.add(InputCoder::Raw, data.substr(0, 10), 11).packed_size = 10; },
       test::kPayloadStreamTexts.coder_ended_early},
      {"raw input with a wrong CRC",
       [&](Folder& f) { f.add(InputCoder::Raw, data, data.size()).packed_crc = digest_crc32(data) ^ 1U; },
       test::kPayloadStreamTexts.stream_crc},
      // The range coder is not at its end after one byte less.
      {"LZMA declaring one byte less", [&](Folder& f) { f.add(InputCoder::Lzma, lzma, data.size() - 1); },
       "the compressed data is corrupt"},
      {"LZMA2 declaring one byte less", [&](Folder& f) { f.add(InputCoder::Lzma2, lzma2, data.size() - 1); },
       test::kPayloadStreamTexts.lzma2.range},
      {"LZMA2 declaring one byte more", [&](Folder& f) { f.add(InputCoder::Lzma2, lzma2, data.size() + 1); },
       test::kPayloadStreamTexts.lzma2.terminator},
      {"LZMA2 with a byte after its end marker", [&](Folder& f) { f.add(InputCoder::Lzma2, lzma2 + "x", data.size()); },
       test::kPayloadStreamTexts.lzma2.terminator},
      {"LZMA with trailing packed bytes", [&](Folder& f) { f.add(InputCoder::Lzma, lzma + "xyz", data.size()); },
       test::kPayloadStreamTexts.unconsumed},
      {"LZMA2 with a wrong packed CRC",
       [&](Folder& f) { f.add(InputCoder::Lzma2, lzma2, data.size()).packed_crc = digest_crc32(lzma2) ^ 1U; },
       test::kPayloadStreamTexts.stream_crc},
      {"LZMA2 with the right packed CRC",
       [&](Folder& f) { f.add(InputCoder::Lzma2, lzma2, data.size()).packed_crc = digest_crc32(lzma2); }, ""},
  };
  for (const Case& test : cases) {
    Folder folder;
    test.build(folder);
    EXPECT_EQ(error_of(decode_all(folder)), test.expected) << test.name;
  }

  // An LZMA stream cut in half ends before its declared output.
  Folder shorter;
  // add takes packed_size from the shortened view, so the input runs out while output_size still
  // promises 50,000 bytes.
  shorter.add(InputCoder::Lzma, lzma.substr(0, lzma.size() / 2), data.size());
  EXPECT_EQ(error_of(decode_all(shorter)), "the compressed data ends before its end mark");
}

// These cases open streams but never read them, which is why the word "packed" can stand in for
// coded data: the refusals must come from the declared sizes and properties alone.
TEST(PayloadStreams, RefuseDecodersOverTheMemoryBudget) {
  struct Case {
    std::string name;
    std::vector<std::pair<InputCoder, std::uint32_t>> coders;
    std::uint64_t output_size;
    std::string_view expected;
  };
  // The output size caps what a dictionary costs: 1,024 MiB with 64 MiB of output opens, while 64
  // MiB + 16 is refused once the output grows with it. The cap does not excuse a dictionary past
  // the format, refused even for 100 bytes. Across a folder, 4 x 64 = 256 MiB passes and 5 x 64 =
  // 320 MiB does not.
  const std::vector<Case> cases{
      {"LZMA at the decoder budget", {{InputCoder::Lzma, 64 * kMiB}}, 64 * kMiB, ""},
      {"LZMA one step above it",
       {{InputCoder::Lzma, 64 * kMiB + 16}},
       64 * kMiB + 16,
       test::kPayloadStreamTexts.decoder_memory},
      {"a large dictionary limited by its output", {{InputCoder::Lzma, 1'024 * kMiB}}, 64 * kMiB, ""},
      {"stored streams take no dictionary", {{InputCoder::Raw, kMaxLzmaDictionaryBytes}}, 1ULL << 40U, ""},
      {"LZMA dictionary past the format",
       {{InputCoder::Lzma, kMaxLzmaDictionaryBytes + 1}},
       100,
       kDictionaryTooLargeText},
      {"a folder at the sum", std::vector<std::pair<InputCoder, std::uint32_t>>(4, {InputCoder::Lzma, 64 * kMiB}),
       64 * kMiB, ""},
      {"a folder past the sum", std::vector<std::pair<InputCoder, std::uint32_t>>(5, {InputCoder::Lzma, 64 * kMiB}),
       64 * kMiB, test::kPayloadStreamTexts.folder_memory},
  };
  for (const Case& test : cases) {
    Folder folder;
    for (const auto& [coder, dictionary] : test.coders) {
      folder.add(coder, "packed", test.output_size).dictionary_size = dictionary;
    }
    MemoryByteSource file(folder.bytes);
    EXPECT_EQ(error_of(open_folder_streams(file, folder.inputs, folder.deadline, test::kPayloadStreamTexts)),
              test.expected)
        << test.name;
  }
  Folder folder;
  // An LZMA properties byte is (pb * 5 + lp) * 9 + lc, at most 224 with pb 4, lp 4 and lc 8, so
  // 225 is the first invalid value.
  folder.add(InputCoder::Lzma, "packed", 100).lzma_properties = 225;
  MemoryByteSource file(folder.bytes);
  EXPECT_EQ(error_of(open_folder_streams(file, folder.inputs, folder.deadline, test::kPayloadStreamTexts)),
            kInvalidPropsByteText);
}

TEST(PayloadStreams, StopOnCancellationOrThePayloadDeadline) {
  const std::string data = sample(200'000);
  Folder folder;
  folder.add(InputCoder::Raw, data, data.size());
  folder.add(InputCoder::Lzma2, encode(LZMA_FILTER_LZMA2, data), data.size());
  MemoryByteSource file(folder.bytes);
  auto streams = open_folder_streams(file, folder.inputs, folder.deadline, test::kPayloadStreamTexts);
  ASSERT_TRUE(streams) << streams.error().text;
  // Far smaller than either output, so both streams still have data to give when the deadline
  // passes.
  std::vector<std::uint8_t> buffer(1'000);
  ASSERT_TRUE(read_bounded_coder_output((*streams)[1], buffer));
  // Exactly at the limit a read must still succeed; the extra nanosecond below is what expires it,
  // for both streams at once.
  folder.clock.advance(kFolderExtractionLimit);
  ASSERT_TRUE(read_bounded_coder_output((*streams)[0], buffer));
  folder.clock.advance(1ns);
  EXPECT_EQ(error_of(read_bounded_coder_output((*streams)[0], buffer)), test::kPayloadStreamTexts.deadline);
  EXPECT_EQ(error_of(read_bounded_coder_output((*streams)[1], buffer)), test::kPayloadStreamTexts.deadline);

  Folder cancelled;
  cancelled.add(InputCoder::Raw, data, data.size());
  // Set before opening, so the open call itself has to notice it and answer with the deadline
  // text.
  cancelled.cancel = true;
  MemoryByteSource cancelled_file(cancelled.bytes);
  EXPECT_EQ(
      error_of(open_folder_streams(cancelled_file, cancelled.inputs, cancelled.deadline, test::kPayloadStreamTexts)),
      test::kPayloadStreamTexts.deadline);
}

// Reads another stream of the same folder from inside a read of the package.
class ReenteringFile final : public ByteSource {
 public:
  explicit ReenteringFile(std::string_view bytes) : inner_(bytes) {}
  Result<std::uint64_t> position() override { return inner_.position(); }
  Result<std::uint64_t> seek_to_end() override { return inner_.seek_to_end(); }
  Result<void> seek(std::uint64_t offset) override { return inner_.seek(offset); }
  Result<std::size_t> read(std::span<char> out) override {
    if (other != nullptr) {
      std::vector<std::uint8_t> buffer(4);
      // Clearing `other` before the nested call keeps it to one attempt; a nested read that got as
      // far as this method would otherwise start another, without end.
      CoderStream* target = std::exchange(other, nullptr);
      nested = read_bounded_coder_output(*target, buffer);
    }
    return inner_.read(out);
  }
  CoderStream* other = nullptr;
  // Stays empty if no nested read took place, which the test tells apart from a nested read that
  // failed.
  std::optional<Result<std::size_t>> nested;

 private:
  MemoryByteSource inner_;
};

TEST(PayloadStreams, RefuseANestedReadOfTheSharedPackage) {
  Folder folder;
  folder.add(InputCoder::Raw, "first", 5);
  folder.add(InputCoder::Raw, "second", 6);
  ReenteringFile file(folder.bytes);
  auto streams = open_folder_streams(file, folder.inputs, folder.deadline, test::kPayloadStreamTexts);
  ASSERT_TRUE(streams) << streams.error().text;
  // Set after opening, because the target stream does not exist earlier and the trigger should
  // fire during the first stream's read.
  file.other = &(*streams)[1];
  // Five bytes hold all of "first" but not all of "second". Had the refused nested read consumed
  // its 4 bytes, just 2 would remain and the last read could not return 5.
  std::vector<std::uint8_t> buffer(5);
  EXPECT_EQ(read_bounded_coder_output((*streams)[0], buffer), 5u);
  ASSERT_TRUE(file.nested);
  EXPECT_EQ(error_of(*file.nested), test::kPayloadStreamTexts.nested_read);
  // The mark is cleared afterwards.
  EXPECT_EQ(read_bounded_coder_output((*streams)[1], buffer), 5u);
}

}  // namespace
}  // namespace quillet::formats::sevenzip
