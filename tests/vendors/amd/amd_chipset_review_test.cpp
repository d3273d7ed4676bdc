/*
 * Checks the licence extractor, the review built on it and the acceptance test that guards a
 * download. The extractor turns the licence page into plain text or names the reason it cannot.
 * The review compares the PC with the served pages again, then ties the chosen offers, the bundle
 * and the licence text into one binding value. Acceptance is a pure check of a review, a flag and
 * a time, so it runs without the server. The review fixture scripts all three pages before each
 * test, and a test that serves another page changes every later review in it.
 */
#include "vendors/amd/amd_chipset_review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "json/record.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_chipset_pages.h"

namespace quillet::vendors::amd {
namespace {

using namespace testing_support;

// An empty string stands for success, so accepted and refused pages can share one table.
std::string licence_error(const std::string& page) {
  const auto text = extract_amd_chipset_license(page);
  return text ? std::string() : text.error().text;
}

TEST(AmdChipsetLicence, RendersTheAgreementAsParagraphsOfPlainText) {
  const auto text = extract_amd_chipset_license(licence_page(8'000));
  ASSERT_TRUE(text) << text.error().text;
  // The expected text shows the rendering rules. A line break adds nothing, so "agreement." and
  // "It" touch. The end of a paragraph, heading or list item adds two newlines, and a newline in
  // the source between blocks adds a third.
  EXPECT_TRUE(
      text->starts_with("IMPORTANT-READ CAREFULLY: Do not install the AMD Chipset Driver until you have read "
                        "this agreement.It binds you & AMD.\n\n\nLicence. You may use the Software \u2019as "
                        "is\u2019 on your own PC.\n\n\nxxx"))
      << text->substr(0, 200);
  EXPECT_TRUE(
      text->ends_with("ENTIRE AGREEMENT\n\nThis is the whole agreement.\n\n\nGENERAL PROVISIONS\n\nThese terms "
                      "apply while this Software is installed and/or used."))
      << *text;
  EXPECT_EQ(text->find("Footer"), std::string::npos);

  // The rendered text before trimming ends with the list item's paragraph break.
  const std::size_t base = text->size() + 2 - 8'000;
  // With no filler the untrimmed text has `base` bytes, so a filler of 8,000 - base makes exactly
  // 8,000, the shortest length accepted, and one letter less is refused. The pair below does the
  // same at the upper end: 65,536 passes and 65,537 does not. The 2 in `base` puts back the
  // newlines that trimming removed.
  EXPECT_EQ(licence_error(licence_page(8'000 - base)), "");
  EXPECT_EQ(licence_error(licence_page(7'999 - base)), "The complete AMD chipset license could not be confirmed.");
  EXPECT_EQ(licence_error(licence_page(65'536 - base)), "");
  EXPECT_EQ(licence_error(licence_page(65'537 - base)), "The complete AMD chipset license could not be confirmed.");

  const std::string page = licence_page();
  struct Case {
    const char* label;
    std::string page;
    std::string error;
  };
  std::string deep = "<p>";
  // The paragraph and these spans already nest one level beyond kMaxAmdLicenceDepth, and the case
  // adds another span, so the result does not hang on whether the outermost element is counted.
  for (std::size_t level = 0; level < kMaxAmdLicenceDepth; ++level) deep += "<span>";
  // Most cases change one piece of a good page. "No division end" has to remove two end tags,
  // since the footer's would otherwise close the agreement. The second start and the invalid byte
  // are placed in the footer, which shows that these checks look at the whole page and not just
  // the agreement. The overlong fragment uses a filler as long as the limit, and the clauses
  // around it push it over.
  const std::vector<Case> cases{
      {"an end tag of a line break", replaced(page, "<br>", "</br>"), ""},
      {"another title", replaced(page, "AMD Chipset Drivers</title>", "AMD Software</title>"),
       "The AMD chipset license could not be confirmed."},
      {"no start", replaced(page, "IMPORTANT-READ", "IMPORTANT READ"), "The AMD chipset license is unavailable."},
      {"two starts", replaced(page, "<p>Footer", "<p>IMPORTANT-READ CAREFULLY: again"),
       "The AMD license is ambiguous."},
      {"no division end", replaced(replaced(page, "</ul></div>", "</ul>"), "</p></div>", "</p>"),
       "The AMD license is truncated."},
      {"an open element", replaced(page, "</ul></div>", "</div>"), "The AMD license is truncated."},
      {"a table", replaced(page, "<ol>", "<table><tr><td>x</td></tr></table><ol>"),
       "The AMD license contains unsupported markup."},
      {"an upper-case element", replaced(page, "<b>Licence.</b>", "<B>Licence.</B>"),
       "The AMD license contains unsupported markup."},
      {"too deep", replaced(page, "<p>xxx", deep + "<span>"), "The AMD license markup exceeds the review limit."},
      {"a closing end tag too many", replaced(page, "</ol>", "</ol></li>"), "The AMD license markup changed."},
      {"an end tag that closes the agreement", replaced(page, "</ul>", "</ul></root>"),
       "The AMD license contains unmatched markup."},
      {"a named typographic entity", replaced(page, "&#8217;as", "&rsquo;as"), "Invalid AMD license entity."},
      {"a comment", replaced(page, "<ol>", "<!-- note --><ol>"), "The AMD license contains unsupported content."},
      {"a marker missing", replaced(page, "GENERAL PROVISIONS", "GENERAL TERMS"),
       "The complete AMD chipset license could not be confirmed."},
      {"not UTF-8", replaced(page, "Footer", "\xC0"), "The AMD license is not UTF-8."},
      {"an overlong fragment", licence_page(kMaxAmdLicenceFragmentBytes), "The AMD license exceeds the review limit."},
  };
  for (const Case& test_case : cases) EXPECT_EQ(licence_error(test_case.page), test_case.error) << test_case.label;
  std::string bolds;
  // Self-closed tags raise the number of tags without leaving elements open. They alone use up the
  // limit, and the tags the page already has take it over.
  for (std::size_t tag = 0; tag < kMaxAmdLicenceTags; ++tag) bolds += "<b/>";
  EXPECT_EQ(licence_error(replaced(page, "<ol>", bolds + "<ol>")), "The AMD license markup exceeds the review limit.");
}

// Gives predictable UUIDs that differ from call to call, so two reviews in one test can be told
// apart by ID. Only the last byte counts, which means values repeat after 256 calls.
class CountingUuids final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override {
    base::UuidBytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(++count_);
    return base::format_v4_uuid(bytes);
  }

 private:
  int count_ = 0;
};

model::Inventory chipset_pc(std::string smbus_version = "5.12.0.38") {
  model::Device processor{.id = "ACPI\\AUTHENTICAMD\\0",
                          .name = "AMD Ryzen 7 7800X3D 8-Core Processor",
                          .device_class = "Processor",
                          .hardware_ids = {"ACPI\\AuthenticAMD_-_AMD64_Family_25_Model_97"}};
  const auto chipset = [](std::string id, std::string name, std::string device_class, std::string hardware_id,
                          std::string version) {
    return model::Device{.id = std::move(id),
                         .name = std::move(name),
                         .device_class = std::move(device_class),
                         .hardware_ids = {std::move(hardware_id)},
                         .driver_version = std::move(version),
                         .provider = "Advanced Micro Devices, Inc.",
                         .is_signed = true};
  };
  return model::Inventory{
      .machine = {.os = "Microsoft Windows 11 Pro", .build = 26100, .architecture = "x64"},
      .devices = {
          processor,
          chipset("PCI\\SMBUS\\0", "AMD SMBus", "System", "PCI\\VEN_1022&DEV_790B", std::move(smbus_version)),
          chipset("PCI\\PSP\\0", "AMD PSP 11.0 Device", "SecurityDevices", "PCI\\VEN_1022&DEV_1649", "5.38.0.0")}};
}

// The policy is constructed from the server, so `server_` has to be declared before `network_`.
// The clock moves only when a test advances it, which keeps creation and expiry times exact.
class AmdChipsetReviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serve(kSupportPath, support_page());
    serve(kNotesPath, release_notes());
    serve(kLicencePath, licence_page());
  }

  void serve(std::string_view path, std::string body) {
    server_.script(std::string(path), test::ScriptedResponse{.content_type = "text/html", .body = std::move(body)});
  }

  Result<AmdChipsetReview> review(const model::Inventory& inventory, std::vector<std::string> chosen) {
    return resolve_amd_chipset_review(
        inventory, chosen, AmdReviewServices{.check = {.network = network_, .clock = clock_}, .uuids = uuids_});
  }

  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  base::ManualClock clock_{1'750'000'000};
  CountingUuids uuids_;
};

TEST_F(AmdChipsetReviewTest, BindsTheChosenOffersBundleAndLicence) {
  const auto first = review(chipset_pc(), {"amdchipset:7.01.08.129:psp", "amdchipset:7.01.08.129:smbus"});
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->candidates.size(), 2u);
  EXPECT_EQ(first->candidates[0].id, "amdchipset:7.01.08.129:psp");
  const AmdBundle bundle = *read_amd_chipset_support_page(support_page());
  const model::VendorUpdateOffer& offer = first->offer;
  // The offer's ID is a digest of the bundle's JSON alone. The chosen components do not enter it,
  // and a changed field name or field order in that JSON would change the ID, which is why the
  // start of the text is checked too.
  EXPECT_EQ(offer.id, "vendor:amd-chipset:" + base::sha256_hex(json::write(bundle)));
  EXPECT_EQ(json::write(bundle).substr(0, 40), R"({"bundleVersion":"7.01.08.129","packageU)");
  // PSP comes first here although the inventory lists SMBus before it.
  EXPECT_EQ(offer.device_ids, (std::vector<std::string>{"PCI\\PSP\\0", "PCI\\SMBUS\\0"}));
  EXPECT_EQ(offer.device_names, (std::vector<std::string>{"AMD PSP 11.0 Device", "AMD SMBus"}));
  EXPECT_EQ(offer.title, "AMD Chipset Software 7.01.08.129");
  EXPECT_EQ(offer.metadata_url, kNotesUrl);
  EXPECT_EQ(offer.package_url, kPackageUrl);
  EXPECT_EQ(offer.license_url, "https://www.amd.com/en/legal/eula/chipset-eula.html");
  EXPECT_EQ(offer.channel, "chipset");
  // The offer allows a download but no installation; the acceptance check further down insists on
  // both.
  EXPECT_TRUE(offer.can_download);
  EXPECT_FALSE(offer.can_install);
  EXPECT_EQ(first->licence_text, *extract_amd_chipset_license(licence_page()));
  EXPECT_EQ(first->expires_at, first->created_at + 600);
  EXPECT_EQ(first->binding.size(), 64u);
  // One request for each of the support page, the release notes and the licence.
  EXPECT_EQ(server_.requests().size(), 3u);

  // The same state binds the same way under a new identity; the order chosen is not bound.
  clock_.advance(std::chrono::seconds(30));
  // Thirty seconds have passed and the UUID is a new one, so an equal binding proves that neither
  // the time nor the review's ID is part of it.
  const auto again = review(chipset_pc(), {"amdchipset:7.01.08.129:smbus", "amdchipset:7.01.08.129:psp"});
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_NE(again->id, first->id);
  EXPECT_EQ(again->offer.id, first->offer.id);
  EXPECT_EQ(again->binding, first->binding);

  // Each thing the user saw changes the binding.
  model::Inventory renamed = chipset_pc();
  renamed.devices[1].name = "AMD SMBus Controller";
  model::Inventory moved = chipset_pc();
  // Build 22631 is Windows 11 as well, so the offers stay the same and only the machine's build
  // can change the binding.
  moved.machine.build = 22631;
  // This is the value to compare with: the reviews below choose SMBus alone, and the two-component
  // binding above would differ for that reason already.
  const auto smbus_only = review(chipset_pc(), {"amdchipset:7.01.08.129:smbus"});
  ASSERT_TRUE(smbus_only) << smbus_only.error().text;
  for (const auto& changed :
       {review(renamed, {"amdchipset:7.01.08.129:smbus"}), review(moved, {"amdchipset:7.01.08.129:smbus"})}) {
    ASSERT_TRUE(changed) << changed.error().text;
    EXPECT_NE(changed->binding, smbus_only->binding);
  }
  // The new wording still passes the extractor, so the review succeeds and only its binding moves.
  // This comes last because the changed page stays served.
  serve(kLicencePath, replaced(licence_page(), "whole agreement", "entire agreement"));
  const auto other_licence = review(chipset_pc(), {"amdchipset:7.01.08.129:smbus"});
  ASSERT_TRUE(other_licence) << other_licence.error().text;
  EXPECT_NE(other_licence->binding, smbus_only->binding);
}

TEST_F(AmdChipsetReviewTest, RefusesAChoiceTheFreshCheckDoesNotConfirm) {
  const std::string smbus = "amdchipset:7.01.08.129:smbus";
  struct Case {
    const char* label;
    model::Inventory inventory;
    std::vector<std::string> chosen;
    std::string error;
  };
  const std::vector<Case> cases{
      {"nothing chosen", chipset_pc(), {}, "Choose between one and twenty distinct current AMD chipset components."},
      {"21 chosen", chipset_pc(), std::vector<std::string>(21, smbus),
       "Choose between one and twenty distinct current AMD chipset components."},
      {"the same twice",
       chipset_pc(),
       {smbus, smbus},
       "Choose between one and twenty distinct current AMD chipset components."},
      {"an id of 161 bytes",
       chipset_pc(),
       {std::string(161, 'a')},
       "Choose between one and twenty distinct current AMD chipset components."},
      {"a driver updated since the scan",
       chipset_pc("5.12.0.44"),
       {smbus},
       "An AMD component is no longer a confirmed newer offer. Scan again."},
      {"an unsupported PC", model::Inventory{}, {smbus}, "AMD chipset metadata is unavailable. Check sources again."},
  };
  for (const Case& test_case : cases) {
    const auto refused = review(test_case.inventory, test_case.chosen);
    EXPECT_EQ(refused ? std::string() : refused.error().text, test_case.error) << test_case.label;
  }
  // A licence the extractor refuses stops the whole review, and its own error text comes through
  // unchanged.
  serve(kLicencePath, replaced(licence_page(), "<ol>", "<div><ol>"));
  const auto licence = review(chipset_pc(), {smbus});
  EXPECT_EQ(licence ? std::string() : licence.error().text, "The AMD license contains unsupported markup.");
}

// The window includes its start and excludes its end: with creation at 1,000 and expiry at 1,600,
// a time of 1,599 passes while 999 and 1,600 do not.
TEST(AmdChipsetReviewAcceptance, NeedsAcceptanceWithinTheReviewWindow) {
  AmdChipsetReview review;
  review.candidates.resize(1);
  review.offer.can_download = true;
  review.created_at = 1'000;
  review.expires_at = 1'600;
  // Copies the valid review and changes one thing in the copy, so a refusal can only come from
  // that change.
  const auto with = [&](auto change) {
    AmdChipsetReview changed = review;
    change(changed);
    return changed;
  };
  struct Case {
    const char* label;
    AmdChipsetReview review;
    bool accepted;
    std::uint64_t now;
    bool passes;
  };
  // A review that claims more than 600 seconds is refused even when the time lies inside it, so a
  // later expiry cannot lengthen the window. The number of candidates is checked again as well:
  // none and 21 both fail.
  const std::vector<Case> cases{
      {"at creation", review, true, 1'000, true},
      {"the last second", review, true, 1'599, true},
      {"at expiry", review, true, 1'600, false},
      {"before creation", review, true, 999, false},
      {"not accepted", review, false, 1'000, false},
      {"a stretched window", with([](auto& r) { r.expires_at = 1'601; }), true, 1'000, false},
      {"no update", with([](auto& r) { r.candidates.clear(); }), true, 1'000, false},
      {"21 updates", with([](auto& r) { r.candidates.resize(21); }), true, 1'000, false},
      {"installable", with([](auto& r) { r.offer.can_install = true; }), true, 1'000, false},
      {"not downloadable", with([](auto& r) { r.offer.can_download = false; }), true, 1'000, false},
  };
  for (const Case& test_case : cases) {
    const auto checked = check_amd_review_acceptance(test_case.review, test_case.accepted, test_case.now);
    EXPECT_EQ(checked.has_value(), test_case.passes) << test_case.label;
    if (!checked) {
      EXPECT_EQ(checked.error().text, "A current AMD review and explicit license acceptance are required.");
    }
  }
}

}  // namespace
}  // namespace quillet::vendors::amd
