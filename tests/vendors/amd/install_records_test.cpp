/*
 * Tests the records of an AMD chipset installation. Release profiles are compared with the chipset
 * component table, then an install request is validated on its own and through the broker's base64
 * form. Each request starts from one valid value and is altered in one respect, and the exact
 * refusal text shows which rule answered. The clock and the pinned package digest are arguments of
 * the checks, so no test depends on the real time.
 */
#include "vendors/amd/install_records.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/result_text.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kInstallOperationId = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21";
constexpr std::uint64_t kInstallReviewedAt = 1'700'000'000;
// Sixty-four characters, the length of a SHA-256 in hex. The same value goes into the request and
// into the validator as the pinned digest, so the two agree until a case changes the request.
const std::string kPinned(64, 'a');
const std::string kBinding(64, 'b');

// The valid starting point: two distinct components of one release, a window of 600 seconds from
// the review, and the licence accepted as the last field. The fields are filled by position, so a
// new field in the record must keep this order in step.
AmdInstallRequest amd_request() {
  return AmdInstallRequest{std::string(kInstallOperationId),
                           {"amdchipset:8.08.12.551:gpio2", "amdchipset:8.08.12.551:psp"},
                           kPinned,
                           kBinding,
                           kInstallReviewedAt,
                           kInstallReviewedAt + 600,
                           true};
}

using test::error_of;

// Takes the request by value, so a case changes its own copy and cannot affect the next one.
template <class T, class F>
T with_install(T value, F change) {
  change(value);
  return value;
}

// One text covers a wrong number of keys, a repeated key, a missing acceptance, another package
// digest and an expired review.
constexpr std::string_view kAmdStale =
    "A current AMD installation review and explicit license acceptance are required.";
// The same UUID with its letters raised, so case is the only thing that can be refused.
constexpr std::string_view kUpperInstallOperationId = "0B7C6F5E-2D1A-4C3B-9A8F-7E6D5C4B3A21";

