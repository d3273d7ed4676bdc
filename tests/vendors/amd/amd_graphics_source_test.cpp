/*
 * Tests the whole check that turns an inventory and AMD's pages into a status, offers and updates.
 * Product pages select the recommended release and its package, the notes supply the driver
 * branches, and those are compared with the installed driver. A local server plays AMD's site and
 * SetUp gives it valid pages; each test then replaces a page or changes the inventory. When one
 * product fails and the other is offered, the failure text follows the offered message, while a
 * check that yields nothing but failures reports the failure alone.
 */
#include "vendors/amd/amd_graphics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_graphics_fixtures.h"

namespace quillet::vendors::amd {
namespace {

namespace fx = test_fixtures;

// Also the beginning of the status message when one product is offered and the other fails; the
// failure is then appended after a space.
constexpr std::string_view kOfferedMessage =
    "The official recommended AMD graphics package is newer than the installed AMD driver on every published "
    "branch, or replaces a missing AMD driver. Download review is available; exact INF comparison and installation "
    "remain unavailable.";
constexpr std::string_view kNotOfferedMessage =
    "The official recommended AMD graphics package was checked, but every branch could not be proven newer than the "
    "installed driver. No exact INF target or up-to-date status is inferred.";

// Gives a reference into the inventory so that a case can edit the device in place. An unknown
// identifier throws, as otherwise a case might silently test the unchanged desktop.
model::Device& device_of(model::Inventory& inventory, std::string_view id) {
  for (model::Device& device : inventory.devices) {
    if (device.id == id) return device;
  }
  throw std::logic_error("no such fixture device");
}

// The local server answers AMD's pages for the fixture desktop: both products'
// driver pages name release 25.8.1, whose notes both products share.
class AmdGraphicsSourceTest : public ::testing::Test {
 protected:
  // Serves a valid answer for both products first, so each test departs from a working state in
  // one respect.
  void SetUp() override {
    serve_radeon_page(fx::article({}));
    server_.script(std::string(fx::kRyzenPagePath), html(fx::product_page("AMD Ryzen 7 9800X3D", fx::article({}))));
    serve_notes(fx::release_notes());
  }

  static test::ScriptedResponse html(std::string body) {
    return test::ScriptedResponse{.content_type = "text/html", .body = std::move(body)};
  }
  // Replaces the card's page only. The page for the Ryzen processor stays valid, so the integrated
  // graphics keep their offer while the card fails.
  void serve_radeon_page(const std::string& articles) {
    server_.script(std::string(fx::kRadeonPagePath), html(fx::product_page("AMD Radeon RX 7600", articles)));
  }
  void serve_notes(std::string notes) { server_.script(std::string(fx::kNotesPath), html(std::move(notes))); }

  // No cache is passed in, so each call reads the pages as they are served at that moment; tests
  // may change a page between two calls and compare the results.
  AmdGraphicsCheck check(const model::Inventory& inventory) {
    return read_amd_graphics_page(inventory, AmdGraphicsServices{.network = network_, .clock = clock_});
  }

