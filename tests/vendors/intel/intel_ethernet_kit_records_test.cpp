/*
 * Checks the JSON form of an Ethernet kit's receipt and result, and the comparison of a receipt
 * with the expected PC and archive. A receipt goes through read_receipt, which takes an object
 * with exactly three keys or an array of three values within a byte limit, and then through
 * check_receipt, which compares its fields. The result is only written, and its text is compared
 * exactly.
 */
#include "vendors/intel/intel_ethernet_kit_records.h"
#include "json/record.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::vendors::intel {
namespace {

const std::string kConfiguration(64, 'a');
const std::string kPinned(128, 'b');

TEST(EthernetKitReceipt, ReadsOnlyItsThreeKeys) {
  const std::string document = R"({"kind":"quilletDriverIntelEthernetV1","configuration":")" + kConfiguration +
                               R"(","archiveSha512":")" + kPinned + R"("})";
  auto receipt = read_receipt(document);
  ASSERT_TRUE(receipt) << receipt.error().text;
  // Writing the receipt back must give the same bytes, which also fixes the key order and the
  // absence of spaces.
  EXPECT_EQ(json::write(*receipt), document);
  EXPECT_TRUE(check_receipt(*receipt, kConfiguration, kPinned));

  // A fourth key, a missing key and a short array all end in the same message. The first case cuts
  // off the closing brace to append its extra key.
  const std::string refused[] = {
      document.substr(0, document.size() - 1) + R"(,"version":"31.3"})",
      R"({"kind":"quilletDriverIntelEthernetV1","archiveSha512":")" + kPinned + R"("})",
      R"(["quilletDriverIntelEthernetV1",")" + kConfiguration + R"("])",
  };
  for (const std::string& bad : refused) {
    auto read = read_receipt(bad);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "Select manifest.json from an Intel Ethernet kit.");
  }
}

TEST(EthernetKitReceipt, SizeBoundAndArrayForm) {
  const std::string array_form = R"(["quilletDriverIntelEthernetV1",")" + kConfiguration + R"(",")" + kPinned + R"("])";
  std::string at_bound = array_form;
  // JSON allows trailing spaces, so the padding changes nothing but the size. Exactly
  // kMaxReceiptBytes is accepted, and one more space is refused with the size message.
  at_bound.resize(kMaxReceiptBytes, ' ');
  auto read = read_receipt(at_bound);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->archive_sha512, kPinned);

  auto over = read_receipt(at_bound + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "An offline metadata file exceeds its size limit.");

  // Reading the record directly shows the parser's own error, which read_receipt replaces with
  // advice to the user.
  auto short_array = json::read<KitReceipt>(R"(["quilletDriverIntelEthernetV1"])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().text.find("struct KitReceipt with 3 elements"), std::string::npos)
      << short_array.error().text;
}

TEST(EthernetKitReceipt, VerificationNeedsExactKindConfigurationAndArchive) {
  const KitReceipt good{
      .kind = "quilletDriverIntelEthernetV1", .configuration = kConfiguration, .archive_sha512 = kPinned};
  // Each variant changes a single field, so each comparison is tested alone; here just the first
  // letter's case differs.
  KitReceipt other_case = good;
  other_case.kind = "QuilletDriverIntelEthernetV1";
  KitReceipt other_pc = good;
  other_pc.configuration = std::string(64, 'c');
  KitReceipt other_archive = good;
  other_archive.archive_sha512 = std::string(128, 'c');
  for (const auto& receipt : {other_case, other_pc, other_archive}) {
    auto checked = check_receipt(receipt, kConfiguration, kPinned);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, "This Ethernet kit does not match the current PC and supported driver package.");
  }
}

TEST(EthernetKitResult, ReviewHasNoFolderAndTheExportNamesIt) {
  EthernetKitResult result{.id = "5b1f0c2d-7e3a-4b9c-a1d2-3e4f5a6b7c8d",
                           .model = "Surface Lab 7",
                           .adapters = {{.model = "Ethernet Connection (11) I219-V",
                                         .version = "12.19.2.45",
                                         .inf_path = "PRO1000/Winx64/NDIS68/e1d68x64.inf"}},
                           .size_bytes = 40'693'420,
                           .file_name = "Wired_driver_31.3_x64.zip"};
  const std::string review_head = R"({"id":"5b1f0c2d-7e3a-4b9c-a1d2-3e4f5a6b7c8d","model":"Surface Lab 7",)"
                                  R"("adapters":[{"model":"Ethernet Connection (11) I219-V","version":"12.19.2.45",)"
                                  R"("infPath":"PRO1000/Winx64/NDIS68/e1d68x64.inf"}],"sizeBytes":40693420,)"
                                  R"("fileName":"Wired_driver_31.3_x64.zip","directory":)";
  // An unset directory is written as null, not left out, so both forms share the text up to that
  // value.
  EXPECT_EQ(json::write(result), review_head + "null}");
  result.directory = "/home/u/EthernetKit-0e6c1f6a-2b1d-4c3e-9f8a-1b2c3d4e5f60";
  EXPECT_EQ(json::write(result), review_head + R"("/home/u/EthernetKit-0e6c1f6a-2b1d-4c3e-9f8a-1b2c3d4e5f60"})");
}

}  // namespace
}  // namespace quillet::vendors::intel
