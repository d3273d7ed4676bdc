/*
 * Checks how text from NVIDIA's services becomes lookup numbers, versions and driver offers, and
 * which error text answers input that breaks a rule. Lookup lists, percent-encoded names and
 * version formats are tested by themselves; whole driver answers then go through a fixture that
 * pairs one device with one query. The driver tests start from a good answer, change the answer or
 * the device, and read it again, so the expected outcome follows from the change.
 */
#include "vendors/nvidia/nvidia_answers.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/digest.h"
#include "json/record.h"
#include "support/result_text.h"
#include "vendors/nvidia/nvidia_metadata_fixtures.h"

namespace quillet::vendors::nvidia {
namespace {

using testing_support::driver_answer;
using testing_support::lookup_list;
using testing_support::make_gpu;

// Takes entries as raw XML, for shapes that pairs of name and value cannot express, such as an
// entry with no value or with two names.
std::string wrapped(const std::string& inner) {
  return "<LookupValueSearch><LookupValues>" + inner + "</LookupValues></LookupValueSearch>";
}

// The search undoes percent encoding, ignores case and passes over a leading NVIDIA in the listed
// name, so "GeForce RTX 4070" finds "NVIDIA%20GeForce%20RTX%204070" and gives 1015.
TEST(NvidiaLookupListTest, FindsTheOneEntryOfTheWantedName) {
  const std::string list =
      lookup_list({{"GeForce%20RTX%2040%20Series", "127"}, {"NVIDIA%20GeForce%20RTX%204070", "1015"}});
  EXPECT_EQ(parse_lookup_values(list, "GeForce RTX 40 Series").value(), 127u);
  EXPECT_EQ(parse_lookup_values(list, "GeForce RTX 4070").value(), 1015u);
  EXPECT_EQ(parse_lookup_values(list, "geforce rtx 4070").value(), 1015u);
  EXPECT_EQ(parse_lookup_values("\xEF\xBB\xBF" + list, "GeForce RTX 4070").value(), 1015u);
}

// Several faults sit in entries other than the wanted one: the value 12a belongs to the name x,
// yet the list is refused. One bad entry therefore spoils the whole list instead of being skipped.
TEST(NvidiaLookupListTest, RefusesEveryListOutsideItsRules) {
  struct Case {
    const char* label;
    std::string body;
    std::string_view text;
  };
  std::string deep;
  // Thirteen tags are opened and none is closed. The expected text is about nesting, not
  // truncation, so depth has to be checked while the tags are being opened.
  for (int level = 0; level < 13; ++level) deep += "<a>";
  std::string many;
  // None of these entries has the wanted name. The match stands in front of them, so the count
  // refusal shows that reading goes on past a match.
  for (int index = 0; index < 513; ++index) many += "<LookupValue><Name>x</Name><Value>1</Value></LookupValue>";
  const std::vector<Case> cases{
      {"two entries of the name", lookup_list({{"GeForce%20RTX%204070", "1"}, {"GeForce%20RTX%204070", "2"}}),
       kAmbiguousMappingText},
      {"value 0", lookup_list({{"GeForce%20RTX%204070", "0"}}), kInvalidLookupIdentityText},
      {"value 100,001", lookup_list({{"GeForce%20RTX%204070", "100001"}}), kInvalidLookupIdentityText},
      {"no value", wrapped("<LookupValue><Name>GeForce RTX 4070</Name></LookupValue>"), kInvalidLookupIdentityText},
      {"a value that is no number", lookup_list({{"x", "12a"}}), kInvalidLookupIdentityText},
      {"513 entries, the match first",
       wrapped("<LookupValue><Name>GeForce RTX 4070</Name><Value>5</Value></LookupValue>" + many), kLookupCountText},
      {"13 levels", deep, kLookupNestingText},
      {"an entity reference in a name", lookup_list({{"GeForce&amp;RTX", "1"}}), kUnsupportedXmlContentText},
      {"a bare ampersand in a name", lookup_list({{"A & B", "1"}}), kUnsupportedEntityText},
      {"a processing instruction", "<?pi x?>" + lookup_list({}), kUnsupportedXmlContentText},
      {"a document type", "<!DOCTYPE x>" + lookup_list({}), kUnsupportedXmlContentText},
      {"a second value", wrapped("<LookupValue><Name>x</Name><Value>1</Value><Value>2</Value></LookupValue>"),
       kDuplicateLookupValueText},
      {"a second name", wrapped("<LookupValue><Name>x</Name><Name>y</Name></LookupValue>"), kDuplicateLookupNameText},
      {"a name that is not UTF-8", lookup_list({{"GeForce\xFF", "1"}}), kInvalidLookupText},
      {"a name with markup once decoded", lookup_list({{"%3Cb%3E", "1"}}), kNotPlainText},
      {"a truncated document", "<LookupValueSearch><LookupValues>", kTruncatedLookupText},
      {"mismatched tags", "<a></b>", kInvalidLookupXmlText},
      {"no such name", lookup_list({{"GeForce%20RTX%204080", "1"}}), kNotListedText},
      {"over 2 MiB", std::string(kMaxNvidiaAnswerBytes + 1, ' '), kLookupTooLargeText},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::error_of(parse_lookup_values(c.body, "GeForce RTX 4070")), c.text) << c.label;
  }
}

// A control character is caught before and after decoding, with different texts: a raw line break
// makes the field unsupported, while %0A gets past that check and is refused as not plain once
// decoded.
TEST(NvidiaMetadataTextTest, PercentDecodingKeepsTextsPlainAndBounded) {
  struct Case {
    std::string text;
    std::size_t limit;
    // Holds the decoded text on success and the error text on refusal, so one column serves both
    // outcomes.
    std::string answer;
  };
  const std::vector<Case> cases{
      {"GeForce%20RTX", 256, "GeForce RTX"},
      {"caf%C3%A9", 256, "caf\xC3\xA9"},
      {"%3Cb%3E", 256, std::string(kNotPlainText)},
      {"trailing%4", 256, std::string(kInvalidPercentText)},
      {"bad%zz", 256, std::string(kInvalidMetadataText)},
      {"%FF", 256, std::string(kNotUtf8Text)},
      {"%0A", 256, std::string(kNotPlainText)},
      {"line\nbreak", 256, std::string(kUnsupportedTextFieldText)},
      {"c1\xC2\x85", 256, std::string(kUnsupportedTextFieldText)},
      {"12345", 4, std::string(kUnsupportedTextFieldText)},
  };
  for (const Case& c : cases) {
    const auto decoded = percent_decode_metadata(c.text, c.limit);
    EXPECT_EQ(decoded ? *decoded : decoded.error().text, c.answer) << c.text;
  }
}

// Two formats are read. NVIDIA's own form becomes one number: 581.57 gives 581 * 100 + 57 = 58157.
// In the four-part Windows form, the last digit of the third part and the four digits of the
// fourth carry the version: 32.0.15.6094 gives 5 and 6094, joined as 56094 and written 560.94.
TEST(NvidiaVersionTest, ReadsOnlyTheExactFormats) {
  EXPECT_EQ(parse_nvidia_version("581.57"), 58157u);
  EXPECT_EQ(parse_nvidia_version("581.5"), std::nullopt);
  EXPECT_EQ(parse_nvidia_version("1581.57"), std::nullopt);
  EXPECT_EQ(parse_nvidia_version("58a.57"), std::nullopt);

  struct Case {
    std::optional<std::string> provider;
    std::string version;
    std::optional<std::string> text;
  };
  // Zeros have to survive the joining: 31.0.15.0005 gives 5 and 0005, hence 500.05. A provider
  // that is foreign or absent rules the version out even when its digits would fit.
  const std::vector<Case> cases{
      {"NVIDIA", "32.0.15.6094", "560.94"},        {"nvidia", "31.0.16.0503", "605.03"},
      {"NVIDIA", "31.0.15.0005", "500.05"},        {"NVIDIA", "30.0.15.6094", std::nullopt},
      {"NVIDIA", "32.1.15.6094", std::nullopt},    {"NVIDIA", "32.0.14.6094", std::nullopt},
      {"NVIDIA", "32.0.15.10000", std::nullopt},   {"NVIDIA", "32.0.15", std::nullopt},
      {"NVIDIA", "32.0.15.6094.1", std::nullopt},  {"NVIDIA", "32.0..6094", std::nullopt},
      {"Microsoft", "32.0.15.6094", std::nullopt}, {std::nullopt, "32.0.15.6094", std::nullopt},
  };
  for (const Case& c : cases) {
    model::Device device = make_gpu();
    device.provider = c.provider;
    device.driver_version = c.version;
    const auto installed = installed_nvidia_version(device);
    EXPECT_EQ(installed ? std::optional(installed->text) : std::nullopt, c.text) << c.version;
  }
}

class NvidiaDriverAnswerTest : public ::testing::Test {
 protected:
  // The outer result tells failure from success; the inner optional tells an offer from an answer
  // without one.
  Result<std::optional<model::VendorUpdateOffer>> read(const nlohmann::json& answer) const {
    return parse_nvidia_driver_answer(answer.dump(), query());
  }
  // Built anew on each read, so a change to device_ reaches the next query. The GeForce name is
  // dereferenced directly, so device_ must be one for which a name is found. The numbers are those
  // address_ is built from.
  DriverQuery query() const {
    return DriverQuery{.device = device_,
                       .gpu = *geforce_name_for_device(device_),
                       .os_name = "Windows 11",
                       .address = address_,
                       .psid = 127,
                       .pfid = 1022,
                       .os_id = 135,
                       .checked_at = 1'700'000'100};
  }

  model::Device device_ = make_gpu();
  std::string address_ = nvidia_driver_service_address(127, 1022, 135);
};

TEST_F(NvidiaDriverAnswerTest, BuildsTheGameReadyOffer) {
  const auto offer = read(driver_answer());
  ASSERT_TRUE(offer && *offer) << test::error_of(offer);
  const model::VendorUpdateOffer& o = **offer;
  // The digest covers the device's own id and the OS number, so the same release gets another id
  // on another device but keeps its id from one read to the next.
  EXPECT_EQ(o.id, "vendor:nvidia:" + base::sha256_hex("234567:2684:" + device_.id + ":135"));
  EXPECT_EQ(o.title, "GeForce RTX 4090 \u2014 Game Ready 566.03");
  EXPECT_EQ(o.installed_version, "32.0.15.6094");
  EXPECT_EQ(o.installed_display_version, "560.94");
  EXPECT_EQ(o.version_status, "newer");
  EXPECT_TRUE(o.can_download);
  EXPECT_FALSE(o.can_install);
  EXPECT_EQ(o.release_date, "Thu Oct 24, 2024");
  EXPECT_EQ(o.size_display, "682.66 MB");
  EXPECT_EQ(o.metadata_url, address_);
  EXPECT_EQ(o.package_url, testing_support::kPackageUrl);
  EXPECT_EQ(o.license_url, "https://www.nvidia.com/en-us/drivers/nvidia-license/");
  EXPECT_EQ(o.caveats.size(), 4u);
  EXPECT_EQ(o.checked_at, 1'700'000'100u);
  EXPECT_EQ(address_,
            "https://gfwsl.geforce.com/services_toolkit/services/com/nvidia/services/AjaxDriverService.php?func="
            "DriverManualLookup&pfid=1022&psid=127&osID=135&languageCode=1033&beta=0&isWHQL=1&dch=1&upCRD=0&"
            "numberOfResults=1");
}

// The installed driver is 560.94, so 552.22 is older and 566.03 newer. Download is open for a
// newer or a missing driver, not for the same or an older one.
TEST_F(NvidiaDriverAnswerTest, ComparesWithTheInstalledDriver) {
  struct Case {
    std::string offered;
    std::string state;
  };
  for (const Case& c : std::vector<Case>{{"560.94", "same"}, {"566.03", "newer"}, {"552.22", "older"}}) {
    nlohmann::json answer = driver_answer();
    answer["IDS"][0]["downloadInfo"]["Version"] = c.offered;
    // Version and address have to change together: a package address that names another version
    // than the offer is refused, which would leave no offer to compare.
    answer["IDS"][0]["downloadInfo"]["DownloadURL"] = "https://us.download.nvidia.com/Windows/" + c.offered + "/" +
                                                      c.offered +
                                                      "-desktop-win10-win11-64bit-international-dch-whql.exe";
    const auto offer = read(answer);
    ASSERT_TRUE(offer && *offer) << test::error_of(offer);
    EXPECT_EQ((*offer)->version_status, c.state) << c.offered;
    EXPECT_EQ((*offer)->can_download, c.state == "newer") << c.offered;
  }
  // The version string stays as it was, but with Microsoft as the provider it no longer counts as
  // an NVIDIA version. The state becomes missing, and the offer carries five caveats instead of
  // four.
  device_.name = "Microsoft Basic Display Adapter";
  device_.provider = "Microsoft";
  const auto missing = read(driver_answer());
  ASSERT_TRUE(missing && *missing);
  EXPECT_EQ((*missing)->version_status, "missing");
  EXPECT_TRUE((*missing)->can_download);
  EXPECT_EQ((*missing)->installed_display_version, std::nullopt);
  EXPECT_EQ((*missing)->caveats.size(), 5u);
}

TEST_F(NvidiaDriverAnswerTest, HoldsANotebookGpuToTheNotebookPackage) {
  device_ = make_gpu("PCI\\NB", "2717", "NVIDIA GeForce RTX 4090 Laptop GPU");
  nlohmann::json answer = driver_answer();
  // The answer has to list this GPU by its own name exactly once, so the product is renamed before
  // the package is tested.
  answer["IDS"][0]["downloadInfo"]["series"][0]["products"][1]["productName"] = "GeForce%20RTX%204090%20Laptop%20GPU";
  // The answer still carries the desktop package here. Only the address changes before the next
  // read, which succeeds; error_of gives an empty text for a success.
  EXPECT_EQ(test::error_of(read(answer)), "NVIDIA returned a package outside the reviewed notebook DCH policy.");
  answer["IDS"][0]["downloadInfo"]["DownloadURL"] =
      "https://us.download.nvidia.com/Windows/566.03/566.03-notebook-win10-win11-64bit-international-dch-whql.exe";
  EXPECT_EQ(test::error_of(read(answer)), "");
}

// A status of 0 is a valid reply and not an error: the read succeeds and the optional inside it is
// empty.
TEST_F(NvidiaDriverAnswerTest, NoDriverIsAnAnswerWithoutAnOffer) {
  nlohmann::json answer = driver_answer();
  answer["Success"] = "0";
  answer.erase("IDS");
  const auto offer = read(answer);
  ASSERT_TRUE(offer);
  EXPECT_EQ(*offer, std::nullopt);
}

TEST_F(NvidiaDriverAnswerTest, RefusesEveryAnswerOutsideItsRules) {
  using Edit = std::function<void(nlohmann::json&)>;
  struct Case {
    const char* label;
    Edit edit;
    std::string text;
  };
  // The return type is spelled out because the lambda would otherwise return a copy, and the edits
  // would be lost on it. The table's lambdas refer to info, so it must outlive them.
  auto info = [](nlohmann::json& answer) -> nlohmann::json& { return answer["IDS"][0]["downloadInfo"]; };
  const std::vector<Case> cases{
      {"no echo", [](nlohmann::json& a) { a.erase("Request"); }, std::string(kNoEchoText)},
      {"two echoes", [](nlohmann::json& a) { a["Request"].push_back(a["Request"][0]); }, std::string(kNoEchoText)},
      {"another product", [](nlohmann::json& a) { a["Request"][0]["pfid"] = "1023"; },
       std::string(kDifferentQueryText)},
      {"a numeric echo", [](nlohmann::json& a) { a["Request"][0]["numberOfResults"] = 1; },
       "NVIDIA metadata lacks a supported numberOfResults field"},
      {"an unknown status", [](nlohmann::json& a) { a["Success"] = "2"; }, std::string(kUnsupportedResultText)},
      {"two offers", [](nlohmann::json& a) { a["IDS"].push_back(a["IDS"][0]); }, std::string(kNotSingleOfferText)},
      {"a beta", [&](nlohmann::json& a) { info(a)["IsBeta"] = "1"; }, std::string(kNotActiveReleaseText)},
      {"inactive", [&](nlohmann::json& a) { info(a)["IsActive"] = "0"; }, std::string(kNotActiveReleaseText)},
      {"another OS", [&](nlohmann::json& a) { info(a)["OSName"] = "Windows%2010%2064-bit"; },
       std::string(kDifferentOsText)},
      {"no series", [&](nlohmann::json& a) { info(a).erase("series"); }, std::string(kNoProductsText)},
      {"empty series", [&](nlohmann::json& a) { info(a)["series"] = nlohmann::json::array(); },
       std::string(kNotUniquelyListedText)},
      {"product listed twice", [&](nlohmann::json& a) { info(a)["series"].push_back(info(a)["series"][0]); },
       std::string(kNotUniquelyListedText)},
      {"products missing", [&](nlohmann::json& a) { info(a)["series"][0].erase("products"); },
       std::string(kProductPolicyText)},
      {"short version", [&](nlohmann::json& a) { info(a)["Version"] = "581.5"; }, std::string(kVersionFormatText)},
      {"long version", [&](nlohmann::json& a) { info(a)["Version"] = "1581.57"; }, std::string(kVersionFormatText)},
      {"a notebook package for a desktop GPU",
       [&](nlohmann::json& a) {
         info(a)["DownloadURL"] =
             "https://us.download.nvidia.com/Windows/566.03/"
             "566.03-notebook-win10-win11-64bit-international-dch-whql.exe";
       },
       "NVIDIA returned a package outside the reviewed desktop DCH policy."},
      {"a package of another version",
       [&](nlohmann::json& a) {
         // Folder and file name agree with each other at 566.14, but the address is held to the
         // offer's version, which is 566.03.
         info(a)["DownloadURL"] =
             "https://us.download.nvidia.com/Windows/566.14/"
             "566.14-desktop-win10-win11-64bit-international-dch-whql.exe";
       },
       "NVIDIA returned a package outside the reviewed desktop DCH policy."},
      {"a package on another host",
       [&](nlohmann::json& a) {
         info(a)["DownloadURL"] =
             "https://downloads.example/Windows/566.03/566.03-desktop-win10-win11-64bit-international-dch-whql.exe";
       },
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"download identity 0", [&](nlohmann::json& a) { info(a)["ID"] = "0"; },
       std::string(kInvalidDownloadIdentityText)},
      {"a release date with markup", [&](nlohmann::json& a) { info(a)["ReleaseDateTime"] = "%3Cb%3E"; },
       std::string(kNotPlainText)},
      {"an over-long text", [&](nlohmann::json& a) { info(a)["DownloadURLFileSize"] = std::string(4097, 'a'); },
       "NVIDIA metadata lacks a supported DownloadURLFileSize field"},
  };
  for (const Case& c : cases) {
    nlohmann::json answer = driver_answer();
    c.edit(answer);
    EXPECT_EQ(test::error_of(read(answer)), c.text) << c.label;
  }
  EXPECT_EQ(test::error_of(parse_nvidia_driver_answer("{\"Request\":", query())), kInvalidDriverJsonText);
  // Spaces alone are not valid JSON either, yet the expected text is about size, so the size must
  // be checked before parsing.
  EXPECT_EQ(test::error_of(parse_nvidia_driver_answer(std::string(kMaxNvidiaAnswerBytes + 1, ' '), query())),
            kAnswerTooLargeText);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