TEST(AmdInstallRequest, ProfilesAgreeWithTheChipsetComponentTheyInstall) {
  const auto smbus = check_amd_release_profile("amdchipset:8.08.12.551:smbus");
  ASSERT_TRUE(smbus) << smbus.error().text;
  EXPECT_EQ((*smbus)->inf, "smbusamd.inf");
  // Stops the test on another count, because the next lines index the second file.
  ASSERT_EQ((*smbus)->files.size(), 2u);
  EXPECT_EQ((*smbus)->files[1].name, "smbusamd.cat");
  EXPECT_EQ((*smbus)->files[1].bytes, 11'417u);
  for (const AmdComponentProfile& profile : kAmdComponentProfiles) {
    const auto* component = std::ranges::find(kAmdChipsetComponents, profile.key, &AmdChipsetComponent::key);
    // Must be an ASSERT: the iterator is dereferenced just below, which is undefined at the end of
    // the table.
    ASSERT_NE(component, kAmdChipsetComponents.end()) << profile.key;
    EXPECT_EQ(profile.title, component->title) << profile.key;
    EXPECT_EQ(profile.device_class, component->device_class) << profile.key;
    EXPECT_TRUE(std::ranges::equal(profile.hardware_ids, component->hardware_ids)) << profile.key;
    // The INF and its catalog are among the pinned files.
    for (const std::string_view name : {profile.inf, profile.catalog}) {
      EXPECT_NE(std::ranges::find(profile.files, name, &AmdComponentFile::name), profile.files.end()) << name;
    }
  }
  // An unprofiled component, an empty key and a key in the wrong case get the same refusal, so
  // keys are matched exactly.
  for (const std::string_view id :
       {"amdchipset:8.08.12.551:ppm", "amdchipset:8.08.12.551:", "amdchipset:8.08.12.551:SMBUS"}) {
    EXPECT_EQ(error_of(check_amd_release_profile(id)),
              "This AMD component has no reviewed native installation profile. PPM provisioning and V-Cache services "
              "are not yet supported by this installer.")
        << id;
  }
  // The smbus component has a profile, so the release number alone causes this refusal, which has
  // its own text.
  EXPECT_EQ(error_of(check_amd_release_profile("amdchipset:7.01.08.129:smbus")),
            "This AMD release has no reviewed installation profile.");
}

TEST(AmdInstallRequest, Checks) {
  struct Case {
    std::string_view label;
    AmdInstallRequest request;
    std::string_view error;
  };
  const std::string key = "amdchipset:8.08.12.551:smbus";
  // An empty error means the request is accepted. The release case alters the first key and the
  // vcache case the second, so a valid neighbour does not excuse a bad key. Text that is no UUID
  // and a UUID in upper case differ in their refusals only by the final full stop.
  const Case cases[] = {
      {"reviewed", amd_request(), ""},
      {"four components",
       with_install(amd_request(),
                    [](auto& r) {
                      r.update_ids.insert(r.update_ids.end(),
                                          {"amdchipset:8.08.12.551:smbus", "amdchipset:8.08.12.551:pt-gpio"});
                    }),
       ""},
      {"five keys", with_install(amd_request(), [&](auto& r) { r.update_ids.insert(r.update_ids.end(), 3, key); }),
       kAmdStale},
      {"same key twice", with_install(amd_request(), [](auto& r) { r.update_ids[1] = r.update_ids[0]; }), kAmdStale},
      {"no keys", with_install(amd_request(), [](auto& r) { r.update_ids.clear(); }), kAmdStale},
      {"not accepted", with_install(amd_request(), [](auto& r) { r.accepted = false; }), kAmdStale},
      {"other package", with_install(amd_request(), [](auto& r) { r.package_sha256 = std::string(64, 'f'); }),
       kAmdStale},
      {"other release", with_install(amd_request(), [](auto& r) { r.update_ids[0] = "amdchipset:8.08.12.552:gpio2"; }),
       "This AMD release has no reviewed installation profile."},
      {"vcache", with_install(amd_request(), [](auto& r) { r.update_ids[1] = "amdchipset:8.08.12.551:vcache"; }),
       "This AMD component has no reviewed native installation profile. PPM provisioning and V-Cache services are "
       "not yet supported by this installer."},
      {"no UUID", with_install(amd_request(), [](auto& r) { r.operation_id = "x"; }), "Invalid AMD operation identity"},
      {"upper-case UUID", with_install(amd_request(), [](auto& r) { r.operation_id = kUpperInstallOperationId; }),
       "Invalid AMD operation identity."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(validate_amd_install_request(c.request, kInstallReviewedAt, kPinned)), c.error) << c.label;
  }
  // The window excludes its end: the request is valid at the review time and already stale exactly
  // 600 seconds later.
  EXPECT_EQ(error_of(validate_amd_install_request(amd_request(), kInstallReviewedAt + 600, kPinned)), kAmdStale);
}

TEST(AmdInstallRequest, BrokerValue) {
  // The round trip compares the whole record, so a field lost by the writer or the reader shows up
  // here.
  const std::string text = json::write(amd_request());
  auto decoded = read_amd_broker_request(base::encode_base64(text), kInstallReviewedAt, kPinned);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, amd_request());
  // These characters are valid base64 for 4,128 bytes, so the refusal is about size and not about
  // encoding.
  EXPECT_EQ(read_amd_broker_request(std::string(5'504, 'A'), kInstallReviewedAt, kPinned).error().text,
            "AMD broker request exceeded its size limit.");
  EXPECT_EQ(read_amd_broker_request("#", kInstallReviewedAt, kPinned).error().text,
            "Invalid AMD broker request encoding");
  // Blanks are no JSON object either; getting the limit text shows that size is judged before
  // content.
  EXPECT_EQ(parse_amd_install_request(std::string(4'097, ' '), kInstallReviewedAt, kPinned).error().text,
            "AMD installation request limit exceeded.");
  EXPECT_EQ(parse_amd_install_request(R"({"operationId":"x"})", kInstallReviewedAt, kPinned).error().text,
            "Unsupported AMD installation request");
}

}  // namespace
}  // namespace quillet::vendors::amd
