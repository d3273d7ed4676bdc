/*
 * Checks how ready-made JSON and type-erased records are written inside larger answers.
 * WrittenJson parses a text and puts it back with its keys in their first order, while HeldRecord
 * carries a record whose type the answer does not name. Both kinds of answer can be written, but
 * the tests expect reading them back to fail.
 */
#include "vendors/nvidia/nvidia_verification_records.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "model/catalog/package_library_results.h"

namespace quillet::vendors::nvidia {
namespace {

TEST(WrittenJson, KeepsItsKeyOrderInsideTheAnswer) {
  // The keys are out of alphabetical order on purpose of the check, the integer is the largest
  // unsigned 64-bit value, and the escaped letter must come back as plain UTF-8 while the quote
  // stays escaped.
  auto preflight = json::WrittenJson::from_text(
      R"({"schema":1,"zeta":[true,null,-3],"alpha":{"b":"\u00e9\"","a":18446744073709551615}})");
  ASSERT_TRUE(preflight) << preflight.error().text;
  const NvidiaMetadataVerification metadata{.installation_preflight = {*preflight}};
  const std::string written = json::write(metadata);
  EXPECT_NE(written.find(R"("installationPreflight":[{"schema":1,"zeta":[true,null,-3],)"
                         R"("alpha":{"b":"é\"","a":18446744073709551615}}],"installationPreflightErrors":[])"),
            std::string::npos)
      << written;
  EXPECT_EQ(json::write_indented(std::vector<json::WrittenJson>{*json::WrittenJson::from_text("[1]")}),
            "[\n  [\n    1\n  ]\n]");

  // Refused are an unclosed object, a fractional number, two values in one text, and no value.
  for (const std::string_view refused : {"{", "1.5", "[1] [2]", ""}) {
    EXPECT_FALSE(json::WrittenJson::from_text(std::string(refused))) << refused;
  }
  EXPECT_FALSE(json::read<NvidiaMetadataVerification>(written));
}

// The shared answer holds the source's review without naming its type: it must come out as the
// review's own table would write it, and be handed back only as the type it was made as.
TEST(HeldRecord, TheSharedAnswerWritesTheSourcesReviewAsItsOwnTable) {
  const NvidiaMetadataVerification metadata{.extracted_files = 3,
                                            .extracted_bytes = 700,
                                            .catalog_error = "No catalog.",
                                            .install_profile_errors = {{.inf_path = "a.inf", .reason = "r"}}};
  model::PackageVerification verification{.package_id = "p", .metadata = json::HeldRecord(metadata)};
  const std::string written = json::write(verification);
  EXPECT_NE(written.find(R"("metadata":)" + json::write(metadata) + R"(,"metadataError":null,"amdMetadata":null,)"),
            std::string::npos)
      << written;

  const NvidiaMetadataVerification* held = verification.metadata->as<NvidiaMetadataVerification>();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(json::write(*held), json::write(metadata));
  // Asking for a type other than the stored one gives null, as does asking an empty holder, so
  // callers must test the pointer.
  EXPECT_EQ(verification.metadata->as<PayloadProfile>(), nullptr);
  EXPECT_EQ(json::HeldRecord().as<NvidiaMetadataVerification>(), nullptr);
  EXPECT_EQ(json::write(std::vector<json::HeldRecord>{json::HeldRecord()}), "[null]");
  EXPECT_FALSE(json::read<model::PackageVerification>(written));
}

}  // namespace
}  // namespace quillet::vendors::nvidia
