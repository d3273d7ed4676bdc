/*
 * Checks that the display INFs of an AMD graphics package are reported with their catalog's digest
 * and signer, their driver version and the devices they match, and that a bad member ends the
 * check with one exact text. A shared set of two INFs and two freshly signed catalogs feeds the
 * tests. It goes through three entrances: as a plain member list, packed into an archive, and as
 * the payload of a signed installer in the package library. The successful runs end in
 * expect_shipped(), so all three routes must give the same result.
 */
#include "vendors/amd/amd_base_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/source_registrations.h"
#include "base/clock.h"
#include "base/digest.h"
#include "formats/byte_source.h"
#include "package_library/library_harness.h"
#include "support/payload_package.h"
#include "support/result_text.h"
#include "support/trust_fixtures.h"
#include "vendors/amd/amd_graphics_fixtures.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/nvidia/nvidia_package_members.h"
#include "vendors/nvidia/nvidia_package_verification.h"

namespace quillet::vendors::amd {
namespace {

using test::error_of;

constexpr std::string_view kFirstInf = "Packages/Drivers/Display/WT6A_INF/U0412345.inf";
constexpr std::string_view kFirstCatalog = "Packages/Drivers/Display/WT6A_INF/U0412345.CAT";
constexpr std::string_view kSecondInf = "Packages/Drivers/Display/WT6A_INF/U0412346.inf";
constexpr std::string_view kSecondCatalog = "Packages/Drivers/Display/WT6A_INF/u0412346.cat";
constexpr std::string_view kDriverVersion = "32.0.21025.1024";
constexpr std::string_view kHardwarePublisher = "Microsoft Windows Hardware Compatibility Publisher";

// The defaults are values the check accepts, so a case overrides just the field it is about. The
// catalog has no usable default and must be filled in by the caller.
struct InfFields {
  std::string display_class = "Display";
  std::string provider = "Advanced Micro Devices, Inc.";
  std::string catalog{};
};

// AMD's display INF for the fixture desktop's two Radeon devices, newer than
// the integrated graphics' AMD driver; the discrete card runs Windows' driver.
std::string display_inf(const InfFields& fields) {
  // The provider is written as the token %AMD% and takes its text from the [Strings] section at
  // the end, so the check sees fields.provider only after resolving that token.
  return "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=" + fields.display_class +
         "\r\nClassGUID={4d36e968-e325-11ce-bfc1-08002be10318}\r\nProvider=%AMD%\r\nCatalogFile=" + fields.catalog +
         "\r\nDriverVer=08/14/2025," + std::string(kDriverVersion) +
         "\r\nPnpLockdown=1\r\n\r\n"
         "[Manufacturer]\r\n%AMD%=AMD,NTamd64.10.0...19041\r\n\r\n"
         "[AMD.NTamd64.10.0...19041]\r\n"
         "%Discrete.Desc%=Display_Install,PCI\\VEN_1002&DEV_7480&SUBSYS_24181458&REV_CF\r\n"
         "%Integrated.Desc%=Display_Install,PCI\\VEN_1002&DEV_13C0\r\n\r\n"
         "[Display_Install.NT]\r\nCopyFiles=Display.Files\r\n\r\n"
         "[Strings]\r\nAMD=\"" +
         fields.provider +
         "\"\r\nDiscrete.Desc=\"AMD Radeon RX 7600\"\r\nIntegrated.Desc=\"AMD Radeon(TM) Graphics\"\r\n";
}

// Makes a catalog that covers exactly the bytes passed in; an INF edited afterwards is no longer
// listed. The signer is created once and reused for both catalogs. The signing time lies 60
// seconds back, so it is not ahead of the clock when the check runs.
std::string signed_catalog(std::string_view listed) {
  static const test::Signer publisher =
      test::TestPki::shared().publisher({std::string(kHardwarePublisher), "Microsoft Corporation"});
  return test::make_catalog({test::catalog_entry_for(listed)}, publisher, std::time(nullptr) - 60);
}

formats::sevenzip::ExtractedMetadataMember member(std::string_view path, std::string bytes) {
  // The digest has to be taken first, because the next statement moves the bytes away.
  std::string sha256 = base::sha256_hex(bytes);
  return {.path = std::string(path), .bytes = std::move(bytes), .sha256 = std::move(sha256)};
}

// Two INFs, each beside the catalog that lists it; the first INF names its
// catalog in other letter case than the archive.
const formats::sevenzip::MemberList& shipped_members() {
  // Built once and shared, since a catalog signed again at another time would have other bytes.
  // The digests expected by expect_shipped() and the archive of shipped_package() must come from
  // the same signing. The order is a rule too: INFs at 0 and 2, each followed by its catalog at 1
  // and 3, and the tests index by it.
  static const formats::sevenzip::MemberList members = [] {
    const std::string first = display_inf({.catalog = "u0412345.cat"});
    const std::string second = display_inf({.catalog = "u0412346.cat"});
    return formats::sevenzip::MemberList{member(kFirstInf, first), member(kFirstCatalog, signed_catalog(first)),
                                         member(kSecondInf, second), member(kSecondCatalog, signed_catalog(second))};
  }();
  return members;
}

// The shipped members packed once with a driver binary beside them, which the
// check never reads.
const test::PayloadPackage& shipped_package() {
  // Declared before the package so that it exists when the package is built inside it; both last
  // until the program ends.
  static const test::TempFolder folder;
  static const test::PayloadPackage package = [] {
    std::map<std::string, std::string> files{
        {"Packages/Drivers/Display/WT6A_INF/B412345/amdkmdag.sys", test::read_file("/usr/bin/ls")}};
    for (const auto& each : shipped_members()) files[each.path] = each.bytes;
    // The 7-Zip switches ask for LZMA2 and a solid archive, in which members are compressed
    // together instead of one by one.
    return test::make_payload_package(folder.path() / "adrenalin", files, "-m0=LZMA2 -ms=on");
  }();
  return package;
}

class AmdBaseDisplayTest : public package_library::LibraryHarness {
 protected:
  Result<std::vector<AmdDisplayInfReview>> check(const formats::sevenzip::MemberList& members) {
    return check_amd_base_display_members(members, inventory_, cancel_);
  }

