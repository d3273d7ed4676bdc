/*
 * Follows the chipset comparison from the PC to its answer, one stage after another. First the
 * inventory must name a supported Windows and Ryzen family, then devices are matched to known
 * components. The support page yields the bundle, which the release notes must agree with before
 * they give up their versions. The last fixture runs all stages against a local server and checks
 * the status row, offers and compared devices that come out. The readers take plain strings, so
 * most layout cases need no server.
 */
#include "vendors/amd/amd_chipset_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_chipset_inventory.h"
#include "vendors/amd/amd_chipset_pages.h"

namespace quillet::vendors::amd {
namespace {

using namespace testing_support;

// A scope holds the Windows generation, 0 for Windows 10 and 1 for Windows 11, and the family
// label as the release notes print it. Both are used later to pick a column and a row, so an
// uncertain PC gets no scope instead of a likely one.
TEST(AmdChipsetScope, AcceptsOnlyIdentifiedRyzenDesktopsOnWindows10And11) {
  struct Case {
    const char* label;
    model::Inventory inventory;
    std::optional<std::size_t> generation;
    std::string_view family{};
  };
  // The filler devices are absent ones, yet they count towards the limit. The processor added next
  // is acceptable by itself, so only the number of devices can cause the refusal.
  std::vector<model::Device> too_many(model::kMaxInventoryDevices, model::Device{.present = false});
  too_many.push_back(processor());
  // Name and build must agree: 19045 passes as Windows 10 and fails under a Windows 11 name.
  // Builds are not a plain minimum either, since 22631 and 26350 pass while 22635 between them
  // does not. Extra spaces in a processor name are ignored, but letter case and the number of
  // words are not, and the model must belong to the family in the hardware ID.
  const std::vector<Case> cases{
      {"Windows 11 with a Ryzen 7000", inventory({processor()}), 1, "AMD Ryzen 7000 Series Desktop Processors"},
      {"Windows 10 build 19045", inventory({processor()}, "Microsoft Windows 10 Home", 19045), 0,
       "AMD Ryzen 7000 Series Desktop Processors"},
      {"an insider build", inventory({processor()}, "Microsoft Windows 11 Pro", 26350), 1,
       "AMD Ryzen 7000 Series Desktop Processors"},
      {"a Ryzen 9000 with two spaces in its name",
       inventory({processor("  AMD Ryzen  9 9950X3D 16-Core Processor ", std::string(kRyzen9000Id))}), 1,
       "AMD Ryzen 9000 Series processors"},
      {"build 22635", inventory({processor()}, "Microsoft Windows 11 Pro", 22635), std::nullopt},
      {"Windows 10 build of Windows 11", inventory({processor()}, "Microsoft Windows 11 Pro", 19045), std::nullopt},
      {"a server edition", inventory({processor()}, "Microsoft Windows Server 2025 (Windows 11 core)", 26100),
       std::nullopt},
      {"arm64", inventory({processor()}, "Microsoft Windows 11 Pro", 22631, "arm64"), std::nullopt},
      {"no processor", inventory({}), std::nullopt},
      {"two families",
       inventory({processor(), processor("AMD Ryzen 9 9950X 16-Core Processor", std::string(kRyzen9000Id))}),
       std::nullopt},
      {"a seventh word", inventory({processor("AMD Ryzen 7 7800X3D 8-Core Processor Radeon")}), std::nullopt},
      {"a model of the other family's ID", inventory({processor("AMD Ryzen 9 9950X 16-Core Processor")}), std::nullopt},
      {"lower-case words", inventory({processor("amd ryzen 7 7800X3D 8-Core Processor")}), std::nullopt},
      {"20,001 devices", inventory(too_many), std::nullopt},
  };
  for (const Case& test_case : cases) {
    const std::optional<AmdChipsetScope> scope = check_amd_chipset_scope(test_case.inventory);
    // Stops the test on a mismatch, because the lines below read both optionals. When both are
    // empty there is nothing more to compare.
    ASSERT_EQ(scope.has_value(), test_case.generation.has_value()) << test_case.label;
    if (!scope) continue;
    EXPECT_EQ(scope->windows_generation, *test_case.generation) << test_case.label;
    EXPECT_EQ(scope->family_label, test_case.family) << test_case.label;
  }
}

TEST(AmdChipsetMatching, NamesTheOneComponentIdOfAQualifiedDevice) {
  // The component's place in the table is also its place in the list of versions: SMBus is entry 2
  // here and in the release notes test.
  const AmdChipsetComponent& smbus_component = kAmdChipsetComponents[2];
  // Starts from a device that matches and changes one property, so each refusal has one cause.
  const auto with = [](auto change) {
    model::Device device = smbus("PCI\\SMBUS\\0", "5.12.0.38");
    change(device);
    return device;
  };
  struct Case {
    const char* label;
    model::Device device;
    bool matches;
  };
  // Hardware IDs match in either letter case, the provider only as it is written in the list.
  // After the device part only known qualifiers of the right length may follow, each once. Two
  // different SMBus IDs on one device are ambiguous and match nothing, while the first case passes
  // because its two IDs share the same base. One ID with a control character spoils the device
  // even though its other IDs are good.
  const std::vector<Case> cases{
      {"SUBSYS, REV and CC qualifiers", smbus("PCI\\SMBUS\\0", "1.0.0.0"), true},
      {"lower-case hardware IDs", with([](auto& d) { d.hardware_ids = {"pci\\ven_1022&dev_780b&rev_51"}; }), true},
      {"the provider in lower case", with([](auto& d) { d.provider = "advanced micro devices, inc."; }), false},
      {"a provider of the list", with([](auto& d) { d.provider = "AMD"; }), true},
      {"a one-digit REV", with([](auto& d) { d.hardware_ids = {"PCI\\VEN_1022&DEV_790B&REV_7"}; }), false},
      {"REV twice", with([](auto& d) { d.hardware_ids = {"PCI\\VEN_1022&DEV_790B&REV_71&REV_71"}; }), false},
      {"an unknown qualifier", with([](auto& d) { d.hardware_ids = {"PCI\\VEN_1022&DEV_790B&MI_00"}; }), false},
      {"a longer device ID", with([](auto& d) { d.hardware_ids = {"PCI\\VEN_1022&DEV_790BA"}; }), false},
      {"both SMBus IDs", with([](auto& d) {
         d.hardware_ids = {"PCI\\VEN_1022&DEV_790B", "PCI\\VEN_1022&DEV_780B"};
       }),
       false},
      {"another class", with([](auto& d) { d.device_class = "SecurityDevices"; }), false},
      {"unsigned", with([](auto& d) { d.is_signed = false; }), false},
      {"a problem code", with([](auto& d) { d.problem_code = 10; }), false},
      {"not present", with([](auto& d) { d.present = false; }), false},
      {"a hardware ID with a control character", with([](auto& d) { d.hardware_ids.push_back("PCI\\VEN_1022\t"); }),
       false},
  };
  for (const Case& test_case : cases) {
    const auto matched = match_device_pci_id(test_case.device, smbus_component);
    EXPECT_EQ(matched.has_value(), test_case.matches) << test_case.label;
  }
  // The result is the component's bare ID without SUBSYS, REV or CC, and this is the form that
  // offers carry as their hardware ID.
  EXPECT_EQ(match_device_pci_id(smbus("PCI\\SMBUS\\0", "1.0.0.0"), smbus_component), "PCI\\VEN_1022&DEV_790B");
  // Without the REV part this would be the plain GPIO2 ID.
  const model::Device gpio = chipset_device("ACPI\\AMDI0030\\0", "System", {"ACPI\\AMDI0030&REV_01"}, "1.0.0.0");
  EXPECT_FALSE(match_device_pci_id(gpio, kAmdChipsetComponents[0])) << "qualifiers belong to PCI IDs only";
}

TEST(AmdChipsetSupportPage, ReadsTheOneBundleOfItsChipsetListings) {
  const auto bundle = read_amd_chipset_support_page(support_page());
  ASSERT_TRUE(bundle) << bundle.error().text;
  // The support page has no licence link, so the reader fills in that address by itself. The size
  // comes back with a plain space in place of the page's no-break space.
  EXPECT_EQ(*bundle, (AmdBundle{.bundle_version = std::string(kBundleVersion),
                                .package_url = std::string(kPackageUrl),
                                .release_notes_url = std::string(kNotesUrl),
                                .license_url = "https://www.amd.com/en/legal/eula/chipset-eula.html",
                                .release_date = "2025-02-27",
                                .size_display = "66.5 MB"}));
  const std::string article = chipset_article();
  struct Case {
    const char* label;
    std::string page;
    std::string error;
  };
  // An empty error means that the page is read. Repeated listings are fine as long as they are
  // equal; a release date one day apart is enough to refuse the page. A chipset listing with a
  // second heading no longer counts as one, so that page ends as having no release. The version is
  // tied together three ways: the revision field, the file name in the download address and the
  // dashed form in the notes address must all name the same one.
  const std::vector<Case> cases{
      {"two listings of one bundle", support_page(article + article), ""},
      {"the lower-case download path",
       support_page(replaced(article, "AMD_Chipset_Software_", "amd_chipset_software_")), ""},
      {"listings that disagree", support_page(article + replaced(article, "2025-02-27", "2025-02-28")),
       "AMD operating-system listings disagree on the chipset bundle"},
      {"no chipset listing", support_page(""), "The official AMD page did not expose a supported chipset release"},
      {"a second heading", support_page(replaced(article, "</h4>", "</h4><h4>AM5</h4>")),
       "The official AMD page did not expose a supported chipset release"},
      {"a three-part revision", support_page(replaced(article, "<p>7.01.08.129", "<p>7.01.08")),
       "Invalid AMD bundle version"},
      {"month 13", support_page(replaced(article, "2025-02-27", "2025-13-27")), "Invalid AMD release date"},
      {"a size with a comma", support_page(replaced(article, "66.5&nbsp;MB", "66,5 MB")),
       "Invalid AMD package size description"},
      {"no download link", support_page(replaced(article, "https://drivers.amd.com", "https://www.amd.com")),
       "AMD chipset download identity is missing or ambiguous"},
      {"two download links",
       support_page(replaced(article, "</article>", "<a href=\"https://drivers.amd.com/other.exe\">x</a></article>")),
       "AMD chipset download identity is missing or ambiguous"},
      {"a download of another revision",
       support_page(replaced(article, "Software_7.01.08.129", "Software_7.01.08.130")),
       "AMD chipset package does not match the published bundle revision"},
      {"release notes of another revision", support_page(replaced(article, "7-01-08-129", "7-01-08-128")),
       "AMD release notes do not match the current bundle"},
      {"a missing field", support_page(replaced(article, "File Size", "Size")), "An AMD release field is missing"},
      {"an ambiguous link", support_page(replaced(article, "class=\"button\"", "class=button")),
       "Ambiguous AMD link attributes"},
      {"a nested heading elsewhere", replaced(support_page(), "<h4>AMD Software", "<h4><h4>AMD Software"),
       "Nested AMD metadata element is unsupported"},
      {"not UTF-8", support_page() + "\xFF", "AMD metadata is not UTF-8"},
      {"empty", "", "Invalid AMD document size"},
  };
  for (const Case& test_case : cases) {
    // Only the error is compared here; the fields of a good page are checked above.
    const auto read = read_amd_chipset_support_page(test_case.page);
    EXPECT_EQ(read ? std::string() : read.error().text, test_case.error) << test_case.label;
  }
}

TEST(AmdChipsetReleaseNotes, ReadsThePublishedVersionOfEachComponentForThisWindows) {
  // The readers build on each other: the bundle from the support page tells the notes reader which
  // revision, download and licence to look for.
  const auto bundle = *read_amd_chipset_support_page(support_page());
  const AmdChipsetScope windows11{1, kAmdProcessorFamilies[0].label};
  const AmdChipsetScope windows10{0, kAmdProcessorFamilies[0].label};
  const auto eleven = read_amd_chipset_release_notes(release_notes(), bundle, windows11);
  ASSERT_TRUE(eleven) << eleven.error().text;
  // The versions come in the order of the component table, not keyed by name, so adding or moving
  // a component shifts every index after it.
  EXPECT_EQ(*eleven, (AmdComponentVersions{"2.2.0.130", "3.0.0.0", "5.12.0.44", "5.39.0.0", "1.0.0.10", "8.0.0.51"}));
  EXPECT_EQ(read_amd_chipset_release_notes(release_notes(), bundle, windows10).value_or(AmdComponentVersions{})[2],
            "5.12.0.40");

  const std::string notes = release_notes();
  struct Case {
    const char* label;
    std::string page;
    AmdChipsetScope scope;
    std::string error;
  };
  // This family's row says No under Windows 10 and Yes under Windows 11, so the page is valid and
  // only the combination is refused.
  const AmdChipsetScope ryzen9000_on_10{0, kAmdProcessorFamilies[1].label};
  // The cases follow the page from top to bottom: title, links, component heading, processor
  // table, component table. Title and download link must each carry the bundle's revision. The row
  // added for the twice-listed family has no trade mark sign, yet it counts as the same family,
  // because the sign is dropped before comparing. Every component must have a usable version even
  // if the PC lacks the device: N/A for PT GPIO alone fails the read, so a partial list is never
  // returned.
  const std::vector<Case> cases{
      {"the software licence instead",
       replaced(notes, "/en/legal/eula/chipset-eula.html", "/en/resources/support-articles/amd-software-eula.html"),
       windows11, ""},
      {"another revision", replaced(notes, "Notes 7.01.08.129", "Notes 7.01.08.130"), windows11,
       "AMD release document revision does not match the current listing"},
      {"two titles", replaced(notes, "<body>", "<body><h1>Notes</h1>"), windows11,
       "AMD release document revision does not match the current listing"},
      {"no download link", replaced(notes, "Software_7.01.08.129", "Software_7.01.08.128"), windows11,
       "AMD release document download or license identity is missing"},
      {"no licence link", replaced(notes, "chipset-eula", "other-eula"), windows11,
       "AMD release document download or license identity is missing"},
      {"no component heading", replaced(notes, "<h2>Package Contents</h2>", "<h2>Contents</h2>"), windows11,
       "AMD component section is missing or ambiguous"},
      {"two component headings", replaced(notes, "</body>", "<h2>Package Contents</h2></body>"), windows11,
       "AMD component section is missing or ambiguous"},
      {"a family without Windows 10 support", notes, ryzen9000_on_10,
       "AMD current release does not unambiguously support this processor and OS"},
      {"a family listed twice",
       replaced(notes, "</table>\n<h2>",
                "<tr><td>AMD Ryzen 7000 Series Desktop Processors</td><td>Yes</td><td>Yes"
                "</td></tr></table>\n<h2>"),
       windows11, "AMD current release does not unambiguously support this processor and OS"},
      {"an unlisted family", replaced(notes, "7000 Series Desktop", "8000 Series Desktop"), windows11,
       "AMD current release does not confirm this processor family"},
      {"a processor header of th cells",
       replaced(notes, "<tr><td>Processor</td><td>Windows 10</td><td>Windows 11</td>",
                "<tr><th>Processor</th><th>Windows 10</th><th>Windows 11</th>"),
       windows11, "AMD release table has an unsupported layout"},
      {"no component table", replaced(notes, "<table><tr><td>Driver", "<div><tr><td>Driver"), windows11,
       "AMD component table is missing or ambiguous"},
      {"Windows 11 before Windows 10",
       replaced(notes, "<td>Windows 10</td><td>Windows 11</td><td>Change",
                "<td>Windows 11</td><td>Windows 10</td><td>Change"),
       windows11, "AMD component table OS columns are unsupported"},
      {"a component listed twice",
       replaced(notes, "</table></body>",
                "<tr><td>AMD PSP Driver</td><td>1.0.0.0</td>"
                "<td>1.0.0.0</td><td></td></tr></table></body>"),
       windows11, "AMD component version is missing or ambiguous"},
      {"a component left out", replaced(notes, "AMD PPM Provisioning File Driver", "AMD PPM Driver"), windows11,
       "AMD component version is missing or ambiguous"},
      {"N/A for this Windows", replaced(notes, "<td>3.0.0.0</td><td>3.0.0.0</td>", "<td>3.0.0.0</td><td>N/A</td>"),
       windows11, "AMD component version is unsupported on this OS"},
  };
  for (const Case& test_case : cases) {
    const auto read = read_amd_chipset_release_notes(test_case.page, bundle, test_case.scope);
    EXPECT_EQ(read ? std::string() : read.error().text, test_case.error) << test_case.label;
  }
}

// Scripts the support page and the release notes only; a comparison does not need the licence. The
// clock stands still, so its start value reappears as the time of the check.
class AmdChipsetCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.script(std::string(kSupportPath), page(support_page()));
    server_.script(std::string(kNotesPath), page(release_notes()));
  }

