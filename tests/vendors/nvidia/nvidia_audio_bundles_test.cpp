/*
 * Covers NVIDIA's virtual audio and HD audio offers, from the decision to make one to the proof
 * that a package holds the signed component it promises. An offer is made for a device below the
 * reviewed version and draws on the size and digest in the bundle facts. Verification then takes
 * the package, that offer, the current inventory and the facts, and refuses when they disagree.
 * The bundle tests build small packages and derive the facts from them, so that the identity check
 * passes and the checks on INF, catalog and device model can be reached.
 */
#include "vendors/nvidia/nvidia_audio_bundles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/digest.h"
#include "formats/byte_source.h"
#include "native_devices/native_machine.h"
#include "support/envelope_fixture.h"
#include "support/payload_package.h"
#include "support/trust_fixtures.h"
#include "trust/publisher.h"
#include "trust/trust_harness.h"
#include "vendors/nvidia/audio_bundle_fixtures.h"
#include "vendors/nvidia/hd_audio_machine.h"
#include "vendors/nvidia/nvidia_metadata_fixtures.h"
#include "vendors/nvidia/nvidia_metadata_trust.h"
#include "vendors/nvidia/nvidia_package_members.h"

namespace quillet::vendors::nvidia {
namespace {

using testing_support::hd_audio_device;
using testing_support::media_inf;
using testing_support::virtual_audio_device;
using vendors::nvidia::testing_support::make_gpu;
using vendors::nvidia::testing_support::make_inventory;

constexpr std::uint64_t kBundleCheckTime = 1'800'000'000;

// Small stand-ins for the reviewed packages, with digests of their own.
AudioBundleFacts test_facts(std::string_view path, std::string_view bytes) {
  // Size and digest are taken from the package itself, so the facts fit even when a freshly signed
  // catalog gives other bytes on each run.
  return AudioBundleFacts{"https://us.download.nvidia.com" + std::string(path), bytes.size(), base::sha256_hex(bytes)};
}

TEST(NvidiaAudioOfferTest, VirtualAudioQualifiesOnlyBelowTheReviewedComponent) {
  struct Case {
    const char* name;
    model::Device device;
    bool offered;
  };
  model::Device lower_case = virtual_audio_device();
  lower_case.hardware_ids = {"usb\\vid_0955&pid_9000"};
  model::Device corporation = virtual_audio_device();
  corporation.provider = "NVIDIA Corporation";
  model::Device upper_provider = virtual_audio_device();
  upper_provider.provider = "nvidia";
  model::Device problem = virtual_audio_device();
  problem.problem_code = 10;
  model::Device absent = virtual_audio_device();
  absent.present = false;
  model::Device control = virtual_audio_device();
  // These two bytes are U+0085 in UTF-8, a control character of the C1 range. One of them in the
  // device's id is enough to prevent the offer.
  control.id += "\xC2\x85";
  model::Device other_class = virtual_audio_device();
  other_class.device_class = "USB";
  model::Device too_many = virtual_audio_device();
  too_many.hardware_ids.resize(65, "USB\\VID_0955&PID_9000");
  const std::vector<Case> cases{
      {"4.91.0.0", virtual_audio_device("4.91.0.0"), true},
      {"3.99.9.9", virtual_audio_device("3.99.9.9"), true},
      {"4.92.0.0", virtual_audio_device("4.92.0.0"), false},
      {"4.92.1.5", virtual_audio_device("4.92.1.5"), false},
      {"5.0.0.0", virtual_audio_device("5.0.0.0"), false},
      {"unparsable", virtual_audio_device("4.91"), false},
      {"hardware ID in lower case", lower_case, true},
      {"provider NVIDIA Corporation", corporation, false},
      {"provider in lower case", upper_provider, true},
      {"problem code", problem, false},
      {"not present", absent, false},
      {"C1 control in the id", control, false},
      {"another class", other_class, false},
      {"65 hardware IDs", too_many, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(nvidia_virtual_audio_offer(each.device, kBundleCheckTime).has_value(), each.offered);
  }

  // Without a third argument the offer uses the reviewed facts, whose address and digest are the
  // ones expected below.
  const model::VendorUpdateOffer offer = nvidia_virtual_audio_offer(virtual_audio_device(), kBundleCheckTime).value();
  const AudioBundleFacts& facts = virtual_audio_bundle_facts();
  // The digest covers the kind of offer, the hardware ID, the device's id, the component version
  // and the package digest, so another device or a new package gives a new id.
  EXPECT_EQ(offer.id, "vendor:nvidia:" + base::sha256_hex("virtualAudio|USB\\VID_0955&PID_9000|" +
                                                          virtual_audio_device().id + "|4.92.0.0|" + facts.sha256));
  EXPECT_EQ(
      offer.package_url,
      "https://us.download.nvidia.com/Windows/616.92/616.92-desktop-win10-win11-64bit-international-dch-whql.exe");
  EXPECT_EQ(offer.metadata_url, offer.package_url);
  EXPECT_EQ(offer.license_url, "https://www.nvidia.com/en-us/drivers/nvidia-license/");
  EXPECT_EQ(offer.title, "NVIDIA Virtual Audio 4.92.0.0 — bundle download");
  EXPECT_EQ(offer.hardware_match, "Exact primary USB\\VID_0955&PID_9000; reviewed signed MEDIA INF version 4.92.0.0.");
  EXPECT_EQ(offer.installed_version, "4.91.0.0");
  EXPECT_EQ(offer.available_version, "616.92");
  EXPECT_EQ(offer.caveats.size(), 3u);
  EXPECT_EQ(offer.checked_at, kBundleCheckTime);
  EXPECT_TRUE(offer.can_download);
  EXPECT_FALSE(offer.can_install);
  EXPECT_TRUE(is_nvidia_virtual_audio_offer(offer));
  model::VendorUpdateOffer moved = offer;
  moved.package_url.back() = 'x';
  EXPECT_FALSE(is_nvidia_virtual_audio_offer(moved));
}

TEST(NvidiaAudioOfferTest, HdAudioQualifiesOnlyBelowTheReviewedComponent) {
  struct Case {
    const char* name;
    model::Device device;
    bool offered;
  };
  model::Device short_provider = hd_audio_device();
  short_provider.provider = "NVIDIA";
  model::Device lower_provider = hd_audio_device();
  lower_provider.provider = "nvidia corporation";
  model::Device dev_0097 = hd_audio_device();
  // The replacement needs 009A in each ID of the fixture; find would otherwise return npos and
  // replace would throw. Both lists are changed so that no ID still names the original device
  // code.
  for (std::string& id : dev_0097.hardware_ids) id.replace(id.find("009A"), 4, "0097");
  for (std::string& id : dev_0097.compatible_ids) id.replace(id.find("009A"), 4, "0097");
  model::Device unlisted = hd_audio_device();
  for (std::string& id : unlisted.hardware_ids) id.replace(id.find("009A"), 4, "0013");
  for (std::string& id : unlisted.compatible_ids) id.replace(id.find("009A"), 4, "0013");
  model::Device many = hd_audio_device();
  many.compatible_ids.resize(65, "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A");
  model::Device control = hd_audio_device();
  control.name += "\x1F";
  const std::vector<Case> cases{
      {"1.4.6.5", hd_audio_device("1.4.6.5"), true},    {"1.3.99.99", hd_audio_device("1.3.99.99"), true},
      {"1.4.6.6", hd_audio_device("1.4.6.6"), false},   {"1.4.7.0", hd_audio_device("1.4.7.0"), false},
      {"2.0.0.0", hd_audio_device("2.0.0.0"), false},   {"provider NVIDIA", short_provider, false},
      {"provider in lower case", lower_provider, true}, {"device code 0097", dev_0097, true},
      {"unlisted device code", unlisted, false},        {"65 compatible IDs", many, false},
      {"control in the name", control, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(nvidia_hd_audio_offer(each.device, kBundleCheckTime).has_value(), each.offered);
  }

  const model::VendorUpdateOffer offer = nvidia_hd_audio_offer(hd_audio_device(), kBundleCheckTime).value();
  // Unlike the id of a virtual audio offer, this text has no component version; the package digest
  // at its end still ties the id to one package.
  EXPECT_EQ(offer.id,
            "vendor:nvidia:" + base::sha256_hex("hdAudio|HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A|" + hd_audio_device().id +
                                                "|" + hd_audio_package_facts().sha256));
  EXPECT_EQ(offer.metadata_url, "https://www.nvidia.com/en-us/drivers/details/288689/");
  EXPECT_EQ(offer.title, "NVIDIA High Definition Audio 1.4.6.6 (HDMI / DisplayPort)");
  EXPECT_EQ(offer.hardware_match,
            "Signed NVIDIA audio model HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A matches the device subsystem family.");
  EXPECT_EQ(offer.size_display, "1.04 GB");
  EXPECT_TRUE(hd_audio::is_reviewed_offer(offer));
  // A reviewed offer speaks for a single device, so a second device id makes the check fail though
  // all else is unchanged.
  model::VendorUpdateOffer two_devices = offer;
  two_devices.device_ids.push_back("HDAUDIO\\OTHER");
  EXPECT_FALSE(hd_audio::is_reviewed_offer(two_devices));
}

// Packages built at test time: a PE envelope around a 7z archive of the named members.
class NvidiaAudioBundleTest : public trust::TrustHarness {
 protected:
  // Returns a complete package as bytes. The envelope carries no signature of its own, so what
  // these tests prove rests on the signed catalog inside the archive.
  std::string package_of(const std::map<std::string, std::string>& files) {
    // Static, so the count runs on across the tests of the process and no two archives are built
    // in a folder of the same name.
    static int made = 0;
    const test::PayloadPackage archive =
        test::make_payload_package(files_.path() / ("package" + std::to_string(made++)), files, "-m0=LZMA2 -ms=on");
    return test::unsigned_envelope(archive.bytes);
  }

  // The catalog covers files by their content, not their names. Passing other bytes than the INF's
  // gives a properly signed catalog that does not list the INF.
  std::string signed_catalog(const std::vector<std::string>& covered) {
    std::vector<test::CatalogEntry> entries;
    for (const std::string& bytes : covered) entries.push_back(test::catalog_entry_for(bytes));
    return test::make_catalog(entries, hardware_publisher(), a_minute_ago());
  }

  // The transfer describes the bytes really given, while the facts come from the caller, so a test
  // can make the two disagree. The library folder lies inside the fixture's files, which lets a
  // test look at what is left there.
  Result<void> verify_vad(const std::string& package, const model::VendorUpdateOffer& offer,
                          const model::Inventory& inventory, const AudioBundleFacts& facts) {
    formats::MemoryByteSource source(package);
    const BundleTransfer transfer{package.size(), base::sha256_hex(package)};
    return verify_nvvad_bundle_members(source, offer, transfer, inventory, files_.path() / "library", cancel_, clock_,
                                       facts);
  }

  std::atomic<bool> cancel_{false};
  base::ManualClock clock_{};
};

TEST_F(NvidiaAudioBundleTest, VirtualAudioBundleProvesItsSignedInfForTheDevice) {
  const std::string inf = media_inf("nvvad.cat", "4.92.0.0", "USB\\VID_0955&PID_9000", "NVIDIA");
  const std::string package = package_of({{"NvVAD/nvvad.inf", inf},
                                          {"NvVAD/nvvad.cat", signed_catalog({inf})},
                                          {"NvVAD/nvvad.nvi", "<nvi name=\"NvVAD\"/>"},
                                          {"Display.Driver/nv.sys", "not read"}});
  const AudioBundleFacts facts = test_facts(kVirtualAudioBundlePath, package);
  const model::Device device = virtual_audio_device();
  const model::Inventory inventory = make_inventory({make_gpu(), device});
  // The same facts go into the offer and the verification; facts that do not fit the package would
  // end in an identity refusal instead of a look at its members.
  const model::VendorUpdateOffer offer = nvidia_virtual_audio_offer(device, kBundleCheckTime, facts).value();

  auto verified = verify_vad(package, offer, inventory, facts);
  ASSERT_TRUE(verified.has_value()) << verified.error().text;
  // The iterator is dereferenced at once, so the folder has to exist and hold an entry. The lock
  // file is expected to remain there after a success.
  EXPECT_EQ(std::filesystem::directory_iterator(files_.path() / "library" / "virtual-audio-auth")->path().filename(),
            ".auth-lock");

  // An INF of another component version, still signed, no longer establishes the match.
  const std::string older_inf = media_inf("nvvad.cat", "4.91.5.0", "USB\\VID_0955&PID_9000", "NVIDIA");
  const std::string older = package_of({{"NvVAD/nvvad.inf", older_inf},
                                        {"NvVAD/nvvad.cat", signed_catalog({older_inf})},
                                        {"NvVAD/nvvad.nvi", "<nvi/>"}});
  const AudioBundleFacts older_facts = test_facts(kVirtualAudioBundlePath, older);
  auto stale = verify_vad(older, nvidia_virtual_audio_offer(device, kBundleCheckTime, older_facts).value(), inventory,
                          older_facts);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().text, kVirtualAudioNoLongerNewerText);

  // An INF that its catalog does not list fails the authentication.
  const std::string unsigned_package = package_of({{"NvVAD/nvvad.inf", inf},
                                                   {"NvVAD/nvvad.cat", signed_catalog({"something else"})},
                                                   {"NvVAD/nvvad.nvi", "<nvi/>"}});
  const AudioBundleFacts unsigned_facts = test_facts(kVirtualAudioBundlePath, unsigned_package);
  auto unlisted =
      verify_vad(unsigned_package, nvidia_virtual_audio_offer(device, kBundleCheckTime, unsigned_facts).value(),
                 inventory, unsigned_facts);
  ASSERT_FALSE(unlisted.has_value());
  // The text ends with the status of the catalog check in hexadecimal; the HD Audio check reports
  // the same code in a sentence of its own.
  EXPECT_EQ(unlisted.error().text, std::string(kMembershipFailedPrefix) + "800B0100)");
}

// The package has no manifest member, so a case that passes the earlier checks ends in the text
// about incomplete metadata. The other cases give texts of their own, which shows that the offer,
// the package identity and the device are checked before a lack of members is reported.
TEST_F(NvidiaAudioBundleTest, VirtualAudioRefusalsComeInOrder) {
  const std::string package = package_of({{"NvVAD/nvvad.inf", "inf"}, {"NvVAD/nvvad.cat", "cat"}});
  const AudioBundleFacts facts = test_facts(kVirtualAudioBundlePath, package);
  const model::Device device = virtual_audio_device();
  const model::Inventory inventory = make_inventory({device});
  const model::VendorUpdateOffer offer = nvidia_virtual_audio_offer(device, kBundleCheckTime, facts).value();

  model::VendorUpdateOffer installable = offer;
  installable.can_install = true;
  model::VendorUpdateOffer two_devices = offer;
  two_devices.device_ids.push_back("USB\\OTHER");
  AudioBundleFacts one_byte_more = facts;
  one_byte_more.size_bytes += 1;
  model::Inventory updated = make_inventory({virtual_audio_device("4.91.2.0")});
  model::Inventory server = inventory;
  server.machine.os = "Microsoft Windows Server 2022";
  struct Case {
    const char* name;
    model::VendorUpdateOffer offer;
    model::Inventory inventory;
    AudioBundleFacts facts;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {"installable offer", installable, inventory, facts, kInvalidVirtualAudioProfileText},
      {"two devices", two_devices, inventory, facts, kInvalidVirtualAudioProfileText},
      {"one byte more than reviewed", offer, inventory, one_byte_more, kVirtualAudioIdentityText},
      {"driver updated since the review", offer, updated, facts, kVirtualAudioDeviceChangedText},
      {"device gone", offer, make_inventory({}), facts, kVirtualAudioDeviceChangedText},
      {"uncovered Windows", offer, server, facts, kVirtualAudioDeviceChangedText},
      {"no manifest member", offer, inventory, facts, vendors::nvidia::kAudioMetadataIncompleteText},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto verified = verify_vad(package, each.offer, each.inventory, each.facts);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().text, each.text);
  }

  // Set last because the flag stays set for the rest of the test. The same valid offer would
  // otherwise end in the text about incomplete metadata, so cancelling must take effect before
  // that point.
  cancel_ = true;
  auto cancelled = verify_vad(package, offer, inventory, facts);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().text, kVendorDownloadCancelledText);
}

TEST_F(NvidiaAudioBundleTest, HdAudioRefusalsComeInOrder) {
  const std::string inf = media_inf("nvhda.cat", "1.4.6.6", "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A", "NVIDIA Corporation");
  // This INF names nvother.cat, but package_with stores nvhda.cat beside it. The catalog does list
  // the INF, so the mismatch of names is the one fault left for the last case to meet.
  const std::string other_catalog_inf =
      media_inf("nvother.cat", "1.4.6.6", "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A", "NVIDIA Corporation");
  const auto package_with = [&](const std::string& hd_inf) {
    return package_of({{"HDAudio/nvhda.inf", hd_inf},
                       {"HDAudio/nvhda.cat", signed_catalog({hd_inf})},
                       {"HDAudio/HDAudio.nvi", "<nvi name=\"HDAudio\"/>"}});
  };
  const std::string package = package_with(other_catalog_inf);
  const AudioBundleFacts facts = test_facts(kHdAudioPackagePath, package);
  const model::Device device = hd_audio_device();
  const model::Inventory inventory = make_inventory({make_gpu(), device});
  const model::VendorUpdateOffer offer = nvidia_hd_audio_offer(device, kBundleCheckTime, facts).value();

  // The size stays right here, the reverse of the virtual audio case in which the digest fits and
  // the size does not.
  AudioBundleFacts other_digest = facts;
  other_digest.sha256 = base::sha256_hex("another package");
  model::VendorUpdateOffer two_devices = offer;
  two_devices.device_ids.push_back("HDAUDIO\\OTHER");
  struct Case {
    const char* name;
    model::VendorUpdateOffer offer;
    model::Inventory inventory;
    AudioBundleFacts facts;
    std::string_view text;
  };
  // HD Audio needs the graphics card as well: with the GeForce gone from the inventory, the audio
  // device alone does not uphold the offer. An offer with two devices gives the identity text
  // here, whereas virtual audio has a separate text for it.
  const std::vector<Case> cases{
      {"right size, other digest", offer, inventory, other_digest, kHdAudioIdentityText},
      {"two devices", two_devices, inventory, facts, kHdAudioIdentityText},
      {"GeForce removed", offer, make_inventory({device}), facts, kHdAudioDeviceChangedText},
      {"audio device removed", offer, make_inventory({make_gpu()}), facts, kHdAudioDeviceChangedText},
      {"audio driver updated", offer, make_inventory({make_gpu(), hd_audio_device("1.4.6.6")}), facts,
       kHdAudioDeviceChangedText},
      {"INF names another catalog", offer, inventory, facts, kHdAudioComponentChangedText},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    formats::MemoryByteSource source(package);
    auto verified = verify_hd_audio_bundle_members(source, each.offer, {package.size(), base::sha256_hex(package)},
                                                   each.inventory, cancel_, clock_, each.facts);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().text, each.text);
  }

