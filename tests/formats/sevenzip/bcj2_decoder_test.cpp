/*
 * Checks that BCJ2 extraction rebuilds a folder's bytes from its main, call, jump and range coder
 * streams, and that it ends in the right way when something goes wrong. The input is either a 7zz
 * archive of real binaries or a small folder of stored streams written by hand. A test opens the
 * streams under a deadline, moves them into the extraction with their declared sizes, and gathers
 * the chunks in a sink that can also refuse, cancel or move the clock. Two helpers drive the
 * decoder core directly and serve as a reference for the threaded extraction and as a test of
 * resuming at small steps.
 */
#include "formats/sevenzip/bcj2/bcj2_decoder.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

#include "base/clock.h"
#include "formats/sevenzip/bcj2/bcj2_decoder_texts.h"
#include "formats/sevenzip/coder_streams_texts.h"
#include "formats/sevenzip/folder_selection.h"
#include "formats/sevenzip/queued_sink.h"
#include "formats/sevenzip/reader_texts_fixture.h"
#include "support/payload_package.h"
#include "support/temp_folder.h"

namespace quillet::formats::sevenzip {
namespace {

using namespace std::chrono_literals;

using test::error_of;

// Keeps what the extraction writes and lets a test interfere at a chosen chunk. The count goes up
// first, then the hook runs, then the refusal is looked at, so a hook sees the number of the
// current chunk, starting at 1, and can refuse that same chunk. A refused chunk is counted but not
// added to the output.
class CollectingSink final : public bcj2::ChunkSink {
 public:
  Result<void> write(std::span<const std::uint8_t> chunk) override {
    ++chunks;
    if (on_chunk) on_chunk();
    if (refusal) return fail(*refusal);
    output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  }
  std::string output;
  int chunks = 0;
  std::optional<std::string> refusal;
  std::function<void()> on_chunk;
};

// The deadline is built from the two members above it, so they must stay declared first. It sees
// later changes to them: a test cancels or advances the clock after this is made and the deadline
// takes effect. The object therefore has to outlive the streams opened with it.
struct Clock {
  std::atomic<bool> cancel{false};
  base::ManualClock clock{};
  std::shared_ptr<const ExtractionDeadline> deadline =
      std::make_shared<ExtractionDeadline>(cancel, clock, kFolderExtractionLimit);
};

// A BCJ2 folder of 7zz over real binaries, and the folder's output as the source files make it.
// The C library, about two megabytes, is added where the size of a folder matters.
struct SevenZipFolder {
  // The package holds the archive bytes from which the plan's packed offsets and sizes are read,
  // so the two are only meaningful together.
  test::PayloadPackage package;
  FolderPlan plan;
  std::string output;
};

enum class Libc { Added, Left };

// Packs the files, selects every one of them and insists on a single BCJ2 folder, since the tests
// compare one folder's output as a whole. It throws on failure because gtest's fatal assertions
// cannot be used in a function that returns a value.
SevenZipFolder bcj2_folder(const std::filesystem::path& where, const std::string& switches, Libc libc = Libc::Added) {
  std::map<std::string, std::string> files = test::real_binaries();
  // A machine without the library at this path still runs the tests, just with a smaller folder.
  if (libc == Libc::Added && std::filesystem::exists("/lib/x86_64-linux-gnu/libc.so.6")) {
    files["Display.Driver/libc.so"] = test::read_file("/lib/x86_64-linux-gnu/libc.so.6");
  }
  SevenZipFolder made{test::make_payload_package(where, files, switches), {}, {}};
  std::vector<std::string> paths;
  for (const auto& [path, data] : files) paths.push_back(path);
  auto selection = select_members(made.package.manifest, paths, made.package.bytes.size(), test::kSelectionTexts);
  if (!selection) throw std::runtime_error(selection.error().text);
  if (selection->folders.size() != 1 || !selection->folders[0].bcj2) throw std::runtime_error("not one BCJ2 folder");
  made.plan = selection->folders[0];
  // The buffer gets its full size first, and each file then replaces the range that the selection
  // planned for it. The expected output thus comes from the source files and the planned offsets,
  // not from any decoder.
  made.output.resize(made.plan.output_size);
  for (const PlannedMember& member : selection->members) {
    made.output.replace(member.offset, member.size, files.at(member.path));
  }
  return made;
}

// The order is fixed: main, call, jump, range coder. The extraction takes the sizes by this
// position, and HandFolder builds its inputs in the same order.
bcj2::StreamSizes sizes_of(const FolderPlan& plan) {
  return {plan.inputs[0].output_size, plan.inputs[1].output_size, plan.inputs[2].output_size,
          plan.inputs[3].output_size};
}

class Bcj2FromSevenZip : public ::testing::TestWithParam<std::string> {};

TEST_P(Bcj2FromSevenZip, RebuildsTheFolderByteForByte) {
  test::TempFolder where;
  const SevenZipFolder folder = bcj2_folder(where.path(), GetParam());
  MemoryByteSource file(folder.package.bytes);
  Clock clock;
  auto streams = open_folder_streams(file, folder.plan.inputs, clock.deadline, test::kPayloadStreamTexts);
  ASSERT_TRUE(streams) << streams.error().text;
  CollectingSink sink;
  auto extracted = bcj2::extract(std::move(*streams), sizes_of(folder.plan), folder.plan.output_size, sink,
                                 clock.cancel, clock.clock, test::kBcj2Texts);
  ASSERT_TRUE(extracted) << extracted.error().text;
  EXPECT_EQ(extracted->written, folder.plan.output_size);
  EXPECT_EQ(extracted->sizes, sizes_of(folder.plan));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(sink.output == folder.output);
  // Without converted calls the decoder would merely copy the main stream, and the comparison
  // above would prove little.
  EXPECT_GT(folder.plan.inputs[1].output_size, 0u) << "the binaries hold converted calls";
}

INSTANTIATE_TEST_SUITE_P(Coders, Bcj2FromSevenZip,
                         ::testing::Values("-mf=BCJ2 -m0=LZMA2", "-mf=BCJ2 -m0=LZMA2:d=4m -mx=9"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // the switches cannot serve directly. Only the first set ends in
                           // "LZMA2", which is enough to tell the two apart.
                           return info.param.ends_with("LZMA2") ? std::string("lzma2") : std::string("lzma2_4m_ultra");
                         });

// One thread's extraction made of the decoder core and refill() alone, as the
// extraction fills its chunks: what it writes before it ends, and why it ends
// (empty when the whole output is produced).
struct OneThreadRun {
  std::string output;
  std::string error;
};

OneThreadRun extract_on_one_thread(std::vector<CoderStream> streams, const bcj2::StreamSizes& sizes,
                                   std::uint64_t output_size) {
  bcj2::Inputs inputs{std::move(streams), sizes};
  // One buffer holds the windows of all four streams side by side; the decoder state keeps a
  // position and a limit for each.
  std::vector<std::uint8_t> windows(bcj2::kWindowsBytes);
  std::vector<std::uint8_t> chunk(bcj2::kBcj2OutputChunkBytes);
  bcj2::DecoderState state = bcj2::initial_decoder_state();
  OneThreadRun run;
  while (run.output.size() < output_size) {
    // The last chunk is cut to what remains, so the decoder is never asked for more than the
    // declared output.
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), output_size - run.output.size()));
    // Only the output position starts again with each chunk. The rest of the state carries over,
    // because a converted address or a range coder step may be unfinished at the border.
    state.output_position = 0;
    while (state.output_position < length) {
      // On an early return the partly filled chunk is dropped and only whole chunks are reported,
      // which matches what a sink would have received.
      if (!bcj2::decode(state, windows, chunk, length)) return {run.output, std::string(bcj2::kRejectedText)};
      if (state.output_position == length) break;
      // Up to kWaitRangeCoder the state is the number of the stream the decoder waits for, which
      // is why it can be handed to refill() as an index. A higher value asks for no input, so more
      // bytes could not help.
      if (state.state > bcj2::kWaitRangeCoder) return {run.output, std::string(bcj2::kOutputEndedText)};
      auto refilled = bcj2::refill(inputs, windows, state, state.state, test::kBcj2Texts);
      if (!refilled) return {run.output, refilled.error().text};
      // The stream the decoder needs is used up while output is still owed, so the sizes and the
      // data disagree.
      if (*refilled == bcj2::Refill::NothingLeft) return {run.output, std::string(bcj2::kOutputEndedText)};
    }
    run.output.append(reinterpret_cast<const char*>(chunk.data()), length);
  }
  return run;
}

