/*
 * Follows an offer from its identifier through a review to acceptance. A test reads an offer
 * identifier from the served pages, resolves it into a review, which checks the offer afresh and
 * reads the licence, and finally passes the review to the acceptance check, which yields the
 * package address. The clock is moved by hand and the UUID is fixed, so times and identities can
 * be compared exactly.
 */
#include "vendors/amd/amd_graphics_review.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/ascii.h"
#include "base/clock.h"
#include "support/https_test_server.h"
#include "support/result_text.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_graphics_fixtures.h"
#include "vendors/amd/amd_graphics_licence.h"

namespace quillet::vendors::amd {
namespace {

namespace fx = test_fixtures;
using test::error_of;

// Written in the lower-case, hyphenated version 4 form that a review identity must have; the
// acceptance cases alter this form to be refused.
constexpr std::string_view kReviewId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Hands out the same identity for each review, so equal identities say nothing about whether two
// reviews are alike; the tests compare bindings for that.
class SameUuid final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override { return std::string(kReviewId); }
};

// AMD's pages for the fixture desktop, its licence page included.
class AmdGraphicsReviewTest : public ::testing::Test {
 protected:
  // Serves the complete valid set of pages, so a test needs to replace only the page it is about.
  void SetUp() override {
    serve(fx::kRadeonPagePath, fx::product_page("AMD Radeon RX 7600", fx::article({})));
    serve(fx::kRyzenPagePath, fx::product_page("AMD Ryzen 7 9800X3D", fx::article({})));
    serve(fx::kNotesPath, fx::release_notes());
    serve(fx::kLicensePath, fx::license_page(fx::license_agreement_markup()));
  }

  // A later call for the same path replaces the page, which the licence test uses to move from one
  // altered page to the next.
  void serve(std::string_view path, std::string body) {
    server_.script(std::string(path), test::ScriptedResponse{.content_type = "text/html", .body = std::move(body)});
  }
  AmdGraphicsServices services() { return AmdGraphicsServices{.network = network_, .clock = clock_}; }
  // The card is the second offer because integrated graphics come first. The index isn't checked,
  // so the pages served at that moment must still produce both offers.
  std::string card_offer_id() { return read_amd_graphics_page(fx::desktop_inventory(), services()).offers[1].id; }
  Result<AmdGraphicsReview> review(const model::Inventory& inventory, std::string_view id) {
    return resolve_amd_graphics_review(inventory, id, services(), uuids_);
  }