  // With its own catalog named, the INF reaches the catalog check, whose answer passes through.
  const std::string listed = package_of({{"HDAudio/nvhda.inf", inf},
                                         {"HDAudio/nvhda.cat", signed_catalog({"something else"})},
                                         {"HDAudio/HDAudio.nvi", "<nvi/>"}});
  const AudioBundleFacts listed_facts = test_facts(kHdAudioPackagePath, listed);
  formats::MemoryByteSource source(listed);
  auto unlisted = verify_hd_audio_bundle_members(
      source, nvidia_hd_audio_offer(device, kBundleCheckTime, listed_facts).value(),
      {listed.size(), base::sha256_hex(listed)}, inventory, cancel_, clock_, listed_facts);
  ASSERT_FALSE(unlisted.has_value());
  // Only the ending is compared, since it carries the outcome of the catalog check; the words
  // before it are left open.
  EXPECT_THAT(unlisted.error().text,
              testing::EndsWith("catalog membership failed current Windows driver policy (0x800B0100)"));
}

// The function stages the INF under its fixed name, checks that the catalog lists it, and hands
// the staged path to the callback. On success it gives a pair: the publisher's name and the
// callback's own result.
TEST_F(NvidiaAudioBundleTest, HdAudioMembershipInspectsItsFixedPair) {
  const std::string inf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\nProvider=%Vendor%\r\n";
  const std::string catalog = signed_catalog({"another member", inf});
  std::filesystem::path seen;
  auto result = verify_hd_audio_inf_catalog<int>(
      inf, catalog, std::function<Result<int>(const std::filesystem::path&)>([&](const std::filesystem::path& staged) {
        // The path is kept so that its name can be checked afterwards. The file is gone by then,
        // as the empty temporary folder confirms, so a callback must finish with it before
        // returning.
        seen = staged;
        return Result<int>(7);
      }));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->first, trust::kHardwareCompatibilityPublisher);
  EXPECT_EQ(result->second, 7);
  EXPECT_EQ(seen.filename(), kHdAudioInfName);
  EXPECT_TRUE(temporary_entries().empty());

  // An error from the callback has to come back word for word, with nothing about the catalog
  // added, since the catalog check itself passed.
  auto refused = verify_hd_audio_inf_catalog<int>(
      inf, catalog,
      std::function<Result<int>(const std::filesystem::path&)>(
          [](const std::filesystem::path&) -> Result<int> { return fail("The device is gone."); }));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "The device is gone.");
}

