/*
 * Pins the saved form of the settings record and the rules for changing it. The record tests read
 * JSON into a value, write it back and compare the text, while two golden documents tie that text
 * to known SHA-256 digests, so a changed key order or default shows up as a different fingerprint.
 * The later tests change a value in memory through the add and remove helpers, then pass values at
 * and above the limits to the check that guards writing.
 */
#include "model/scan/settings.h"

#include <gtest/gtest.h>

#include "scan_test_support.h"

namespace quillet::model {
namespace {

using test::expect_refused;
using test::expect_round_trip;
using test::golden;

// sha256sum tests/model/scan/golden/settings.json and settings_default.json
constexpr std::string_view kSettingsFingerprint = "f5709a6c7441c59f1f6a4de521ae4d1a7ecfb21493e7d80518c11a1b7084fb42";
constexpr std::string_view kDefaultSettingsFingerprint =
    "72d753f81b60103129795ac8e99bf50d648aef4fb1daedbf2ff94a9756983f49";

// A complete catalog head, spliced in as text where the array form below takes its third value.
// Its six keys are the full set, so it is not refused for a missing field.
constexpr std::string_view kHead =
    R"({"sequence":3,"issuedAt":1,"expiresAt":2,"acceptedAt":1,"payloadSha256":"a","envelopeSha256":"b"})";

TEST(SettingsRecords, DefaultIsWrittenWithThreeKeys) {
  EXPECT_EQ(json::write(Settings{}), golden("settings_default.json"));
  // Together with the line above, this ties the fingerprint to the exact text: the same default
  // value must give both the golden file and that file's digest.
  EXPECT_EQ(settings_fingerprint(Settings{}), kDefaultSettingsFingerprint);
}

TEST(SettingsRecords, GoldenDocumentRoundTripsAndGivesItsFingerprint) {
  const std::string document = golden("settings.json");
  expect_round_trip<Settings>(document);
  auto settings = json::read<Settings>(document);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings_fingerprint(*settings), kSettingsFingerprint);
  // Indexing is possible because the golden document holds at least one exclusion; its first one
  // carries no version.
  EXPECT_EQ(settings->ignored_updates[0].version, std::nullopt);
}

TEST(SettingsRecords, OnlyTheCompactFormGivesTheFingerprint) {
  // The input differs from the written form in spacing and in key order. Its fingerprint still
  // matches because the digest is taken from the parsed value written out again, not from the text
  // that was read.
  auto spaced = json::read<Settings>(R"({ "catalogSequence" : 0 ,
      "ignoredUpdates": [], "ignoredDevices": [] })");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, Settings{});
  EXPECT_EQ(settings_fingerprint(*spaced), kDefaultSettingsFingerprint);
}

TEST(SettingsRecords, MissingHeadAndExclusionsReadAsNone) {
  auto settings = json::read<Settings>(R"({"ignoredDevices":[],"catalogSequence":7})");
  ASSERT_TRUE(settings) << settings.error().text;
  EXPECT_EQ(settings->catalog_sequence, 7u);
  EXPECT_FALSE(settings->catalog_head);
  // The two missing parts are treated differently on writing: an absent head is left out, but an
  // empty exclusion list is written as [].
  EXPECT_EQ(json::write(*settings), R"({"ignoredDevices":[],"catalogSequence":7,"ignoredUpdates":[]})");
  // An explicit null head reads like a missing one, so the key disappears when the value is
  // written again.
  auto null_head = json::read<Settings>(R"({"ignoredDevices":[],"catalogSequence":0,"catalogHead":null})");
  ASSERT_TRUE(null_head);
  EXPECT_EQ(json::write(*null_head), R"({"ignoredDevices":[],"catalogSequence":0,"ignoredUpdates":[]})");
}

TEST(SettingsRecords, ArrayFormsMayEndAfterTheFirstTwoValues) {
  // The array form goes by position: devices, sequence, head, exclusions. The last two have
  // defaults, so the array may stop after the sequence.
  auto settings = json::read<Settings>(R"([["PCI\\A"],3])");
  ASSERT_TRUE(settings) << settings.error().text;
  EXPECT_EQ(settings->ignored_devices, std::vector<std::string>{"PCI\\A"});
  EXPECT_EQ(settings->catalog_sequence, 3u);
  EXPECT_FALSE(settings->catalog_head);
  EXPECT_TRUE(settings->ignored_updates.empty());
  // Builds [[],3,{head}], which stops after the third value and leaves the exclusions to their
  // default.
  auto with_head = json::read<Settings>(std::string(R"([[],3,)") + std::string(kHead) + "]");
  ASSERT_TRUE(with_head) << with_head.error().text;
  EXPECT_EQ(with_head->catalog_head->sequence, 3u);
  // With one value the required sequence is missing. The message gives the full count of four, not
  // the two values that would have been enough.
  expect_refused<Settings>(R"([[]])", "struct Settings with 4 elements");
}

TEST(SettingsRecords, ExclusionWithoutVersionIsWrittenWithNull) {
  auto exclusion = json::read<UpdateExclusion>(R"({"key":"k","source":"s","updateId":"u","title":"t","deviceIds":[]})");
  ASSERT_TRUE(exclusion) << exclusion.error().text;
  // Unlike the catalog head in Settings, a missing version is written as null and keeps its place
  // among the keys.
  EXPECT_EQ(json::write(*exclusion),
            R"({"key":"k","source":"s","updateId":"u","title":"t","version":null,"deviceIds":[]})");
  // The null fills the version position, so what is missing here is the sixth value, deviceIds.
  expect_refused<UpdateExclusion>(R"(["k","s","u","t",null])", "struct UpdateExclusion with 6 elements");
  expect_round_trip<UpdateExclusion>(
      R"({"key":"k","source":"s","updateId":"u","title":"t","version":"1.0","deviceIds":["a"]})");
}

