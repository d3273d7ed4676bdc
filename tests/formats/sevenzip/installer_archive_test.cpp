/*
 * Checks the reader that finds a 7z archive appended to a Windows PE image and followed by a
 * certificate table. The usual path starts with a small archive packed by the fixture, which
 * support helpers wrap into an envelope the reader accepts. A test then bends bytes, length, reads
 * or seeks and compares the error text, where an empty text stands for success. MemoryPackage
 * serves the bytes, so the same object can show both the result and the cursor position left
 * behind. The archives and their source folder are static, shared by the tests of the fixture, so
 * tests must alter copies.
 */
#include "formats/sevenzip/installer_archive.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

#include "formats/container_range_texts.h"
#include "formats/pe/pe_envelope.h"
#include "formats/pe/pe_envelope_texts.h"
#include "formats/sevenzip/header_cursor_texts.h"
#include "support/envelope_fixture.h"
#include "support/temp_folder.h"

namespace quillet::formats::sevenzip {
namespace {

using test::put_u16;
using test::put_u32;

// The largest package length the reader accepts; one byte more is refused with the length text.
constexpr std::uint64_t kTwoGiB = 2'147'483'648;

// A package in memory whose length, reads and seeks a test can bend.
class MemoryPackage final : public ByteSource {
 public:
  // claimed_size is declared before bytes_ and so initialised first. With the members the other
  // way round, it would take the size of a string already moved from.
  explicit MemoryPackage(std::string bytes) : claimed_size(bytes.size()), bytes_(std::move(bytes)) {}

  // What seek_to_end reports. Reads stay bounded by the real bytes, so a test can claim 2 GiB
  // without allocating it.
  std::uint64_t claimed_size;
  // Runs before each read while set, so a test can change state in the middle of an operation.
  std::function<void()> on_read{};
  // A seek to exactly this offset fails and leaves the position alone; other offsets still work.
  // While empty it equals no offset, so nothing is refused.
  std::optional<std::uint64_t> refused_seek{};

