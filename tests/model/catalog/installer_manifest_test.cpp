/*
 * Fixes the exact JSON text of two catalog records, a package inspection and a manifest node. Each
 * test leaves some fields out and compares the whole string, so key names, key order and defaults
 * are all covered.
 */
#include "model/catalog/installer_manifest.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

TEST(PackageInspection, PlainHeaderIsWrittenWithNullSizes) {
  // The two declared sizes are left unset and must be written as null instead of being dropped.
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

TEST(ManifestNode, RootWithoutAttributesIsWrittenWithNullParentAndEmptyObject) {
  // An unset parent is written as null, which keeps it distinct from parent 0 below.
  EXPECT_EQ(json::write(ManifestNode{.name = "nvi", .text = ""}),
            R"({"parent":null,"name":"nvi","attributes":{},"text":""})");
  // Attribute keys are case-sensitive and come out in byte order, so "Name" precedes "name".
  EXPECT_EQ(json::write(ManifestNode{.parent = 0, .name = "file", .attributes = {{"name", "a"}, {"Name", "b"}}}),
            R"({"parent":0,"name":"file","attributes":{"Name":"b","name":"a"},"text":""})");
}

}  // namespace
}  // namespace quillet::model
