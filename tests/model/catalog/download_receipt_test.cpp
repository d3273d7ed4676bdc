/*
 * Pins down the receipt kept for a downloaded package: its exact JSON, the forms the reader
 * accepts, its size limit, the file names derived from its identifier and the checks before it is
 * trusted. sample_receipt() is the common starting point, and tests change one part of it at a
 * time. Form and trust are separate steps: read_receipt accepts a well-formed record within the
 * limit, and check_receipt then compares its values with the requested identifier, an offer policy
 * and the clock.
 */
#include "model/catalog/download_receipt.h"
#include "json/record.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::model::package_library {
namespace {

constexpr std::string_view kId = "3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c";
constexpr std::uint64_t kReceiptNow = 1'735'689'600;

// This must stay acceptable to check_receipt for kId at kReceiptNow, or the refusal cases would
// fail for reasons other than their own change. The issuer holds quotes and a comma so that
// escaping is covered, and a change to any value here has to be made in kGoldenReceipt too.
Receipt sample_receipt() {
  return Receipt{.schema = 1,
                 .id = std::string(kId),
                 .offer_id = "vendor:nvidia:" + std::string(64, 'a'),
                 .version = "572.16",
                 .file_name = "vendor-3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c.exe",
                 .size_bytes = 734'003'200,
                 .sha256 = std::string(64, 'c'),
                 .publisher = {.subject = "CN=NVIDIA Corporation, O=NVIDIA Corporation, C=US",
                               .name = "NVIDIA Corporation",
                               .thumbprint = "0123456789ABCDEF0123456789ABCDEF01234567",
                               .timestamped = true,
                               .issuer = "CN=DigiCert CA1, O=\"DigiCert, Inc.\", C=US"},
                 .verified_at = kReceiptNow,
                 .file_identity = {.volume = 2049,
                                   .index_high = 0,
                                   .index_low = 1'311'234,
                                   .created_high = 31'153'010,
                                   .created_low = 2'712'847'872}};
}

// Written by hand from the record's key table.
constexpr std::string_view kGoldenReceipt =
    R"({"schema":1,"id":"3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c",)"
    R"("offerId":"vendor:nvidia:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("version":"572.16","fileName":"vendor-3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c.exe","sizeBytes":734003200,)"
    R"("sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
    R"("publisher":{"subject":"CN=NVIDIA Corporation, O=NVIDIA Corporation, C=US","name":"NVIDIA Corporation",)"
    R"("thumbprint":"0123456789ABCDEF0123456789ABCDEF01234567","timestamped":true,)"
    R"("issuer":"CN=DigiCert CA1, O=\"DigiCert, Inc.\", C=US"},"verifiedAt":1735689600,)"
    R"("fileIdentity":{"volume":2049,"indexHigh":0,"indexLow":1311234,"createdHigh":31153010,)"
    R"("createdLow":2712847872}})";

TEST(DownloadReceipt, WritesGoldenBytesAndReadsThemBack) {
  auto bytes = write_receipt(sample_receipt());
  ASSERT_TRUE(bytes) << bytes.error().text;
  // Compares bytes, not parsed values, so key order, spacing and escaping are all fixed by this
  // one line.
  EXPECT_EQ(*bytes, kGoldenReceipt);
  auto read = read_receipt(*bytes);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, sample_receipt());
}

TEST(DownloadReceipt, ArrayFormReadsTheSameRecord) {
  // Values are taken by position in the order in which the object form writes its keys, and the
  // nested publisher and file identity may be arrays as well. A reordered member would break this
  // form even if the object form still read correctly.
  const std::string array =
      R"([1,"3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c","vendor:nvidia:)" + std::string(64, 'a') +
      R"(","572.16","vendor-3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c.exe",734003200,")" + std::string(64, 'c') +
      R"(",["CN=NVIDIA Corporation, O=NVIDIA Corporation, C=US","NVIDIA Corporation",)"
      R"("0123456789ABCDEF0123456789ABCDEF01234567",true,"CN=DigiCert CA1, O=\"DigiCert, Inc.\", C=US"],)"
      R"(1735689600,[2049,0,1311234,31153010,2712847872]])";
  auto read = json::read<Receipt>(array);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, sample_receipt());
}

TEST(DownloadReceipt, RefusesDocumentsOutsideItsTable) {
  const std::string golden(kGoldenReceipt);
  // Takes off the closing brace, adds one more member and closes the object again. A receipt
  // refuses unknown keys, so a document with additions is not taken for one this code fully
  // understands.
  const std::string with_extra_key = golden.substr(0, golden.size() - 1) + R"(,"note":"x"})";
  // This cut gives valid JSON because fileIdentity is the last key; a member written after it
  // would be lost as well.
  const std::string without_identity = golden.substr(0, golden.find(R"(,"fileIdentity")")) + "}";
  EXPECT_FALSE(json::read<Receipt>(with_extra_key));
  auto missing = json::read<Receipt>(without_identity);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("missing field `fileIdentity`"), std::string::npos);
  // The library puts its own sentence in place of the reader's.
  auto decoded = read_receipt(with_extra_key);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text, "The download receipt is corrupt or unsupported.");
}