  Result<std::uint64_t> position() override { return position_; }
  Result<std::uint64_t> seek_to_end() override {
    position_ = claimed_size;
    return claimed_size;
  }
  Result<void> seek(std::uint64_t offset) override {
    if (refused_seek == offset) return fail(ErrorKind::io, "seek refused");
    position_ = offset;
    return {};
  }
  Result<std::size_t> read(std::span<char> out) override {
    if (on_read) on_read();
    // A seek may land past the stored bytes, as it does when claimed_size is larger than they are.
    // The early return also keeps the subtraction below from wrapping.
    if (position_ >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(out.size(), bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
};

std::uint32_t get(const std::string& bytes, std::size_t at) { return test::get_u32(bytes, at); }

// Sets one 64-bit field of the archive's signature header and seals its CRC again.
void patch_signature_header(std::string& file, std::size_t archive_at, std::size_t field, std::uint64_t value) {
  // The field is an offset from the archive's start: 12 for the next header's offset, 20 for its
  // size, 28 for its CRC. That CRC is four bytes wide, so a caller patching it must pass the
  // following four bytes back unchanged, as the CRC case does by reading all eight and flipping
  // the lowest bit.
  test::put_u64(file, archive_at + field, value);
  // The start header CRC at 8 covers the 20 bytes from 12 to 31. Without a new seal the reader
  // would stop at this CRC and never reach the rule under test.
  put_u32(file, archive_at + 8, test::crc_of(std::string_view(file).substr(archive_at + 12, 20)));
}

using test::error_of;

// Text members, so the archives stay small and 7zz stays quick.
class EnvelopeTest : public ::testing::Test {
 protected:
  static std::string archive(const std::string& switches) {
    const auto source = folder_.path() / "source";
    std::filesystem::create_directories(source / "Display.Driver");
    test::write_file(source / "Display.Driver" / "nvlddmkm.sys", std::string(5000, 's') + "driver");
    test::write_file(source / "setup.cfg", "<setup/>");
    return test::make_7z_archive(source, {"Display.Driver", "setup.cfg"}, switches);
  }
  static std::string plain_archive() {
    // The archiver runs once for these switches and later calls copy the cached bytes. With
    // -mhc=off the next header is stored plainly, so tests can edit its bytes.
    static const std::string bytes = archive("-m0=LZMA2 -mhc=off");
    return bytes;
  }
  static std::string encoded_archive() {
    // With -mhc=on the directory is itself compressed, and the next header describes how to decode
    // it.
    static const std::string bytes = archive("-m0=LZMA2 -mhc=on");
    return bytes;
  }
  static Result<InstallerEnvelope> envelope_of(std::string bytes) {
    MemoryPackage package(std::move(bytes));
    return read_installer_envelope(package);
  }

  static inline test::TempFolder folder_;
};

TEST_F(EnvelopeTest, RefusesEachBrokenRuleOfTheEnvelope) {
  const std::string good = test::unsigned_envelope(plain_archive());
  // The unaltered envelope must pass first, or a refusal below could not be put down to the one
  // change made.
  ASSERT_EQ(error_of(envelope_of(good)), "");
  const std::size_t coff = test::kPeFileHeaderAt;
  const std::size_t optional = test::kOptionalHeaderAt;
  const std::size_t certificate_entry = test::kPe32PlusCertificateEntryAt;
  const std::size_t archive_at = test::kOverlayAt;
  const std::string next_header = test::next_header_of(plain_archive()).bytes;
  // A 40-byte section header with a raw size of 0x100 at offset 16. The raw data pointer at offset
  // 20 stays zero until a user of the header sets it.
  const std::string second_section = [] {
    std::string header(40, '\0');
    put_u32(header, 16, 0x100);
    return header;
  }();

  struct Case {
    std::string name;
    std::function<void(std::string&)> alter;
    std::string_view expected;
  };
  // Some cases pin the order of checks as well as the limit. A PE offset of 1'048'577 breaks the
  // header rule, while 1'048'576 passes it and fails on the file's range. An optional header of
  // 200 bytes leaves a PE32+ image room for (200 - 112) / 8 = 11 directory entries. The next
  // header cases reseal the start header CRC; the case that flips a bit of that CRC must not.
  const std::vector<Case> cases{
      {"no MZ", [](std::string& f) { f[0] = 'N'; }, pe::kUnsupportedPeHeaderText},
      {"PE offset 63", [](std::string& f) { put_u32(f, 60, 63); }, pe::kUnsupportedPeHeaderText},
      {"PE offset 1048577", [](std::string& f) { put_u32(f, 60, 1'048'577); }, pe::kUnsupportedPeHeaderText},
      {"PE offset 1048576, past the file", [](std::string& f) { put_u32(f, 60, 1'048'576); }, kContainerRangeText},
      {"no PE signature", [&](std::string& f) { f[coff - 4] = 'X'; }, pe::kNotExecutableImageText},
      {"a DLL", [&](std::string& f) { put_u16(f, coff + 18, 0x2102); }, pe::kNotExecutableImageText},
      {"not executable", [&](std::string& f) { put_u16(f, coff + 18, 0x0020); }, pe::kNotExecutableImageText},
      {"ARM64", [&](std::string& f) { put_u16(f, coff, 0xAA64); }, pe::kUnsupportedMachineText},
      {"no sections", [&](std::string& f) { put_u16(f, coff + 2, 0); }, pe::kPeHeaderBoundsText},
      {"97 sections", [&](std::string& f) { put_u16(f, coff + 2, 97); }, pe::kPeHeaderBoundsText},
      {"optional header 135", [&](std::string& f) { put_u16(f, coff + 16, 135); }, pe::kPeHeaderBoundsText},
      {"optional header 4097", [&](std::string& f) { put_u16(f, coff + 16, 4097); }, pe::kPeHeaderBoundsText},
      {"x64 with PE32 magic", [&](std::string& f) { put_u16(f, optional, 0x10B); }, pe::kOptionalHeaderMismatchText},
      {"x86 with PE32+ magic", [&](std::string& f) { put_u16(f, coff, 0x014C); }, pe::kOptionalHeaderMismatchText},
      {"4 directories", [&](std::string& f) { put_u32(f, optional + 108, 4); }, pe::kDataDirectoryText},
      {"17 directories", [&](std::string& f) { put_u32(f, optional + 108, 17); }, pe::kDataDirectoryText},
      {"directories past the optional header", [&](std::string& f) { put_u16(f, coff + 16, 200); },
       pe::kDataDirectoryText},
      {"unsigned", [&](std::string& f) { put_u32(f, certificate_entry, 0), put_u32(f, certificate_entry + 4, 0); },
       pe::kCertificateEnvelopeText},
      {"headers size below the section table", [&](std::string& f) { put_u32(f, optional + 60, 0x100); },
       pe::kCertificateEnvelopeText},
      {"certificate table unaligned",
       [&](std::string& f) { put_u32(f, certificate_entry, get(f, certificate_entry) + 4); },
       pe::kCertificateEnvelopeText},
      {"one byte after the certificate table", [](std::string& f) { f.push_back('\0'); }, pe::kCertificateEnvelopeText},
      {"section over the headers", [&](std::string& f) { put_u32(f, test::kSectionTableAt + 20, 0x1FF); },
       pe::kSectionInHeadersText},
      {"section past the certificate table",
       [&](std::string& f) { put_u32(f, test::kSectionTableAt + 16, static_cast<std::uint32_t>(f.size())); },
       kContainerRangeText},
      {"overlapping sections",
       [&](std::string& f) {
         // Replacing 40 bytes by 40 keeps the file's length, so the other offsets stay true. The
         // pointer at 40 + 20 = 60 has to be written after the replacement, which would set it
         // back to zero.
         put_u16(f, coff + 2, 2);
         put_u32(f, test::kSectionTableAt + 16, 0x100);
         f.replace(test::kSectionTableAt + 40, 40, second_section);
         put_u32(f, test::kSectionTableAt + 60, 0x2FF);
       },
       pe::kOverlappingSectionsText},
      {"unsupported certificate revision", [&](std::string& f) { put_u16(f, get(f, certificate_entry) + 4, 0x0100); },
       pe::kCertificateRecordText},
      {"unsupported certificate type", [&](std::string& f) { put_u16(f, get(f, certificate_entry) + 6, 1); },
       pe::kCertificateRecordText},
      {"certificate record of 8 bytes", [&](std::string& f) { put_u32(f, get(f, certificate_entry), 8); },
       pe::kCertificateRecordText},
      {"certificate record past the file", [&](std::string& f) { put_u32(f, get(f, certificate_entry), 65); },
       kContainerRangeText},
      {"archive version 0.3", [&](std::string& f) { f[archive_at + 7] = 3; }, kArchiveVersionText},
      {"start header CRC", [&](std::string& f) { f[archive_at + 8] ^= 1; }, kArchiveVersionText},
      {"next header of one byte", [&](std::string& f) { patch_signature_header(f, archive_at, 20, 1); },
       kNextHeaderLimitText},
      {"next header past the certificate table",
       [&](std::string& f) { patch_signature_header(f, archive_at, 12, f.size()); }, kContainerRangeText},
      {"next header CRC",
       [&](std::string& f) { patch_signature_header(f, archive_at, 28, test::get_u64(f, archive_at + 28) ^ 1); },
       kNextHeaderCrcText},
  };
  for (const Case& test : cases) {
    // Each case alters a fresh copy, so changes do not add up.
    std::string file = good;
    test.alter(file);
    EXPECT_EQ(error_of(envelope_of(file)), test.expected) << test.name;
  }

  // Two sections that touch are not overlapping.
  std::string touching = good;
  put_u16(touching, coff + 2, 2);
  put_u32(touching, test::kSectionTableAt + 16, 0x100);
  touching.replace(test::kSectionTableAt + 40, 40, second_section);
  // The first section ends at 0x300: a second one starting there is accepted, while 0x2FF in the
  // case above shares one byte with it.
  put_u32(touching, test::kSectionTableAt + 60, 0x300);
  EXPECT_EQ(error_of(envelope_of(touching)), "");

  // A plain header must end with End.
  std::string unended = next_header;
  // In the 7z format the End marker is a zero byte.
  unended.back() = '\x01';
  EXPECT_EQ(error_of(envelope_of(test::unsigned_envelope(test::with_next_header(plain_archive(), unended)))),
            kHeaderKindText);
  // The kind byte 0x02 is neither 7z's plain header, 0x01, nor its encoded header, 0x17. The
  // explicit length keeps the zero byte, which a conversion from a C string would drop.
  EXPECT_EQ(error_of(envelope_of(
                test::unsigned_envelope(test::with_next_header(plain_archive(), std::string("\x02\x00", 2))))),
            kHeaderKindText);
}

TEST_F(EnvelopeTest, AnX86ImageIsReadAsPe32) {
  std::string image = test::make_test_pe("") + plain_archive();
  // The test image is laid out as PE32+. Machine and magic have to change together, since the
  // reader refuses a mixed pair.
  put_u16(image, test::kPeFileHeaderAt, 0x014C);
  put_u16(image, test::kOptionalHeaderAt, 0x10B);
  // PE32 keeps its directory count at 92, where PE32+ has it at 108. The directories start at 96,
  // and the certificate entry is number 4, hence 96 + 4 * 8 for the table below.
  put_u32(image, test::kOptionalHeaderAt + 92, 16);
  const std::string file =
      test::with_certificate_table(image, test::certificate_record(64), test::kOptionalHeaderAt + 96 + 32);
  auto inspection = envelope_of(file);
  ASSERT_TRUE(inspection) << inspection.error().text;
  EXPECT_EQ(inspection->machine, pe::PeMachine::x86);
}

TEST_F(EnvelopeTest, BoundsTheLengthAndTheCertificateRecords) {
  const std::string good = test::unsigned_envelope(plain_archive());
  struct Length {
    std::uint64_t claimed;
    bool refused;
  };
  // Both limits are inclusive: 512 and 2 GiB pass the length rule, 511 and 2 GiB + 1 do not.
  for (const Length& length :
       {Length{511, true}, Length{512, false}, Length{kTwoGiB, false}, Length{kTwoGiB + 1, true}}) {
    MemoryPackage package(good);
    package.claimed_size = length.claimed;
    // Compares with the length text alone. A claim of 512 or 2 GiB does not match the bytes behind
    // it, so the reader may still refuse it for another reason.
    EXPECT_EQ(error_of(read_installer_envelope(package)) == kInstallerLengthText, length.refused) << length.claimed;
  }

  const std::string image = test::make_test_pe("") + plain_archive();
  std::string eight;
  // Lengths 20 to 27 mix padded records with one, 24, that already ends on an 8-byte boundary.
  for (int i = 0; i < 8; ++i) eight += test::certificate_record(20 + i);
  EXPECT_EQ(error_of(envelope_of(test::with_certificate_table(image, eight))), "");
  // A ninth record is one too many, although it is well formed.
  EXPECT_EQ(error_of(envelope_of(test::with_certificate_table(image, eight + test::certificate_record(16)))),
            pe::kTooManyCertificatesText);
  // A 20-byte record is padded to 24, so the last byte is padding, which has to be zero.
  std::string dirty_padding = test::certificate_record(20);
  dirty_padding.back() = '\x01';
  EXPECT_EQ(error_of(envelope_of(test::with_certificate_table(image, dirty_padding))), kAlignmentDataText);
}

TEST_F(EnvelopeTest, FindsTheOneArchiveInTheSearchWindow) {
  const std::string image = test::make_test_pe("");
  const auto envelope_after = [&](std::size_t filler, std::string_view archive) {
    return envelope_of(test::with_certificate_table(image + std::string(filler, 'x') + std::string(archive),
                                                    test::certificate_record(64)));
  };
  // The six signature bytes must lie wholly inside the first 1'048'576 bytes after the image:
  // 1'048'570 + 6 just fits, and one more filler byte pushes the signature out.
  auto last_place = envelope_after(1'048'570, plain_archive());
  ASSERT_TRUE(last_place) << last_place.error().text;
  // The offset counts from the start of the file, not from the end of the image.
  EXPECT_EQ(last_place->archive_offset, test::kOverlayAt + 1'048'570);
  EXPECT_EQ(error_of(envelope_after(1'048'571, plain_archive())), kNoArchiveText);
  EXPECT_EQ(error_of(envelope_after(0, "")), kNoArchiveText);

  // The second signature lies in a stored member, behind a valid first archive.
  const auto source = folder_.path() / "signature";
  std::filesystem::create_directories(source);
  test::write_file(source / "twin.bin", std::string("7z\xBC\xAF\x27\x1C", 6));
  // The Copy method stores the member unchanged, so its signature bytes show up as they are in the
  // search window.
  const std::string twin = test::make_7z_archive(source, {"twin.bin"}, "-m0=Copy -mhc=off");
  EXPECT_EQ(error_of(envelope_after(0, twin)), kAmbiguousArchiveText);

  // Up to seven zero bytes may follow the archive; the filler puts its end one byte past an 8-byte boundary.
  const std::string archive = plain_archive();
  // For a remainder of 3 this gives (9 - 3) % 8 = 6 filler bytes, and 3 + 6 = 9 is one past a
  // boundary. A remainder of 1 needs none.
  const std::string filler((9 - (image.size() + archive.size()) % 8) % 8, 'x');
  const auto with_gap = [&](const std::string& gap) {
    std::string overlay = image + filler + archive + gap;
    const std::string table = test::certificate_record(64);
    // Taken before the table is appended, the size is the table's offset. Writing the entry here
    // places the table right behind the gap.
    put_u32(overlay, test::kPe32PlusCertificateEntryAt, static_cast<std::uint32_t>(overlay.size()));
    put_u32(overlay, test::kPe32PlusCertificateEntryAt + 4, static_cast<std::uint32_t>(table.size()));
    return envelope_of(overlay + table);
  };
  EXPECT_EQ(error_of(with_gap(std::string(7, '\0'))), "");
  // Fifteen zeros also end on a boundary, so the gap's length is what gets refused. The next case
  // has a permitted length but a byte that is not zero.
  EXPECT_EQ(error_of(with_gap(std::string(15, '\0'))), kTrailingDataText);
  EXPECT_EQ(error_of(with_gap(std::string(6, '\0') + "\x01")), kAlignmentDataText);
}

TEST_F(EnvelopeTest, DecodesOnlyAnLzmaDirectoryAndAnswersCancellation) {
  const std::string encoded = encoded_archive();
  std::string lzma2_header = test::next_header_of(encoded).bytes;
  // Looks for the start of the LZMA coder record: a flag byte, a three-byte method id and the
  // property length 5.
  const std::size_t coder = lzma2_header.find(std::string("\x23\x03\x01\x01\x05", 5));
  ASSERT_NE(coder, std::string::npos);
  // The ten bytes replaced are those five and the five property bytes. The LZMA2 record needs
  // four: flag, one-byte id, property length 1 and the property. The compressed directory is left
  // as it was, since the reader has to stop at the declared method.
  lzma2_header.replace(coder, 10, std::string("\x21\x21\x01\x10", 4));
  MemoryPackage lzma2(test::unsigned_envelope(test::with_next_header(encoded, lzma2_header)));
  auto inspection = read_installer_envelope(lzma2);
  ASSERT_TRUE(inspection) << inspection.error().text;
  EXPECT_EQ(inspection->header_encoding, DirectoryCoding::Lzma2);
  std::atomic<bool> cancel{false};
  // Reading the envelope merely reports the coding, so it succeeded above; reading the archive
  // needs the directory decoded and is refused.
  EXPECT_EQ(error_of(read_installer_archive(lzma2, cancel)), kNoDirectoryDecoderText);

  MemoryPackage package(test::unsigned_envelope(encoded));
  // A position other than zero makes it visible whether the reader puts the cursor back.
  ASSERT_TRUE(package.seek(99));
  ASSERT_TRUE(read_installer_archive(package, cancel));
  cancel = true;
  EXPECT_EQ(error_of(read_installer_archive(package, cancel)), kInspectionCancelledText);
  cancel = false;
  package.on_read = [&] { cancel = true; };
  // The flag is clear when the call begins and is set by the first read, so the reader has to look
  // at it again while working.
  EXPECT_EQ(error_of(read_installer_archive(package, cancel)), kInspectionCancelledText);
  EXPECT_EQ(package.position(), 99U);
  package.on_read = nullptr;
  cancel = false;

  // A failure keeps the position; a failed restore hides every other outcome.
  MemoryPackage broken(test::unsigned_envelope(test::with_next_header(encoded, std::string("\x02\x00", 2))));
  ASSERT_TRUE(broken.seek(5));
  EXPECT_EQ(error_of(read_installer_envelope(broken)), kHeaderKindText);
  EXPECT_EQ(broken.position(), 5U);
  // The reader restores the cursor by seeking back to 5, so refusing that offset makes the restore
  // fail after the header has already been refused.
  broken.refused_seek = 5;
  EXPECT_EQ(error_of(read_installer_envelope(broken)), kRestorePositionText);
  package.refused_seek = 99;
  // This envelope is sound, so here the failed restore replaces a success.
  EXPECT_EQ(error_of(read_installer_envelope(package)), kRestorePositionText);
  package.refused_seek.reset();
  // The failed restore left the cursor elsewhere. The refusal has to be lifted for this seek and
  // set again afterwards.
  ASSERT_TRUE(package.seek(99));
  package.refused_seek = 99;
  EXPECT_EQ(error_of(read_installer_archive(package, cancel)), kRestorePositionText);
}

}  // namespace
}  // namespace quillet::formats::sevenzip
