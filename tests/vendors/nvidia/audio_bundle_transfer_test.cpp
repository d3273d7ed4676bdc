// The reviewed NVIDIA audio bundles through the vendor transfer: served by the
// local HTTPS server under NVIDIA's host name, signed for "NVIDIA Corporation"
// by the test authority, and held to their members after the publisher check.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/source_registrations.h"
#include "base/clock.h"
#include "base/digest.h"
#include "downloads/pinned_digest.h"
#include "package_library/library_harness.h"
#include "package_library/package_library.h"
#include "package_library/package_library_actions.h"
#include "package_library/vendor_transfer.h"
#include "support/envelope_fixture.h"
#include "support/https_test_server.h"
#include "support/payload_package.h"
#include "support/test_network_policy.h"
#include "support/trust_fixtures.h"
#include "vendors/common/vendor_transfer_services.h"
#include "vendors/nvidia/audio_bundle_fixtures.h"
#include "vendors/nvidia/hd_audio_machine.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"
#include "vendors/nvidia/nvidia_bundle_transfer_checks.h"
#include "vendors/nvidia/nvidia_metadata_fixtures.h"
#include "vendors/nvidia/nvidia_metadata_trust.h"
#include "vendors/nvidia/nvidia_package_members.h"

namespace quillet::vendors {
namespace {

using nvidia::testing_support::make_gpu;
using nvidia::testing_support::make_inventory;
using ::quillet::vendors::nvidia::AudioBundleFacts;
using ::quillet::vendors::nvidia::testing_support::hd_audio_device;
using ::quillet::vendors::nvidia::testing_support::media_inf;
using ::quillet::vendors::nvidia::testing_support::virtual_audio_device;

// Equal to the hardware ID of virtual_audio_device(), so an INF written for it names that device.
constexpr std::string_view kVirtualAudioModel = "USB\\VID_0955&PID_9000";
// Equal to the last compatible ID of hd_audio_device(), without SUBSYS or REV.
constexpr std::string_view kHdAudioModel = "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A";

using Changes = std::map<std::string, std::optional<std::string>>;

// Never cancels and drops progress, so a transfer ends by its own result.
class QuietMonitor final : public downloads::DownloadMonitor {
 public:
  bool cancel_requested() const override { return false; }
  void report_progress(std::uint64_t) override {}
};

// The HD Audio machine, an empty vendor package library, and an inventory with
// a GeForce and both audio devices.
class AudioBundleTransfer : public ::quillet::vendors::nvidia::testing_support::HdAudioMachine {
 protected:
  // Signs the catalogs, while the installer around them is signed by another signer in
  // bundle_of(). The static is made at first use and shared by every test in the process.
  static const test::Signer& hardware_publisher() {
    static const test::Signer signer = test::TestPki::shared().publisher(
        {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
    return signer;
  }

  // Lists one entry for each string in `covered`, computed from its bytes. The catalog thus
  // vouches for exact content and not for a file name: an INF changed by one byte afterwards is no
  // longer covered. The signing time is set a minute back, so it does not lie ahead of the check.
  static std::string catalog_of(const std::vector<std::string>& covered) {
    std::vector<test::CatalogEntry> entries;
    for (const std::string& bytes : covered) entries.push_back(test::catalog_entry_for(bytes));
    return test::make_catalog(entries, hardware_publisher(), std::time(nullptr) - 60);
  }

  // A signed NVIDIA installer whose overlay is a 7z archive of `members`.
  std::string bundle_of(const std::map<std::string, std::string>& members) {
    static const test::Signer nvidia = test::TestPki::shared().publisher({"NVIDIA Corporation", "NVIDIA Corporation"});
    // The counter gives each archive a folder of its own, bundle0, bundle1 and so on, since one
    // test builds several bundles in the same work folder.
    const test::PayloadPackage archive =
        test::make_payload_package(work_.path() / ("bundle" + std::to_string(made_++)), members, "-m0=LZMA2 -ms=on");
    // The archive is appended before signing, so the signature covers it. An altered bundle is
    // signed afresh here and still carries a valid publisher signature.
    return test::sign_pe(test::make_test_pe("") + archive.bytes, nvidia, {"sha256", std::time(nullptr) - 60});
  }

  // Size and digest come from `bytes` itself, so the facts fit a download exactly when the same
  // string is served. A test that wants a mismatch serves another string against these facts.
  static AudioBundleFacts facts_for(std::string_view path, const std::string& bytes) {
    return {"https://us.download.nvidia.com" + std::string(path), bytes.size(), base::sha256_hex(bytes)};
  }

  // Serves `served` at `path` and runs the transfer with the bundles' facts pinned to `pinned`.
  Result<package_library::VerifiedVendorPackage> transfer(const model::VendorUpdateOffer& offer, std::string_view path,
                                                          const std::string& served, const AudioBundleFacts& pinned) {
    // What is served and what is pinned are separate arguments, so that a test can let them
    // disagree.
    server_.script(std::string(path), {.body = served});
    // A UUID's text has 36 characters, and the 37th byte holds the terminating null. The counter
    // is raised before it is printed, so the first transfer gets
    // 00000001-0000-4000-8000-000000000000 and each later one a different ID.
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", ++transfers_);
    uuids_.texts.emplace_back(id);
    // The inventory is read through `this` when the check asks for it, so a test changes what the
    // check sees by assigning inventory_ before the call. Both bundles get the same facts; a test
    // passes those of the bundle its offer is for.
    OfficialVendorServices services(
        network_, app::product_package_sources(),
        nvidia::audio_bundle_checks(nvidia::BundleCheckServices{
            .collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; },
            .virtual_audio = pinned,
            .hd_audio = pinned}));
    return package_library::vendor_download_body(offer, library(), monitor_, {services, {clock_, uuids_}});
  }

  // Builds the bundle of `members` with `changes` made (a member without bytes is left
  // out), pins its own digest, and transfers it for the offer made from those facts.
  Result<package_library::VerifiedVendorPackage> transfer_altered(
      std::map<std::string, std::string> members, const Changes& changes, std::string_view path,
      const std::function<model::VendorUpdateOffer(const AudioBundleFacts&)>& offer_for) {
    // `members` is a copy, so the caller's intact set serves the next case unchanged. A change
    // with bytes replaces the member, or adds it if the name is new.
    for (const auto& [name, bytes] : changes) {
      if (bytes) {
        members[name] = *bytes;
      } else {
        members.erase(name);
      }
    }
    // The order matters: the facts need the finished, signed bytes, and the offer needs the facts.
    const std::string bundle = bundle_of(members);
    const AudioBundleFacts facts = facts_for(path, bundle);
    return transfer(offer_for(facts), path, bundle, facts);
  }

  std::filesystem::path library() const { return app_data_.path() / "vendor-packages"; }

  // Gives the names of the .exe files directly in the library. Before the first transfer the
  // folder may not exist, and iterating it would throw, so that case returns an empty list. The
  // iteration order is unspecified; the tests compare lists of at most one name, and a longer list
  // would need sorting.
  std::vector<std::string> library_packages() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(library())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(library())) {
      if (entry.path().extension() == ".exe") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Holds the library; the archives are built under work_, so they never show up among the stored
  // packages.
  test::TempFolder app_data_;
  test::TempFolder work_;
  // Must stay declared before network_, which is constructed from it.
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  // Starts at the real time, because the signing times are also taken from std::time.
  base::ManualClock clock_{static_cast<std::uint64_t>(std::time(nullptr))};
  package_library::ScriptedUuids uuids_;
  QuietMonitor monitor_;
  // The state in which both audio offers hold. Tests assign a new inventory to stand for a machine
  // that changed after the offer.
  model::Inventory inventory_ = make_inventory({make_gpu(), virtual_audio_device(), hd_audio_device()});
  int made_ = 0;
  int transfers_ = 0;
};

TEST_F(AudioBundleTransfer, AnIntactVirtualAudioBundleIsStoredAndAnAlteredMemberIsRefused) {
  const std::string inf = media_inf("nvvad.cat", "4.92.0.0", kVirtualAudioModel, "NVIDIA");
  const std::map<std::string, std::string> intact{{"NvVAD/nvvad.inf", inf},
                                                  {"NvVAD/nvvad.cat", catalog_of({inf})},
                                                  {"NvVAD/nvvad.nvi", "<nvi name=\"NvVAD\"/>"},
                                                  {"Display.Driver/nv.sys", "not read"}};
  const std::string_view path = ::quillet::vendors::nvidia::kVirtualAudioBundlePath;
  const auto offer_for = [this](const AudioBundleFacts& facts) {
    return ::quillet::vendors::nvidia::nvidia_virtual_audio_offer(virtual_audio_device(), clock_.now_unix_seconds(),
                                                                  facts)
        .value();
  };

  // The unaltered bundle goes first: since it is stored, each refusal below comes from what that
  // case changes.
  auto stored = transfer_altered(intact, {}, path, offer_for);
  ASSERT_TRUE(stored) << stored.error().text;
  auto listed = package_library::list_library(library(), app::product_package_sources(), clock_);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "recorded");
  EXPECT_EQ(listed->entries[0].sha256, stored->sha256);
  // The check's folder lies inside the library. library_packages() passes over it, as its name
  // does not end in .exe.
  EXPECT_TRUE(std::filesystem::exists(library() / "virtual-audio-auth" / ".auth-lock"));
  const std::vector<std::string> kept{stored->file_name};

