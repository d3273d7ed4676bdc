/*
 * Feeds one consistent set of driver-review inputs to review_nvidia_revision_profile and checks
 * the install profile or error text that comes back. The Fixture constructor inspects a sample
 * INF, derives digests and evidence from it, and fills the reviewed tuple with those same values,
 * so an untouched fixture counts as reviewed. A test alters fields first and calls run()
 * afterwards, since run() gathers the input from the fields as they stand at that moment. The
 * tests cover the accepted tuple, the Windows build match, and the refusal of inputs that disagree
 * with one another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/digest.h"
#include "json/record.h"
#include "vendors/nvidia/install_profile_fixture.h"
#include "vendors/nvidia/nvidia_inf_fixture.h"
#include "vendors/nvidia/nvidia_install_profile.h"

namespace quillet::vendors::nvidia {
namespace {

using vendors::nvidia::testing_support::kGpuInstanceId;
using vendors::nvidia::testing_support::sample_nvidia_pc;
using vendors::nvidia::testing_support::sample_profile_inf;

// Plain text is enough here, because the evidence below asserts the catalog's signer and
// membership and the review is given no signed file to check.
constexpr std::string_view kCatalogBytes = "a signed catalog stands here";
// The digest holds the letters a to f, so its upper-case form in the refusal test really is a
// different string.
constexpr std::string_view kPackageSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One review's inputs, each of which a case may alter before it runs.
struct Fixture {
  // The constructor derives digests from this text once. Changing it afterwards leaves
  // inf_member.sha256, the evidence and the reviewed tuple at their old values.
  std::string inf = sample_profile_inf();
  model::Inventory inventory = sample_nvidia_pc();
  base::ManualClock clock{};
  vendors::nvidia::BackupInf inspection{};
  InfCatalogEvidence evidence{};
  formats::sevenzip::ArchiveDirectory package = testing_support::package_with_members(
      {{"Display.Driver/nv_dispi.inf", 10}, {"Display.Driver/nvlddmkm.sys", 5'000}});
  ProfileMemberBytes inf_member{};
  ProfileMemberBytes catalog_member{};
  std::string package_sha256{kPackageSha256};
  ReviewedRevisionProfile reviewed{};
  // An atomic cannot be copied, which makes the whole Fixture non-copyable. That is why a loop
  // over cases builds a new one for each case.
  std::atomic<bool> cancel{false};

  // The steps build on one another: the inspection supplies the version and section names of the
  // reviewed tuple, and the two members supply the digests that the evidence and the tuple repeat.
  // Moving a step up would copy empty values.
  Fixture() {
    auto inspected =
        vendors::nvidia::parse_nvidia_inf_for_review(inf, inventory, kGpuInstanceId, "32.0.15.8157", clock);
    // ASSERT_TRUE returns from the function, which a constructor does not allow. A failed parse is
    // therefore recorded here, and the fixture carries on with a default inspection.
    EXPECT_TRUE(inspected) << inspected.error().text;
    if (inspected) inspection = *inspected;
    inf_member = {.path = "Display.Driver/nv_dispi.inf", .bytes = inf, .sha256 = base::sha256_hex(inf)};
    catalog_member = {
        .path = "Display.Driver/nv_dispi.cat", .bytes = kCatalogBytes, .sha256 = base::sha256_hex(kCatalogBytes)};
    evidence = {.inf_index = 0,
                .catalog_index = 1,
                .inf_sha256 = inf_member.sha256,
                .catalog_sha256 = catalog_member.sha256,
                .publisher = {.subject = "CN=" + std::string(kProfileCatalogSigner),
                              .name = std::string(kProfileCatalogSigner),
                              .thumbprint = std::string(40, 'A'),
                              .timestamped = true,
                              .issuer = "CN=Test Root"},
                .catalog_membership_verified = true,
                .can_install = false};
    // This fixture's own tuple stands for the reviewed one.
    reviewed = {.inf_sha256 = inf_member.sha256,
                .catalog_sha256 = catalog_member.sha256,
                .package_sha256 = std::string(kPackageSha256),
                .windows_build = 22'631,
                .first_preview_build = 26'300,
                .last_preview_build = 26'399,
                .driver_version = inspection.driver_version,
                .install_section = inspection.install_section,
                .models_section = inspection.models_section,
                .hardware_id = base::ascii_lower(inspection.primary_id)};
  }

  // The review's time source, cancel flag and reviewed tuple are passed beside the input, so a
  // case can change them without touching the described bytes.
  Result<InfInstallProfile> run() {
    const RevisionProfileInput input{.inf = inf_member,
                                     .catalog = catalog_member,
                                     .inspection = inspection,
                                     .evidence = evidence,
                                     .inventory = inventory,
                                     .package = package,
                                     .package_sha256 = package_sha256};
    return review_nvidia_revision_profile(input, cancel, clock, reviewed);
  }
};

// Keeps the order of the blockers, which the tests rely on when they compare whole lists or look
// at the first and last code.
std::vector<std::string> blocker_codes(const InfInstallProfile& profile) {
  std::vector<std::string> out;
  for (const ProfileBlocker& blocker : profile.blockers) out.push_back(blocker.code);
  return out;
}

TEST(RevisionProfileTest, ReviewedTupleGivesASealedProfileThatCannotInstall) {
  Fixture fixture;
  auto profile = fixture.run();
  ASSERT_TRUE(profile) << profile.error().text;
  EXPECT_TRUE(profile->reviewed_metadata_revision);
  EXPECT_EQ(blocker_codes(*profile), (std::vector<std::string>{"binaryTrustPending", "nativeValidationPending"}));
  EXPECT_FALSE(profile->can_install);
  EXPECT_TRUE(profile->copy_files_resolved);
  EXPECT_EQ(profile->schema_version, 1U);
  EXPECT_EQ(profile->install_section, fixture.inspection.install_section);
  EXPECT_EQ(profile->inventory_scanned_at, fixture.inventory.scanned_at);
  EXPECT_EQ(profile->catalog_publisher, fixture.evidence.publisher);
  // Two copies of one member list its path and count its size once.
  EXPECT_EQ(profile->required_files.size(), 2U);
  EXPECT_EQ(profile->required_archive_paths, (std::vector<std::string>{"Display.Driver/nvlddmkm.sys"}));
  // The sum is 5'000 and not 10'000 although two required files come from the same member, and the
  // INF's own 10 bytes are not part of it.
  EXPECT_EQ(profile->declared_required_bytes, 5'000U);
  // The hardware section was reviewed with its own context.
  ASSERT_FALSE(profile->effects.empty());
  EXPECT_EQ(profile->effects.back().context, "deviceHardware");

  // The profile's digest is taken over its JSON with the digest field empty. The copy must be
  // cleared before it is written, or the text would contain the very value being computed.
  InfInstallProfile unsealed = *profile;
  unsealed.profile_sha256.clear();
  EXPECT_EQ(profile->profile_sha256, base::sha256_hex(json::write(unsealed)));
}

TEST(RevisionProfileTest, OtherWindowsBuildsAreUnreviewedRevisions) {
  // The fixture PC runs build 22631; the reviewed profile names one build and one range.
  struct Case {
    std::uint32_t build;
    std::uint32_t first;
    std::uint32_t last;
    bool reviewed;
  };
  // With the PC at 22631, the first case matches the exact build and the second matches through
  // the range 22600 to 22699. The third misses both, and the fourth misses by one on either side,
  // with 22630 below and a range starting at 22632.
  for (const Case& item : {Case{22'631, 26'300, 26'399, true}, Case{26'200, 22'600, 22'699, true},
                           Case{26'200, 26'300, 26'399, false}, Case{22'630, 22'632, 22'699, false}}) {
    Fixture fixture;
    fixture.reviewed.windows_build = item.build;
    fixture.reviewed.first_preview_build = item.first;
    fixture.reviewed.last_preview_build = item.last;
    auto profile = fixture.run();
    ASSERT_TRUE(profile) << profile.error().text;
    EXPECT_EQ(profile->reviewed_metadata_revision, item.reviewed) << item.build;
    // An unreviewed build still yields a profile, not an error. What changes is the flag and the
    // first blocker, while the last blocker stays the same in both outcomes.
    EXPECT_EQ(blocker_codes(*profile).front(), item.reviewed ? "binaryTrustPending" : "unreviewedRevision")
        << item.build;
    EXPECT_EQ(blocker_codes(*profile).back(), "nativeValidationPending");
  }
  // The table used outside the tests does not describe the sample INF, so the same inputs that
  // pass with the fixture's own tuple come out as unreviewed.
  Fixture production;
  production.reviewed = reviewed_revision_profile();
  auto profile = production.run();
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->reviewed_metadata_revision);
}

// A case changes a single input and leaves the rest consistent, so the expected text can be put
// down to that one change.
TEST(RevisionProfileTest, RefusesInputsThatDoNotDescribeTheSameBytes) {
  struct Case {
    std::string_view name;
    std::function<void(Fixture&)> alter;
    std::string_view error;
  };
  // Shared by the cases in which digests, paths or evidence disagree. A changed selection, an
  // installed driver that is not older and a cancel request have texts of their own.
  constexpr std::string_view kBinding = "NVIDIA closure metadata/authentication binding is invalid";
  const std::vector<Case> cases = {
      {"upper-case package digest", [](Fixture& f) { f.package_sha256 = base::ascii_upper(kPackageSha256); }, kBinding},
      {"INF path in another case", [](Fixture& f) { f.inf_member.path = "display.driver/nv_dispi.inf"; }, kBinding},
      {"catalog not in the driver folder", [](Fixture& f) { f.catalog_member.path = "nv_dispi.cat"; }, kBinding},
      {"signer without a time stamp", [](Fixture& f) { f.evidence.publisher.timestamped = false; }, kBinding},
      {"another signer", [](Fixture& f) { f.evidence.publisher.name = "NVIDIA Corporation"; }, kBinding},
      {"membership not proved", [](Fixture& f) { f.evidence.catalog_membership_verified = false; }, kBinding},
      {"INF bytes changed", [](Fixture& f) { f.inf_member.bytes = kCatalogBytes; }, kBinding},
      {"evidence for another catalog", [](Fixture& f) { f.evidence.catalog_sha256 = std::string(64, 'a'); }, kBinding},
      {"inspection of another INF", [](Fixture& f) { f.inspection.inf_sha256 = std::string(64, 'a'); }, kBinding},
      {"install section changed", [](Fixture& f) { f.inspection.install_section = "section003"; },
       "NVIDIA closure device prestate, selection, or newer-version binding changed"},
      {"installed driver as new as the package",
       [](Fixture& f) { f.inventory.devices[1].driver_version = "32.0.15.8157"; },
       "NVIDIA closure device prestate, selection, or newer-version binding changed"},
      {"cancelled", [](Fixture& f) { f.cancel = true; }, "NVIDIA closure inspection cancelled"},
  };
  for (const Case& item : cases) {
    Fixture fixture;
    item.alter(fixture);
    auto profile = fixture.run();
    // An unexpected success is turned into a fixed word, so the comparison fails with a readable
    // message and error() is not asked of a result that holds a profile.
    EXPECT_EQ(profile ? std::string("(profile)") : profile.error().text, item.error) << item.name;
  }
  // The catalog's path may differ in letter case, unlike the INF's path, whose lower-case folder
  // is refused in the cases above.
  Fixture catalog_case;
  catalog_case.catalog_member.path = "DISPLAY.DRIVER/NV_DISPI.CAT";
  EXPECT_TRUE(catalog_case.run());
}

}  // namespace
}  // namespace quillet::vendors::nvidia
