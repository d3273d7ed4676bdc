#include "model/catalog/installer_manifest.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

TEST(PackageInspection, PlainHeaderIsWrittenWithNullSizes) {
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
  EXPECT_EQ(json::write(ManifestNode{.name = "nvi", .text = ""}),
            R"({"parent":null,"name":"nvi","attributes":{},"text":""})");
  EXPECT_EQ(json::write(ManifestNode{.parent = 0, .name = "file", .attributes = {{"name", "a"}, {"Name", "b"}}}),
            R"({"parent":0,"name":"file","attributes":{"Name":"b","name":"a"},"text":""})");
}

ManifestNode copy_file(std::string source, std::string target) {
  return {
      .parent = 0, .name = "copyFile", .attributes = {{"source", std::move(source)}, {"target", std::move(target)}}};
}

TEST(InstallerManifest, RelocationNeedsTheExactPathsWithEitherSlash) {
  struct Case {
    std::string_view name;
    ManifestNode node;
    bool declared;
  };
  const Case cases[] = {
      {"forward slashes", copy_file("PPC/nvppc.inf", "Display.Driver/nvppc.inf"), true},
      {"backslashes", copy_file("PPC\\nvppc.inf", "Display.Driver\\nvppc.inf"), true},
      {"other letter case", copy_file("ppc/nvppc.inf", "Display.Driver/nvppc.inf"), false},
      {"other target", copy_file("PPC/nvppc.inf", "Display.Driver/other.inf"), false},
      {"no target", {.name = "copyFile", .attributes = {{"source", "PPC/nvppc.inf"}}}, false},
      {"other element",
       {.name = "copyfile", .attributes = copy_file("PPC/nvppc.inf", "Display.Driver/nvppc.inf").attributes},
       false},
  };
  for (const Case& c : cases) {
    const std::vector<ManifestDocument> documents{{.path = "setup.cfg", .nodes = {{.name = "nvi"}}},
                                                  {.path = "PPC/USBC.nvi", .nodes = {{.name = "nvi"}, c.node}}};
    EXPECT_EQ(relocation_declared(documents), c.declared) << c.name;
  }
}

TEST(InstallerManifest, IssuesComeInTheirFixedOrder) {
  const std::vector<ManifestDocument> documents{
      {.path = "setup.cfg",
       .nodes = {{.name = "nvi"}, {.parent = 0, .name = "include", .attributes = {{"name", "Core"}}}}},
      {.path = "PPC/USBC.nvi", .nodes = {{.name = "nvi"}, {.parent = 0, .name = "include"}}}};
  const InstallerManifestReview ppc{
      .manifest_path = "PPC/USBC.nvi",
      .declared_files = {
          {.name = "nvppc.inf", .archive_path = "PPC/nvppc.inf", .archive_present = true, .node = 3},
          {.name = "usbcext.dll", .archive_path = "PPC/usbcext.dll", .archive_present = false, .node = 4}}};
  const InstallerDocuments review{.documents = documents, .ppc = ppc, .issues = manifest_issues(documents, ppc)};

  const std::string written = json::write(review.issues);
  EXPECT_EQ(
      written,
      R"([{"code":"vendorConditionsNotEvaluated","manifestPath":"PPC/USBC.nvi","node":null,)"
      R"("reason":"Installer2 expressions and custom support callbacks are unevaluated declarations; no hardware )"
      R"(exclusion can be inferred"},)"
      R"({"code":"copyInfLayoutUnresolved","manifestPath":"Display.Driver/DisplayDriver.nvi","node":null,)"
      R"("reason":"The separate PPC package declaration does not establish Windows CopyINF source layout or )"
      R"(staging of its complete driver package"},)"
      R"({"code":"externalInstallerIncludeNotResolved","manifestPath":"setup.cfg","node":1,)"
      R"("reason":"Vendor include retained as inert metadata: Core"},)"
      R"({"code":"externalInstallerIncludeNotResolved","manifestPath":"PPC/USBC.nvi","node":1,)"
      R"("reason":"Vendor include retained as inert metadata: "},)"
      R"({"code":"missingDeclaredPackageFile","manifestPath":"PPC/USBC.nvi","node":4,)"
      R"("reason":"Declared package file is absent at its exact archive path: usbcext.dll"}])");
}

}  // namespace
}  // namespace quillet::model
