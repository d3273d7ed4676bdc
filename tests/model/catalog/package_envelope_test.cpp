/*
 * Compares the exact JSON written for a package inspection with a plain header. The one record
 * leaves out the declared sizes and both flags, so the text also fixes their defaults, null and
 * false.
 */
#include "model/catalog/package_envelope.h"
#include "json/record.h"

#include <string>

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

TEST(PackageInspection, PlainHeaderIsWrittenWithNullSizes) {
  // The regions adjoin: the archive ends at 512 + 100 = 612, where the certificate table starts,
  // and that ends at 612 + 88 = 700, the file size.
  const PackageInspection inspection{.format = std::string(kEnvelopeFormat),
                                     .file_bytes = 700,
                                     .pe_machine = "x64",
                                     .archive_offset = 512,
                                     .archive_bytes = 100,
                                     .certificate_table_offset = 612,
                                     .certificate_table_bytes = 88,
                                     .next_header_bytes = 40,
                                     .header_encoding = CompressionMethod::Plain};
  EXPECT_EQ(json::write(inspection),
            R"({"format":"pe7zEnvelope","fileBytes":700,"peMachine":"x64","archiveOffset":512,"archiveBytes":100,)"
            R"("certificateTableOffset":612,"certificateTableBytes":88,"nextHeaderBytes":40,"headerEncoding":"plain",)"
            R"("declaredDecodedHeaderBytes":null,"declaredDictionaryBytes":null,"entriesInspected":false,)"
            R"("payloadsVerified":false})");
}

}  // namespace
}  // namespace quillet::model