// The HD Audio machine, with a folder for the packages under test.
class NvidiaHdAudioMachineTest : public testing_support::HdAudioMachine {
 protected:
  // Kept apart from the inherited temporary folder, so that the check for an empty folder counts
  // only what verification left behind.
  test::TempFolder packages_;
};

TEST_F(NvidiaHdAudioMachineTest, WindowsConfirmsTheSignedModelForTheDevice) {
  static const test::Signer publisher = test::TestPki::shared().publisher(
      {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
  const std::string inf = media_inf("nvhda.cat", "1.4.6.6", "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A", "NVIDIA Corporation");
  // The catalog is stamped 60 seconds in the past, so that its signing time does not lie ahead of
  // the clock when it is verified.
  const test::PayloadPackage archive = test::make_payload_package(
      packages_.path() / "hd",
      {{"HDAudio/nvhda.inf", inf},
       {"HDAudio/nvhda.cat", test::make_catalog({test::catalog_entry_for(inf)}, publisher, std::time(nullptr) - 60)},
       {"HDAudio/HDAudio.nvi", "<nvi name=\"HDAudio\"/>"}},
      "-m0=LZMA2 -ms=on");
  const std::string package = test::unsigned_envelope(archive.bytes);
  const AudioBundleFacts facts = test_facts(kHdAudioPackagePath, package);
  const model::Device device = hd_audio_device();
  const model::Inventory inventory = make_inventory({make_gpu(), device});
  std::atomic<bool> cancel{false};
  base::ManualClock clock;
  formats::MemoryByteSource source(package);
  auto verified =
      verify_hd_audio_bundle_members(source, nvidia_hd_audio_offer(device, kBundleCheckTime, facts).value(),
                                     {package.size(), base::sha256_hex(package)}, inventory, cancel, clock, facts);
  ASSERT_TRUE(verified.has_value()) << verified.error().text;
  EXPECT_TRUE(std::filesystem::is_empty(temporary_.path()));

  // A signed INF whose model is not one of the device's is not confirmed.
  const std::string other_model =
      media_inf("nvhda.cat", "1.4.6.6", "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A&SUBSYS_FFFF0000", "NVIDIA Corporation");
  // The catalog lists this INF and the version is right, so the earlier checks pass. Its model
  // ends in SUBSYS_FFFF0000, which the device does not carry, so the refusal comes from matching
  // the model against the device.
  const test::PayloadPackage other_archive = test::make_payload_package(
      packages_.path() / "other",
      {{"HDAudio/nvhda.inf", other_model},
       {"HDAudio/nvhda.cat",
        test::make_catalog({test::catalog_entry_for(other_model)}, publisher, std::time(nullptr) - 60)},
       {"HDAudio/HDAudio.nvi", "<nvi/>"}},
      "-m0=LZMA2 -ms=on");
  const std::string other = test::unsigned_envelope(other_archive.bytes);
  const AudioBundleFacts other_facts = test_facts(kHdAudioPackagePath, other);
  formats::MemoryByteSource again(other);
  auto unconfirmed =
      verify_hd_audio_bundle_members(again, nvidia_hd_audio_offer(device, kBundleCheckTime, other_facts).value(),
                                     {other.size(), base::sha256_hex(other)}, inventory, cancel, clock, other_facts);
  ASSERT_FALSE(unconfirmed.has_value());
  EXPECT_EQ(unconfirmed.error().text, kHdAudioModelUnconfirmedText);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
