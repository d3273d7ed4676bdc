/*
 * Covers the receipt that lets an earlier Windows Update search be used again. The tests fix its
 * four-key JSON form, then the fingerprint it can hold for a list of offers, and last the age and
 * service key that make a receipt usable.
 */
#include "model/scan/windows_source_cache.h"

#include <gtest/gtest.h>

#include "scan_test_support.h"

namespace quillet::model {
namespace {

using test::expect_refused;
using test::golden;

// sha256sum tests/model/scan/golden/offers_sorted.json
constexpr std::string_view kSortedOffersDigest = "eca10f720000c7dde448bd97dab64115dd08e731d7819f669cdb9989eaa484be";

TEST(SyncReceiptRecords, WritesFourKeysInOrderAndReadsThemBack) {
  const SyncReceipt receipt{.checked_at = 1765650000, .inventory = "ab", .offers = "cd", .service = ""};
  const std::string written = json::write(receipt);
  EXPECT_EQ(written, R"({"checked_at":1765650000,"inventory":"ab","offers":"cd","service":""})");
  auto read = json::read<SyncReceipt>(written);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, receipt);
}

TEST(SyncReceiptRecords, Refusals) {
  // A receipt is read strictly: an unknown key, a missing key or a time that is not an unsigned
  // whole number refuses it.
  expect_refused<SyncReceipt>(R"({"checked_at":1,"inventory":"a","offers":"b","service":"","x":1})", "unknown field");
  expect_refused<SyncReceipt>(R"({"checked_at":1,"inventory":"a","offers":"b"})", "missing field `service`");
  expect_refused<SyncReceipt>(R"({"checked_at":1.5,"inventory":"a","offers":"b","service":""})");
  expect_refused<SyncReceipt>(R"({"checked_at":-1,"inventory":"a","offers":"b","service":""})");
  expect_refused<SyncReceipt>(R"([1,"a","b"])", "struct SyncReceipt with 4 elements");
}

TEST(SyncReceiptRecords, OffersFingerprintSortsByIdentifierAndRefusesATextItCannotWrite) {
  const std::string sorted = golden("offers_sorted.json");
  auto offers = json::read<std::vector<Update>>(sorted);
  ASSERT_TRUE(offers) << offers.error().text;
  // Shows that the golden text is exactly what the writer produces, so its digest can serve as the
  // expected fingerprint.
  EXPECT_EQ(json::write(*offers), sorted);
  EXPECT_EQ(offers_fingerprint(*offers), Result<std::string>(std::string(kSortedOffersDigest)));
  // The list in reverse order must give the same digest, because the offers are sorted by
  // identifier before they are hashed.
  std::vector<Update> reversed(offers->rbegin(), offers->rend());
  EXPECT_EQ(offers_fingerprint(reversed), Result<std::string>(std::string(kSortedOffersDigest)));

  // Written as an empty text, it would give the fingerprint of another offer.
  reversed[0].title = "Driver \xC3";
  // The byte C3 opens a two-byte UTF-8 sequence that never ends, so the title cannot be written
  // and no fingerprint is given.
  auto refused = offers_fingerprint(reversed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, json::kInvalidUtf8Text);
}

TEST(SyncReceiptRecords, UsableOnlyWhileRecentAndWithAServiceKey) {
  // A key is a 36-character identifier, a slash and 64 hexadecimal digits: 36 + 1 + 64 = 101
  // characters.
  const std::string key = "7971f918-a847-4430-9279-4a52d1efe18d/" + std::string(64, 'A');
  ASSERT_EQ(key.size(), kServiceKeyLength);
  SyncReceipt receipt{.checked_at = 1000, .inventory = "", .offers = "", .service = key};
  EXPECT_TRUE(sync_receipt_is_usable(receipt, 1000));
  // An age of 899 is still usable and 900 is not. A receipt from the future, seen at 999, is
  // refused as well.
  EXPECT_TRUE(sync_receipt_is_usable(receipt, 1899));
  EXPECT_FALSE(sync_receipt_is_usable(receipt, 1900));
  EXPECT_FALSE(sync_receipt_is_usable(receipt, 999));
  receipt.service = "";
  EXPECT_FALSE(sync_receipt_is_usable(receipt, 1000));
  receipt.service = key;
  // Index 40 lies among the hexadecimal digits, which start at 37. The length stays right, so the
  // "g" alone spoils the key.
  receipt.service[40] = 'g';
  EXPECT_FALSE(sync_receipt_is_usable(receipt, 1000));
}

}  // namespace
}  // namespace quillet::model
