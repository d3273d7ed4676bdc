/*
 * Tests the licence review that stands between an NVIDIA offer and its download. Building a review
 * rechecks the offer, fetches its licence page, and joins both with an identity, a lifetime and a
 * binding. The binding is a digest that changes when the machine, the GPU, the offer or the
 * licence text changes. The acceptance check then decides whether a finished review may still be
 * used. The tests fix the clock and the UUID so that identities and expiry times can be compared
 * exactly.
 */
#include "vendors/nvidia/nvidia_review.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "vendors/nvidia/nvidia_licence.h"
#include "vendors/nvidia/nvidia_review_fixture.h"

namespace quillet::vendors::nvidia {
namespace {

namespace fixture = test_fixture;

constexpr std::uint64_t kNow = 1'700'000'100;
// A canonical lower-case version 4 UUID: the third group starts with 4 and the fourth with 8. The
// refusal cases below alter its case, wrap it in braces or change the version digit.
constexpr std::string_view kReviewId = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";

class FixedUuids final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override { return std::string(kReviewId); }
};

NvidiaDownloadReview current_review() {
  return NvidiaDownloadReview{.id = std::string(kReviewId),
                              .offer = fixture::offer(),
                              .license_text = "text",
                              .license_url = "https://www.nvidia.com/en-us/drivers/nvidia-license/",
                              .binding = std::string(64, '0'),
                              .created_at = kNow,
                              .expires_at = kNow + kNvidiaReviewSeconds};
}

TEST(NvidiaReviewAcceptance, OnlyACurrentAcceptedReviewOfADownloadOnlyOfferPasses) {
  using Change = std::function<void(NvidiaDownloadReview&, bool&, std::uint64_t&)>;
  const std::string required(kAcceptanceRequiredText);
  const std::string invalid(kInvalidReviewIdentityText);
  // An empty `refusal` means that the case has to pass. The life of a review runs from its
  // creation up to but not including second 600: 599 passes and 600 is refused, as is a time
  // before creation. A stored life of 601 seconds is refused even while the review is still fresh,
  // so a stretched expiry gains nothing. A text that is no UUID gets the invalid-identity message,
  // while a UUID in the wrong form or version gets the general one.
  const struct {
    std::string name;
    Change change;
    std::string refusal;
  } cases[] = {
      {"current", [](auto&, bool&, std::uint64_t&) {}, ""},
      {"last second", [](auto&, bool&, std::uint64_t& now) { now = kNow + 599; }, ""},
      {"missing driver", [](auto& r, bool&, std::uint64_t&) { r.offer.version_status = "missing"; }, ""},
      {"not accepted", [](auto&, bool& accepted, std::uint64_t&) { accepted = false; }, required},
      {"expired", [](auto&, bool&, std::uint64_t& now) { now = kNow + 600; }, required},
      {"before its creation", [](auto&, bool&, std::uint64_t& now) { now = kNow - 1; }, required},
      {"life above 600 seconds", [](auto& r, bool&, std::uint64_t&) { r.expires_at = r.created_at + 601; }, required},
      {"upper-case identity", [](auto& r, bool&, std::uint64_t&) { r.id = base::ascii_upper(r.id); }, required},
      {"braced identity", [](auto& r, bool&, std::uint64_t&) { r.id = "{" + r.id + "}"; }, required},
      {"version-1 identity", [](auto& r, bool&, std::uint64_t&) { r.id = "0a1b2c3d-4e5f-1a6b-8c7d-8e9f0a1b2c3d"; },
       required},
      {"no uuid", [](auto& r, bool&, std::uint64_t&) { r.id = "review-1"; }, invalid},
      {"installable", [](auto& r, bool&, std::uint64_t&) { r.offer.can_install = true; }, required},
      {"not downloadable", [](auto& r, bool&, std::uint64_t&) { r.offer.can_download = false; }, required},
      {"same version", [](auto& r, bool&, std::uint64_t&) { r.offer.version_status = "same"; }, required},
      {"other licence page",
       [](auto& r, bool&, std::uint64_t&) { r.license_url = "https://www.nvidia.com/en-us/drivers/other/"; }, required},
  };
  for (const auto& c : cases) {
    NvidiaDownloadReview review = current_review();
    bool accepted = true;
    std::uint64_t now = kNow;
    // The change may touch the review, the acceptance flag or the time, so the three are created
    // anew for each case and then altered in place.
    c.change(review, accepted, now);
    auto checked = check_nvidia_review_acceptance(review, accepted, now);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().text, c.refusal) << c.name;
    }
  }
}