  // Each case alters members of the intact bundle and pins the altered bundle's own
  // digest, so that only the member check stands between it and the library; the
  // stored bundle and the check's own folder stay and hold no later transfer up.
  const std::string older_inf = media_inf("nvvad.cat", "4.91.5.0", kVirtualAudioModel, "NVIDIA");
  const std::string membership_refused = std::string(::quillet::vendors::nvidia::kMembershipFailedPrefix) + "800B0100)";
  const struct {
    std::string name;
    Changes changes;
    std::string refusal;
  } cases[] = {
      {"INF edited after signing", {{"NvVAD/nvvad.inf", inf + "; edited\r\n"}}, membership_refused},
      {"catalog signing another INF", {{"NvVAD/nvvad.cat", catalog_of({"another INF"})}}, membership_refused},
      {"INF of an older component, signed",
       {{"NvVAD/nvvad.inf", older_inf}, {"NvVAD/nvvad.cat", catalog_of({older_inf})}},
       std::string(::quillet::vendors::nvidia::kVirtualAudioNoLongerNewerText)},
      {"catalog left out",
       {{"NvVAD/nvvad.cat", std::nullopt}},
       std::string(vendors::nvidia::kAudioMetadataIncompleteText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = transfer_altered(intact, c.changes, path, offer_for);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, c.refusal);
    EXPECT_EQ(library_packages(), kept);
  }

  // The reviewed digest pinned, another bundle served in its place.
  const std::string reviewed = bundle_of(intact);
  const AudioBundleFacts facts = facts_for(path, reviewed);
  // The served bundle has the same signer, INF and catalog as the pinned one and lacks only the
  // other two members. The refusal expected is therefore the identity text and not one from the
  // member check.
  auto swapped = transfer(offer_for(facts), path,
                          bundle_of({{"NvVAD/nvvad.inf", inf}, {"NvVAD/nvvad.cat", catalog_of({inf})}}), facts);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().text, ::quillet::vendors::nvidia::kVirtualAudioIdentityText);
  EXPECT_EQ(library_packages(), kept);