// The main input is decoded on a thread of its own; whatever ends the extraction
// midway, it ends as on one thread, with the same chunks written before.
TEST(Bcj2Extraction, EndsMidwayAsOnOneThread) {
  test::TempFolder where;
  const SevenZipFolder folder = bcj2_folder(where.path(), "-mf=BCJ2 -m0=LZMA2");
  const FolderInput& main = folder.plan.inputs[bcj2::kMainStream];
  // With fewer windows the whole main input could be read ahead before the trouble strikes, and
  // nothing would end midway.
  ASSERT_GT(main.output_size, 16 * bcj2::kWindowBytes) << "the main input spans many windows";
  std::string corrupt = folder.package.bytes;
  // A third into the main input's packed bytes, where a chunk's data rather than its header is
  // all but certain: the walk would refuse a damaged header before anything is decoded, which the
  // opening below would show.
  const std::uint64_t damaged = main.packed_offset + main.packed_size / 3;
  // XOR with a nonzero value changes all 64 bytes, whatever they were.
  for (std::uint64_t at = damaged; at < damaged + 64; ++at) corrupt[at] = static_cast<char>(corrupt[at] ^ 0x5A);
  const std::string refused = std::string(test::kBcj2Texts.sink_failed) + "The disk is full.";
  enum class Trouble { CorruptMain, SinkRefusal, Cancel, PastTheLimit };
  struct Case {
    std::string name;
    Trouble trouble;
    // The chunk at which the sink refuses, cancels or moves the clock.
    int at_chunk;
  };
  // Early and late chunks are both used, so that the extraction is stopped near its start and also
  // after it has been running for a while.
  const std::vector<Case> cases{
      {"main stream corrupt a third in", Trouble::CorruptMain, 0},
      {"first chunk refused", Trouble::SinkRefusal, 1},
      {"tenth chunk refused", Trouble::SinkRefusal, 10},
      {"cancelled at the second chunk", Trouble::Cancel, 2},
      {"cancelled at the tenth chunk", Trouble::Cancel, 10},
      {"past the limit at the third chunk", Trouble::PastTheLimit, 3},
  };
  for (const Case& test : cases) {
    const std::string& bytes = test.trouble == Trouble::CorruptMain ? corrupt : folder.package.bytes;
    Clock clock;
    CollectingSink sink;
    // Runs inside write(), after the chunk was counted and before the refusal is checked. It acts
    // on the one chunk where the numbers match, so CorruptMain with at_chunk 0 never triggers it.
    sink.on_chunk = [&] {
      if (sink.chunks != test.at_chunk) return;
      if (test.trouble == Trouble::SinkRefusal) sink.refusal = "The disk is full.";
      if (test.trouble == Trouble::Cancel) clock.cancel = true;
      if (test.trouble == Trouble::PastTheLimit) clock.clock.advance(kFolderExtractionLimit + 1ns);
    };
    MemoryByteSource file(bytes);
    auto streams = open_folder_streams(file, folder.plan.inputs, clock.deadline, test::kPayloadStreamTexts);
    ASSERT_TRUE(streams) << test.name << ": " << streams.error().text;
    const std::string got = error_of(bcj2::extract(std::move(*streams), sizes_of(folder.plan), folder.plan.output_size,
                                                   sink, clock.cancel, clock.clock, test::kBcj2Texts));
    switch (test.trouble) {
      case Trouble::CorruptMain: {
        // The first streams were moved into the extraction, so the reference run opens its own
        // over the same damaged bytes, with a clock that the hook cannot touch.
        MemoryByteSource again(bytes);
        Clock other;
        auto reopened = open_folder_streams(again, folder.plan.inputs, other.deadline, test::kPayloadStreamTexts);
        ASSERT_TRUE(reopened) << test.name;
        const OneThreadRun one =
            extract_on_one_thread(std::move(*reopened), sizes_of(folder.plan), folder.plan.output_size);
        ASSERT_FALSE(one.error.empty()) << test.name << ": the damage is found before the output ends";
        // The error and the bytes written before it must both agree. A main-input thread that
        // reported the damage too early would lose chunks that one thread still writes.
        EXPECT_EQ(got, one.error) << test.name;
        EXPECT_TRUE(sink.output == one.output) << test.name;
        EXPECT_LT(sink.output.size(), folder.output.size()) << test.name;
        break;
      }
      case Trouble::SinkRefusal:
        EXPECT_EQ(got, refused) << test.name;
        // The count equals the refused chunk's number, so nothing was offered to the sink after it
        // had refused.
        EXPECT_EQ(sink.chunks, test.at_chunk) << test.name;
        break;
      case Trouble::Cancel:
      case Trouble::PastTheLimit:
        EXPECT_EQ(got, test::kBcj2Texts.deadline) << test.name;
        EXPECT_EQ(sink.chunks, test.at_chunk) << test.name;
        break;
    }
    // Whatever was written before the stop has to be a true beginning of the folder. Damaged data
    // is exempt, because LZMA2 can decode altered bytes into wrong output before it notices an
    // error.
    EXPECT_TRUE(folder.output.starts_with(sink.output) || test.trouble == Trouble::CorruptMain) << test.name;
  }
}

