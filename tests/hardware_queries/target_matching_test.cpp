/*
 * Checks how a driver's target ID is tied to a device and how one hardware ID is looked up across
 * an inventory. A compatible ID is trusted as a target only when a more specific hardware ID of
 * the same device anchors it, with separate rules for PCI and audio. The inventory lookup exists
 * as a single call and as an index built once for many IDs, and both give the same kind of answer.
 * The last tests cover update keys and the small list and revision helpers.
 */
#include "hardware_queries/target_matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware_queries/device_builder.h"

namespace quillet::hardware_queries {
namespace {

using testing_support::make_device;

TEST(DeviceMatchesTargetIdsTest, CompatiblePciModelNeedsAnAnchoringHardwareId) {
  // The only hardware ID has both a subsystem and REV_20, so it can anchor the plain model and the
  // REV_20 form of the same model.
  const std::vector<std::string> hardware{"PCI\\VEN_8086&DEV_A0A3&SUBSYS_72708086&REV_20"};
  const std::vector<std::string> compatible{"PCI\\VEN_8086&DEV_A0A3&REV_20", "PCI\\VEN_8086&DEV_A0A3&REV_10",
                                            "PCI\\VEN_8086&DEV_A0A3", "PCI\\VEN_8086&DEV_A0A3&CC_0C05"};
  struct Case {
    std::string target;
    bool matches;
  };
  // Being in the compatible list is needed but not enough. REV_10 is listed, yet the hardware ID
  // says REV_20, and the class form is listed but is not a model. DEV_A0A4 is not listed at all.
  for (const Case& c : std::vector<Case>{{"pci\\ven_8086&dev_a0a3", true},
                                         {"PCI\\VEN_8086&DEV_A0A3&REV_20", true},
                                         {"PCI\\VEN_8086&DEV_A0A3&REV_10", false},
                                         {"PCI\\VEN_8086&DEV_A0A3&CC_0C05", false},
                                         {"PCI\\VEN_8086&DEV_A0A4", false}}) {
    EXPECT_EQ(device_matches_target_ids(c.target, hardware, compatible), c.matches) << c.target;
  }
  // Class forms rank below 400 and never anchor.
  EXPECT_FALSE(device_matches_target_ids("PCI\\VEN_8086&DEV_A0A3",
                                         std::vector<std::string>{"PCI\\VEN_8086&DEV_A0A3&CC_0C05"}, compatible));
  // A revision target is anchored only by the subsystem-and-revision form.
  EXPECT_FALSE(device_matches_target_ids("PCI\\VEN_8086&DEV_A0A3&REV_20",
                                         std::vector<std::string>{"PCI\\VEN_8086&DEV_A0A3&REV_20&X"}, compatible));
  // Ending in the target's revision is not enough without the subsystem form.
  for (const std::string& anchor :
       {std::string("PCI\\VEN_8086&DEV_A0A3&REV_20"), std::string("PCI\\VEN_8086&DEV_A0A3&CC_0C0330&REV_20"),
        std::string("pci\\ven_8086&dev_a0a3&subsys_7270808&rev_20")}) {
    // All three anchors end in REV_20. The first has no subsystem, the second has a class code in
    // its place, and the third has a subsystem of seven digits where eight are needed.
    EXPECT_FALSE(
        device_matches_target_ids("PCI\\VEN_8086&DEV_A0A3&REV_20", std::vector<std::string>{anchor}, compatible))
        << anchor;
  }
  // The target and the anchor are in lower case and the list in upper case, so all three are
  // compared without case.
  EXPECT_TRUE(device_matches_target_ids("pci\\ven_8086&dev_a0a3&rev_20",
                                        std::vector<std::string>{"pci\\ven_8086&dev_a0a3&subsys_72708086&rev_20"},
                                        compatible));
  // The model prefix ends at '&', so a longer device number never anchors.
  EXPECT_FALSE(device_matches_target_ids("PCI\\VEN_8086&DEV_A0A3",
                                         std::vector<std::string>{"PCI\\VEN_8086&DEV_A0A31&REV_20"}, compatible));
}

TEST(DeviceMatchesTargetIdsTest, RefusesTargetsTheDeviceReportsAsItsOwnAndOverLongLists) {
  // The target is also one of the device's hardware IDs. This check is for matches through the
  // compatible list only, so the good anchor beside it does not help.
  const std::vector<std::string> hardware{"PCI\\VEN_8086&DEV_A0A3&SUBSYS_72708086&REV_20", "PCI\\VEN_8086&DEV_A0A3"};
  const std::vector<std::string> compatible{"PCI\\VEN_8086&DEV_A0A3"};
  EXPECT_FALSE(device_matches_target_ids("PCI\\VEN_8086&DEV_A0A3", hardware, compatible));

  // 64 compatible IDs are still accepted, repeats included. One more makes the whole device fail,
  // even though the first entry would match.
  std::vector<std::string> many(64, "PCI\\VEN_8086&DEV_A0A3");
  const std::vector<std::string> anchor{"PCI\\VEN_8086&DEV_A0A3&SUBSYS_72708086"};
  EXPECT_TRUE(device_matches_target_ids("PCI\\VEN_8086&DEV_A0A3", anchor, many));
  many.push_back("PCI\\VEN_8086&DEV_A0A3");
  EXPECT_FALSE(device_matches_target_ids("PCI\\VEN_8086&DEV_A0A3", anchor, many));
  EXPECT_FALSE(device_matches_target_ids("PCI\\VEN_8086&DEV_A0A3",
                                         std::vector<std::string>{anchor[0], std::string(201, 'A')}, many));
}

TEST(DeviceMatchesAudioTargetIdsTest, FunctionOneModelIsAnchoredBySubsystemForm) {
  const std::vector<std::string> hardware{"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256&SUBSYS_10431234"};
  const std::vector<std::string> compatible{"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256", "HDAUDIO\\FUNC_02&VEN_10EC&DEV_0256"};
  EXPECT_TRUE(device_matches_audio_target_ids("hdaudio\\func_01&ven_10ec&dev_0256", hardware, compatible));
  // The function 2 model is in the compatible list, but only function 1 models are accepted as
  // targets.
  EXPECT_FALSE(device_matches_audio_target_ids("HDAUDIO\\FUNC_02&VEN_10EC&DEV_0256", hardware, compatible));
  // A shorter or longer target is no function model, even when a hardware ID continues it.
  const std::vector<std::string> loose{"HDAUDIO\\FUNC_01&VEN_10EC", "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256&X"};
  for (const std::string& target : loose) {
    // Both hardware IDs continue the target with a subsystem, as a true anchor would, and the
    // target is in the compatible list. What refuses it is its own form, so the form has to be
    // tested and not just the prefix.
    EXPECT_FALSE(device_matches_audio_target_ids(
        target, std::vector<std::string>{target + "&SUBSYS_10431234", target + "&SUBSYS_10431234&REV_1000"}, loose))
        << target;
  }
  // A revision after the model does not anchor it; the subsystem part is required.
  EXPECT_FALSE(device_matches_audio_target_ids("HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256",
                                               std::vector<std::string>{"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256&REV_1000"},
                                               compatible));
}

TEST(MatchHardwareIdInInventoryTest, CollectsPresentDevicesOrRefusesWhole) {
  const std::string id = "PCI\\VEN_10DE&DEV_2684";
  // A matches by hardware ID, B only by a compatible ID in another case, and C not at all. The
  // absent device added below has the right ID but must not be found.
  std::vector<model::Device> devices{
      make_device("PCI\\A", "Display", {id}),
      make_device("PCI\\B", "Display", {"PCI\\X"}, {"pci\\ven_10de&dev_2684"}),
      make_device("PCI\\C", "Display", {"PCI\\Y"}),
  };
  devices.push_back(make_device("PCI\\D", "Display", {id}));
  devices.back().present = false;

  InventoryIdMatch match = match_hardware_id_in_inventory(devices, id);
  // Names come back in inventory order. One device that matches only through its compatible list,
  // here B, is enough to set the flag for the whole answer and to make it ambiguous.
  EXPECT_EQ(match.device_ids, (std::vector<std::string>{"PCI\\A", "PCI\\B"}));
  EXPECT_TRUE(match.compatible_only);
  EXPECT_FALSE(match.unambiguous);

  match = match_hardware_id_in_inventory(std::span(devices).first(1), id);
  EXPECT_TRUE(match.unambiguous);

  // Wildcards, an empty ID and an ID of 2,049 bytes are not looked up and give an empty answer.
  for (const std::string& bad :
       {std::string("PCI\\VEN_10DE&DEV_*"), std::string("PCI?"), std::string(), std::string(2049, 'A')}) {
    EXPECT_TRUE(match_hardware_id_in_inventory(devices, bad).device_ids.empty()) << bad;
  }

  // A shared identity (in any case) among matching devices empties the answer.
  devices[1].id = "pci\\a";
  // A and B now share an identity, so a list of names could not tell them apart. The whole answer
  // is dropped and the flag goes back to false with it.
  match = match_hardware_id_in_inventory(devices, id);
  EXPECT_TRUE(match.device_ids.empty());
  EXPECT_FALSE(match.compatible_only);
}

TEST(MatchHardwareIdInInventoryTest, ManyMatchesAreNotUnambiguous) {
  const std::string id = "USB\\VID_046D&PID_C52B";
  std::vector<model::Device> devices;
  // 201 devices is one more than an unambiguous answer may hold. They are still all returned, and
  // after one is removed the 200 left count as unambiguous, so the word does not mean a single
  // device.
  for (int i = 0; i < 201; ++i) devices.push_back(make_device("USB\\" + std::to_string(i), "USB", {id}));
  EXPECT_EQ(match_hardware_id_in_inventory(devices, id).device_ids.size(), 201u);
  EXPECT_FALSE(match_hardware_id_in_inventory(devices, id).unambiguous);
  devices.pop_back();
  EXPECT_TRUE(match_hardware_id_in_inventory(devices, id).unambiguous);
  // One device with 65 compatible IDs empties the answer for all 200. It is not simply skipped,
  // since a partial list would look complete.
  devices[5].compatible_ids.assign(65, "X");
  EXPECT_TRUE(match_hardware_id_in_inventory(devices, id).device_ids.empty());
}

// One index answers many IDs: each answer must be what a walk of the devices
// for that ID alone gives, however a device spells or repeats the ID.
TEST(InventoryIdIndexTest, AnswersEachIdAsAWalkOfTheDevicesWould) {
  // A repeats its ID in two spellings and in both lists, and must still be named once and as a
  // hardware match. "PCI\C" and "pci\c" share an identity but have different hardware IDs and one
  // common compatible ID. The absent device added below repeats A's ID.
  std::vector<model::Device> devices{
      make_device("PCI\\A", "Net", {"PCI\\VEN_1&DEV_1", "pci\\ven_1&dev_1"}, {"PCI\\VEN_1&DEV_1", "PCI\\CC_02"}),
      make_device("PCI\\B", "Net", {"PCI\\VEN_1&DEV_2"}, {"pci\\cc_02"}),
      make_device("PCI\\C", "Net", {"PCI\\VEN_1&DEV_3"}, {"PCI\\CC_03"}),
      make_device("pci\\c", "Net", {"PCI\\VEN_1&DEV_4"}, {"PCI\\CC_03"}),
      make_device("PCI\\E", "Net", {"PCI\\VEN_1&DEV_5"}, {"PCI\\VEN_1&DEV_2"}),
  };
  devices.push_back(make_device("PCI\\F", "Net", {"PCI\\VEN_1&DEV_1"}));
  devices.back().present = false;
  const InventoryIdIndex index(devices);
  struct Case {
    std::string id;
    std::vector<std::string> device_ids;
    bool compatible_only;
    bool unambiguous;
  };
  // The shared identity does harm only where both devices match: "PCI\CC_03" finds both and gives
  // nothing, while "PCI\VEN_1&DEV_3" finds one and is answered. For "PCI\VEN_1&DEV_2" B matches by
  // hardware ID but E only by a compatible one, so the flag is set.
  const Case cases[] = {
      {"Pci\\Ven_1&Dev_1", {"PCI\\A"}, false, true},
      {"PCI\\CC_02", {"PCI\\A", "PCI\\B"}, true, false},
      {"PCI\\VEN_1&DEV_2", {"PCI\\B", "PCI\\E"}, true, false},
      {"PCI\\VEN_1&DEV_3", {"PCI\\C"}, false, true},
      {"PCI\\CC_03", {}, false, false},
      {"PCI\\VEN_1&DEV_9", {}, false, false},
      {"PCI\\VEN_1&DEV_*", {}, false, false},
  };
  for (const Case& each : cases) {
    const InventoryIdMatch match = index.match(each.id);
    EXPECT_EQ(match.device_ids, each.device_ids) << each.id;
    EXPECT_EQ(match.compatible_only, each.compatible_only) << each.id;
    EXPECT_EQ(match.unambiguous, each.unambiguous) << each.id;
  }
}

TEST(ParseWindowsUpdateKeyTest, AcceptsOnlyUuidAndUnsigned32BitRevision) {
  // The text ends with the colon before the revision, so used alone it is a key with an empty
  // revision.
  const std::string uuid = "wu:3F2504E0-4f89-11d3-9a0c-0305e82c3301:";
  struct Case {
    std::string key;
    bool valid;
  };
  // The revision is judged by value: leading zeros and a plus sign are allowed, 4294967295 is the
  // highest, and one more is refused. The prefix must be in lower case, while the hexadecimal
  // digits of the UUID may be in either case and its hyphens are required.
  for (const Case& c : std::vector<Case>{{uuid + "4294967295", true},
                                         {uuid + "0004294967295", true},
                                         {uuid + "+1", true},
                                         {uuid + "4294967296", false},
                                         {uuid + "-1", false},
                                         {uuid + "+", false},
                                         {uuid, false},
                                         {uuid + "1:2", false},
                                         {"wu:3F2504E04f8911d39a0c0305e82c3301:1", false},
                                         {"WU:3F2504E0-4f89-11d3-9a0c-0305e82c3301:1", false},
                                         {"wu:3F2504E0-4f89-11d3-9a0c-0305e82c330g:1", false}}) {
    EXPECT_EQ(parse_windows_update_key(c.key), c.valid) << c.key;
  }
}

TEST(IdListHelpersTest, NextIdAdvancesPastTheMatchAndRevisionSplitsAtTheFirstMarker) {
  const std::vector<std::string> ids{"A", "b", "C", "B"};
  // The helper moves this list forward as it searches and leaves the IDs themselves alone. "B"
  // first finds "b" at index 1, which leaves "C" and "B", and the second search ends behind the
  // last entry.
  IdList remaining = ids;
  EXPECT_TRUE(next_id_equal_ignore_case(remaining, "B"));
  EXPECT_EQ(remaining.size(), 2u);
  EXPECT_TRUE(next_id_equal_ignore_case(remaining, "b"));
  EXPECT_TRUE(remaining.empty());
  remaining = ids;
  // A failed search uses up the list as well, so it has to be set again before another ID is
  // looked for.
  EXPECT_FALSE(next_id_equal_ignore_case(remaining, "D"));
  EXPECT_TRUE(remaining.empty());

  // The cut is made at the first "&REV_", so a second marker stays in the revision text and the
  // model never contains one. An ID without the marker gives no result, not an empty revision.
  const auto split = trim_revision_suffix("PCI\\VEN_1&DEV_2&REV_01&REV_02");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->model, "PCI\\VEN_1&DEV_2");
  EXPECT_EQ(split->revision, "01&REV_02");
  EXPECT_FALSE(trim_revision_suffix("PCI\\VEN_1&DEV_2"));
}

}  // namespace
}  // namespace quillet::hardware_queries
