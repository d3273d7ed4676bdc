/*
 * Checks the LZMA2 code at three levels: the walk that cuts a packed stream into segments at
 * dictionary resets, the reading of members out of those segments, and the raw decoder underneath.
 * Walk tests build chunks by hand, with filler in place of compressed data, because headers are
 * what the walk looks at. Reading tests use streams that liblzma or 7-Zip wrote. Stream surrounds
 * the packed data with other bytes and fills in the folder that describes it, so offsets into the
 * package differ from offsets into the stream. Cancellation and time come in through an atomic
 * flag and a manual clock, which tests set themselves.
 */
#include "formats/sevenzip/lzma2/lzma2_coder.h"

#include <lzma.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

#include "base/clock.h"
#include "formats/sevenzip/lzma_decoder.h"
#include "formats/sevenzip/reader_texts_fixture.h"
#include "support/payload_package.h"
#include "support/temp_folder.h"

namespace quillet::formats::sevenzip {
namespace {

using namespace std::chrono_literals;

using test::error_of;

// Keeps the low 16 bits. LZMA2 stores sizes less one, so callers pass 3 for four bytes and 0xFFFF
// for 65'536.
std::string big_endian_16(std::uint64_t value) {
  return {static_cast<char>((value >> 8U) & 0xFF), static_cast<char>(value & 0xFF)};
}

// An uncompressed chunk; 0x01 resets the dictionary, 0x02 does not.
std::string stored_chunk(std::uint8_t control, std::string_view data) {
  // The data must hold 1 to 65'536 bytes. Empty data would wrap to 0xFFFF and declare a full
  // chunk.
  return std::string(1, static_cast<char>(control)) + big_endian_16(data.size() - 1) + std::string(data);
}

// An LZMA chunk header with `packed` bytes of filler; the walk never reads them.
std::string lzma_chunk(std::uint8_t control, std::uint64_t unpacked, std::uint64_t packed, int properties = -1) {
  // The size less one has 21 bits, the top five of which share the control byte. For 0xE0 and
  // 100'000 bytes, 99'999 is 0x1869F, so the control becomes 0xE1 and the next two bytes 0x869F.
  // The low five bits of the control passed in must be clear.
  std::string chunk(1, static_cast<char>(control | ((unpacked - 1) >> 16U)));
  chunk += big_endian_16((unpacked - 1) & 0xFFFF) + big_endian_16(packed - 1);
  // The properties byte is not counted in the packed size. It belongs to controls from 0xC0 up,
  // and the caller has to pair them, or leave the default of -1 for no byte.
  if (properties >= 0) chunk.push_back(static_cast<char>(properties));
  return chunk + std::string(packed, '\x55');
}

// A raw LZMA2 stream of `data` that liblzma writes, ending in its end marker.
std::string encode_lzma2(std::string_view data) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 1);
  // Has to follow the preset, which fills in the whole structure, dictionary size included.
  options.dict_size = 65'536;
  // liblzma reads filters until the entry with LZMA_VLI_UNKNOWN, so the array must end with it.
  const lzma_filter filters[2]{{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Half as much again plus 1'024 bytes leaves room for data that does not compress. The encoder
  // writes from `written` on and advances it, so it has to start at zero.
  std::string out(data.size() + data.size() / 2 + 1'024, '\0');
  std::size_t written = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size()) != LZMA_OK) {
    throw std::runtime_error("LZMA2 encoding failed");
  }
  out.resize(written);
  return out;
}

// Writes words such as "a0 a919 a838" and cuts the text at the exact size. The numbers repeat
// after 1'000 words, or 4'890 bytes, so the text compresses well; the seed tells one part from
// another.
std::string sample_text(std::size_t size, char seed) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i)
    text += std::string(1, seed) + std::to_string(i * 7919 % 1'000) + " ";
  text.resize(size);
  return text;
}

// A package holding one LZMA2 stream after a few bytes of something else.
struct Stream {
  // Must equal the length of the "MZ!" prefix put in front of the stream.
  static constexpr std::uint64_t kOffset = 3;
  std::string bytes;
  lzma2::Lzma2Folder folder;