  test::HttpsTestServer server_;
  // Depends on server_, which therefore has to be declared first.
  test::TestNetworkPolicy network_{server_};
  base::ManualClock clock_{1'760'000'000};
  SameUuid uuids_;
};

TEST_F(AmdGraphicsReviewTest, BindsTheConfirmedOfferToItsDeviceAndLicence) {
  const std::string id = card_offer_id();
  const auto made = review(fx::desktop_inventory(), id);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->id, kReviewId);
  EXPECT_EQ(made->offer.id, id);
  ASSERT_EQ(made->candidates.size(), 1u);
  EXPECT_EQ(made->candidates[0].id, id);
  EXPECT_TRUE(made->licence_text.starts_with("AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)\n\n"));
  EXPECT_EQ(made->created_at, 1'760'000'000u);
  // A review lasts 600 seconds from its creation.
  EXPECT_EQ(made->expires_at, 1'760'000'600u);
  EXPECT_TRUE(base::is_lower_hex(made->binding, 64));
  // A later review of the same package, device and licence binds the same.
  clock_.advance(std::chrono::seconds(120));
  // The clock has moved 120 seconds, so the times of this review differ from the first while the
  // binding must not; time is no part of it.
  const auto again = review(fx::desktop_inventory(), id);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->binding, made->binding);
  // The binding names the card and its product; the integrated graphics bind differently.
  const auto integrated =
      review(fx::desktop_inventory(), read_amd_graphics_page(fx::desktop_inventory(), services()).offers[0].id);
  ASSERT_TRUE(integrated) << integrated.error().text;
  EXPECT_NE(integrated->binding, made->binding);
}

// The identifier is taken from the unchanged desktop and then reviewed against a changed inventory
// or in an altered form. This shows that a review repeats the check and doesn't rely on the
// earlier one.
TEST_F(AmdGraphicsReviewTest, ReviewsOnlyAnOfferAFreshCheckStillMakes) {
  struct Case {
    const char* label;
    std::function<std::string(const std::string&)> id;
    std::function<void(model::Inventory&)> change;
    std::string_view error;
  };
  const auto same = [](const std::string& id) { return id; };
  const auto unchanged = [](model::Inventory&) {};
  // An identifier is a 20-character prefix and 64 digits, 84 characters in all. Cutting it to 83
  // leaves 63 digits, and adding g restores the length but not a hexadecimal digit. Upper-case
  // digits pass the form check and then match no offer, so their error is a different one.
  const std::vector<Case> cases{
      {"the current offer", same, unchanged, ""},
      {"another vendor's offer", [](const std::string& id) { return "vendor:nvidia:" + id.substr(20); }, unchanged,
       kChooseAmdGraphicsOfferText},
      {"63 digits", [](const std::string& id) { return id.substr(0, 83); }, unchanged, kInvalidAmdGraphicsOfferText},
      {"a digit that is not hexadecimal", [](const std::string& id) { return id.substr(0, 83) + "g"; }, unchanged,
       kInvalidAmdGraphicsOfferText},
      {"upper-case digits of the same offer",
       [](const std::string& id) { return "vendor:amd-graphics:" + base::ascii_upper(id.substr(20)); }, unchanged,
       kAmdGraphicsOfferGoneText},
      {"a driver installed since the scan", same,
       [](model::Inventory& inv) {
         // Device 2 is the card in the fixture. This version equals the highest published branch,
         // so the package is no longer newer and the offer disappears.
         inv.devices[2].provider = "AMD";
         inv.devices[2].driver_version = "32.0.21016.1001";
       },
       kAmdGraphicsOfferGoneText},
      {"a device record changed since the scan", same, [](model::Inventory& inv) { inv.devices[2].name = "Display"; },
       kAmdGraphicsOfferGoneText},
  };
  // Taken once, before any change, as a user's choice would be.
  const std::string id = card_offer_id();
  for (const Case& c : cases) {
    model::Inventory inventory = fx::desktop_inventory();
    c.change(inventory);
    EXPECT_EQ(error_of(review(inventory, c.id(id))), c.error) << c.label;
  }
}

TEST_F(AmdGraphicsReviewTest, RefusesALicencePageThatIsNotAmds) {
  // The title must occur exactly once, so a second title spoils a page that is otherwise valid.
  serve(fx::kLicensePath, fx::license_page(fx::license_agreement_markup()) + "<title>Other</title>");
  EXPECT_EQ(error_of(review(fx::desktop_inventory(), card_offer_id())), kAmdLicenseIdentityText);
  std::string page = fx::license_page(fx::license_agreement_markup());
  // The 7 is the length of the opening title tag, so this adds one space before the title text.
  // The title is compared without trimming.
  page.replace(page.find("<title>"), 7, "<title> ");
  serve(fx::kLicensePath, page);
  EXPECT_EQ(error_of(review(fx::desktop_inventory(), card_offer_id())), kAmdLicenseIdentityText);
  // The identity is right again here, so the error of the licence reader comes through unchanged.
  serve(fx::kLicensePath, fx::license_page(fx::license_agreement_markup("<table></table>")));
  EXPECT_EQ(error_of(review(fx::desktop_inventory(), card_offer_id())), kAmdLicenseUnsupportedMarkupText);
}

// Alters one property of a valid review per case. The acceptance check tests the review it is
// handed, including fields that a caller could have changed since it was made.
TEST_F(AmdGraphicsReviewTest, AcceptsOnlyACurrentExplicitlyAcceptedReview) {
  const auto made = review(fx::desktop_inventory(), card_offer_id());
  ASSERT_TRUE(made) << made.error().text;
  struct Case {
    const char* label;
    std::function<void(AmdGraphicsReview&)> change;
    bool accepted;
    // Seconds added to the creation time to give the moment of acceptance.
    std::uint64_t after;
    std::string_view error;
  };
  const auto none = [](AmdGraphicsReview&) {};
  // The end is exclusive: 599 seconds after creation still counts and 600 doesn't. A life of 660
  // seconds is refused even at once, so the length itself is checked and not just the end.
  const std::vector<Case> cases{
      {"accepted at once", none, true, 0, ""},
      {"accepted a second before it ends", none, true, 599, ""},
      {"not accepted", none, false, 0, kAmdGraphicsAcceptanceText},
      {"accepted when it ends", none, true, 600, kAmdGraphicsAcceptanceText},
      {"upper-case identity", [](AmdGraphicsReview& r) { r.id = base::ascii_upper(r.id); }, true, 0,
       kAmdGraphicsAcceptanceText},
      {"braced identity", [](AmdGraphicsReview& r) { r.id = "{" + r.id + "}"; }, true, 0, kAmdGraphicsAcceptanceText},
      {"an identity that is no UUID", [](AmdGraphicsReview& r) { r.id = "review-1"; }, true, 0,
       kInvalidAmdGraphicsReviewText},
      {"a longer life", [](AmdGraphicsReview& r) { r.expires_at += 60; }, true, 0, kAmdGraphicsAcceptanceText},
      {"an installable offer", [](AmdGraphicsReview& r) { r.offer.can_install = true; }, true, 0,
       kAmdGraphicsAcceptanceText},
      {"another channel", [](AmdGraphicsReview& r) { r.offer.channel = "gameReady"; }, true, 0,
       kAmdGraphicsAcceptanceText},
      {"a second update", [](AmdGraphicsReview& r) { r.candidates.push_back(r.candidates[0]); }, true, 0,
       kAmdGraphicsAcceptanceText},
      {"an update with a version", [](AmdGraphicsReview& r) { r.candidates[0].version = "1.0"; }, true, 0,
       kAmdGraphicsAcceptanceText},
      {"a package of another release",
       [](AmdGraphicsReview& r) {
         // The offer is for release 25.8.1, so a package address naming 25.8.2 is refused although
         // it has the right form.
         r.offer.package_url = "https://drivers.amd.com/drivers/whql-amd-software-adrenalin-edition-25.8.2-win11-b.exe";
       },
       true, 0, "AMD graphics package does not match the reviewed recommended product download"},
  };
  for (const Case& c : cases) {
    // A copy per case keeps the original review intact for the cases after it.
    AmdGraphicsReview changed = *made;
    c.change(changed);
    const auto address = check_amd_graphics_review_acceptance(changed, c.accepted, made->created_at + c.after);
    EXPECT_EQ(error_of(address), c.error) << c.label;
    // An accepted review yields the address to download, which must be the package the offer
    // named.
    if (address) {
      EXPECT_EQ(address->text, fx::kPackageUrl) << c.label;
    }
  }
  // A moment before the creation time is refused too, so a clock that was set back doesn't make a
  // review valid.
  EXPECT_EQ(error_of(check_amd_graphics_review_acceptance(*made, true, made->created_at - 1)),
            kAmdGraphicsAcceptanceText);
}

}  // namespace
}  // namespace quillet::vendors::amd
