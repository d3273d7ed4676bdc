/*
 * Covers driver offers on their way from the Windows Update script into the search result. An
 * offer is read strictly, the object around the offers leniently, and the function for script
 * output adds its own rules on top, such as a leading byte order mark and a limit on the number of
 * offers. Many refusal cases start from one valid offer and change a single place in its text, so
 * that change is the cause of the refusal.
 */
#include "model/scan/update_search.h"

#include <gtest/gtest.h>

#include "scan_test_support.h"

namespace quillet::model {
namespace {

using test::expect_refused;
using test::expect_round_trip;

// An offer as the Windows Update script prints it.
constexpr std::string_view kScriptOffer =
    R"({"id":"wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:1","title":"Realtek - Net","provider":"Realtek",)"
    R"("version":null,"sizeBytes":1024,"deviceIds":[],"hardwareId":"PCI\\VEN_10EC&DEV_8125","driverClass":"Net",)"
    R"("source":"windows-update","canDownload":true,)"
    R"("note":"Available from your configured Windows Update service. Installation support is being validated."})";

TEST(UpdateRecords, ScriptOfferReadsWithDefaultsAndIsWrittenWithAllFourteenKeys) {
  // The script prints eleven keys. The three it leaves out, canInstall, ignored and packageSha256,
  // take defaults and are then written in their places before the note.
  auto update = json::read<Update>(kScriptOffer);
  ASSERT_TRUE(update) << update.error().text;
  EXPECT_FALSE(update->can_install);
  EXPECT_FALSE(update->ignored);
  EXPECT_FALSE(update->version);
  EXPECT_FALSE(update->package_sha256);
  // The script's sentence and the constant must stay word for word the same; changing one of them
  // alone breaks this.
  EXPECT_EQ(update->note, kWindowsUpdateNote);
  EXPECT_EQ(
      json::write(*update),
      R"({"id":"wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:1","title":"Realtek - Net","provider":"Realtek",)"
      R"("version":null,"sizeBytes":1024,"deviceIds":[],"hardwareId":"PCI\\VEN_10EC&DEV_8125","driverClass":"Net",)"
      R"("source":"windows-update","canDownload":true,"canInstall":false,"ignored":false,"packageSha256":null,)"
      R"("note":"Available from your configured Windows Update service. Installation support is being validated."})");
}

TEST(UpdateRecords, FullOfferRoundTrips) {
  // The size is 2^64 - 1, the largest that fits. The digest is read as plain text, so even the
  // four characters "00ff" pass.
  expect_round_trip<Update>(
      R"({"id":"vendor:nvidia:ab","title":"T","provider":"NVIDIA","version":"32.0.15.6094","sizeBytes":18446744073709551615,)"
      R"("deviceIds":["PCI\\1","PCI\\2"],"hardwareId":null,"driverClass":null,"source":"nvidia-official","canDownload":true,)"
      R"("canInstall":true,"ignored":true,"packageSha256":"00ff","note":"n"})");
}

TEST(UpdateRecords, Refusals) {
  std::string without_note(kScriptOffer);
  // Erasing from the note to the end also takes the closing brace, which is put back below.
  without_note.erase(without_note.find(R"(,"note")"));
  without_note += "}";
  expect_refused<Update>(without_note, "missing field `note`");
  std::string with_null_install(kScriptOffer);
  // Position 1 is just after the opening brace. The flag may be missing, but a null in its place
  // is refused.
  with_null_install.insert(1, R"("canInstall":null,)");
  expect_refused<Update>(with_null_install, "invalid type");
  std::string too_large(kScriptOffer);
  // One more than the largest 64-bit value, so the number must be refused rather than wrap round
  // to 0.
  too_large.replace(too_large.find("1024"), 4, "18446744073709551616");
  expect_refused<Update>(too_large);
  std::string extra(kScriptOffer);
  extra.insert(1, R"("rank":1,)");
  expect_refused<Update>(extra, "unknown field `rank`");
  // The keys are cut out together with their trailing commas, so the remaining text is still valid
  // JSON and is refused for the missing field alone.
  for (std::string_view key : {R"("source":"windows-update",)", R"("canDownload":true,)"}) {
    std::string missing(kScriptOffer);
    missing.erase(missing.find(key), key.size());
    expect_refused<Update>(missing, "missing field");
  }
  // Ten values end after canDownload. The keyed form may leave out the flags that follow, but the
  // array form cannot skip over them to reach the note.
  expect_refused<Update>(R"(["wu:x","t","p",null,1,[],null,null,"windows-update",true])",
                         "struct Update with 14 elements");
}

TEST(UpdateRecords, ArrayFormMayLeaveTheDefaultedFlagsOnlyWhenItGoesOn) {
  // In the array form the flags and the digest hold their positions as false, false and null,
  // which brings the note to the fourteenth place.
  auto update = json::read<Update>(R"(["i","t","p",null,1,[],null,null,"s",true,false,false,null,"n"])");
  ASSERT_TRUE(update) << update.error().text;
  EXPECT_EQ(update->note, "n");
}

TEST(WindowsSearchRecords, LenientOuterStrictOffers) {
  const std::string offers = "[" + std::string(kScriptOffer) + "]";
  // The outer object skips keys it does not know, even with nested values, so additions by the
  // script around the offers do no harm.
  auto search = json::read<WindowsSearch>(
      R"({"localDatabase":true,"extra":{"a":[1,2,{"b":null}]},"service":"","updates":)" + offers + "}");
  ASSERT_TRUE(search) << search.error().text;
  EXPECT_TRUE(search->local_database);
  EXPECT_EQ(search->updates.size(), 1u);
  EXPECT_FALSE(json::read<WindowsSearch>(R"({"updates":[],"localDatabase":true})"));
  EXPECT_FALSE(json::read<WindowsSearch>(R"({"updates":[],"service":""})"));
  // Lenient about extra keys does not mean lenient about types: the text "true" is not a boolean.
  EXPECT_FALSE(json::read<WindowsSearch>(R"({"updates":[],"service":"","localDatabase":"true"})"));
  std::string bad_offer(kScriptOffer);
  // The same kind of extra key that passes in the outer object is refused inside an offer, and
  // takes the whole search with it.
  bad_offer.insert(1, R"("rank":1,)");
  auto refused = json::read<WindowsSearch>(R"({"updates":[)" + bad_offer + R"(],"service":"","localDatabase":false})");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("unknown field `rank`"), std::string::npos);
  auto short_array = json::read<WindowsSearch>(R"([[],""])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().text.find("struct WindowsSearch with 3 elements"), std::string::npos);
}

TEST(WindowsSearchRecords, ScriptOutputRules) {
  // The three bytes EF BB BF are the UTF-8 byte order mark, which may precede the JSON in script
  // output.
  auto read =
      read_windows_search_script_output("\xEF\xBB\xBF{\"updates\":[],\"service\":\"\",\"localDatabase\":false}");
  ASSERT_TRUE(read) << read.error().text;
  // An empty object parses as JSON but lacks its fields. The reader's error is wrapped in a prefix
  // that tells the user where it came from.
  auto refused = read_windows_search_script_output("{}");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Invalid Windows Update response: "));
  std::string many = R"({"service":"","localDatabase":false,"updates":[)";
  // The loop runs up to and including the limit, so it adds one offer too many. The offers
  // themselves are valid, which leaves their number as the reason to refuse.
  for (std::size_t i = 0; i <= kMaxWindowsSearchOffers; ++i) {
    many += (i ? "," : "") + std::string(R"(["i","t","p",null,1,[],null,null,"s",true,false,false,null,"n"])");
  }
  many += "]}";
  auto too_many = read_windows_search_script_output(many);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().text, "Windows Update returned an invalid package identity.");
}

TEST(UpdateRecords, BareListOfTheSearchDiagnostic) {
  // The same offer twice is accepted: reading a list does not look for repeated identifiers.
  auto list = json::read<std::vector<Update>>("[" + std::string(kScriptOffer) + "," + std::string(kScriptOffer) + "]");
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(json::write(std::vector<Update>{}), "[]");
}

TEST(SourceStatusRecords, AlwaysWrittenWithFiveKeysInOrder) {
  const SourceStatus status{.id = "dell-deployment",
                            .name = "Dell deployment catalog",
                            .status = "unsupported",
                            .message = "Not a supported model.",
                            .checked_at = 1765650000};
  EXPECT_EQ(json::write(status), R"({"id":"dell-deployment","name":"Dell deployment catalog","status":"unsupported",)"
                                 R"("message":"Not a supported model.","checkedAt":1765650000})");
  EXPECT_EQ(json::write(UpdateSearch{.updates = {}, .sources = {status}}),
            R"({"updates":[],"sources":[)" + json::write(status) + "]}");
  // The status is compared exactly, letter case included. Of the three sources, "unsupported" and
  // "Checked" do not count, which leaves one.
  EXPECT_EQ(checked_source_count({status, SourceStatus{.status = "checked"}, SourceStatus{.status = "Checked"}}), 1u);
}

}  // namespace
}  // namespace quillet::model