  Stream(std::string_view stream, std::uint64_t unpacked, std::uint32_t dictionary = 65'536)
      : bytes("MZ!" + std::string(stream) + "tail") {
    // The tail lies outside packed_size, so a walk that overruns the packed data meets further
    // bytes rather than the end of the file.
    folder.packed_offset = kOffset;
    folder.packed_size = stream.size();
    folder.unpacked_size = unpacked;
    folder.dictionary_size = dictionary;
  }
};

// The deadline is built from the flag and the clock, so both are declared before it. Changes a
// test makes to them later still reach the deadline.
struct Clocked {
  std::atomic<bool> cancel{false};
  base::ManualClock clock{};
  ExtractionDeadline deadline{cancel, clock, kStreamValidationLimit};
};

// The default limits lie far above the streams used here, so a refusal comes from the stream or
// its folder unless a test passes limits of its own.
Result<std::vector<lzma2::ResetSegment>> walk(const Stream& stream, std::uint64_t max_packed = 1'000'000'000,
                                              std::uint64_t max_unpacked = 1'000'000'000) {
  MemoryByteSource file(stream.bytes);
  Clocked clocked;
  return lzma2::reset_segments(file, stream.folder, max_packed, max_unpacked, clocked.deadline, test::kLzma2Texts);
}

TEST(Lzma2ResetSegments, CutsTheStreamAtEveryDictionaryReset) {
  // 0xE0 resets the dictionary and 0xC0 does not, though both bring new properties. Of the four
  // chunks the first and third therefore open segments.
  const std::string first = lzma_chunk(0xE0, 100'000, 40, 0x5D);
  const std::string second = stored_chunk(0x02, "abc");
  const std::string third = stored_chunk(0x01, "defg");
  const std::string fourth = lzma_chunk(0xC0, 10, 6, 0x5D);
  const Stream stream(first + second + third + fourth + std::string(1, '\0'), 100'017);
  auto segments = walk(stream);
  ASSERT_TRUE(segments) << segments.error().text;
  // Each entry gives packed offset and size, then output offset and size. Packed offsets count
  // from the start of the package. The first segment puts out 100'000 + 3 bytes and the second 4 +
  // 10; the end marker belongs to neither.
  const std::vector<lzma2::ResetSegment> expected{
      {Stream::kOffset, first.size() + second.size(), 0, 100'003},
      {Stream::kOffset + first.size() + second.size(), third.size() + fourth.size(), 100'003, 14},
  };
  EXPECT_EQ(*segments, expected);
}

TEST(Lzma2ResetSegments, RefusesMalformedChunkSequences) {
  struct Case {
    std::string name;
    std::string stream;
    std::uint64_t unpacked;
    std::string_view expected;
  };
  const std::string end(1, '\0');
  const std::string reset = stored_chunk(0x01, "abcd");
  // A properties byte is lc + 9 * (lp + 5 * pb), which stays below 9 * 5 * 5 = 225. LZMA2 also
  // limits lc + lp to 4, so 3 + 9 * 2 is refused and 3 + 9 * 1 passes. The stored chunk `reset` is
  // seven bytes long, so its first six lack one byte of data. Twice `reset` puts out eight bytes
  // where seven are declared.
  const std::vector<Case> cases{
      {"one stored chunk", reset + end, 4, ""},
      {"starts without a reset", stored_chunk(0x02, "abcd") + end, 4, test::kLzma2Texts.no_dictionary_reset},
      {"starts with a plain LZMA chunk", lzma_chunk(0x80, 4, 5) + end, 4, test::kLzma2Texts.no_dictionary_reset},
      {"LZMA chunk without new properties", reset + lzma_chunk(0xA0, 4, 5) + end, 8,
       test::kLzma2Texts.missing_properties},
      {"LZMA chunk after new properties", reset + lzma_chunk(0xC0, 4, 5, 0x5D) + lzma_chunk(0x80, 4, 5) + end, 12, ""},
      {"end marker before the last byte", reset + end + "x", 4, test::kLzma2Texts.terminator},
      {"end marker before all output", reset + end, 5, test::kLzma2Texts.terminator},
      {"end marker first", end, 4, test::kLzma2Texts.terminator},
      {"no end marker", reset, 4, test::kLzma2Texts.unterminated},
      {"reserved control 0x03", reset + "\x03" + end, 4, test::kLzma2Texts.reserved_control},
      {"reserved control 0x7F", reset + "\x7F" + end, 4, test::kLzma2Texts.reserved_control},
      {"properties byte 225", lzma_chunk(0xE0, 4, 5, 225) + end, 4, test::kLzma2Texts.properties_limit},
      {"lc 3 and lp 2", lzma_chunk(0xE0, 4, 5, 3 + 9 * 2) + end, 4, test::kLzma2Texts.properties_limit},
      {"lc 3 and lp 1", lzma_chunk(0xE0, 4, 5, 3 + 9 * 1) + end, 4, ""},
      {"range coder under 5 bytes", lzma_chunk(0xE0, 4, 4, 0x5D) + end, 4, test::kLzma2Texts.range_coder_truncated},
      {"chunk past the packed end", reset.substr(0, 6), 4, test::kLzma2Texts.range},
      {"header past the packed end", reset + "\x02\x00", 4, test::kLzma2Texts.range},
      {"properties byte past the packed end", reset + std::string("\xE0\x00\x03\x00\x04", 5), 4,
       test::kLzma2Texts.range},
      {"more output than declared", reset + reset + end, 7, test::kLzma2Texts.range},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(error_of(walk(Stream(test.stream, test.unpacked))), test.expected) << test.name;
  }
}

TEST(Lzma2ResetSegments, BoundsSegmentsChunksAndSizes) {
  const std::string end(1, '\0');
  std::string resets;
  // Every chunk here resets the dictionary and so opens a segment: 64 are allowed, and a 65th is
  // not.
  for (int i = 0; i < 64; ++i) resets += stored_chunk(0x01, "ab");
  EXPECT_EQ(error_of(walk(Stream(resets + end, 128))), "");
  EXPECT_EQ(error_of(walk(Stream(resets + stored_chunk(0x01, "ab") + end, 130))), test::kLzma2Texts.too_many_segments);

  // The later chunks use 0x02, so they add to the chunk count while the stream remains a single
  // segment.
  std::string chunks = stored_chunk(0x01, "a");
  for (int i = 1; i < 99'999; ++i) chunks += stored_chunk(0x02, "a");
  // The end marker takes a turn of the walk too: 99'999 chunks and the marker make 100'000 control
  // bytes. With one more chunk the walk gives up before it sees the marker.
  EXPECT_EQ(error_of(walk(Stream(chunks + end, 99'999))), "");
  EXPECT_EQ(error_of(walk(Stream(chunks + stored_chunk(0x02, "a") + end, 100'000))), test::kLzma2Texts.unterminated);

  const std::string one = stored_chunk(0x01, "abcd") + end;
  struct Case {
    std::uint32_t dictionary;
    std::string_view expected;
  };
  // Both ends, 4 KiB and 64 MiB, are allowed. 4'100 lies between them and is still refused, so the
  // range is not the sole rule for a dictionary size.
  for (const Case& test : std::vector<Case>{{4'096, ""},
                                            {67'108'864, ""},
                                            {4'095, test::kLzma2Texts.stream_limit},
                                            {4'100, test::kLzma2Texts.stream_limit},
                                            {67'108'880, test::kLzma2Texts.stream_limit}}) {
    EXPECT_EQ(error_of(walk(Stream(one, 4, test.dictionary))), test.expected) << test.dictionary;
  }
  // The packed limit is one byte short here, and the output limit on the next line is 3 for a
  // stream of 4.
  EXPECT_EQ(error_of(walk(Stream(one, 4), one.size() - 1)), test::kLzma2Texts.stream_limit);
  EXPECT_EQ(error_of(walk(Stream(one, 4), one.size(), 3)), test::kLzma2Texts.stream_limit);

  Stream beyond(one, 4);
  // Starting at offset 3, a size equal to the whole package reaches three bytes past its end.
  beyond.folder.packed_size = beyond.bytes.size();
  EXPECT_EQ(error_of(walk(beyond)), test::kLzma2Texts.range);
  // The offset is 2^64 - 3 and the size 15, so a plain sum wraps to 12, which would look like a
  // place inside the package. The range check has to withstand that.
  beyond.folder.packed_offset = ~std::uint64_t{0} - 2;
  EXPECT_EQ(error_of(walk(beyond)), test::kLzma2Texts.range);
}

TEST(Lzma2ResetSegments, StopsOnTheDeadline) {
  const Stream stream(stored_chunk(0x01, "abcd") + std::string(1, '\0'), 4);
  MemoryByteSource file(stream.bytes);
  Clocked cancelled;
  // Set after the deadline was built, which shows that the deadline looks at the flag itself.
  cancelled.cancel = true;
  EXPECT_EQ(error_of(lzma2::reset_segments(file, stream.folder, 100, 100, cancelled.deadline, test::kLzma2Texts)),
            test::kLzma2Texts.deadline);
  Clocked late;
  // One nanosecond past the limit, with the flag clear, so time alone ends the walk.
  late.clock.advance(kStreamValidationLimit + 1ns);
  EXPECT_EQ(error_of(lzma2::reset_segments(file, stream.folder, 100, 100, late.deadline, test::kLzma2Texts)),
            test::kLzma2Texts.deadline);
}

TEST(Lzma2StreamValidation, AppliesThePayloadLimitsAndRestoresTheCursor) {
  const std::string one = stored_chunk(0x01, "abcd") + std::string(1, '\0');
  Stream stream(one, 4);
  MemoryByteSource file(stream.bytes);
  std::atomic<bool> cancel{false};
  base::ManualClock clock;
  // An offset unrelated to the stream, so that a cursor left behind by the walk would show.
  ASSERT_TRUE(file.seek(2));
  EXPECT_EQ(error_of(lzma2::validate_stream(file, stream.folder, cancel, clock, test::kLzma2Texts)), "");
  EXPECT_EQ(file.position(), 2u);

  // One byte over 1 GiB, which is refused as a limit before the package's real length comes into
  // question.
  stream.folder.packed_size = 1'073'741'825;
  EXPECT_EQ(error_of(lzma2::validate_stream(file, stream.folder, cancel, clock, test::kLzma2Texts)),
            test::kLzma2Texts.stream_limit);
  EXPECT_EQ(file.position(), 2u);
  // The payload limit admits it; the package is far shorter.
  stream.folder.packed_size = 536'870'913;
  EXPECT_EQ(error_of(lzma2::validate_stream(file, stream.folder, cancel, clock, test::kLzma2Texts)),
            test::kLzma2Texts.range);
  // The same size, one byte over 512 MiB, is too much for reading members, whose limit is lower
  // than that of validation. The slice's CRC of 0 plays no part, as nothing is decoded.
  EXPECT_EQ(error_of(lzma2::read_members(file, stream.folder, std::vector<lzma2::MemberSlice>{{0, 4, 0}}, cancel, clock,
                                         test::kLzma2Texts)),
            test::kLzma2Texts.stream_limit);
}

// Three reset segments of real LZMA2 data: each is a stream of its own with
// its end marker taken off, and the whole ends in one marker.
struct Segmented {
  // In the joined output the parts end at 70'000, 120'000 and 150'000.
  std::vector<std::string> parts{sample_text(70'000, 'a'), sample_text(50'000, 'b'), sample_text(30'000, 'c')};
  std::vector<std::string> encoded;
  std::string whole;
  std::string stream;

  Segmented() {
    for (const std::string& part : parts) {
      std::string coded = encode_lzma2(part);
      // Takes off the part's end marker, which would otherwise stop the walk in the middle of the
      // joined stream. Each part was encoded on its own and so begins with a dictionary reset.
      coded.pop_back();
      encoded.push_back(coded);
      stream += coded;
      whole += part;
    }
    stream.push_back('\0');
  }
  // Takes offset and length in the joined output and adds the matching CRC. Cases that need a
  // wrong CRC, or a range outside the output, build the slice by hand.
  lzma2::MemberSlice slice(std::uint64_t offset, std::uint64_t length) const {
    return {offset, length, digest_crc32(std::string_view(whole).substr(offset, length))};
  }
};

// The slices lie end to end without overlap. Their CRCs are 0, so the list suits requests that are
// refused before decoding.
std::vector<lzma2::MemberSlice> sixteen_mib_slices(std::size_t count) {
  std::vector<lzma2::MemberSlice> slices;
  for (std::size_t i = 0; i < count; ++i) slices.push_back({i * 16'777'216, 16'777'216, 0});
  return slices;
}

struct Reader {
  std::atomic<bool> cancel{false};
  base::ManualClock clock{};
  Result<std::vector<std::string>> read(std::string_view package, const lzma2::Lzma2Folder& folder,
                                        const std::vector<lzma2::MemberSlice>& slices) {
    MemoryByteSource file(package);
    return lzma2::read_members(file, folder, slices, cancel, clock, test::kLzma2Texts);
  }
};

TEST(Lzma2MemberReading, AssemblesMembersFromTheSegmentsThatHoldThem) {
  const Segmented data;
  const Stream stream(data.stream, data.whole.size());
  Reader reader;
  // The order is deliberately not ascending. The second slice runs from 69'000 to 71'000 and takes
  // 1'000 bytes from each of the first two segments; the results must come back in the order asked
  // for.
  const std::vector<lzma2::MemberSlice> slices{data.slice(140'000, 5'000), data.slice(69'000, 2'000), data.slice(0, 1)};
  auto members = reader.read(stream.bytes, stream.folder, slices);
  ASSERT_TRUE(members) << members.error().text;
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0], data.whole.substr(140'000, 5'000));
  EXPECT_EQ((*members)[1], data.whole.substr(69'000, 2'000));
  EXPECT_EQ((*members)[2], data.whole.substr(0, 1));

  // With the first segment's data broken, a member of the last one still reads.
  std::string broken = stream.bytes;
  // The damage starts 20 bytes into the stream, so the first chunk header survives and the walk
  // can still find the segments.
  for (std::size_t i = Stream::kOffset + 20; i < Stream::kOffset + 200; ++i) broken[i] = '\x33';
  EXPECT_EQ(error_of(reader.read(broken, stream.folder, {data.slice(140'000, 5'000)})), "");
  // Compares the beginning alone, because the decoder's own message follows the prefix.
  EXPECT_TRUE(error_of(reader.read(broken, stream.folder, {data.slice(0, 5'000)}))
                  .starts_with(test::kLzma2Texts.decode_failed));
}

TEST(Lzma2MemberReading, RefusesBadSlicesAndDamagedStreams) {
  const Segmented data;
  const Stream stream(data.stream, data.whole.size());
  // Covers the whole packed stream, end marker included. The folder that Stream builds declares no
  // packed CRC, so the cases below add one where they need it.
  const std::uint32_t packed_crc = digest_crc32(data.stream);
  struct Case {
    std::string name;
    std::vector<lzma2::MemberSlice> slices;
    std::function<void(lzma2::Lzma2Folder&, std::string&)> edit;
    std::string_view expected;
  };
  const auto keep = [](lzma2::Lzma2Folder&, std::string&) {};
  // Several cases depend on the order of checks. The 65 equal slices overlap too, but their number
  // is refused first, and the slice over 16 MiB meets the file limit before the range of the
  // 150'000-byte output. Seven slices of 16 MiB make 112 MiB; the folder's output is raised to 1
  // GiB so that each slice fits and their total is what fails. Slices at 0 and 9 of length 10
  // share byte 9.
  const std::vector<Case> cases{
      {"declared packed CRC",
       {data.slice(10, 10)},
       [&](lzma2::Lzma2Folder& f, std::string&) { f.packed_crc = packed_crc; },
       ""},
      {"wrong packed CRC",
       {data.slice(10, 10)},
       [&](lzma2::Lzma2Folder& f, std::string&) { f.packed_crc = packed_crc ^ 1U; },
       test::kLzma2Texts.packed_crc},
      {"no slices", {}, keep, test::kLzma2Texts.selection_count},
      {"65 slices", std::vector<lzma2::MemberSlice>(65, data.slice(0, 1)), keep, test::kLzma2Texts.selection_count},
      {"empty slice", {data.slice(0, 0)}, keep, test::kLzma2Texts.file_limit},
      {"slice over 16 MiB", {{0, 16'777'217, 0}}, keep, test::kLzma2Texts.file_limit},
      {"slice past the output", {{data.whole.size() - 1, 2, 0}}, keep, test::kLzma2Texts.range},
      {"slices over 96 MiB", sixteen_mib_slices(7),
       [](lzma2::Lzma2Folder& f, std::string&) { f.unpacked_size = 1U << 30U; }, test::kLzma2Texts.range},
      {"slices share a byte", {data.slice(0, 10), data.slice(9, 10)}, keep, test::kLzma2Texts.slices_overlap},
      {"slices touch", {data.slice(0, 10), data.slice(10, 10)}, keep, ""},
      {"wrong member CRC", {{0, 10, 0}}, keep, test::kLzma2Texts.member_mismatch},
  };
  for (const Case& test : cases) {
    // Edits go to copies, so a folder changed by one case does not reach the next.
    lzma2::Lzma2Folder folder = stream.folder;
    std::string bytes = stream.bytes;
    test.edit(folder, bytes);
    Reader reader;
    EXPECT_EQ(error_of(reader.read(bytes, folder, test.slices)), test.expected) << test.name;
  }
}

// Cancels at the first read of packed data, past the header walk, as the job
// that owns the operation would.
class CancellingFile final : public ByteSource {
 public:
  // Keeps a reference to the flag. It has to be the flag handed to the reader, and it must outlive
  // this object.
  CancellingFile(std::string_view bytes, std::atomic<bool>& cancel) : inner_(bytes), cancel_(cancel) {}
  Result<std::uint64_t> position() override { return inner_.position(); }
  Result<std::uint64_t> seek_to_end() override { return inner_.seek_to_end(); }
  Result<void> seek(std::uint64_t offset) override { return inner_.seek(offset); }
  Result<std::size_t> read(std::span<char> out) override {
    // Chunk headers are read 1 to 4 bytes at a time.
    if (out.size() > 4) cancel_ = true;
    // The read still delivers its data after setting the flag, so the reader must notice the
    // cancellation itself rather than through a failed read.
    return inner_.read(out);
  }

 private:
  MemoryByteSource inner_;
  std::atomic<bool>& cancel_;
};

TEST(Lzma2MemberReading, StopsWhenCancelledAndRestoresTheCursor) {
  const Segmented data;
  const Stream stream(data.stream, data.whole.size());
  std::atomic<bool> cancel{false};
  base::ManualClock clock;
  CancellingFile file(stream.bytes, cancel);
  ASSERT_TRUE(file.seek(7));
  // The slice ends at 140'000, in the third segment, so the request needs data from all three.
  const std::string got = error_of(
      lzma2::read_members(file, stream.folder, std::vector{data.slice(0, 140'000)}, cancel, clock, test::kLzma2Texts));
  // The cancellation may be noticed between decoding steps or inside one; in the second case the
  // text carries the decoding prefix.
  EXPECT_TRUE(got == test::kLzma2Texts.deadline ||
              got == std::string(test::kLzma2Texts.decode_failed) + std::string(test::kLzma2Texts.deadline))
      << got;
  EXPECT_EQ(file.position(), 7u);
}

TEST(Lzma2MemberReading, ReadsMembersOfAnLzma2FolderThatSevenZipWrote) {
  test::TempFolder folder;
  // 7-Zip can put a branch filter in front of executables. -mf=off turns that off, so the LZMA2
  // output is the member data itself.
  const test::PayloadPackage package =
      test::make_payload_package(folder.path(), test::real_binaries(), "-mf=off -m0=LZMA2:d=1m");
  // The slices below use offsets within one folder's output, so a second folder would make them
  // ambiguous.
  ASSERT_EQ(package.manifest.folders.size(), 1u);
  const ArchiveFolder& written = package.manifest.folders[0];
  auto properties =
      check_decoder_properties(written.coders[0].method, written.coders[0].properties, test::kPayloadCoderTexts);
  ASSERT_TRUE(properties) << properties.error().text;
  // The values are matched to fields by position: packed CRC, packed offset, packed size, output
  // size, dictionary size.
  const lzma2::Lzma2Folder lzma2_folder{written.pack_streams[0].crc, written.pack_streams[0].offset,
                                        written.pack_streams[0].size, written.unpack_size(),
                                        properties->dictionary_size};

  std::vector<lzma2::MemberSlice> slices;
  std::vector<std::string> expected;
  // Slices and expected contents are filled in step, because members come back in slice order and
  // are compared as whole lists.
  for (const EntryStream& stream : package.manifest.entry_streams) {
    slices.push_back({stream.offset, stream.size, *stream.crc});
    expected.push_back(package.files.at(package.manifest.summary.entries[stream.entry].path));
  }
  Reader reader;
  auto members = reader.read(package.bytes, lzma2_folder, slices);
  ASSERT_TRUE(members) << members.error().text;
  EXPECT_EQ(*members, expected);
}

// Dictionaries of several MiB take the decoder's large-block path; two
// decoders alive at once must each get back exactly the blocks they were given.
TEST(RawLzmaDecoder, DecodesWithLargeDictionariesSideBySide) {
  constexpr std::size_t kSize = std::size_t{5} << 20U;
  // The text alone repeats after 4'890 bytes, so matches would stay near. The bytes overwritten
  // below, one in 4'099, break that pattern up.
  std::string data = sample_text(kSize, 'q');
  // Bytes far back that a large dictionary must still hold.
  for (std::size_t at = 0; at < kSize; at += 4'099) data[at] = static_cast<char>(at * 131 % 251);
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 1);
  // 8 MiB exceeds the 5 MiB of data, so a match may reach back to the very first byte.
  options.dict_size = 8U << 20U;
  const lzma_filter filters[2]{{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string packed(kSize + kSize / 2, '\0');
  std::size_t written = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                   reinterpret_cast<std::uint8_t*>(packed.data()), &written, packed.size()),
            LZMA_OK);
  packed.resize(written);
  const std::span in(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
  auto first = RawLzmaDecoder::lzma2(8U << 20U, kSize);
  auto second = RawLzmaDecoder::lzma2(8U << 20U, kSize);
  ASSERT_TRUE(first && second);
  std::vector<std::uint8_t> outputs[2]{std::vector<std::uint8_t>(kSize), std::vector<std::uint8_t>(kSize)};
  std::size_t consumed[2]{};
  std::size_t produced[2]{};
  bool ended[2]{};
  // Interleaved small steps, so both dictionaries are in use together.
  constexpr std::size_t kStep = 64 * 1'024;
  while (!ended[0] || !ended[1]) {
    for (int which = 0; which < 2; ++which) {
      if (ended[which]) continue;
      // Each decoder has its own input position, output buffer and end flag, so the two meet only
      // in whatever the decoder code shares.
      RawLzmaDecoder& decoder = which == 0 ? *first : *second;
      // The last piece may be shorter than 64 KiB. A decoder need not take the whole piece; the
      // next one starts where it stopped.
      const auto piece = in.subspan(consumed[which], std::min(kStep, in.size() - consumed[which]));
      // The last argument tells the decoder that this piece reaches the end of the input.
      auto step = decoder.decode(piece, std::span(outputs[which]).subspan(produced[which]),
                                 consumed[which] + piece.size() == in.size());
      ASSERT_TRUE(step) << step.error().text;
      consumed[which] += step->consumed;
      produced[which] += step->produced;
      ended[which] = step->ended;
      // A step that neither ends, consumes nor produces would repeat forever; this turns such a
      // stall into a failure.
      ASSERT_TRUE(step->ended || step->consumed != 0 || step->produced != 0);
    }
  }
  for (const auto& output : outputs) {
    ASSERT_EQ(output.size(), data.size());
    // The data holds values above 127, which are negative where char is signed. Without the cast
    // they would never equal the unsigned output.
    EXPECT_TRUE(std::equal(output.begin(), output.end(), data.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  }
}

}  // namespace
}  // namespace quillet::formats::sevenzip
