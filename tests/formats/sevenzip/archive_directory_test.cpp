/*
 * Checks the reading of a 7z directory in layers, from single encoded numbers and bitmaps through
 * coder chains and the encoded-header descriptor to whole directories with paths and sizes. Most
 * inputs are byte strings built by hand, and a refusal is compared by its exact text, so a test
 * also pins which check speaks first. The later tests archive real binaries with 7zz, unpack the
 * header where it is itself compressed, and compare the manifest with the source files. In that
 * path the descriptor must be read first, because it says where the packed directory lies and thus
 * where the area of packed file data ends.
 */
#include "formats/sevenzip/archive_directory.h"

#include <zlib.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

#include "formats/container_range_texts.h"
#include "formats/sevenzip/archive_directory_texts.h"
#include "formats/sevenzip/header_cursor_texts.h"
#include "support/package_fixture.h"
#include "support/temp_folder.h"

namespace quillet::formats::sevenzip {
namespace {

using test::copy_folder_header;
using test::file_property;
using test::sevenz_number;
using test::utf16_names;

// Pack positions in a header count from the end of the 32-byte signature header, so this base
// turns them into offsets within the archive.
constexpr std::uint64_t kBase = 32;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Takes ints so that values above 0x7F need no cast where they are written, and appends them one
// by one, which keeps zero bytes that would end a plain string literal.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// The refusal text, or "" for success.
using test::error_of;

// 0xCBF43926 is the published check value of CRC-32 for these nine digits, so a wrong polynomial,
// bit order or final inversion would show here.
TEST(HeaderCursor, ComputesCrc32) {
  EXPECT_EQ(digest_crc32("123456789"), 0xCBF43926U);
  EXPECT_EQ(digest_crc32(""), 0U);
}

// Besides the decoded values, this pins that a failed read leaves the cursor where it was, so a
// caller sees position 0 after a refusal and not a half-consumed field.
TEST(HeaderCursor, ReadsTheHeaderEncodingsAndTakesNothingOnFailure) {
  struct Case {
    std::string input;
    std::string expected;
    std::optional<std::uint64_t> number;
  };
  // The leading one bits of the first byte tell how many little-endian bytes follow. 0x7F has none
  // and is the value 127 itself; 0x80 0x80 has one, giving 128; 0xFF has eight, so 1 to 8 become
  // 0x0807060504030201. 0xC0 asks for two bytes and finds one, which is a truncation.
  const std::vector<Case> numbers{
      {bytes({0x7F}), "", 127},
      {bytes({0x80, 0x80}), "", 128},
      {bytes({0xFF, 1, 2, 3, 4, 5, 6, 7, 8}), "", 0x0807060504030201ULL},
      {bytes({0xC0, 0x01}), std::string(kTruncatedHeaderText), std::nullopt},
      {"", std::string(kTruncatedHeaderText), std::nullopt},
  };
  for (const Case& test : numbers) {
    DirectoryCursor cursor(test.input);
    auto number = read_header_number(cursor);
    EXPECT_EQ(error_of(number), test.expected) << test.input.size();
    if (test.number) {
      EXPECT_EQ(*number, *test.number);
    } else {
      EXPECT_EQ(cursor.position(), 0U);
    }
  }

  // Bits are taken from the top of the byte. For three items 0xE1 is 111 followed by 00001, and
  // the stray last bit is refused as padding; 0xE0 holds the same three bits with clean padding.
  const std::string padded = bytes({0xE1});
  DirectoryCursor padding(padded);
  EXPECT_EQ(error_of(read_bit_vector(padding, 3)), kBitsetPaddingText);
  EXPECT_EQ(padding.position(), 0U);
  const std::string three = bytes({0xE0});
  DirectoryCursor set(three);
  EXPECT_EQ(read_bit_vector(set, 3), (std::vector<bool>{true, true, true}));

  // The first byte of a definition is 1 for "all defined" or 0 for "a bitmap follows", so 2 is
  // neither.
  const std::string definition = bytes({2});
  DirectoryCursor invalid(definition);
  EXPECT_EQ(error_of(read_defined_vector(invalid, 4)), kDefinitionBitsetText);
  // After the 0 comes the bitmap 0x40, which is 01 for two items: the first has no digest and the
  // second takes the next four bytes, little-endian, as 0x12345678.
  const std::string digests = bytes({0, 0x40, 0x78, 0x56, 0x34, 0x12});
  DirectoryCursor some(digests);
  EXPECT_EQ(read_digests(some, 2), (std::vector<std::optional<std::uint32_t>>{std::nullopt, 0x12345678U}));

  // 0x0A introduces the digests, here for exactly one stream. A bitmap of 0x80 or 0x00 therefore
  // fits, while 0x40 sets a bit for a second stream that does not exist, and a digest with one
  // byte of its four is truncated.
  const std::vector<std::pair<std::string, std::string>> stream_digests{
      {bytes({0x0A, 1, 1, 0, 0, 0}), ""},
      {bytes({0x0A, 0, 0x80, 1, 0, 0, 0}), ""},
      {bytes({0x0A, 0, 0x00}), ""},
      {bytes({0x0A, 0, 0x40}), std::string(kDigestBitsetText)},
      {bytes({0x0A, 2}), std::string(kDigestDefinitionText)},
      {bytes({0x0A, 1, 1}), std::string(kTruncatedHeaderText)},
  };
  for (const auto& [input, expected] : stream_digests) {
    DirectoryCursor cursor(input);
    EXPECT_EQ(error_of(read_optional_stream_digest(cursor)), expected);
  }
  // The digest is optional: a byte other than 0x0A is not an error and is not consumed, so the
  // caller can still read it as the next property.
  const std::string absent = bytes({0x00});
  DirectoryCursor none(absent);
  auto no_digest = read_optional_stream_digest(none);
  ASSERT_TRUE(no_digest);
  EXPECT_FALSE(no_digest->has_value());
  EXPECT_EQ(none.position(), 0U);
}

// Coder records as a folder writes them.
std::string lzma2_coder(int property) { return bytes({0x21, 0x21, 0x01, property}); }
// In the first byte the low four bits give the length of the codec id, here 3, and 0x20 says that
// properties follow. These are five bytes: the property byte, then the dictionary size in
// little-endian order.
std::string lzma_coder(int property, std::uint32_t dictionary) {
  return bytes({0x23, 0x03, 0x01, 0x01, 0x05, property, static_cast<int>(dictionary & 0xFF),
                static_cast<int>((dictionary >> 8) & 0xFF), static_cast<int>((dictionary >> 16) & 0xFF),
                static_cast<int>(dictionary >> 24)});
}
// Flag 0x10 adds explicit stream counts after the four-byte id, here four inputs and one output.
// 0x20 is not set, so no properties follow.
const std::string kBcj2Coder = bytes({0x14, 0x03, 0x03, 0x01, 0x1B, 0x04, 0x01});

// Bindings are pairs of an input and the output that feeds it, numbered across all coders in
// order. In the bcj2 folder BCJ2 owns inputs 0 to 3 and output 0, and the other coders own inputs
// 4 to 6 and outputs 1 to 3. The pairs 0-1, 1-2 and 2-3 bind three of the seven inputs, which
// leaves 4, 5, 6 and 3 for the packed streams.
TEST(PackageFolderChain, AppliesTheCoderPolicy) {
  // BCJ2 takes its first three inputs from the LZMA2 and two LZMA coders; its
  // fourth and the three coders' inputs come from packed streams.
  const std::string bcj2 = bytes({4}) + kBcj2Coder + lzma2_coder(24) + lzma_coder(0x5D, 1 << 20) +
                           lzma_coder(0x5D, 1 << 20) + bytes({0, 1, 1, 2, 2, 3}) + bytes({4, 5, 6, 3});
  struct Case {
    std::string name;
    std::string folder;
    std::string expected;
  };
  // LZMA2 byte 29 means a 96 MiB dictionary, a known codec over the policy, whereas 40 is refused
  // as unsupported. The folder with five dictionaries stops after its coders, so the policy text
  // shows that it is refused before the absent bindings are read. In the ring, coder 0 feeds coder
  // 1 and coder 1 feeds coder 0. The last bcj2 variant replaces packed index 3 by 0, an input that
  // already has a binding.
  const std::vector<Case> cases{
      {"lzma2", bytes({1}) + lzma2_coder(24), ""},
      {"bcj2", bcj2, ""},
      {"no coders", bytes({0}), std::string(kEmptyFolderText)},
      {"nine coders", bytes({9}), std::string(kDirectoryCountText)},
      {"alternative methods flag", bytes({1, 0x81, 0x00}), std::string(kCoderFlagsText)},
      {"lzma2 byte 40", bytes({1}) + lzma2_coder(40), std::string(kUnsupportedCodecText)},
      {"lzma2 byte 29", bytes({1}) + lzma2_coder(29), std::string(kCoderPolicyText)},
      {"aes", bytes({1, 0x04, 0x06, 0xF1, 0x07, 0x01}), std::string(kUnsupportedCodecText)},
      {"copy with properties", bytes({1, 0x21, 0x00, 0x01, 0x00}), std::string(kUnsupportedCodecText)},
      {"bcj2 with three inputs", bytes({1, 0x14, 0x03, 0x03, 0x01, 0x1B, 0x03, 0x01}), std::string(kCoderPolicyText)},
      {"two outputs", bytes({1, 0x11, 0x00, 0x01, 0x02}), std::string(kCoderPolicyText)},
      {"no inputs", bytes({1, 0x11, 0x00, 0x00, 0x01}), std::string(kEmptyCoderStreamsText)},
      {"five 64 MiB dictionaries",
       bytes({5}) + lzma_coder(0x5D, 1 << 26) + lzma_coder(0x5D, 1 << 26) + lzma_coder(0x5D, 1 << 26) +
           lzma_coder(0x5D, 1 << 26) + lzma_coder(0x5D, 1 << 26),
       std::string(kCoderPolicyText)},
      {"binding past the inputs", bytes({2, 0x01, 0x00, 0x01, 0x00, 2, 1}), std::string(kDirectoryCountText)},
      {"two bindings to one input", bytes({3, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0, 1, 0, 2}),
       std::string(kDuplicateBindingText)},
      {"ring", bytes({3, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0, 1, 1, 0}), std::string(kCyclicGraphText)},
      {"packed stream on a bound input", bcj2.substr(0, bcj2.size() - 1) + bytes({0}), std::string(kPackedBindingText)},
      {"cut short", bytes({1, 0x21, 0x21}), std::string(kTruncatedHeaderText)},
  };
  for (const Case& test : cases) {
    DirectoryCursor cursor(test.folder);
    MethodNameSet methods;
    auto folder = read_folder_coder_chain(cursor, methods);
    EXPECT_EQ(error_of(folder), test.expected) << test.name;
    // With one coder the header lists no packed index, so the reader must work out by itself that
    // the single unbound input, 0, takes the packed stream.
    if (test.name == "lzma2") {
      EXPECT_EQ(folder->main_output, 0U);
      EXPECT_EQ(folder->packed_stream_indices, std::vector<std::uint64_t>{0});
    }
    // Output 0 is the one that no binding consumes, which makes it the folder's result. The two
    // LZMA coders leave one name in the set, and the cursor must have taken the packed indices as
    // well.
    if (test.name == "bcj2") {
      EXPECT_EQ(folder->main_output, 0U);
      EXPECT_EQ(folder->bindings.size(), 3U);
      EXPECT_EQ(methods, (MethodNameSet{"BCJ2", "LZMA", "LZMA2"}));
      EXPECT_TRUE(cursor.at_end());
    }
  }
}

TEST(PackageFolderChain, ChecksPayloadCoderProperties) {
  constexpr DecoderTexts kTexts{.properties = "Unsupported coder properties",
                                .dictionary = "Coder dictionary exceeds its bound"};
  constexpr std::string_view kRangeText = "Range exceeds its bound";
  // Property byte 13 splits into lc 4, since 13 mod 9 is 4, and lp 1. Their sum of 5 exceeds the 4
  // that liblzma allows, so this is refused although the dictionary of 1 MiB is ordinary.
  const std::string lzma_4_1 = bytes({13, 0, 0, 0x10, 0});
  EXPECT_EQ(error_of(check_decoder_properties("LZMA", lzma_4_1, kTexts)), kTexts.properties);
  EXPECT_EQ(error_of(check_decoder_properties("LZMA2", bytes({29}), kTexts)), kTexts.properties);
  // The four dictionary bytes are little-endian: 0, 4, 0, 0 make 1,024 and 1, 0, 1, 0 make 65,537.
  // Both must give the dictionary text, which tells them apart from a bad property byte.
  EXPECT_EQ(error_of(check_decoder_properties("LZMA", bytes({0x5D, 0, 4, 0, 0}), kTexts)), kTexts.dictionary);
  EXPECT_EQ(error_of(check_decoder_properties("LZMA", bytes({0x5D, 0x01, 0, 1, 0}), kTexts)), kTexts.dictionary);
  EXPECT_EQ(error_of(check_decoder_properties("Copy", "", kTexts)), kTexts.properties);
  // An LZMA2 property byte p stands for (2 + p mod 2) shifted left by p/2 + 11. Byte 24 gives 2 <<
  // 23, or 16 MiB, and 28 gives 2 << 25, or 64 MiB; 29, refused above, would be 96 MiB.
  EXPECT_EQ(check_decoder_properties("LZMA2", bytes({24}), kTexts),
            (DecoderProperties{DecoderKind::Lzma2, 0, 16U << 20}));
  EXPECT_EQ(check_decoder_properties("LZMA2", bytes({28}), kTexts),
            (DecoderProperties{DecoderKind::Lzma2, 0, 64U << 20}));
  // The sum of offset and size would wrap to 0 and look smaller than the bound, so the check has
  // to refuse before it adds. A range that ends exactly on its bound, as 3 + 4 does on 7, is
  // accepted and its end returned.
  EXPECT_EQ(error_of(checked_stream_range(kMaxU64, 1, kMaxU64, kRangeText)), kRangeText);
  EXPECT_EQ(checked_stream_range(3, 4, 7, kRangeText), 7U);
}

// Lays out an encoded-header descriptor with one pack stream of 50 bytes at position 100 and one
// folder with one coder. The coder bytes go in unchanged, so a test can vary the coder and the
// unpacked size while the rest stays valid.
std::string descriptor(const std::string& coder, std::uint64_t unpack) {
  return bytes({0x17, 0x06}) + sevenz_number(100) + bytes({1, 0x09}) + sevenz_number(50) +
         bytes({0x00, 0x07, 0x0B, 1, 0, 1}) + coder + bytes({0x0C}) + sevenz_number(unpack) + bytes({0, 0});
}

TEST(EncodedHeader, ReadsTheDescriptorWithinItsLimits) {
  auto lzma = read_encoded_header(descriptor(lzma_coder(0x5D, 1024), 300));
  ASSERT_TRUE(lzma) << lzma.error().text;
  EXPECT_EQ(lzma->method, DirectoryCoding::Lzma);
  // The declared dictionary of 1,024 bytes is raised to 4,096 here, unlike in
  // check_decoder_properties, which refuses 1,024.
  EXPECT_EQ(lzma->dictionary_size, 4096U);
  EXPECT_EQ(lzma->pack_position, 100U);
  EXPECT_EQ(lzma->pack_size, 50U);
  EXPECT_EQ(lzma->unpack_size, 300U);
  auto lzma2 = read_encoded_header(descriptor(lzma2_coder(28), 300));
  ASSERT_TRUE(lzma2);
  EXPECT_EQ(lzma2->dictionary_size, 64U << 20);

  // Several pairs sit just past a limit: 16,385 bytes of descriptor against 16,384, and 8,388,609
  // decoded bytes against 8 MiB. LZMA2 bytes 39 and 40 are valid codes with too large a
  // dictionary, while 41 is no code at all, hence the codec text.
  const std::vector<std::pair<std::string, std::string_view>> refused{
      {std::string(16'385, '\x17'), kDescriptorLimitText},
      {bytes({0x17}), kTruncatedHeaderText},
      {bytes({0x01, 0x04}), kHeaderStructureText},
      {descriptor(lzma2_coder(40), 300), kDirectoryDictionaryText},
      {descriptor(lzma2_coder(39), 300), kDirectoryDictionaryText},
      {descriptor(lzma2_coder(41), 300), kDirectoryCodecText},
      {descriptor(bytes({0x01, 0x00}), 300), kDirectoryFlagsText},
      {descriptor(bytes({0x21, 0x21, 0x06}), 300), kDirectoryPropertiesText},
      {descriptor(lzma2_coder(20), 1), kDecodedDirectoryLimitText},
      {descriptor(lzma2_coder(20), 8'388'609), kDecodedDirectoryLimitText},
      {descriptor(lzma2_coder(20), 300) + bytes({0}), kDescriptorExtraText},
  };
  for (const auto& [input, expected] : refused) EXPECT_EQ(error_of(read_encoded_header(input)), expected);
  // A descriptor of exactly 16,384 bytes must get past the length check. Its zeros may fail for
  // any other reason, so the test excludes only that one text.
  std::string padded(16'384, '\0');
  padded[0] = '\x17';
  EXPECT_NE(error_of(read_encoded_header(padded)), kDescriptorLimitText);
}

TEST(PackagePaths, NormalizesOnlySafeWindowsPaths) {
  EXPECT_EQ(normalize_entry_path("Display.Driver\\nvlddmkm.sys"), "Display.Driver/nvlddmkm.sys");
  // These come close to a refusal without earning it: COM10, console and nul1 merely resemble
  // device names, and the last path has twelve components, the most allowed, as the thirteen-part
  // path below shows.
  for (const std::string_view name : {"COM10.txt", "console.sys", "nul1", "a/b/c/d/e/f/g/h/i/j/k/l"}) {
    EXPECT_TRUE(normalize_entry_path(name)) << name;
  }
  // Two components of 255 characters and a slash make 511, so both the component limit and the
  // limit of 512 for the whole path hold.
  EXPECT_TRUE(normalize_entry_path(std::string(255, 'a') + "/" + std::string(256, 'b').substr(0, 255)));
  // Device names count in any letter case and with an extension, so aux.inf and Com3 are both
  // refused. Length is judged in two places: 256 characters in one component give the unsafe-path
  // text, but 513 in all give the encoding text first.
  const std::vector<std::pair<std::string, std::string_view>> refused{
      {"aux.inf", kUnsafePathText},
      {"Com3", kUnsafePathText},
      {"lpt9.txt", kUnsafePathText},
      {"COM0.txt", kUnsafePathText},
      {"CONIN$", kUnsafePathText},
      {"setup/", kUnsafePathText},
      {"/setup", kUnsafePathText},
      {"a//b", kUnsafePathText},
      {"a/./b", kUnsafePathText},
      {"a /b", kUnsafePathText},
      {"a/..", kUnsafePathText},
      {"a:b", kUnsafePathText},
      {"a\x01", kUnsafePathText},
      {std::string(256, 'a'), kUnsafePathText},
      {std::string(513, 'a'), kPathEncodingText},
      {"caf\xC3\xA9", kPathEncodingText},
      {"", kPathEncodingText},
      {"a/b/c/d/e/f/g/h/i/j/k/l/m", kPathNestingText},
  };
  for (const auto& [name, expected] : refused) EXPECT_EQ(error_of(normalize_entry_path(name)), expected) << name;
}

std::string names(const std::vector<std::u16string>& list) { return file_property(0x11, utf16_names(list)); }

TEST(PackageFiles, PairsEntriesWithSubstreamsAndRefusesUnsafeDirectories) {
  struct Case {
    std::string name;
    std::vector<std::uint64_t> sizes;
    std::uint64_t entries;
    std::string properties;
    std::string expected;
  };
  // Property 0x0E marks entries without a data stream. 0x40 is 01 in its top two bits, so the
  // second of two entries is the empty one.
  const std::string empty_second = file_property(0x0E, bytes({0x40}));
  // Shadowing and aliases are judged without regard to case: a file "setup" blocks "Setup/x.dll".
  // Attributes follow a 1 for "all defined" and a 0, then come little-endian: 0x80 is the plain
  // Windows file attribute, 0x10 marks a directory and so conflicts with data, and 0x81A40020
  // carries a Unix mode in its upper half. The empty-file property may not come before the
  // empty-stream one, whose set bits it refers to.
  const std::vector<Case> cases{
      {"file under a directory", {3}, 2, empty_second + names({u"setup/x.dll", u"setup"}), ""},
      {"file under no entry", {3}, 1, names({u"setup/x.dll"}), ""},
      {"dummies", {3}, 1, file_property(0x19, bytes({0, 0})) + names({u"a"}) + file_property(0x19, ""), ""},
      {"normal attribute", {3}, 1, names({u"a"}) + file_property(0x15, bytes({1, 0, 0x80, 0, 0, 0})), ""},
      {"file shadows", {3, 2}, 2, names({u"setup", u"Setup/x.dll"}), std::string(kShadowText)},
      {"case alias", {3, 2}, 2, names({u"a.dll", u"A.DLL"}), std::string(kCaseAliasText)},
      {"no entries", {}, 0, "", std::string(kEmptyDirectoryText)},
      {"no names", {3}, 1, "", std::string(kMissingNamesText)},
      {"two names", {3}, 1, names({u"a"}) + names({u"b"}), std::string(kDuplicatePropertyText)},
      {"empty-file first", {3}, 1, file_property(0x0F, bytes({0})), std::string(kEmptyFileOrderText)},
      {"nonzero dummy", {3}, 1, file_property(0x19, bytes({1})), std::string(kNonzeroPaddingText)},
      {"anti", {3}, 1, file_property(0x10, bytes({0})), std::string(kUnsupportedPropertyText)},
      {"trailing property byte", {3}, 1, file_property(0x0E, bytes({0, 0})), std::string(kTrailingPropertyText)},
      {"unpaired surrogate",
       {3},
       1,
       file_property(0x11, utf16_names({{u'a', char16_t{0xD800}}})),
       std::string(kInvalidNameText)},
      {"long name", {3}, 1, names({std::u16string(513, u'a')}), std::string(kNameBoundText)},
      {"unix mode",
       {3},
       1,
       names({u"a"}) + file_property(0x15, bytes({1, 0, 0x20, 0, 0xA4, 0x81})),
       std::string(kAttributesText)},
      {"directory attribute with data",
       {3},
       1,
       names({u"a"}) + file_property(0x15, bytes({1, 0, 0x10, 0, 0, 0})),
       std::string(kAttributeConflictText)},
      {"too few lengths", {3}, 2, names({u"a", u"b"}), std::string(kTooFewLengthsText)},
      {"too many lengths", {3, 2}, 1, names({u"a"}), std::string(kStreamCountsText)},
  };
  for (const Case& test : cases) {
    // Copy stores data unchanged, so the pack area is as long as the sizes together; any other
    // total would be refused for the area before the case under test.
    std::uint64_t total = 0;
    for (const std::uint64_t size : test.sizes) total += size;
    auto manifest = read_archive_directory(copy_folder_header(test.sizes, test.entries, test.properties), total, kBase);
    EXPECT_EQ(error_of(manifest), test.expected) << test.name;
  }

  // An empty stream is a directory unless the empty-file flags say otherwise.
  const std::string flags = file_property(0x0E, bytes({0x60})) + file_property(0x0F, bytes({0x40}));
  // 0x60 is 011, so entries 1 and 2 have no stream. The empty-file bitmap counts just those two:
  // 0x40 is 01, which makes the second of them, empty.txt, a file and leaves bin a directory.
  auto manifest =
      read_archive_directory(copy_folder_header({3}, 3, flags + names({u"bin/a.exe", u"bin", u"empty.txt"})), 3, kBase);
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(manifest->summary.entries,
            (std::vector<ArchiveEntry>{{"bin/a.exe", 3, false}, {"bin", 0, true}, {"empty.txt", 0, false}}));
  EXPECT_EQ(manifest->summary.compression_methods, std::vector<std::string>{"Copy"});
  EXPECT_EQ(manifest->summary.declared_expanded_bytes, 3U);
  EXPECT_EQ(manifest->entry_streams[0], (EntryStream{0, std::nullopt, 0, 0, 3}));
  EXPECT_EQ(manifest->entry_streams[2], (EntryStream{std::nullopt, std::nullopt, 2, 0, 0}));
  // The stored offset is absolute: pack position 0 has become kBase.
  EXPECT_EQ(manifest->folders.at(0).pack_streams, (std::vector<PackStream>{{std::nullopt, kBase, 3}}));
}

TEST(PackageDirectory, BoundsItsStreamsAndSizes) {
  const std::string one = names({u"a"});
  const std::string two = names({u"a", u"b"});
  // The pack streams must fill the area exactly. With three bytes of data, an area of 4 leaves a
  // gap and one of 2 is overrun, and the two get different texts. A base close to the 64-bit
  // maximum must be refused before the end of the data wraps round.
  EXPECT_EQ(error_of(read_archive_directory(copy_folder_header({3}, 1, one), 4, kBase)), kPackAreaText);
  EXPECT_EQ(error_of(read_archive_directory(copy_folder_header({3}, 1, one), 2, kBase)), kContainerRangeText);
  EXPECT_EQ(error_of(read_archive_directory(copy_folder_header({3}, 1, one), 3, kMaxU64 - 1)), kPackedEndText);
  EXPECT_EQ(error_of(read_archive_directory(copy_folder_header({3}, 1, one) + bytes({0}), 3, kBase)),
            kTrailingDirectoryText);
  EXPECT_EQ(error_of(read_archive_directory(std::string(8'388'609, '\x01'), 3, kBase)), kDirectoryBytesText);
  std::string archive_properties = copy_folder_header({3}, 1, one);
  archive_properties.insert(1, bytes({0x02}));
  EXPECT_EQ(error_of(read_archive_directory(archive_properties, 3, kBase)), kHeaderStructureText);
  // A file of exactly 2 GiB passes and one byte more is refused. The sizes are just numbers in the
  // header, so no such data is ever made.
  const std::uint64_t two_gib = 2'147'483'648;
  EXPECT_EQ(error_of(read_archive_directory(copy_folder_header({two_gib, 1}, 2, two), two_gib + 1, kBase)), "");
  EXPECT_EQ(error_of(read_archive_directory(copy_folder_header({two_gib + 1, 1}, 2, two), two_gib + 2, kBase)),
            kFileLengthsText);
  // An archive with one directory and no data at all is valid, with an empty pack area.
  EXPECT_EQ(
      error_of(read_archive_directory(copy_folder_header({}, 1, file_property(0x0E, bytes({0x80})) + one), 0, kBase)),
      "");

  std::string no_sizes = copy_folder_header({3, 2}, 2, two);
  const std::size_t sizes_at = no_sizes.find(bytes({0x0D, 2, 0x09}));
  ASSERT_NE(sizes_at, std::string::npos);
  // A folder cut into n parts lists n - 1 lengths and the last follows from the folder's size. For
  // two parts that is the marker 0x09 and one length; erasing both leaves the split without
  // lengths.
  no_sizes.erase(sizes_at + 2, 2);
  EXPECT_EQ(error_of(read_archive_directory(no_sizes, 5, kBase)), kMissingLengthsText);
  std::string nonempty = copy_folder_header({3}, 1, one);
  // Sets the folder's part count to 0 while it still unpacks to three bytes, so those bytes would
  // belong to no entry.
  nonempty[nonempty.find(bytes({0x0D, 1})) + 1] = 0;
  EXPECT_EQ(error_of(read_archive_directory(nonempty, 3, kBase)), kNonemptyFolderText);
}

std::string manifest_header(const std::uint64_t streams, const std::uint64_t substreams) {
  // `streams` single-byte pack streams, one Copy folder each, the first cut into `substreams`.
  std::string header = "\x01\x04\x06" + sevenz_number(0) + sevenz_number(streams) + "\x09";
  for (std::uint64_t i = 0; i < streams; ++i) header += sevenz_number(1);
  // These pieces contain zero bytes, so the length is passed explicitly; without it the string
  // would end at the first zero and the header would lose its end markers.
  header += std::string("\x00\x07\x0B", 3) + sevenz_number(streams) + std::string(1, '\0');
  for (std::uint64_t i = 0; i < streams; ++i) header += bytes({1, 0x01, 0x00});
  header += "\x0C";
  // The first folder unpacks to as many bytes as it has parts, so that each part can be one byte
  // long.
  for (std::uint64_t i = 0; i < streams; ++i) header += sevenz_number(i == 0 ? substreams : 1);
  header += std::string("\x00\x08\x0D", 3);
  for (std::uint64_t i = 0; i < streams; ++i) header += sevenz_number(i == 0 ? substreams : 1);
  header += "\x09";
  // Writes one length fewer than there are parts, because the reader derives the last one from the
  // folder's size.
  for (std::uint64_t k = 0; k + 1 < substreams; ++k) header += sevenz_number(1);
  return header + std::string("\x00\x00", 2);
}

TEST(PackageDirectory, CountsStreamsAndSubstreamsAgainstTheirBounds) {
  // The counts are refused before the files information is reached.
  EXPECT_EQ(error_of(read_archive_directory(manifest_header(513, 1), 513, kBase)), kDirectoryCountText);
  // 65 folders are one too many. The 64 used below get past this check, which puts the bound
  // between the two.
  EXPECT_EQ(error_of(read_archive_directory(manifest_header(65, 1), 65, kBase)), kDirectoryCountText);
  // The other 63 folders hold one part each, so 4,034 + 63 is 4,097, one over the limit, and 4,033
  // + 63 is exactly 4,096. The second header then fails as truncated because it ends where the
  // files information should start.
  EXPECT_EQ(error_of(read_archive_directory(manifest_header(64, 4'034), 64, kBase)), kTooManySubstreamsText);
  EXPECT_EQ(error_of(read_archive_directory(manifest_header(64, 4'033), 64, kBase)), kTruncatedHeaderText);
}

struct Graph {
  std::string name;
  std::string switches;
  std::vector<std::string> methods;
};

class PackagesFromSevenZip : public ::testing::TestWithParam<Graph> {};

// Real binaries of this machine in a small tree with an empty file and an empty folder.
std::map<std::string, std::string> write_members(const std::filesystem::path& source) {
  // "notes" gets no file, so the archive must carry it as an entry of its own for the manifest to
  // show it.
  std::filesystem::create_directories(source / "Display.Driver" / "Tools");
  std::filesystem::create_directories(source / "notes");
  std::map<std::string, std::string> files;
  const std::vector<std::pair<std::string, std::string>> copies{
      {"/usr/bin/ls", "Display.Driver/ls"}, {"/usr/bin/cat", "Display.Driver/Tools/cat"}, {"/usr/bin/env", "env"}};
  for (const auto& [from, to] : copies) {
    files[to] = test::read_file(from);
    test::write_file(source / to, files[to]);
  }
  test::write_file(source / "empty.txt", "");
  files["empty.txt"] = "";
  return files;
}

TEST_P(PackagesFromSevenZip, ReadsTheDirectoryThatSevenZipWrites) {
  test::TempFolder folder;
  const auto source = folder.path() / "source";
  const auto files = write_members(source);
  const std::string archive =
      test::make_7z_archive(source, {"Display.Driver", "env", "empty.txt", "notes"}, GetParam().switches);
  const auto next = test::next_header_of(archive);
  std::string header = next.bytes;
  // For a plain header the packed data runs right up to it. An encoded header puts its own packed
  // stream in between, and the end is then moved back to where that stream starts.
  std::uint64_t pack_area_end = next.offset;
  if (!header.empty() && header[0] == '\x17') {
    auto descriptor = read_encoded_header(header);
    ASSERT_TRUE(descriptor) << descriptor.error().text;
    const std::string packed = archive.substr(kBase + descriptor->pack_position, descriptor->pack_size);
    // The packed digest is optional, so where it is absent the computed value stands in and the
    // comparison holds. The digest of the unpacked header has no such default and must be present
    // and right.
    EXPECT_EQ(descriptor->pack_crc.value_or(digest_crc32(packed)), digest_crc32(packed));
    header = test::decode_raw_lzma(descriptor->properties, packed, descriptor->unpack_size);
    ASSERT_EQ(descriptor->unpack_crc, digest_crc32(header));
    pack_area_end = descriptor->pack_position;
  }
  auto manifest = read_archive_directory(header, pack_area_end, kBase);
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(manifest->summary.compression_methods, GetParam().methods);

  std::map<std::string, std::pair<std::uint64_t, bool>> listed;
  for (std::size_t i = 0; i < manifest->summary.entries.size(); ++i) {
    const ArchiveEntry& entry = manifest->summary.entries[i];
    const EntryStream& stream = manifest->entry_streams[i];
    listed[entry.path] = {entry.bytes, entry.directory};
    // Directories and empty files belong to no folder, so there is no digest or range to compare
    // for them.
    if (!stream.folder) continue;
    EXPECT_EQ(stream.crc, digest_crc32(files.at(entry.path))) << entry.path;
    const ArchiveFolder& owner = manifest->folders.at(*stream.folder);
    EXPECT_LE(stream.offset + stream.size, owner.unpack_size());
  }
  std::uint64_t expanded = 0;
  for (const auto& [path, data] : files) expanded += data.size();
  EXPECT_EQ(manifest->summary.declared_expanded_bytes, expanded);
  const std::map<std::string, std::pair<std::uint64_t, bool>> expected{
      {"Display.Driver", {0, true}},
      {"Display.Driver/Tools", {0, true}},
      {"Display.Driver/Tools/cat", {files.at("Display.Driver/Tools/cat").size(), false}},
      {"Display.Driver/ls", {files.at("Display.Driver/ls").size(), false}},
      {"empty.txt", {0, false}},
      {"env", {files.at("env").size(), false}},
      {"notes", {0, true}},
  };
  EXPECT_EQ(listed, expected);
}

// With -mhc=on the header is itself packed and the test takes its descriptor branch; with off it
// is read directly. Plain BCJ2 with LZMA2 still lists LZMA, which 7zz uses for the call and jump
// streams.
INSTANTIATE_TEST_SUITE_P(
    Graphs, PackagesFromSevenZip,
    ::testing::Values(Graph{"lzma2", "-m0=LZMA2 -mf=off -mhc=off", {"LZMA2"}},
                      Graph{"lzma2_encoded_header", "-m0=LZMA2 -mf=off -mhc=on", {"LZMA2"}},
                      Graph{"bcj2_lzma2", "-mf=BCJ2 -m0=LZMA2 -mhc=off", {"BCJ2", "LZMA", "LZMA2"}},
                      Graph{"bcj2_lzma_encoded_header", "-mf=BCJ2 -m0=LZMA -mhc=on", {"BCJ2", "LZMA"}},
                      Graph{"copy", "-m0=Copy -mf=off -mhc=off", {"Copy"}},
                      Graph{"bcj_copy", "-m0=Copy -mf=BCJ -mhc=on", {"BCJ-x86", "Copy"}}),
    [](const ::testing::TestParamInfo<Graph>& info) { return info.param.name; });

// Byte-altered copies of a header that 7zz wrote.
TEST(PackagesFromSevenZip, RefusesAlteredHeaders) {
  test::TempFolder folder;
  const auto source = folder.path() / "source";
  (void)write_members(source);
  const std::string archive = test::make_7z_archive(source, {"Display.Driver", "env"}, "-m0=LZMA2 -mf=off -mhc=off");
  const auto next = test::next_header_of(archive);
  // The unaltered header has to pass first; otherwise a refusal below could have a cause other
  // than the alteration.
  ASSERT_TRUE(read_archive_directory(next.bytes, next.offset, kBase));
  // Finds the folder by its bytes: one folder, stored inline, one coder with flags 0x21, id 0x21
  // and one property byte. Four bytes in lies the flags byte, so coder + 1 is the codec id and
  // coder + 3 the dictionary byte.
  const std::size_t folder_at = next.bytes.find(bytes({0x0B, 1, 0, 1, 0x21, 0x21, 1}));
  ASSERT_NE(folder_at, std::string::npos);
  const std::size_t coder = folder_at + 4;

  struct Case {
    std::string name;
    std::function<void(std::string&, std::uint64_t&)> alter;
    std::string_view expected;
  };
  const std::vector<Case> cases{
      {"pack area one byte longer", [](std::string&, std::uint64_t& end) { ++end; }, kPackAreaText},
      {"pack area one byte shorter", [](std::string&, std::uint64_t& end) { --end; }, kContainerRangeText},
      {"cut short", [](std::string& header, std::uint64_t&) { header.pop_back(); }, kTruncatedHeaderText},
      {"extra byte", [](std::string& header, std::uint64_t&) { header.push_back('\0'); }, kTrailingDirectoryText},
      {"not a header", [](std::string& header, std::uint64_t&) { header[0] = '\x02'; }, kHeaderStructureText},
      {"unknown codec", [&](std::string& header, std::uint64_t&) { header[coder + 1] = '\x04'; },
       kUnsupportedCodecText},
      {"dictionary over policy", [&](std::string& header, std::uint64_t&) { header[coder + 3] = 29; },
       kCoderPolicyText},
      {"lzma2 byte over the table", [&](std::string& header, std::uint64_t&) { header[coder + 3] = 40; },
       kUnsupportedCodecText},
  };
  for (const Case& test : cases) {
    // Header and area end are copied anew for each case, since the alterations work in place and
    // must not add up.
    std::string header = next.bytes;
    std::uint64_t end = next.offset;
    test.alter(header, end);
    EXPECT_EQ(error_of(read_archive_directory(header, end, kBase)), test.expected) << test.name;
  }
}

}  // namespace
}  // namespace quillet::formats::sevenzip