TEST(PublisherIdentity, MissingIssuerReadsEmptyAndIsWrittenBack) {
  // Both forms lack just the last member, the issuer, so a publisher stored without it still
  // reads. Writing then always includes the key.
  for (const std::string_view document :
       {R"({"subject":"CN=A","name":"A","thumbprint":"AB","timestamped":false})", R"(["CN=A","A","AB",false])"}) {
    auto publisher = json::read<PublisherIdentity>(document);
    ASSERT_TRUE(publisher) << document << ": " << publisher.error().text;
    EXPECT_EQ(publisher->issuer, "");
    EXPECT_EQ(json::write(*publisher),
              R"({"subject":"CN=A","name":"A","thumbprint":"AB","timestamped":false,"issuer":""})");
  }
  EXPECT_FALSE(
      json::read<PublisherIdentity>(R"({"subject":"CN=A","name":"A","thumbprint":"AB","timestamped":"true"})"));
  // Three values are one too few even with the issuer optional, because timestamped has no
  // default. The message still counts all 5 members.
  auto short_array = json::read<PublisherIdentity>(R"(["CN=A","A","AB"])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().text.find("struct PublisherIdentity with 5 elements"), std::string::npos);
}

TEST(FileIdentity, TakesExactlyThe32BitRange) {
  const auto document = [](std::string_view volume) {
    return R"({"volume":)" + std::string(volume) + R"(,"indexHigh":0,"indexLow":1,"createdHigh":2,"createdLow":3})";
  };
  // 4294967295 is 2^32 - 1, the largest value accepted.
  auto largest = json::read<FileIdentity>(document("4294967295"));
  ASSERT_TRUE(largest) << largest.error().text;
  EXPECT_EQ(largest->volume, 4'294'967'295u);
  // One past the range, a negative number and a number written with a fraction. The last is
  // refused although its value is whole, so the reader goes by how the number is written.
  for (const std::string_view refused : {"4294967296", "-1", "1.0"}) {
    EXPECT_FALSE(json::read<FileIdentity>(document(refused))) << refused;
  }
}

TEST(DownloadReceipt, SizeLimitHoldsOnWritingAndReading) {
  Receipt receipt = sample_receipt();
  // Each '9' added to the version adds exactly one byte to the JSON, so the size can be set
  // precisely from the unpadded length.
  const std::size_t base_size = json::write(receipt).size();
  // The padded text has base_size + (kReceiptByteLimit - 1 - base_size) bytes, that is
  // kReceiptByteLimit - 1. The assertion below puts this at 16,384, so the largest accepted
  // receipt is one byte smaller than the constant.
  receipt.version += std::string(kReceiptByteLimit - 1 - base_size, '9');

  auto at_limit = write_receipt(receipt);
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  EXPECT_EQ(at_limit->size(), 16'384u);
  EXPECT_TRUE(read_receipt(*at_limit));

  receipt.version += '9';
  auto over = write_receipt(receipt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "Download receipt exceeds its size limit.");
  // json::write applies no limit, which makes it the way to get an oversized document past
  // write_receipt and to the reader. The two sides refuse with slightly different sentences.
  auto read_over = read_receipt(json::write(receipt));
  ASSERT_FALSE(read_over);
  EXPECT_EQ(read_over.error().text, "The download receipt exceeds its size limit.");
}

TEST(DownloadReceipt, FileNames) {
  EXPECT_EQ(package_file_name(kId), "vendor-3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c.exe");
  EXPECT_EQ(receipt_file_name(kId), "vendor-3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c.receipt.json");
  // The temporary name carries a second identifier after the package's own, so two attempts for
  // one package can use different files. Its prefix and ending also keep it apart from the
  // finished receipt name.
  EXPECT_EQ(receipt_temporary_file_name(kId, "0e6c1f6a-2b1d-4c3e-9f8a-1b2c3d4e5f60"),
            "receipt-3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c-0e6c1f6a-2b1d-4c3e-9f8a-1b2c3d4e5f60.partial");
}

// Stands in for the offer policy that check_receipt calls: it returns the publisher name expected
// for an offer, or an error. The version is ignored here, so the cases cannot fail because of it.
Result<std::string> nvidia_only_policy(std::string_view offer_id, std::string_view) {
  if (!offer_id.starts_with("vendor:nvidia:")) {
    return fail("The vendor offer identity or version is outside the supported package policy.");
  }
  return std::string("NVIDIA Corporation");
}

TEST(DownloadReceipt, TrustChecks) {
  constexpr std::string_view kInvalid =
      "The download receipt is invalid or has unsupported metadata; it grants no trust.";
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas capture nothing; kReceiptNow is a
    // namespace constant and needs no capture.
    void (*change)(Receipt&);
    std::string_view error;  // empty: accepted
  };
  // Accepted cases sit on the edge of a rule and refused ones just past it: 2,147,483,648 bytes is
  // 2 GiB and passes, one more does not; 300 seconds ahead passes, 301 does not. A malformed
  // identifier gets its own message, while a well-formed one that differs from kId gets the
  // general one. Hexadecimal case is free in the thumbprint but not in the digest. The bytes C2 85
  // are the UTF-8 form of the control character U+0085.
  const Case cases[] = {
      {"as written", [](Receipt&) {}, ""},
      {"lower-case thumbprint", [](Receipt& r) { r.publisher.thumbprint = "0123456789abcdef0123456789abcdef01234567"; },
       ""},
      {"publisher name in other case", [](Receipt& r) { r.publisher.name = "nvidia CORPORATION"; }, ""},
      {"issuer ignored", [](Receipt& r) { r.publisher.issuer = "\x01"; }, ""},
      {"time 300 s ahead", [](Receipt& r) { r.verified_at = kReceiptNow + 300; }, ""},
      {"largest package", [](Receipt& r) { r.size_bytes = 2'147'483'648; }, ""},
      {"subject of 4,096 bytes", [](Receipt& r) { r.publisher.subject = std::string(4'096, 'A'); }, ""},
      {"no identity", [](Receipt& r) { r.id = "package-1"; }, "Invalid downloaded package identity."},
      {"upper-case identity", [](Receipt& r) { r.id = "3F2B8C1E-9A4D-4E6F-8B21-7C5D9E0A1B2C"; },
       "Select a canonical downloaded package identity."},
      {"braced identity", [](Receipt& r) { r.id = "{3f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c}"; },
       "Select a canonical downloaded package identity."},
      {"version-1 identity", [](Receipt& r) { r.id = "3f2b8c1e-9a4d-1e6f-8b21-7c5d9e0a1b2c"; },
       "Select a canonical downloaded package identity."},
      {"another package's receipt", [](Receipt& r) { r.id = "9f2b8c1e-9a4d-4e6f-8b21-7c5d9e0a1b2c"; }, kInvalid},
      {"offer outside policy", [](Receipt& r) { r.offer_id = "vendor:intel:" + std::string(64, 'a'); },
       "The vendor offer identity or version is outside the supported package policy."},
      {"schema 2", [](Receipt& r) { r.schema = 2; }, kInvalid},
      {"other file name", [](Receipt& r) { r.file_name = "vendor-other.exe"; }, kInvalid},
      {"empty package", [](Receipt& r) { r.size_bytes = 0; }, kInvalid},
      {"package over 2 GiB", [](Receipt& r) { r.size_bytes = 2'147'483'649; }, kInvalid},
      {"upper-case digest", [](Receipt& r) { r.sha256 = std::string(64, 'C'); }, kInvalid},
      {"short digest", [](Receipt& r) { r.sha256 = std::string(63, 'c'); }, kInvalid},
      {"time 0", [](Receipt& r) { r.verified_at = 0; }, kInvalid},
      {"time 301 s ahead", [](Receipt& r) { r.verified_at = kReceiptNow + 301; }, kInvalid},
      {"other publisher", [](Receipt& r) { r.publisher.name = "Intel Corporation"; }, kInvalid},
      {"not timestamped", [](Receipt& r) { r.publisher.timestamped = false; }, kInvalid},
      {"empty subject", [](Receipt& r) { r.publisher.subject = ""; }, kInvalid},
      {"subject over 4,096 bytes", [](Receipt& r) { r.publisher.subject = std::string(4'097, 'A'); }, kInvalid},
      {"subject with C1 control", [](Receipt& r) { r.publisher.subject = "CN=A\xC2\x85"; }, kInvalid},
      {"subject with DEL", [](Receipt& r) { r.publisher.subject = "CN=A\x7F"; }, kInvalid},
      {"thumbprint of 39 digits", [](Receipt& r) { r.publisher.thumbprint.pop_back(); }, kInvalid},
      {"thumbprint not hexadecimal", [](Receipt& r) { r.publisher.thumbprint.back() = 'G'; }, kInvalid},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so one change never carries over into the next.
    Receipt receipt = sample_receipt();
    c.change(receipt);
    // A refusal by the policy comes back with the policy's own text, as the case of the offer
    // outside it shows.
    auto checked = check_receipt(receipt, kId, nvidia_only_policy, kReceiptNow);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().text;
    } else {
      // Ends the whole test on an unexpected success, since there would be no error text to read
      // on the next line.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().text, c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillet::model::package_library