TEST(SettingsRecords, Refusals) {
  expect_refused<Settings>(R"({"ignoredDevices":[]})", "missing field `catalogSequence`");
  expect_refused<Settings>(R"({"catalogSequence":0})", "missing field `ignoredDevices`");
  // The sequence is an unsigned whole number, so a negative value and a fraction are both refused.
  expect_refused<Settings>(R"({"ignoredDevices":[],"catalogSequence":-1})");
  expect_refused<Settings>(R"({"ignoredDevices":[],"catalogSequence":1.5})");
  // Unknown keys are refused inside nested records too, and one bad exclusion refuses the whole
  // settings document.
  expect_refused<Settings>(R"({"ignoredDevices":[],"catalogSequence":0,"ignoredUpdates":[)"
                           R"({"key":"k","source":"s","updateId":"u","title":"t","deviceIds":[],"note":"x"}]})",
                           "unknown field `note`");
  expect_refused<Settings>(R"({"ignoredDevices":[],"catalogSequence":0,"catalogHead":)"
                           R"({"sequence":3,"issuedAt":1,"expiresAt":2,"acceptedAt":1,"payloadSha256":"a"}})",
                           "missing field `envelopeSha256`");
  // A repeated key is refused even though both values are the same.
  expect_refused<Settings>(R"({"ignoredDevices":[],"ignoredDevices":[],"catalogSequence":0})", "duplicate field");
  // Null stands for "none" only where the field is optional, as with catalogHead; a device list
  // must be a real array.
  expect_refused<Settings>(R"({"ignoredDevices":null,"catalogSequence":0})");
  expect_refused<CatalogHead>(R"([3,1,2,1,"a"])", "struct CatalogHead with 6 elements");
}

TEST(SettingsRecords, LargestSequenceSurvives) {
  // This is 2^64 - 1, the largest 64-bit value. A reader that went through a double would round it
  // to 2^64 and fail the round trip.
  expect_round_trip<Settings>(R"({"ignoredDevices":[],"catalogSequence":18446744073709551615,"ignoredUpdates":[]})");
}

TEST(SettingsRecords, IgnoredDevicesKeepTheOrderTheyWereAdded) {
  Settings settings;
  add_ignored_device(settings, "USB\\B");
  add_ignored_device(settings, "PCI\\A");
  // A repeat neither adds a second entry nor moves the first one to the end.
  add_ignored_device(settings, "USB\\B");
  EXPECT_EQ(settings.ignored_devices, (std::vector<std::string>{"USB\\B", "PCI\\A"}));
  remove_ignored_device(settings, "USB\\B");
  // Removing an ID that is not in the list leaves the list as it was.
  remove_ignored_device(settings, "not there");
  EXPECT_EQ(settings.ignored_devices, std::vector<std::string>{"PCI\\A"});
}

TEST(SettingsRecords, ExclusionsAreKeyedAndKeepTheirOrder) {
  Settings settings;
  EXPECT_TRUE(add_update_exclusion(settings, UpdateExclusion{.key = "2"}));
  EXPECT_TRUE(add_update_exclusion(settings, UpdateExclusion{.key = "1"}));
  // The key alone decides what counts as a duplicate; the different title does not make this a new
  // exclusion.
  EXPECT_FALSE(add_update_exclusion(settings, UpdateExclusion{.key = "2", .title = "again"}));
  ASSERT_EQ(settings.ignored_updates.size(), 2u);
  EXPECT_EQ(settings.ignored_updates[0].key, "2");
  EXPECT_TRUE(remove_update_exclusion(settings, "2"));
  EXPECT_FALSE(remove_update_exclusion(settings, "2"));
}

TEST(SettingsLimits, CountsAndSize) {
  Settings settings;
  // Fills the list directly to exactly the limit, which is still accepted. The one entry added
  // afterwards is what tips it over.
  for (std::size_t i = 0; i < kMaxIgnoredDevices; ++i) {
    settings.ignored_devices.push_back("D" + std::to_string(i));
  }
  EXPECT_TRUE(write_settings_within_limits(settings));
  settings.ignored_devices.push_back("one more");
  auto refused = write_settings_within_limits(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "The saved preference limit has been reached. Remove an exclusion before adding another.");

  Settings exclusions;
  // Resizing creates exclusions with equal, default keys. The add helper would turn such repeats
  // away, so the list is grown directly.
  exclusions.ignored_updates.resize(kMaxUpdateExclusions + 1);
  EXPECT_FALSE(write_settings_within_limits(exclusions));

  Settings large;
  large.ignored_devices.assign(200, std::string(kMaxIgnoredDeviceBytes, 'x'));
  // Proves the premise first: 200 IDs of the longest permitted length do outgrow the byte limit of
  // the written text.
  EXPECT_GT(json::write(large).size(), kMaxSettingsBytes);
  EXPECT_FALSE(write_settings_within_limits(large));
}

}  // namespace
}  // namespace quillet::model