  // The device's driver was updated between the review and the download.
  const model::VendorUpdateOffer offer = offer_for(facts);
  inventory_ = make_inventory({make_gpu(), virtual_audio_device("4.91.2.0"), hd_audio_device()});
  auto changed = transfer(offer, path, reviewed, facts);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text, ::quillet::vendors::nvidia::kVirtualAudioDeviceChangedText);
  EXPECT_EQ(library_packages(), kept);
}

TEST_F(AudioBundleTransfer, AnIntactHdAudioPackageIsStoredAndAnAlteredMemberIsRefused) {
  const std::string inf = media_inf("nvhda.cat", "1.4.6.6", kHdAudioModel, "NVIDIA Corporation");
  const std::map<std::string, std::string> intact{{"HDAudio/nvhda.inf", inf},
                                                  {"HDAudio/nvhda.cat", catalog_of({inf})},
                                                  {"HDAudio/HDAudio.nvi", "<nvi name=\"HDAudio\"/>"}};
  const std::string_view path = ::quillet::vendors::nvidia::kHdAudioPackagePath;
  const auto offer_for = [this](const AudioBundleFacts& facts) {
    return ::quillet::vendors::nvidia::nvidia_hd_audio_offer(hd_audio_device(), clock_.now_unix_seconds(), facts)
        .value();
  };

  auto stored = transfer_altered(intact, {}, path, offer_for);
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_EQ(library_packages(), std::vector<std::string>{stored->file_name});
  // Clears the stored package, so the cases below can expect an empty library.
  std::filesystem::remove_all(library());

  // Names nvother.cat while the member beside it stays nvhda.cat. Its case signs a catalog over
  // this very text, so membership holds and the name alone is wrong.
  const std::string other_catalog = media_inf("nvother.cat", "1.4.6.6", kHdAudioModel, "NVIDIA Corporation");
  // The device has SUBSYS_10DE1234, so this model equals none of its hardware or compatible IDs.
  const std::string other_model =
      media_inf("nvhda.cat", "1.4.6.6", std::string(kHdAudioModel) + "&SUBSYS_FFFF0000", "NVIDIA Corporation");
  // The catalog check's refusal ends with Windows' answer, whatever names the file.
  const struct {
    std::string name;
    Changes changes;
    std::string refusal_ending;
  } cases[] = {
      {"INF naming another catalog, signed",
       {{"HDAudio/nvhda.inf", other_catalog}, {"HDAudio/nvhda.cat", catalog_of({other_catalog})}},
       std::string(::quillet::vendors::nvidia::kHdAudioComponentChangedText)},
      {"INF of another model, signed",
       {{"HDAudio/nvhda.inf", other_model}, {"HDAudio/nvhda.cat", catalog_of({other_model})}},
       std::string(::quillet::vendors::nvidia::kHdAudioModelUnconfirmedText)},
      {"INF edited after signing",
       {{"HDAudio/nvhda.inf", inf + "; edited\r\n"}},
       " catalog membership failed current Windows driver policy (0x800B0100)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = transfer_altered(intact, c.changes, path, offer_for);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.ends_with(c.refusal_ending)) << refused.error().text;
    EXPECT_TRUE(library_packages().empty());
  }

  // The GeForce was removed after the review.
  inventory_ = make_inventory({virtual_audio_device(), hd_audio_device()});
  // The bundle is intact and both audio devices are still present at their old versions, so the
  // missing GPU alone causes the refusal.
  auto changed = transfer_altered(intact, {}, path, offer_for);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text, ::quillet::vendors::nvidia::kHdAudioDeviceChangedText);
  EXPECT_TRUE(library_packages().empty());
}

TEST_F(AudioBundleTransfer, ABundlePinnedToAPlaceholderDigestIsRefusedBeforeAnyRequest) {
  namespace audio = ::quillet::vendors::nvidia;
  const std::string served = "not fetched";
  const struct {
    std::string name;
    std::string_view path;
    // Returns the optional itself, so a missing offer fails the assertion in the loop instead of
    // throwing from value().
    std::function<std::optional<model::VendorUpdateOffer>(const AudioBundleFacts&)> offer_for;
  } cases[] = {
      {"Virtual Audio", audio::kVirtualAudioBundlePath,
       [this](const AudioBundleFacts& facts) {
         return audio::nvidia_virtual_audio_offer(virtual_audio_device(), clock_.now_unix_seconds(), facts);
       }},
      {"HD Audio", audio::kHdAudioPackagePath,
       [this](const AudioBundleFacts& facts) {
         return audio::nvidia_hd_audio_offer(hd_audio_device(), clock_.now_unix_seconds(), facts);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioBundleFacts pinned = facts_for(c.path, served);
    // Only the digest is replaced, at the 64 characters of a SHA-256 in hex; the URL and size
    // still fit what is served.
    pinned.sha256 = std::string(64, '0');
    const auto offer = c.offer_for(pinned);
    ASSERT_TRUE(offer);
    auto refused = transfer(*offer, c.path, served, pinned);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, downloads::kUnknownPinnedDigestText);
    EXPECT_EQ(refused.error().kind, ErrorKind::unavailable);
  }
  // transfer() scripts an answer for each path, so a request would have been served. The empty
  // list, checked after both cases, shows that the refusal came first.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(library_packages().empty());
}

}  // namespace
}  // namespace quillet::vendors