  test::HttpsTestServer server_;
  // Takes server_ in its constructor and so must follow it in the declaration order.
  test::TestNetworkPolicy network_{server_};
  base::ManualClock clock_{1'760'000'000};
};

TEST_F(AmdGraphicsSourceTest, OffersTheRecommendedPackageForBothProducts) {
  const AmdGraphicsCheck result = check(fx::desktop_inventory());
  // The list sizes are asserted before they are indexed, here and for the offers and updates
  // below.
  ASSERT_EQ(result.statuses.size(), 1u);
  EXPECT_EQ(result.statuses[0].id, "amd-graphics-official");
  EXPECT_EQ(result.statuses[0].name, "AMD Radeon recommended package");
  EXPECT_EQ(result.statuses[0].status, "partial");
  EXPECT_EQ(result.statuses[0].message, kOfferedMessage);
  // Comes from the manual clock, which has not been advanced.
  EXPECT_EQ(result.statuses[0].checked_at, 1'760'000'000u);
  ASSERT_EQ(result.offers.size(), 2u);
  ASSERT_EQ(result.updates.size(), 2u);
  // Two product pages and the one notes page both products share.
  EXPECT_EQ(server_.requests().size(), 3u);

  const model::VendorUpdateOffer& integrated = result.offers[0];
  EXPECT_EQ(integrated.device_ids, std::vector<std::string>{std::string(fx::kIntegratedId)});
  EXPECT_EQ(integrated.version_status, "newer");
  // Lower than both published Store versions in the third number, 21013 against 21016, so the
  // offer is newer on each branch.
  EXPECT_EQ(integrated.installed_version, "32.0.21013.1000");
  EXPECT_EQ(integrated.caveats[1],
            "Package revision 25.8.1 is not an INF version. All published graphics Store versions (32.0.21016.1001, "
            "32.0.21016.999) are newer than the installed AMD driver. The exact per-device target version is "
            "unknown.");
  EXPECT_EQ(integrated.hardware_match,
            "AMD's exact AMD Ryzen 7 9800X3D product listing and the detected desktop CPU family plus its paired "
            "Radeon model identify this recommended package. Its exact INF branch remains unconfirmed.");

  const model::VendorUpdateOffer& card = result.offers[1];
  EXPECT_TRUE(card.id.starts_with("vendor:amd-graphics:"));
  // The prefix has 20 characters and the identifying digits 64. The review test cuts identifiers
  // at these same positions.
  EXPECT_EQ(card.id.size(), 84u);
  EXPECT_NE(card.id, integrated.id);
  EXPECT_EQ(card.vendor, "AMD");
  EXPECT_EQ(card.title, "AMD Software: Adrenalin Edition 25.8.1 (WHQL Recommended)");
  // Missing means that no AMD driver is installed, so there is no version to compare and the
  // package is offered anyway.
  EXPECT_EQ(card.version_status, "missing");
  // This is the revision of the package and not a driver version, which is why the second caveat
  // says so and the update below has no version.
  EXPECT_EQ(card.available_version, "25.8.1");
  EXPECT_EQ(card.channel, "radeonRecommended");
  EXPECT_EQ(card.package_url, fx::kPackageUrl);
  EXPECT_EQ(card.license_url, "https://www.amd.com/en/legal/eula/amd-software-eula.html");
  EXPECT_EQ(card.metadata_url, "https://www.amd.com" + std::string(fx::kRadeonPagePath));
  EXPECT_EQ(card.release_date, "2025-08-20");
  EXPECT_EQ(card.size_display, "845 MB");
  EXPECT_EQ(card.hardware_match,
            "PCI device 1002:7480 (RX 7600 / 7600 XT) is read from AMD's own AMD Radeon RX 7600 product page, which "
            "links this recommended package, and the release notes list the Radeon RX 7600 series. Its exact INF "
            "branch remains unconfirmed.");
  EXPECT_EQ(card.caveats[1],
            "No AMD driver is installed for this card. Package revision 25.8.1 is not an INF version; the exact "
            "per-device target version is unknown.");
  EXPECT_TRUE(card.can_download);
  // The package can be fetched for review but not installed from here. The acceptance check
  // refuses an offer in which this flag is set.
  EXPECT_FALSE(card.can_install);

  // Updates are in the same order as the offers and share their identifiers, so index 1 is the
  // card in both lists.
  const model::Update& update = result.updates[1];
  EXPECT_EQ(update.id, card.id);
  EXPECT_EQ(update.source, "amd-graphics-official");
  EXPECT_EQ(update.driver_class, "Display");
  // Left empty because the exact driver version for the device is unknown. Acceptance of a review
  // relies on this and refuses an update that has a version.
  EXPECT_FALSE(update.version);
  // The note joins the caveats with single spaces, so a change to a caveat's wording shows up here
  // as well.
  EXPECT_EQ(update.note, card.caveats[0] + " " + card.caveats[1] + " " + card.caveats[2]);
  // Asserted before the package is dereferenced on the next line.
  ASSERT_TRUE(result.package);
  EXPECT_EQ(result.package->release_notes_url, "https://www.amd.com" + std::string(fx::kNotesPath));
}

// The identifier must be stable over time, or a user's choice would be lost at the next check, yet
// it has to change with the facts it stands for. Time leaves it alone; another machine build or
// another set of driver branches gives a new one.
TEST_F(AmdGraphicsSourceTest, KeepsTheOfferIdentityWhileNothingBoundChanges) {
  const std::string first = check(fx::desktop_inventory()).offers[1].id;
  clock_.advance(std::chrono::seconds(600));
  EXPECT_EQ(check(fx::desktop_inventory()).offers[1].id, first);
  model::Inventory rebuilt = fx::desktop_inventory();
  // 26200 lies within the supported builds, so the card is still offered and only its identifier
  // differs.
  rebuilt.machine.build = 26200;
  EXPECT_NE(check(rebuilt).offers[1].id, first);
  // The notes now publish one branch instead of two. The next check uses the original inventory
  // again, so the branches are the only difference from the first result.
  serve_notes(fx::release_notes({std::string(fx::kFirstBranch)}));
  EXPECT_NE(check(fx::desktop_inventory()).offers[1].id, first);
}

TEST_F(AmdGraphicsSourceTest, AsksNothingWithoutAnIdentifiedProduct) {
  model::Inventory inventory = fx::desktop_inventory();
  // A Windows 10 build, for which neither product is identified. The check has to end before it
  // reads a page.
  inventory.machine.build = 19045;
  const AmdGraphicsCheck result = check(inventory);
  ASSERT_EQ(result.statuses.size(), 1u);
  EXPECT_EQ(result.statuses[0].status, "notApplicable");
  // The length is fixed as a number because the comparison with the shared constant would follow
  // any edit made to that constant.
  EXPECT_EQ(result.statuses[0].message.size(), 191u);
  EXPECT_EQ(result.statuses[0].message, kAmdGraphicsNotApplicableText);
  EXPECT_TRUE(result.offers.empty());
  EXPECT_FALSE(result.package);
  EXPECT_TRUE(server_.requests().empty());
}

// Each page below replaces the card's driver page; the integrated graphics
// still get their offer, so the card's failure follows the offered message.
TEST_F(AmdGraphicsSourceTest, SelectsTheOneRecommendedReleaseOfTheProductPage) {
  // An empty failure means that the card is still offered; any other text must be appended to the
  // offered message.
  struct Case {
    const char* label;
    std::string articles;
    std::string failure;
  };
  const std::string recommended = fx::article({});
  const std::string notes_url = "https://www.amd.com" + std::string(fx::kNotesPath);
  const std::string other_notes = "/en/resources/support-articles/release-notes/RN-RAD-WIN-25-8-2.html";
  const std::string package = std::string(fx::kPackageUrl);
  // Used for two recommended releases as well as for a single one whose version is malformed, as
  // neither gives exactly one valid choice.
  const std::string ambiguous = "The recommended AMD graphics release is invalid or ambiguous";
  const std::string date_text = "Invalid AMD graphics release date";
  const std::string size_text = "Unsupported AMD graphics size description";
  const std::string notes_text = "AMD graphics notes do not match the selected recommended release";
  // Releases that aren't marked as recommended and those of other products are passed over, not
  // counted as ambiguous. Links are compared by what they point to: the same package twice, or the
  // notes as both a path and a full address, is one link, while two different packages are
  // refused. Sizes must be whole megabytes from 1 to 2048, and a release year before 2020 is
  // refused.
  const std::vector<Case> cases{
      {"two recommended releases", recommended + recommended, ambiguous},
      {"an optional release beside it", fx::article({.revision = "Adrenalin 25.9.1 Optional"}) + recommended, ""},
      {"another product's release beside it", fx::article({.heading = "AMD Software: PRO Edition"}) + recommended, ""},
      {"the other suffix", fx::article({.revision = "Adrenalin 25.8.1 WHQL (Recommended)"}), ""},
      {"a zero-padded version", fx::article({.revision = "Adrenalin 25.08.1 (WHQL Recommended)"}), ambiguous},
      {"only an optional release", fx::article({.revision = "Adrenalin 25.8.1"}),
       "The AMD product page did not expose a supported recommended graphics release"},
      {"the package linked twice", fx::article({.links = {package, package, std::string(fx::kNotesPath)}}), ""},
      {"two packages",
       fx::article({.links = {package,
                              "https://drivers.amd.com/drivers/whql-amd-software-adrenalin-edition-25.8.1-"
                              "win11-a.exe",
                              std::string(fx::kNotesPath)}}),
       "AMD graphics download identity is missing or ambiguous"},
      {"no package", fx::article({.links = {std::string(fx::kNotesPath)}}),
       "AMD graphics download identity is missing or ambiguous"},
      {"the Windows 10 package",
       fx::article({.links = {"https://drivers.amd.com/drivers/whql-amd-software-adrenalin-edition-25.8.1-win10-a.exe",
                              std::string(fx::kNotesPath)}}),
       "AMD graphics package does not match the reviewed recommended product download"},
      {"the notes as a full address", fx::article({.links = {package, notes_url}}), ""},
      {"the notes in both forms", fx::article({.links = {package, notes_url, std::string(fx::kNotesPath)}}), ""},
      {"another release's notes", fx::article({.links = {package, other_notes}}), notes_text},
      {"no notes", fx::article({.links = {package}}), notes_text},
      {"a date that no month has", fx::article({.date = "2025-02-30"}), ""},
      {"a date before 2020", fx::article({.date = "2019-12-10"}), date_text},
      {"a thirteenth month", fx::article({.date = "2025-13-01"}), date_text},
      {"a two-digit year", fx::article({.date = "25-08-01"}), date_text},
      {"2048 MB", fx::article({.size = "2048 MB"}), ""},
      {"2049 MB", fx::article({.size = "2049 MB"}), size_text},
      {"0 MB", fx::article({.size = "0 MB"}), size_text},
      {"gigabytes", fx::article({.size = "1.2 GB"}), size_text},
      {"five digits", fx::article({.size = "12345 MB"}), size_text},
  };
  for (const Case& c : cases) {
    serve_radeon_page(c.articles);
    const AmdGraphicsCheck result = check(fx::desktop_inventory());
    // With the size 0 MB, for example, the message is the offered text, a space and the
    // unsupported size text.
    const std::string expected = std::string(kOfferedMessage) + (c.failure.empty() ? "" : " " + c.failure);
    EXPECT_EQ(result.statuses[0].message, expected) << c.label;
    // The integrated graphics' offer is there in both outcomes, so a failing card leaves one offer
    // and a good one makes two.
    EXPECT_EQ(result.offers.size(), c.failure.empty() ? 2u : 1u) << c.label;
  }
}

TEST_F(AmdGraphicsSourceTest, RefusesAChangedPageLayout) {
  struct Case {
    const char* label;
    std::string page;
    std::string failure;
  };
  const std::string good = fx::product_page("AMD Radeon RX 7600", fx::article({}));
  // Removes the first occurrence of the part. If the fixture no longer contains it, find returns
  // npos and erase throws, so the case can't run on an unchanged page by mistake.
  auto without = [](std::string text, std::string_view part) {
    text.erase(text.find(part), part.size());
    return text;
  };
  // The section errors show how the page is cut. The Windows 10 heading ends the part that is
  // read, so without it the section is truncated; a second accordion makes it duplicated, and no
  // accordion start makes it missing. A title that merely begins with the product's name, such as
  // RX 7600 XT, is refused too.
  const std::vector<Case> cases{
      {"another product's title", fx::product_page("AMD Radeon RX 7600 XT", fx::article({})),
       "The official AMD page is not the reviewed AMD product"},
      {"a changed licence link", fx::product_page("AMD Radeon RX 7600", fx::article({}), "href='/en/legal/eula.html'"),
       "The AMD product license link changed"},
      {"the licence link as a full address",
       fx::product_page("AMD Radeon RX 7600", fx::article({}), "href=\"https://www.amd.com/en/legal/eula.html\""), ""},
      {"no Windows 10 part", without(good, "<h3>Windows 10 - 64-Bit Edition</h3>"),
       "AMD graphics section is truncated"},
      {"two accordions", good + "<section class=\"download-accordion\"></section>",
       "AMD graphics section is duplicated"},
      {"no accordion", without(good, "<section class=\"download-accordion\""), "AMD graphics section is missing"},
  };
  for (const Case& c : cases) {
    // Only the card's page changes, so a failure again follows the message for the integrated
    // graphics.
    server_.script(std::string(fx::kRadeonPagePath), html(c.page));
    const AmdGraphicsCheck result = check(fx::desktop_inventory());
    const std::string expected = std::string(kOfferedMessage) + (c.failure.empty() ? "" : " " + c.failure);
    EXPECT_EQ(result.statuses[0].message, expected) << c.label;
  }
}

// The card alone: a notes failure is then the whole answer.
TEST_F(AmdGraphicsSourceTest, ReadsTheBranchesTheReleaseNotesPublish) {
  // An empty failure means that the notes are accepted and the card is offered.
  struct Case {
    const char* label;
    std::string notes;
    std::string failure;
  };
  const std::string first(fx::kFirstBranch);
  const std::string second(fx::kSecondBranch);
  // Builds a branch sentence in the form the notes use, so a case needs to give only the driver
  // and Store versions.
  auto branch = [](std::string_view driver, std::string_view store) {
    return "AMD Software: Adrenalin Edition 25.8.1 Driver Version " + std::string(driver) +
           " for Windows 10 and Windows 11 (Windows Driver Store Version " + std::string(store) + ").";
  };
  // Changes the first match only. Text that isn't found makes replace throw, which reveals a case
  // that no longer fits the fixture.
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string store_text = "Invalid or duplicate AMD graphics Store version";
  const std::vector<Case> cases{
      {"two branches", fx::release_notes(), ""},
      {"four branches",
       fx::release_notes({first, second, branch("1.2.3.4", "32.0.21016.2000"), branch("1.2.3.5", "32.0.21016.3000")}),
       ""},
      {"five branches",
       fx::release_notes({first, second, branch("1.2.3.4", "32.0.21016.2000"), branch("1.2.3.5", "32.0.21016.3000"),
                          branch("1.2.3.6", "32.0.21016.4000")}),
       store_text},
      {"one Store version twice", fx::release_notes({first, branch("1.2.3.4", "32.0.21016.999")}), store_text},
      {"only the NPU driver", fx::release_notes({}), "No AMD graphics driver branches were published"},
      {"an unknown branch", fx::release_notes({first, "AMD Chipset Driver 7.01.08.129"}),
       "AMD packaged contents include an unknown graphics branch"},
      {"a branch without its Store version",
       fx::release_notes({"AMD Software: Adrenalin Edition 25.8.1 Driver Version 25.10.16.01 for Windows 11."}),
       "AMD graphics branch version is missing or ambiguous"},
      {"a branch revision that is no version", fx::release_notes({branch("25.10.16", "32.0.21016.999")}),
       "Invalid AMD graphics branch revision"},
      {"a truncated branch", fx::release_notes({replaced(first, ").", ")")}),
       "AMD graphics branch version is truncated"},
      {"another release's notes",
       replaced(fx::release_notes(), "Edition 25.8.1 Driver Release", "Edition 25.8.2 Driver Release"),
       "AMD graphics release notes have a different release identity"},
      {"the card's series no longer listed",
       fx::release_notes({first, second}, "AMD Radeon RX 7700/7800/7900 Series Graphics"),
       "AMD notes no longer list the Radeon RX 7600 series"},
      {"the card's series among spaced names",
       fx::release_notes({first, second}, "AMD Radeon RX 7900 / 7600 Series Graphics"), ""},
      {"a repeated heading",
       replaced(fx::release_notes(), "<h2>Highlights</h2>", "<h2>Radeon Product Compatibility</h2>"),
       "AMD heading \"Radeon Product Compatibility\" is missing or ambiguous"},
      {"Windows 11 no longer listed",
       replaced(fx::release_notes(), "Windows 11 version 21H2 and later", "Windows 11 version 24H2 and later"),
       "AMD graphics Windows 11 support could not be confirmed"},
  };
  model::Inventory inventory = fx::desktop_inventory();
  // The first device is the processor. Without it the integrated graphics can't be identified, so
  // the card is the only product, and a failure makes the status unavailable where it would
  // otherwise be added to an offered message.
  inventory.devices.erase(inventory.devices.begin());
  for (const Case& c : cases) {
    serve_notes(c.notes);
    const AmdGraphicsCheck result = check(inventory);
    // Accepted notes still give a partial status, since installation isn't offered; refused notes
    // leave neither an offer nor a package.
    if (c.failure.empty()) {
      EXPECT_EQ(result.statuses[0].status, "partial") << c.label;
      EXPECT_EQ(result.offers.size(), 1u) << c.label;
    } else {
      EXPECT_EQ(result.statuses[0].status, "unavailable") << c.label;
      EXPECT_EQ(result.statuses[0].message, c.failure) << c.label;
      EXPECT_FALSE(result.package) << c.label;
    }
  }
}

// An offer needs the package to be newer than the installed driver on each published branch,
// because it isn't known which branch a device would get. The fixture's branches have the Store
// versions 32.0.21016.999 and 32.0.21016.1001.
TEST_F(AmdGraphicsSourceTest, OffersOnlyWhatIsNewerOnEveryBranch) {
  struct Case {
    const char* label;
    std::function<void(model::Inventory&)> change;
    // The version status of each expected offer, integrated graphics first. A product that isn't
    // offered has no entry.
    std::vector<std::string> statuses;
  };
  const std::string card(fx::kRadeonId);
  const std::string integrated(fx::kIntegratedId);
  // A version between the branches, 32.0.21016.1000, is already above 999, so the integrated
  // graphics get no offer and just the card's missing status remains. A version of three numbers
  // can't be compared, and it is treated as not proven older.
  const std::vector<Case> cases{
      {"as built", [](model::Inventory&) {}, {"newer", "missing"}},
      {"the card on AMD's driver of the highest branch",
       [&](model::Inventory& inv) {
         device_of(inv, card).provider = "AMD";
         // Equal to the highest branch, and equal is not newer, so the card drops out.
         device_of(inv, card).driver_version = "32.0.21016.1001";
       },
       {"newer"}},
      {"the card on AMD's driver below both branches",
       [&](model::Inventory& inv) {
         device_of(inv, card).provider = "AMD";
         // Versions are compared number by number: 998 is below 999 and also below 1001, although
         // as text it would sort after 1001.
         device_of(inv, card).driver_version = "32.0.21016.998";
       },
       {"newer", "newer"}},
      {"integrated graphics between the branches",
       [&](model::Inventory& inv) { device_of(inv, integrated).driver_version = "32.0.21016.1000"; },
       {"missing"}},
      {"integrated graphics with a version that does not read",
       [&](model::Inventory& inv) { device_of(inv, integrated).driver_version = "32.0.21016"; },
       {"missing"}},
  };
  for (const Case& c : cases) {
    model::Inventory inventory = fx::desktop_inventory();
    c.change(inventory);
    const AmdGraphicsCheck result = check(inventory);
    std::vector<std::string> statuses;
    // Collects the statuses in offer order, so the comparison also catches an offer that is
    // missing, extra or out of place.
    for (const model::VendorUpdateOffer& offer : result.offers) statuses.push_back(offer.version_status);
    EXPECT_EQ(statuses, c.statuses) << c.label;
    EXPECT_EQ(result.statuses[0].message, statuses.empty() ? kNotOfferedMessage : kOfferedMessage) << c.label;
  }
}

TEST_F(AmdGraphicsSourceTest, AnswersTheFirstFailureWhenEveryProductFails) {
  // Both product pages fail, with different HTTP statuses that give the same text. With no offer
  // to report, the message is one failure alone: neither the offered sentence before it nor the
  // second failure after it.
  server_.script(std::string(fx::kRyzenPagePath), test::ScriptedResponse{.status = 404});
  server_.script(std::string(fx::kRadeonPagePath), test::ScriptedResponse{.status = 301});
  const AmdGraphicsCheck result = check(fx::desktop_inventory());
  EXPECT_EQ(result.statuses[0].status, "unavailable");
  EXPECT_EQ(result.statuses[0].message, "AMD graphics metadata is unavailable or exceeds its supported limit");
  EXPECT_TRUE(result.offers.empty());
}

}  // namespace
}  // namespace quillet::vendors::amd