// The decoder core over the four decoded streams, fed `feed` bytes at a time
// and writing `chunk` bytes at a time, so that addresses split across output
// chunks and windows run dry at every kind of point.
std::string decode_in_pieces(const std::array<std::string, 4>& streams, std::size_t total, std::size_t feed,
                             std::size_t chunk) {
  std::vector<std::uint8_t> windows(bcj2::kWindowsBytes);
  std::vector<std::uint8_t> output(chunk);
  // How many bytes of each stream have been handed over; a refill continues from there.
  std::array<std::size_t, 4> fed{};
  bcj2::DecoderState state = bcj2::initial_decoder_state();
  std::string out;
  while (out.size() < total) {
    state.output_position = 0;
    const std::size_t limit = std::min(chunk, total - out.size());
    while (state.output_position < limit) {
      if (!bcj2::decode(state, windows, output, limit)) throw std::runtime_error("rejected");
      if (state.output_position == limit) break;
      const std::size_t s = state.state;
      // Progress is possible only if the decoder waits for one of the four streams and that stream
      // still has bytes. Anything else would loop for ever, so it ends with an exception.
      if (s > bcj2::kWaitRangeCoder || fed[s] == streams[s].size()) throw std::runtime_error("stalled");
      const std::size_t n = std::min(feed, streams[s].size() - fed[s]);
      // The decoder asks for a stream when its window is used up, so the new bytes can overwrite
      // it from the start. `feed` must not exceed kWindowBytes, or the copy would run into the
      // next stream's window.
      std::copy_n(streams[s].begin() + static_cast<std::ptrdiff_t>(fed[s]), n,
                  windows.begin() + static_cast<std::ptrdiff_t>(s * bcj2::kWindowBytes));
      fed[s] += n;
      // Position and limit index the shared buffer, not the single window. For stream 3 and a feed
      // of 4 they become 3 * kWindowBytes and 3 * kWindowBytes + 4.
      state.position[s] = s * bcj2::kWindowBytes;
      state.limit[s] = s * bcj2::kWindowBytes + n;
    }
    out.append(reinterpret_cast<const char*>(output.data()), limit);
  }
  return out;
}

