/*
 * Builds small signed packages around real 7z archives and reads them back through a held file,
 * first as an envelope and then as an archive listing. Both readers work on the same held file in
 * turn, so each must leave its position where it found it. A second group of checks fixes the
 * exact JSON text written for compression methods and payload summaries.
 */
#include "vendors/nvidia/nvidia_package.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

#include "formats/sevenzip/installer_archive.h"
#include "json/record.h"
#include "support/envelope_fixture.h"
#include "support/open_file.h"
#include "support/temp_folder.h"
#include "vendors/common/held_package_file.h"

namespace quillet::vendors::nvidia {
namespace {

using test::error_of;
using vendors::HeldPackageFile;

// The envelope as the library records it, read through a held file; the
// envelope rules themselves are the installer archive reader's tests.
// Text members, so the archives stay small and 7zz stays quick.
class EnvelopeTest : public ::testing::Test {
 protected:
  // Packs one driver file inside a folder and one file beside it, so a listing has a nested path,
  // a top-level path and a directory entry. The switches decide how 7-Zip encodes the payload and
  // the header.
  static std::string archive(const std::string& switches) {
    const auto source = folder_.path() / "source";
    std::filesystem::create_directories(source / "Display.Driver");
    test::write_file(source / "Display.Driver" / "nvlddmkm.sys", std::string(5000, 's') + "driver");
    test::write_file(source / "setup.cfg", "<setup/>");
    return test::make_7z_archive(source, {"Display.Driver", "setup.cfg"}, switches);
  }
  // The static local runs 7-Zip once per process and reuses the bytes. With -mhc=off the archive
  // header is stored as it is, while encoded_archive turns header compression on.
  static std::string plain_archive() {
    static const std::string bytes = archive("-m0=LZMA2 -mhc=off");
    return bytes;
  }
  static std::string encoded_archive() {
    static const std::string bytes = archive("-m0=LZMA2 -mhc=on");
    return bytes;
  }
  // Static because the archive builders are static; it is shared by every test of the fixture.
  static inline test::TempFolder folder_;
};

TEST_F(EnvelopeTest, ReadsASignedPackageThroughItsHeldFile) {
  for (const std::string& archive : {plain_archive(), encoded_archive()}) {
    const std::string image = test::signed_envelope(archive);
    const auto path = folder_.path() / "package.exe";
    test::write_file(path, image);
    const platform::FileHandle opened = test::open_for_reading(path);
    ASSERT_TRUE(opened.valid());
    HeldPackageFile package(opened);
    // A position other than zero shows that the readers restore the caller's position and do not
    // merely rewind to the start.
    ASSERT_TRUE(package.seek(7));

    auto inspection = read_pe_7z_envelope(package);
    ASSERT_TRUE(inspection) << inspection.error().text;
    EXPECT_EQ(package.position(), 7U);
    const test::NextHeader next = test::next_header_of(archive);
    // A first byte of 0x17 marks an encoded header. The test takes this from the archive itself
    // instead of trusting the switch, and the expectations below follow it.
    const bool encoded = next.bytes[0] == '\x17';
    EXPECT_EQ(inspection->format, "pe7zEnvelope");
    EXPECT_EQ(inspection->file_bytes, image.size());
    EXPECT_EQ(inspection->pe_machine, "x64");
    EXPECT_EQ(inspection->archive_offset, test::kOverlayAt);
    EXPECT_EQ(inspection->archive_bytes, archive.size());
    // The certificate table must run exactly to the end of the file, with nothing after it.
    EXPECT_EQ(inspection->certificate_table_offset + inspection->certificate_table_bytes, image.size());
    EXPECT_EQ(inspection->next_header_bytes, next.bytes.size());
    // The encoded header is expected as LZMA although the payload was packed with LZMA2: the
    // header has its own coder. The decoded size and dictionary size exist only in that encoded
    // case.
    EXPECT_EQ(inspection->header_encoding, encoded ? model::CompressionMethod::Lzma : model::CompressionMethod::Plain);
    EXPECT_EQ(inspection->declared_decoded_header_bytes.has_value(), encoded);
    EXPECT_EQ(inspection->declared_dictionary_bytes.has_value(), encoded);

    const std::atomic<bool> cancel{false};
    auto manifest = formats::sevenzip::read_installer_archive(package, cancel);
    ASSERT_TRUE(manifest) << manifest.error().text;
    EXPECT_EQ(package.position(), 7U);
    // Offsets in the manifest count from the start of the package, not of the archive: the base is
    // the archive's offset plus the 7z signature block, and the first pack stream starts right
    // there.
    EXPECT_EQ(manifest->base, test::kOverlayAt + test::kSevenZipSignatureBytes);
    std::vector<std::string> paths;
    for (const formats::sevenzip::ArchiveEntry& entry : manifest->summary.entries) paths.push_back(entry.path);
    // Sorting keeps the check independent of the order in which 7-Zip stored the entries.
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"Display.Driver", "Display.Driver/nvlddmkm.sys", "setup.cfg"}));
    EXPECT_EQ(manifest->folders.at(0).pack_streams.at(0).offset, manifest->base);
  }
}

TEST(PackageRecords, WriteTheHeaderEncodingAndTheSummary) {
  EXPECT_EQ(serialize_compression_method(model::CompressionMethod::Plain), "\"plain\"");
  EXPECT_EQ(serialize_compression_method(compression_method_of(formats::sevenzip::DirectoryCoding::Lzma)), "\"lzma\"");
  EXPECT_EQ(serialize_compression_method(compression_method_of(formats::sevenzip::DirectoryCoding::Lzma2)),
            "\"lzma2\"");

  // The entry is given as path, size, directory flag, but the JSON writes the directory flag
  // before the bytes. The closing false comes out as payloadsVerified.
  formats::sevenzip::ArchiveSummary summary{{{"a.txt", 3, false}}, {"LZMA2"}, 3, false};
  auto record = serialize_payload_summary(summary);
  ASSERT_TRUE(record);
  EXPECT_EQ(json::write(*record),
            R"({"entries":[{"path":"a.txt","directory":false,"bytes":3}],"declaredExpandedBytes":3,)"
            R"("compressionMethods":["LZMA2"],"payloadsVerified":false})");
}

}  // namespace
}  // namespace quillet::vendors::nvidia