  static test::ScriptedResponse page(std::string body) {
    return test::ScriptedResponse{.content_type = "text/html; charset=utf-8", .body = std::move(body)};
  }

  AmdChipsetCheck check(const model::Inventory& inventory) {
    return compare_amd_chipset_components(inventory, AmdChipsetServices{.network = network_, .clock = clock_});
  }

  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  base::ManualClock clock_{1'750'000'000};
};

TEST_F(AmdChipsetCheckTest, OffersTheBundleForEachComponentWithAnOlderDevice) {
  const AmdChipsetCheck answer = check(ryzen_pc());
  ASSERT_EQ(answer.statuses.size(), 1u);
  // The 3 in the message counts devices, not kinds of component: two SMBus devices and the PSP.
  EXPECT_EQ(answer.statuses[0],
            (model::SourceStatus{.id = "amd-chipset-official",
                                 .name = "AMD chipset components",
                                 .status = "checked",
                                 .message = "3 identified AMD chipset components compared with current AMD release "
                                            "notes; 1 newer components in one chipset bundle (7.01.08.129). Other AMD "
                                            "components and graphics are outside this source's coverage.",
                                 .checked_at = 1'750'000'000}));
  EXPECT_EQ(answer.compared_device_ids,
            (std::vector<std::string>{"PCI\\SMBUS\\OLD", "PCI\\SMBUS\\NEW", "PCI\\PSP\\0"}));
  ASSERT_EQ(answer.offers.size(), 1u);
  // The offer names only the older SMBus device. The newer one was compared but must not be given
  // an update that would take it back to a lower version.
  EXPECT_EQ(answer.offers[0],
            (model::Update{.id = "amdchipset:7.01.08.129:smbus",
                           .title = "AMD SMBUS Driver",
                           .provider = "AMD",
                           .version = "5.12.0.44",
                           .device_ids = {"PCI\\SMBUS\\OLD"},
                           .hardware_id = "PCI\\VEN_1022&DEV_790B",
                           .driver_class = "System",
                           .source = "amd-chipset-official",
                           .note = "Newer component version published by AMD for this identified chipset component. "
                                   "Included in AMD Chipset Software 7.01.08.129 (one shared bundle). The published "
                                   "component version is compared with the installed driver version. Package INF "
                                   "applicability must be verified before installation."}));
  ASSERT_TRUE(answer.bundle);
  EXPECT_EQ(answer.bundle->package_url, kPackageUrl);

  const sources::SourceAnswer scan_answer = amd_chipset_source_answer(answer);
  // The scan gets the same device IDs and offers, plus a flag that is set here and stays false for
  // the failures below.
  EXPECT_TRUE(scan_answer.package_identified);
  EXPECT_EQ(scan_answer.examined_device_ids, answer.compared_device_ids);
  EXPECT_EQ(scan_answer.offers, answer.offers);
}

// A failure is a result and not an error value: one status row with its text and time, and no
// offers, devices or bundle beside it.
TEST_F(AmdChipsetCheckTest, AnswersEveryFailureAsItsOneStatusRow) {
  model::Inventory twins = ryzen_pc();
  // This ID differs from an existing one only in letter case. Offers name devices by ID, so the
  // two could not be told apart and the comparison stops as a whole.
  twins.devices.push_back(smbus("pci\\smbus\\old", "1.0.0.0"));
  model::Inventory absent_twin = ryzen_pc();
  absent_twin.devices.push_back(smbus("pci\\smbus\\old", "1.0.0.0"));
  // An absent device takes no part, so the same clash does no harm here.
  absent_twin.devices.back().present = false;
  model::Inventory current = ryzen_pc();
  current.devices[2].driver_version = "5.12.0.44";
  struct Case {
    const char* label;
    model::Inventory inventory;
    std::string notes;
    std::string status;
    std::string message;
  };
  const std::vector<Case> cases{
      {"out of scope", inventory({processor()}, "Microsoft Windows 11 Pro", 22635), release_notes(), "unsupported",
       std::string(kChipsetScopeText)},
      {"identities differing in case", twins, release_notes(), "error",
       "Ambiguous device identities prevent an AMD chipset comparison"},
      {"a changed release notes layout", ryzen_pc(),
       replaced(release_notes(), "<td>3.0.0.0</td><td>3.0.0.0</td>", "<td>3.0.0.0</td><td>N/A</td>"), "error",
       "AMD component version is unsupported on this OS"},
      {"same identities on an absent device", absent_twin, release_notes(), "checked", ""},
      {"nothing older", current, release_notes(), "checked",
       "3 identified AMD chipset components compared with current AMD release notes; 0 newer components in one "
       "chipset bundle (7.01.08.129). Other AMD components and graphics are outside this source's coverage."},
  };
  for (const Case& test_case : cases) {
    // Served again for each case, because the page of the case before stays in place otherwise.
    server_.script(std::string(kNotesPath), page(test_case.notes));
    const AmdChipsetCheck answer = check(test_case.inventory);
    ASSERT_EQ(answer.statuses.size(), 1u) << test_case.label;
    EXPECT_EQ(answer.statuses[0].status, test_case.status) << test_case.label;
    // An empty message means the text is not checked, only the status.
    if (!test_case.message.empty()) {
      EXPECT_EQ(answer.statuses[0].message, test_case.message) << test_case.label;
    }
    EXPECT_EQ(answer.statuses[0].checked_at, 1'750'000'000u) << test_case.label;
    // The checks below are for failures; a successful comparison does carry devices and a bundle.
    if (test_case.status == "checked") continue;
    EXPECT_TRUE(answer.offers.empty() && answer.compared_device_ids.empty() && !answer.bundle) << test_case.label;
    EXPECT_FALSE(amd_chipset_source_answer(answer).package_identified) << test_case.label;
  }
  // Comes after the loop because the support page stays missing from here on. The server's 404
  // turns into the general text for unavailable metadata.
  server_.script(std::string(kSupportPath), test::ScriptedResponse{.status = 404});
  EXPECT_EQ(check(ryzen_pc()).statuses[0].message, "AMD metadata is unavailable or exceeds its supported limit");
}

}  // namespace
}  // namespace quillet::vendors::amd