// Every point of the streams is a resumption point here, byte by byte, so the small binaries alone
// suffice: they hold converted calls and jumps and many range coder refills, and the whole run over
// the C library beside them cost most of this program's time under the sanitizers.
TEST(Bcj2Core, ResumesAtEveryPointOfTheStreams) {
  test::TempFolder where;
  const SevenZipFolder folder = bcj2_folder(where.path(), "-mf=BCJ2 -m0=LZMA2", Libc::Left);
  // Calls and jumps come from separate streams, so both must be present for their resumption
  // points to be covered.
  ASSERT_GT(folder.plan.inputs[1].output_size, 0u) << "the binaries hold converted calls";
  ASSERT_GT(folder.plan.inputs[2].output_size, 0u) << "the binaries hold converted jumps";
  MemoryByteSource file(folder.package.bytes);
  Clock clock;
  auto streams = open_folder_streams(file, folder.plan.inputs, clock.deadline, test::kPayloadStreamTexts);
  ASSERT_TRUE(streams) << streams.error().text;
  std::array<std::string, 4> decoded;
  std::vector<std::uint8_t> buffer(kCoderReadBufferBytes);
  // Unpacks the four streams completely beforehand; a read of 0 bytes marks the end of one. The
  // cases below can then replay the same data at any step size.
  for (std::size_t s = 0; s < 4; ++s) {
    while (true) {
      auto got = read_bounded_coder_output((*streams)[s], buffer);
      ASSERT_TRUE(got) << got.error().text;
      if (*got == 0) break;
      decoded[s].append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
  }
  struct Case {
    std::size_t feed;
    std::size_t chunk;
  };
  // Chunks of 1, 3, 5 and 7 bytes split the four-byte addresses on the output side at differing
  // places. The feeds are all multiples of 4, so an address in the call or jump stream always
  // arrives whole.
  for (const Case test : {Case{65'536, 65'536}, Case{4, 1}, Case{8, 3}, Case{12, 7}, Case{4'096, 5}}) {
    EXPECT_TRUE(decode_in_pieces(decoded, folder.output.size(), test.feed, test.chunk) == folder.output)
        << test.feed << " " << test.chunk;
  }
}

// A folder of four stored streams written by hand.
struct HandFolder {
  // The two bytes in front give the first stream a packed offset of 2 instead of 0, so a reader
  // that ignored the offset would return wrong data.
  std::string bytes = "MZ";
  std::vector<FolderInput> inputs;

  // The packed and unpacked sizes are equal because the streams are stored as they are. The offset
  // is taken before the bytes are appended, which makes it the start of the stream.
  HandFolder(std::string_view main, std::string_view call, std::string_view jump, std::string_view range_coder) {
    for (const std::string_view stream : {main, call, jump, range_coder}) {
      FolderInput input;
      input.packed_offset = bytes.size();
      input.packed_size = stream.size();
      input.output_size = stream.size();
      bytes += stream;
      inputs.push_back(input);
    }
  }
  bcj2::StreamSizes sizes() const { return sizes_of(FolderPlan{0, inputs, {}, 0, true}); }
  // Converted addresses move out of the main stream into the call and jump streams, so these three
  // add up to the output. The range coder bytes only steer the merging and are not counted.
  std::uint64_t output_size() const { return inputs[0].output_size + inputs[1].output_size + inputs[2].output_size; }

  // Declared sizes and output default to the true ones. Passing others lets a test claim something
  // that the streams, which are still opened with their real sizes, do not hold.
  Result<bcj2::Extraction> extract(bcj2::ChunkSink& sink, Clock& clock, std::optional<bcj2::StreamSizes> sizes = {},
                                   std::optional<std::uint64_t> output = {}) {
    MemoryByteSource file(bytes);
    auto streams = open_folder_streams(file, inputs, clock.deadline, test::kPayloadStreamTexts);
    if (!streams) return fail(streams.error());
    return bcj2::extract(std::move(*streams), sizes.value_or(this->sizes()), output.value_or(output_size()), sink,
                         clock.cancel, clock.clock, test::kBcj2Texts);
  }
};

// The range coder starts with a byte that must be zero and a four-byte code. A code of zero
// decodes every decision as "not converted", so the main bytes pass through unchanged.
const std::string kZeroCode(5, '\0');

TEST(Bcj2Extraction, ChecksTheDeclaredSizesBeforeReading) {
  const HandFolder folder("abcdefgh", "", "", kZeroCode);
  struct Case {
    std::string name;
    bcj2::StreamSizes sizes;
    std::uint64_t output;
  };
  // Where one limit is under test the other rules are kept: 5 + 3 is 8, so only the multiple of 4
  // is broken, and 268,435,460 is 256 MiB plus 4, still a multiple of 4 and equal to the output.
  // The eight real bytes match hardly any of these claims, so a check made after reading would
  // give another text.
  const std::vector<Case> cases{
      {"call not a multiple of 4", {5, 3, 0, 5}, 8},
      {"jump not a multiple of 4", {5, 0, 3, 5}, 8},
      {"range coder of 4 bytes", {8, 0, 0, 4}, 8},
      {"range coder over 64 MiB", {8, 0, 0, 67'108'865}, 8},
      {"sum one byte short", {8, 0, 0, 5}, 9},
      {"sum one byte over", {8, 0, 0, 5}, 7},
      {"no output", {0, 0, 0, 5}, 0},
      {"call over 256 MiB", {0, 268'435'460, 0, 5}, 268'435'460},
      {"output over 3 GiB", {3'221'225'473, 0, 0, 5}, 3'221'225'473},
  };
  for (const Case& test : cases) {
    HandFolder copy = folder;
    CollectingSink sink;
    Clock clock;
    EXPECT_EQ(error_of(copy.extract(sink, clock, test.sizes, test.output)), bcj2::kSizesText) << test.name;
    EXPECT_EQ(sink.chunks, 0) << test.name;
  }
}

TEST(Bcj2Extraction, RefusesStreamsThatDisagreeWithTheOutput) {
  // More than 65,536 bytes, so the plain case also crosses from one output chunk into the next.
  const std::string plain(70'000, 'a');
  struct Case {
    std::string name;
    HandFolder folder;
    std::string_view expected;
  };
  // Unused call bytes count towards the output: 3 + 4 makes 7, but the main stream ends after 3,
  // so the output stays short. With a sixth range coder byte the output is complete and only the
  // leftover gives the error away.
  const std::vector<Case> cases{
      {"plain bytes", HandFolder(plain, "", "", kZeroCode), ""},
      {"unconverted branches", HandFolder("\xE8\x01\x02\x03\x04\x0F\x85zz\xE9", "", "", kZeroCode), ""},
      {"range coder starting with a nonzero byte", HandFolder("abc", "", "", std::string("\x01\0\0\0\0", 5)),
       bcj2::kRejectedText},
      {"range coder code of all ones", HandFolder("abc", "", "", std::string("\0\xFF\xFF\xFF\xFF", 5)),
       bcj2::kRejectedText},
      {"call bytes never used", HandFolder("abc", "wxyz", "", kZeroCode), bcj2::kOutputEndedText},
      {"range coder bytes left over", HandFolder("abc", "", "", kZeroCode + '\0'), bcj2::kNotConsumedText},
  };
  for (const Case& test : cases) {
    HandFolder folder = test.folder;
    CollectingSink sink;
    Clock clock;
    auto extracted = folder.extract(sink, clock);
    EXPECT_EQ(error_of(extracted), test.expected) << test.name;
    if (extracted) {
      // The main stream starts after the two leading bytes. In the cases that succeed the call and
      // jump streams are empty, so the output is the main stream itself.
      EXPECT_EQ(sink.output, folder.bytes.substr(2, folder.output_size())) << test.name;
    }
  }

  // A stored stream whose packed bytes outrun its declared output fails at the trailing probe.
  HandFolder trailing("abcdef", "", "", kZeroCode);
  // The stream now has seven packed bytes for six of output. Decoding alone would not notice, so
  // the extraction has to look for a byte beyond the declared end.
  trailing.inputs[0].packed_size += 1;
  CollectingSink sink;
  Clock clock;
  EXPECT_EQ(error_of(trailing.extract(sink, clock, bcj2::StreamSizes{6, 0, 0, 5}, 6)),
            test::kPayloadStreamTexts.unconsumed);

  // A main input declared longer than its coder stream's output runs dry while the window is refilled.
  HandFolder short_main("abcdef", "", "", kZeroCode);
  CollectingSink short_sink;
  EXPECT_EQ(error_of(short_main.extract(short_sink, clock, bcj2::StreamSizes{8, 0, 0, 5}, 8)),
            std::string(bcj2::kTruncatedInputText) + std::string(test::kBcj2Texts.input_ended));
}

// 65,537 bytes are one over the limit and need a second chunk that holds a single byte, while
// exactly 65,536 must not cause an empty extra one.
TEST(Bcj2Extraction, WritesChunksOfAtMost64KiB) {
  for (const auto& [size, chunks] : std::vector<std::pair<std::size_t, int>>{{65'536, 1}, {65'537, 2}, {1, 1}}) {
    HandFolder folder(std::string(size, 'q'), "", "", kZeroCode);
    CollectingSink sink;
    Clock clock;
    auto extracted = folder.extract(sink, clock);
    ASSERT_TRUE(extracted) << extracted.error().text;
    EXPECT_EQ(sink.chunks, chunks) << size;
    EXPECT_EQ(extracted->written, size);
  }
}

TEST(Bcj2Extraction, StopsOnCancellationAndSinkFailures) {
  // Enough for three full chunks and a rest of 3,392 bytes, so a stop after the first chunk leaves
  // work undone.
  const std::string plain(200'000, 'p');
  {
    HandFolder folder(plain, "", "", kZeroCode);
    CollectingSink sink;
    Clock clock;
    // Cancelled before the streams are opened, so the refusal carries the text of the stream
    // layer. In the next block the streams are already open and the extraction itself reports it.
    clock.cancel = true;
    EXPECT_EQ(error_of(folder.extract(sink, clock)), test::kPayloadStreamTexts.deadline);
  }
  {
    HandFolder folder(plain, "", "", kZeroCode);
    CollectingSink sink;
    Clock clock;
    MemoryByteSource file(folder.bytes);
    auto streams = open_folder_streams(file, folder.inputs, clock.deadline, test::kPayloadStreamTexts);
    ASSERT_TRUE(streams);
    clock.cancel = true;
    EXPECT_EQ(error_of(bcj2::extract(std::move(*streams), folder.sizes(), folder.output_size(), sink, clock.cancel,
                                     clock.clock, test::kBcj2Texts)),
              test::kBcj2Texts.deadline);
  }
  {
    HandFolder folder(plain, "", "", kZeroCode);
    CollectingSink sink;
    Clock clock;
    sink.on_chunk = [&] { clock.cancel = true; };
    EXPECT_EQ(error_of(folder.extract(sink, clock)), test::kBcj2Texts.deadline);
    EXPECT_EQ(sink.chunks, 1);
  }
  {
    HandFolder folder(plain, "", "", kZeroCode);
    CollectingSink sink;
    Clock clock;
    sink.on_chunk = [&] { clock.clock.advance(kFolderExtractionLimit + 1ns); };
    const std::string got = error_of(folder.extract(sink, clock));
    // Once the time is up, either the extraction's own check or the one in the coder streams may
    // be the first to notice, so both texts are accepted.
    EXPECT_TRUE(got == test::kBcj2Texts.deadline || got == test::kPayloadStreamTexts.deadline) << got;
  }
  {
    HandFolder folder(plain, "", "", kZeroCode);
    CollectingSink sink;
    sink.refusal = "The disk is full.";
    Clock clock;
    EXPECT_EQ(error_of(folder.extract(sink, clock)), std::string(test::kBcj2Texts.sink_failed) + "The disk is full.");
  }
}

TEST(Bcj2Extraction, ASinkOnAnotherThreadFailsAsTheSinkItself) {
  // Four chunks; with a call stream the main bytes run out inside the last one.
  const std::string plain(200'000, 'p');
  const std::string refused = std::string(test::kBcj2Texts.sink_failed) + "The disk is full.";
  struct Case {
    std::string name;
    HandFolder folder;
    int refuse_at;
    std::string expected;
  };
  // Refusing the fourth chunk is the delicate case for a queue: the decoder may have handed over
  // everything by then, and the refusal must still become the result.
  const std::vector<Case> cases{
      {"no refusal", HandFolder(plain, "", "", kZeroCode), 0, ""},
      {"first chunk refused", HandFolder(plain, "", "", kZeroCode), 1, refused},
      {"last chunk refused", HandFolder(plain, "", "", kZeroCode), 4, refused},
      {"no refusal, then malformed", HandFolder(plain, "wxyz", "", kZeroCode), 0, std::string(bcj2::kOutputEndedText)},
      // The decoder may reach the malformed end before the refusal arrives; the refusal came first.
      {"third chunk refused, then malformed", HandFolder(plain, "wxyz", "", kZeroCode), 3, refused},
  };
  for (const Case& test : cases) {
    std::vector<std::string> outputs;
    // Each case runs once with the sink called directly and once through the queue, against the
    // same expected text. The caller must not be able to tell the two apart.
    for (const bool queued : {false, true}) {
      HandFolder folder = test.folder;
      CollectingSink sink;
      sink.on_chunk = [&sink, &test] {
        if (sink.chunks == test.refuse_at) sink.refusal = "The disk is full.";
      };
      Clock clock;
      // Declared after the sink, so it is destroyed first and never refers to a sink that is
      // already gone, even if the test leaves the loop body early.
      std::optional<QueuedSink> queue;
      if (queued) queue.emplace(sink);
      bcj2::ChunkSink& target = queued ? static_cast<bcj2::ChunkSink&>(*queue) : sink;
      EXPECT_EQ(error_of(folder.extract(target, clock)), test.expected) << test.name << " queued " << queued;
      // The thread is done with the sink before its output is read.
      if (queue) (void)queue->finish();
      outputs.push_back(sink.output);
    }
    // Without a refusal both ways must deliver the same bytes, including the run that ends
    // malformed, where the chunks written before the error have to match.
    if (test.refuse_at == 0) {
      EXPECT_TRUE(outputs[0] == outputs[1]) << test.name;
    }
  }
}

}  // namespace
}  // namespace quillet::formats::sevenzip