// One reference digest is compared with digests over inputs that differ in a single point, so an
// unequal result can be traced to that point.
TEST(NvidiaReviewBinding, BindsMachineDevicesOfferAndLicenceButNotTheCheckTime) {
  const model::Inventory inventory = fixture::inventory();
  const model::VendorUpdateOffer offer = fixture::offer();
  auto reference = nvidia_review_binding(inventory, offer, "licence");
  ASSERT_TRUE(reference) << reference.error().text;
  EXPECT_TRUE(base::is_lower_hex(*reference, 64));

  model::VendorUpdateOffer later = offer;
  // The check time moves with each recheck of an offer. If it were bound, an otherwise identical
  // offer would no longer match its review.
  later.checked_at += 60;
  EXPECT_EQ(nvidia_review_binding(inventory, later, "licence").value(), *reference);

  model::VendorUpdateOffer moved = offer;
  moved.package_url += "x";
  model::Inventory renamed_machine = inventory;
  renamed_machine.machine.model = "Desk 2";
  model::Inventory changed_gpu = inventory;
  // Index 1 is the GPU of the offer. A driver change on it has to break the binding, since the
  // review was made against the earlier state of the device.
  changed_gpu.devices[1].driver_version = "32.0.15.6094";
  EXPECT_NE(nvidia_review_binding(inventory, moved, "licence").value(), *reference);
  EXPECT_NE(nvidia_review_binding(renamed_machine, offer, "licence").value(), *reference);
  EXPECT_NE(nvidia_review_binding(changed_gpu, offer, "licence").value(), *reference);
  // A single added full stop in the licence is enough to change the digest.
  EXPECT_NE(nvidia_review_binding(inventory, offer, "licence.").value(), *reference);

  model::Inventory unplugged = inventory;
  // Removes the GPU, which is the last device in the fixture. With the target gone, the binding
  // returns an error instead of a digest over the remaining devices.
  unplugged.devices.pop_back();
  auto gone = nvidia_review_binding(unplugged, offer, "licence");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "The selected NVIDIA device is no longer present");
}

// Follows a successful build, then a refused recheck, then a page without a licence. The scripted
// sources are kept throughout, so their counters add up over the three attempts.
TEST(NvidiaReviewBuild, ReviewsTheRecheckedOfferUnderTheCurrentLicence) {
  fixture::ScriptedReviewSources scripted;
  base::ManualClock clock{kNow};
  FixedUuids uuids;
  const model::Inventory inventory = fixture::inventory();
  auto review = build_nvidia_licence_review(inventory, fixture::offer().id, scripted.sources(), clock, uuids);
  ASSERT_TRUE(review) << review.error().text;
  EXPECT_EQ(review->id, kReviewId);
  EXPECT_EQ(review->offer, fixture::offer());
  EXPECT_EQ(review->license_text, extract_nvidia_license_text(scripted.page).value());
  EXPECT_EQ(review->license_url, scripted.fetched_address);
  EXPECT_EQ(review->license_url, "https://www.nvidia.com/en-us/drivers/nvidia-license/");
  EXPECT_EQ(review->created_at, kNow);
  EXPECT_EQ(review->expires_at, kNow + 600);
  EXPECT_EQ(review->notes[0], kNvidiaReviewNotes[0]);
  EXPECT_EQ(review->notes[3], kNvidiaReviewNotes[3]);
  // Recomputed from the review's own offer and text, so the stored binding must describe exactly
  // what the review shows and not an earlier form of it.
  EXPECT_EQ(review->binding, nvidia_review_binding(inventory, review->offer, review->license_text).value());
  EXPECT_TRUE(check_nvidia_review_acceptance(*review, true, kNow + 1));

  scripted.recheck_failure = fail("This NVIDIA offer is no longer a confirmed newer or missing driver.");
  auto refused = build_nvidia_licence_review(inventory, fixture::offer().id, scripted.sources(), clock, uuids);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "This NVIDIA offer is no longer a confirmed newer or missing driver.");
  // Still 1 from the successful build: the recheck comes first, and a refused offer ends the build
  // before the licence page is fetched.
  EXPECT_EQ(scripted.fetches, 1);

  // Clears the scripted failure so that the build gets past the recheck and the page becomes the
  // reason for the refusal.
  scripted.recheck_failure = {};
  scripted.page = "<div><p>no notice</p></div>";
  auto unlicensed = build_nvidia_licence_review(inventory, fixture::offer().id, scripted.sources(), clock, uuids);
  ASSERT_FALSE(unlicensed);
  EXPECT_EQ(unlicensed.error().text, kLicenceNotFoundText);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