  void expect_shipped(const std::vector<AmdDisplayInfReview>& entries) {
    // Expected digests come from the shared members and not from constants, as the catalogs are
    // signed anew in each test run.
    const formats::sevenzip::MemberList& members = shipped_members();
    // Ends this helper before the loop indexes entries that are not there.
    ASSERT_EQ(entries.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      // For i = 1 this compares with member 2, the second INF, and the catalog digest below with
      // member 3, its catalog.
      EXPECT_EQ(entries[i].inf_path, members[2 * i].path);
      EXPECT_EQ(entries[i].inf_sha256, members[2 * i].sha256);
      EXPECT_EQ(entries[i].catalog_sha256, members[2 * i + 1].sha256);
      EXPECT_EQ(entries[i].catalog_publisher, kHardwarePublisher);
      EXPECT_EQ(entries[i].version, kDriverVersion);
      // Both Radeon devices match; only the one on an older AMD driver would be updated.
      EXPECT_EQ(entries[i].matched_devices, 2U);
      EXPECT_EQ(entries[i].newer_devices, 1U);
      EXPECT_FALSE(entries[i].can_install);
    }
  }

  model::Inventory inventory_ = test_fixtures::desktop_inventory();
  std::atomic<bool> cancel_{false};
  base::SystemMonotonicClock monotonic_;
};

TEST_F(AmdBaseDisplayTest, ReportsEachInfWithItsCatalogSignerVersionAndDevices) {
  auto entries = check(shipped_members());
  ASSERT_TRUE(entries) << error_of(entries);
  expect_shipped(*entries);
}

TEST_F(AmdBaseDisplayTest, TheFirstFailingInfEndsTheCheckWithItsText) {
  // Works on a copy, so the shared members stay intact for the other cases and tests.
  const auto edited = [](const std::function<void(formats::sevenzip::MemberList&)>& edit) {
    formats::sevenzip::MemberList members = shipped_members();
    edit(members);
    return members;
  };
  const auto first_inf = [&](InfFields fields) {
    // Cases that change the provider or class still name the catalog that is present, so a missing
    // catalog cannot be the cause of their error.
    if (fields.catalog.empty()) fields.catalog = "u0412345.cat";
    // The catalog at index 1 still lists the unedited INF. That the identity cases report the
    // identity text shows that provider and class are judged before catalog membership.
    return edited([&](formats::sevenzip::MemberList& m) { m[0] = member(kFirstInf, display_inf(fields)); });
  };
  struct Case {
    const char* what;
    formats::sevenzip::MemberList members;
    std::string text;
  };
  const std::vector<Case> cases{
      {"a provider without its company suffix", first_inf({.provider = "Advanced Micro Devices"}),
       std::string(kAmdDisplayIdentityText)},
      {"the class in lower case", first_inf({.display_class = "display"}), std::string(kAmdDisplayIdentityText)},
      {"a catalog the archive lacks", first_inf({.catalog = "u0499999.cat"}),
       std::string(kAmdDisplayCatalogMissingText)},
      {"the second INF's catalog gone", edited([](formats::sevenzip::MemberList& m) { m.erase(m.begin() + 3); }),
       std::string(kAmdDisplayCatalogMissingText)},
      {"catalogs without any INF", edited([](formats::sevenzip::MemberList& m) {
         // Leaves the two catalogs alone in the list. Having no INF to check is an error, not an
         // empty success.
         std::erase_if(m, [](const auto& each) { return each.path.ends_with(".inf"); });
       }),
       std::string(kAmdDisplayIncompleteText)},
      {"an INF outside any folder", edited([](formats::sevenzip::MemberList& m) { m[0].path = "U0412345.inf"; }),
       std::string(kAmdInfPathText)},
      {"an INF the reader refuses",
       edited([](formats::sevenzip::MemberList& m) { m[2] = member(kSecondInf, "[Strings]\r\n"); }),
       "Missing INF metadata section"},
      {"an INF changed after its catalog was signed",
       edited([](formats::sevenzip::MemberList& m) { m[0] = member(kFirstInf, m[0].bytes + "; changed\r\n"); }),
       "MSI INF catalog membership failed current Windows driver policy (0x800B0100)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(check(c.members)), c.text);
  }
}

TEST_F(AmdBaseDisplayTest, ACancelledCheckReportsNoEntry) {
  // Set before the call, so good members must still give no entries, and the error carries the
  // cancelled kind to set it apart from a failed check.
  cancel_ = true;
  auto entries = check(shipped_members());
  EXPECT_EQ(error_of(entries), kAmdDisplayCancelledText);
  EXPECT_EQ(entries.error().kind, ErrorKind::cancelled);
}

TEST_F(AmdBaseDisplayTest, ReadsOnlyTheBaseDisplayMembersOutOfThePackage) {
  // The check reads from the packed bytes here, so the expected digests also show that the members
  // come out of the archive unchanged.
  formats::MemoryByteSource source(shipped_package().bytes);
  auto entries = verify_amd_base_display_package(source, shipped_package().manifest, inventory_,
                                                 nvidia::kMemberReadingTexts, cancel_, monotonic_);
  ASSERT_TRUE(entries) << error_of(entries);
  expect_shipped(*entries);
}

TEST_F(AmdBaseDisplayTest, TheLibraryVerificationOfAnAmdGraphicsPackageCarriesTheCheck) {
  const package_library::OfferFixture offer = package_library::amd_graphics_offer();
  const test::Signer amd = test::TestPki::shared().publisher({offer.publisher, offer.publisher});
  // The package is appended to the executable before signing, so the signature is made over both
  // together.
  register_package(
      package_library::kIdA, offer,
      test::sign_pe(test::make_test_pe("") + shipped_package().bytes, amd, {"sha256", std::time(nullptr) - 60}));
  nvidia::NvidiaVerificationSteps steps{};
  // The check is added under the manufacturer's key and uses the cancel flag handed to this step,
  // while the clock comes from the fixture.
  steps.add_other_checks = [this](package_library::PackageInspections& inspections, const std::atomic<bool>& cancel) {
    inspections.add_content_check(kAmdPackageManufacturer,
                                  amd_base_display_check(nvidia::kMemberReadingTexts, cancel, monotonic_));
  };
  const nvidia::NvidiaVerificationContext context{steps, monotonic_, clock_, app::product_package_sources()};
  auto verified = nvidia::verify_nvidia_library_package(library(), package_library::kIdA, cancel_, inventory_,
                                                        app_data_.path() / "metadata-auth",
                                                        app_data_.path() / "payload-auth", context);
  ASSERT_TRUE(verified) << error_of(verified);
  // The AMD result and its error are separate fields: the error must be absent and the result
  // present.
  EXPECT_EQ(verified->amd_metadata_error, std::nullopt);
  ASSERT_TRUE(verified->amd_metadata) << verified->manifest_error.value_or("");
  // The stored result does not show its type, so it is asked for by type and the pointer is tested
  // before use.
  const auto* reviewed = verified->amd_metadata->as<std::vector<AmdDisplayInfReview>>();
  ASSERT_NE(reviewed, nullptr);
  expect_shipped(*reviewed);
}

}  // namespace
}  // namespace quillet::vendors::amd
