/*
 * Exercises the step from an NVIDIA offer to the records the rest of the program uses: a label, a
 * display version, an update candidate and a source answer. Two builders supply the input, a plain
 * display driver offer and an HD audio variant derived from it, and each test changes just the
 * fields it is about. The expected values are literal, so a change in wording or filtering shows
 * up here.
 */
#include "vendors/nvidia/nvidia_offers.h"

#include <gtest/gtest.h>

#include "vendors/nvidia/nvidia_scan_source.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kHdAudioPackage =
    "https://us.download.nvidia.com/Windows/621.40/621.40-desktop-win10-win11-64bit-international-dch-whql.exe";

// Baseline offer. It leaves can_install at its default, and its two caveats let the candidate test
// see how several are joined.
model::VendorUpdateOffer game_ready() {
  return model::VendorUpdateOffer{.id = "vendor:nvidia:1",
                                  .vendor = "NVIDIA",
                                  .device_ids = {"PCI\\GPU"},
                                  .title = "GeForce RTX 4090 \u2014 Game Ready 566.03",
                                  .available_version = "566.03",
                                  .version_status = "newer",
                                  .channel = "gameReady",
                                  .can_download = true,
                                  .caveats = {"A", "B"}};
}

// Copies the baseline and changes three fields, so the title and the single device stay those of
// the display driver. What marks the offer as audio must therefore come from the channel, the
// version, the package URL or the shape of the offer.
model::VendorUpdateOffer hd_audio() {
  model::VendorUpdateOffer offer = game_ready();
  offer.channel = "hdAudio";
  offer.available_version = "621.40";
  offer.package_url = std::string(kHdAudioPackage);
  return offer;
}

TEST(NvidiaOffersTest, LabelsAndVersionsFollowTheOfferKind) {
  struct Case {
    const char* label;
    model::VendorUpdateOffer offer;
    std::string_view shown_label;
    std::string_view version;
    std::string_view driver_class;
  };
  model::VendorUpdateOffer two_devices = hd_audio();
  two_devices.device_ids.push_back("PCI\\OTHER");
  model::VendorUpdateOffer installable = hd_audio();
  installable.can_install = true;
  const std::vector<Case> cases{
      {"Game Ready", game_ready(), "Game Ready \u00B7 WHQL", "566.03", "Display"},
      {"HD Audio", hd_audio(), "HDMI / DisplayPort audio \u00B7 bundle download only", "1.4.6.6", "MEDIA"},
      {"HD Audio look-alike for two devices", two_devices, "Game Ready \u00B7 WHQL", "621.40", "Display"},
      {"HD Audio look-alike that installs", installable, "Game Ready \u00B7 WHQL", "621.40", "Display"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nvidia_offer_label(c.offer), c.shown_label) << c.label;
    EXPECT_EQ(nvidia_offer_display_version(c.offer), c.version) << c.label;
    EXPECT_EQ(nvidia_offer_to_candidate(c.offer).driver_class, c.driver_class) << c.label;
  }
}

TEST(NvidiaOffersTest, TheCandidateCarriesTheOfferAndItsNote) {
  const model::Update candidate = nvidia_offer_to_candidate(game_ready());
  // Comparing the whole record catches a stray change in any field. The note is built as channel,
  // semicolon, version status, a fixed sentence, then the caveats separated by spaces, which gives
  // the trailing "A B".
  EXPECT_EQ(candidate, (model::Update{.id = "vendor:nvidia:1",
                                      .title = "GeForce RTX 4090 \u2014 Game Ready 566.03",
                                      .provider = "NVIDIA",
                                      .version = "566.03",
                                      .size_bytes = 0,
                                      .device_ids = {"PCI\\GPU"},
                                      .driver_class = "Display",
                                      .source = "nvidia-official",
                                      .can_download = true,
                                      .can_install = false,
                                      .ignored = false,
                                      .note = "gameReady; newer. Download and publisher verification only. A B"}));
}

TEST(NvidiaOffersTest, OnlyNewerAndMissingOffersBecomeCandidatesButEveryOfferIsAVersionCheck) {
  NvidiaLookup lookup;
  for (const std::string_view state : {"newer", "same", "older", "missing", "unknown"}) {
    model::VendorUpdateOffer offer = game_ready();
    // The state goes into the id so that the surviving offers can be told apart below.
    offer.id = "vendor:nvidia:" + std::string(state);
    offer.version_status = std::string(state);
    lookup.offers.push_back(offer);
  }
  lookup.sources.push_back(model::SourceStatus{.id = "nvidia-official", .status = "checked"});
  const sources::SourceAnswer answer = nvidia_source_answer(lookup);
  // Fatal on purpose, because the next two lines index the list. Survivors keep their lookup
  // order, newer before missing.
  ASSERT_EQ(answer.offers.size(), 2u);
  EXPECT_EQ(answer.offers[0].id, "vendor:nvidia:newer");
  EXPECT_EQ(answer.offers[1].id, "vendor:nvidia:missing");
  EXPECT_EQ(answer.version_checks.size(), 5u);
  EXPECT_EQ(answer.rows, lookup.sources);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
