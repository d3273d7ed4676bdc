/*
 * Runs the NVIDIA audio and metadata checks on literal inputs. Identifier checks take lists of
 * hardware ids, member lookups return an index into the list they were given, and the field
 * writers append to a JSON object that the caller has opened. The tests share no state.
 */
#include "vendors/nvidia/nvidia_audio_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware_queries/device_builder.h"
#include "json/record.h"

namespace quillet::vendors::nvidia {
namespace {

using hardware_queries::testing_support::make_device;

TEST(NvidiaAudioChecksTest, VirtualAudioIdIsExact) {
  // The whole id has to match, ignoring case: the lower-case entry behind "X" is found, while a
  // trailing &REV_0100 makes an id fail.
  EXPECT_TRUE(is_nvidia_virtual_audio_id(std::vector<std::string>{"X", "usb\\vid_0955&pid_9000"}));
  EXPECT_FALSE(is_nvidia_virtual_audio_id(std::vector<std::string>{"USB\\VID_0955&PID_9000&REV_0100"}));
}

TEST(NvidiaAudioChecksTest, HdAudioIdMustBeAnchoredAndAListedNvidiaFunction) {
  // An id is anchored when a hardware id of the device extends it. DEV_009A is matched here from a
  // lower-case compatible id, yet the answer comes back in upper case.
  const model::Device device = make_device("HDAUDIO\\NV", "MEDIA",
                                           {"HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A&SUBSYS_10DE1234&REV_1001",
                                            "HDAUDIO\\FUNC_01&VEN_10DE&DEV_0013&SUBSYS_10DE1234"},
                                           {"HDAUDIO\\FUNC_01&VEN_10DE&DEV_0010", "hdaudio\\func_01&ven_10de&dev_009a",
                                            "HDAUDIO\\FUNC_01&VEN_10DE&DEV_0013"});
  // The first is listed but not anchored by the device; the second passes both tests.
  EXPECT_EQ(is_nvidia_hd_audio_device(device.compatible_ids, device), "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A");
  // Anchored, but 0013 is not an NVIDIA HD-audio function.
  EXPECT_EQ(is_nvidia_hd_audio_device(std::vector<std::string>{"HDAUDIO\\FUNC_01&VEN_10DE&DEV_0013"}, device),
            std::nullopt);
  // The function number counts too: DEV_009A is listed, but this device reports it under FUNC_01
  // only.
  EXPECT_EQ(is_nvidia_hd_audio_device(std::vector<std::string>{"HDAUDIO\\FUNC_02&VEN_10DE&DEV_009A"}, device),
            std::nullopt);
  // Full hardware ids carry SUBSYS and REV parts, so they fail even on the device that reports
  // them.
  EXPECT_EQ(is_nvidia_hd_audio_device(device.hardware_ids, device), std::nullopt);
}

TEST(NvidiaAudioChecksTest, BundleMembersAreFoundIgnoringCaseButNotSeparators) {
  const std::vector<std::string> members{"setup.exe", "NVVAD\\NVVAD.INF", "NVVAD/NVVAD.INF", "nvvad/nvvad.cat"};
  // Index 1 differs only by its backslash and is passed over, so the answer is 2.
  EXPECT_EQ(find_nvvad_inf_member(members), 2u);
  EXPECT_EQ(find_nvvad_cat_member(members), 3u);
  EXPECT_EQ(find_nvvad_cat_member(std::vector<std::string>{"nvvad/nvvad.cat "}), std::nullopt);

  EXPECT_EQ(check_hd_audio_metadata(std::vector<std::string>{"x", "hdaudio/NVHDA.CAT"}).value(), 1u);
  // An .inf without the catalog is not enough.
  EXPECT_EQ(check_hd_audio_metadata(std::vector<std::string>{"HDAudio/nvhda.inf"}).error().text,
            "Missing HD Audio metadata");
}

TEST(NvidiaAudioChecksTest, MetadataNameComponentsFollowTheComponentRule) {
  struct Case {
    std::vector<std::string_view> components;
    bool breaks;
  };
  // 255 characters is the longest accepted component; 256 breaks the rule.
  const std::string longest(255, 'a');
  const std::string too_long(256, 'a');
  const std::vector<Case> cases{
      {{"Display.Driver", "nv-disp_64.dll"}, false},
      {{longest}, false},
      {{too_long}, true},
      {{"ok", ".hidden"}, true},
      {{"trailing."}, true},
      {{"a..b"}, true},
      {{"a b"}, true},
      {{""}, true},
      {{"caf\xC3\xA9"}, true},
  };
  // The check returns true for a broken rule, not for a good name.
  for (const Case& c : cases) EXPECT_EQ(check_nvidia_metadata_name(c.components), c.breaks) << c.components.front();

  const std::vector<std::string_view> components{"Display.Driver", "nvlddmkm.sys"};
  EXPECT_TRUE(nvidia_metadata_names_equal(components, "display.driver"));
  // A component must match in full; a prefix does not count.
  EXPECT_FALSE(nvidia_metadata_names_equal(components, "Display.Drive"));
}

TEST(NvidiaAudioChecksTest, FieldWritersAddOneMemberEach) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("deviceNames");
  writer.begin_array();
  writer.end_array();
  // The last rank is the largest 64-bit value and must be printed digit for digit, which a detour
  // through a double would lose.
  const std::vector<std::uint64_t> ranks{600, 0, 18'446'744'073'709'551'615u};
  write_hardware_match_ranks(writer, ranks);
  write_publisher_field(writer, model::PublisherIdentity{"CN=NVIDIA", "NVIDIA", "AB12", true, "CN=CA"});
  writer.end_object();
  EXPECT_EQ(
      out,
      R"({"deviceNames":[],"hardwareMatchRanks":[600,0,18446744073709551615],)"
      R"("publisher":{"subject":"CN=NVIDIA","name":"NVIDIA","thumbprint":"AB12","timestamped":true,"issuer":"CN=CA"}})");
}

}  // namespace
}  // namespace quillet::vendors::nvidia
