/*
 * Runs the inspection of extracted driver metadata on small in-memory members and a sample PC, and
 * checks which problems end it with an error and which are only recorded. Faults in the members,
 * the release or the number of GPUs refuse the whole inspection. An unreadable INF, a missing
 * catalog or a GPU that the INF does not list becomes an issue in an otherwise successful summary.
 * The last tests drive cancellation and the time budget through clocks that act on the number of
 * readings.
 */
#include "vendors/nvidia/nvidia_metadata_inspection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "support/cancelling_clock.h"
#include "support/result_text.h"
#include "vendors/nvidia/nvidia_inf_fixture.h"

namespace quillet::vendors::nvidia {
namespace {

using testing_support::kGpuRelease;
using testing_support::sample_nvidia_gpu;
using testing_support::sample_nvidia_inf;
using testing_support::sample_nvidia_pc;

// The digest is taken before the bytes are moved away, so a member built here agrees with its
// content. Tests of a wrong digest overwrite it afterwards.
formats::sevenzip::ExtractedMetadataMember metadata_member(std::string path, std::string bytes) {
  std::string digest = base::sha256_hex(bytes);
  return {std::move(path), std::move(bytes), std::move(digest), 0};
}

// The order matters, because matches refer to members by position: INF 0, catalog 1. The catalog
// holds a plain word, so a match with this sample proves that a catalog of that name is present,
// not that its content is valid.
std::vector<formats::sevenzip::ExtractedMetadataMember> sample_members() {
  return {metadata_member("Display.Driver/nv_dispi.inf", sample_nvidia_inf()),
          metadata_member("Display.Driver/NV_DISPI.CAT", "catalog"),
          metadata_member("Display.Driver/License.txt", "licence")};
}

class NvidiaMetadataInspectionTest : public ::testing::Test {
 protected:
  Result<NvidiaMetadataInspection> inspect(const std::vector<formats::sevenzip::ExtractedMetadataMember>& members,
                                           const model::Inventory& pc, std::string_view release = kGpuRelease) {
    // These tests leave the flag unset and the clock unmoved; the cases that need either use their
    // own objects at the end.
    return inspect_nvidia_extracted_metadata(members, pc, release, cancel_, clock_);
  }
  std::atomic<bool> cancel_{false};
  base::ManualClock clock_;
};

TEST_F(NvidiaMetadataInspectionTest, EachGpuGetsAMatchOrAnIssueInGpuOrder) {
  model::Inventory pc = sample_nvidia_pc();
  model::Device other = sample_nvidia_gpu();
  // Only the subsystem part differs from what the INF lists, which is enough for this GPU to get
  // an issue instead of a match.
  other.id = "PCI\\VEN_10DE&DEV_2684&SUBSYS_17F110DE&REV_A1\\4&2B&0&0010";
  other.hardware_ids = {"PCI\\VEN_10DE&DEV_2684&SUBSYS_17F110DE&REV_A1", "PCI\\VEN_10DE&DEV_2684&SUBSYS_17F110DE"};
  pc.devices.push_back(other);
  model::Device absent = sample_nvidia_gpu();
  absent.id = "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1\\4&3C&0&0018";
  // An absent device is skipped without an issue, so two of the three GPUs are counted below.
  absent.present = false;
  pc.devices.push_back(absent);

  const auto inspection = inspect(sample_members(), pc);
  ASSERT_TRUE(inspection) << inspection.error().text;
  const PackageScanSummary& summary = inspection->summary;
  EXPECT_EQ(summary.package_revision, "581.57");
  EXPECT_EQ(summary.scanned_at, pc.scanned_at);
  // The count covers the members passed in, including the catalog and the licence, not just the
  // INF.
  EXPECT_EQ(summary.files_examined, 3u);
  EXPECT_EQ(summary.devices_examined, 2u);
  EXPECT_FALSE(summary.can_install);
  ASSERT_EQ(inspection->matches.size(), 1u);
  const NvidiaInfMatch& match = inspection->matches[0];
  EXPECT_EQ(match.inf_index, 0u);
  EXPECT_EQ(match.catalog_index, 1u);
  EXPECT_EQ(match.compatibility.device_id, sample_nvidia_gpu().id);
  EXPECT_EQ(match.compatibility.inf_sha256, sample_members()[0].sha256);
  ASSERT_EQ(summary.matches.size(), 1u);
  // The summary holds the same match as finished JSON, so its indices and compatibility record
  // must agree with the typed match checked above.
  EXPECT_EQ(summary.matches[0].text(),
            "{\"infPath\":\"Display.Driver/nv_dispi.inf\",\"infIndex\":0,\"catalogIndex\":1,"
            "\"compatibility\":" +
                json::write(match.compatibility) + "}");
  ASSERT_EQ(summary.issues.size(), 1u);
  EXPECT_EQ(summary.issues[0].text(),
            "{\"infPath\":\"Display.Driver/nv_dispi.inf\",\"deviceId\":\"PCI\\\\VEN_10DE&DEV_2684&SUBSYS_17F110DE&"
            "REV_A1\\\\4&2B&0&0010\",\"reason\":\"The selected NVIDIA Models do not match this device instance\"}");
}

TEST_F(NvidiaMetadataInspectionTest, AnAbsentCatalogLeavesTheMatchWithoutIndexAndAnIssue) {
  auto members = sample_members();
  // Removes the catalog and leaves the INF at index 0. The same GPU then yields both a match and
  // an issue, so the two are not exclusive.
  members.erase(members.begin() + 1);
  const auto inspection = inspect(members, sample_nvidia_pc());
  ASSERT_TRUE(inspection) << inspection.error().text;
  ASSERT_EQ(inspection->matches.size(), 1u);
  EXPECT_EQ(inspection->matches[0].catalog_index, std::nullopt);
  ASSERT_EQ(inspection->summary.issues.size(), 1u);
  EXPECT_TRUE(inspection->summary.issues[0].text().contains(
      "\"reason\":\"The selected INF catalog is absent from the extracted metadata\""));
}

TEST_F(NvidiaMetadataInspectionTest, WithoutAGpuMembersAreStillProvedButNoPairIsJudged) {
  model::Inventory pc = sample_nvidia_pc();
  // The GPU is the last device of the sample PC, as the zero count below confirms.
  pc.devices.pop_back();
  auto members = sample_members();
  // The section header is never closed, yet no issue appears, since issues are recorded for a GPU
  // and there is none.
  members.push_back(metadata_member("Display.Driver/broken.inf", "[Version"));
  const auto inspection = inspect(members, pc);
  ASSERT_TRUE(inspection) << inspection.error().text;
  EXPECT_EQ(inspection->summary.devices_examined, 0u);
  EXPECT_TRUE(inspection->summary.matches.empty());
  EXPECT_TRUE(inspection->summary.issues.empty());

  // A member in a deeper folder still ends the inspection, so the checks on members do not depend
  // on a GPU being present.
  members.push_back(metadata_member("Display.Driver/x64/nv.inf", "x"));
  EXPECT_EQ(test::error_of(inspect(members, pc)), "NVIDIA extracted metadata identity or size is invalid");
}

TEST_F(NvidiaMetadataInspectionTest, AnInfThatCannotBeReadIsAnIssueForEachGpu) {
  auto members = sample_members();
  // These two bytes are the big-endian UTF-16 mark. The digest fits them, so the member passes its
  // own checks and fails only when it is read as an INF.
  members[0] = metadata_member("Display.Driver/nv_dispi.inf", "\xFE\xFF");
  const auto inspection = inspect(members, sample_nvidia_pc());
  ASSERT_TRUE(inspection) << inspection.error().text;
  ASSERT_EQ(inspection->summary.issues.size(), 1u);
  EXPECT_TRUE(inspection->summary.issues[0].text().contains("\"reason\":\"NVIDIA INF encoding is unsupported\""));
}

TEST_F(NvidiaMetadataInspectionTest, MembersAndScopeAreProvedBeforeAnyInfIsRead) {
  const std::string inside = "Display.Driver/nv_dispi.inf";
  // Gives the braced member lists in the table a definite vector type.
  const auto with = [](std::vector<formats::sevenzip::ExtractedMetadataMember> members) { return members; };
  struct Case {
    std::string name;
    std::vector<formats::sevenzip::ExtractedMetadataMember> members;
    std::string release;
    std::string error;
  };
  // The right digest in the wrong case: it is compared as lower-case text, so even a correct value
  // is refused when written in capitals.
  auto upper_digest = metadata_member("Display.Driver/nv.cat", "c");
  upper_digest.sha256 = base::ascii_upper(upper_digest.sha256);
  auto wrong_digest = metadata_member("Display.Driver/nv.cat", "c");
  wrong_digest.sha256 = std::string(64, '0');
  // The folder with its slash takes 15 bytes and the extension 4, so this name makes a path one
  // byte over the limit. Dropping one letter gives the longest path accepted.
  const std::string long_name(kMaxInspectedPathBytes - 15 - 4 + 1, 'a');
  // The expected text also shows the order of the checks. The 65 equal members are refused for
  // their number before they are seen as duplicates. The pair differing only in case is refused as
  // a duplicate, not as outside the folder, so the folder name is matched without regard to case.
  const std::vector<Case> cases{
      {"sample", sample_members(), "581.57", ""},
      {"release without point", sample_members(), "58157", "NVIDIA metadata inspection input exceeds its scope"},
      {"short release", sample_members(), "581.5", "NVIDIA metadata inspection input exceeds its scope"},
      {"long release", sample_members(), "581.57a", "NVIDIA metadata inspection input exceeds its scope"},
      {"no member", {}, "581.57", "NVIDIA metadata inspection input exceeds its scope"},
      {"65 members", std::vector(65, metadata_member("Display.Driver/a.cat", "c")), "581.57",
       "NVIDIA metadata inspection input exceeds its scope"},
      {"outside", with({metadata_member("nv_dispi.inf", "x")}), "581.57", "NVIDIA metadata is outside Display.Driver"},
      {"deeper folder", with({metadata_member("Display.Driver/x64/nv.inf", "x")}), "581.57",
       "NVIDIA extracted metadata identity or size is invalid"},
      {"library", with({metadata_member("Display.Driver/nvapi.dll", "x")}), "581.57",
       "NVIDIA extracted metadata identity or size is invalid"},
      {"bare extension", with({metadata_member("Display.Driver/..inf", "x")}), "581.57",
       "NVIDIA extracted metadata identity or size is invalid"},
      {"hidden", with({metadata_member("Display.Driver/.a.inf", "x")}), "581.57",
       "NVIDIA extracted metadata identity or size is invalid"},
      {"space", with({metadata_member("Display.Driver/a b.inf", "x")}), "581.57",
       "NVIDIA extracted metadata identity or size is invalid"},
      {"too long", with({metadata_member("Display.Driver/" + long_name + ".inf", "x")}), "581.57",
       "NVIDIA extracted metadata identity or size is invalid"},
      {"longest", with({metadata_member("Display.Driver/" + long_name.substr(1) + ".inf", "x")}), "581.57", ""},
      {"duplicate",
       with({metadata_member("DISPLAY.DRIVER/NV.INF", "x"), metadata_member("Display.Driver/nv.inf", "x")}), "581.57",
       "NVIDIA extracted metadata identity or size is invalid"},
      {"empty", with({metadata_member("Display.Driver/nv.cat", "")}), "581.57",
       "NVIDIA extracted metadata identity or size is invalid"},
      {"upper-case digest", with({upper_digest}), "581.57", "NVIDIA extracted metadata identity or size is invalid"},
      {"wrong digest", with({wrong_digest}), "581.57", "NVIDIA extracted metadata identity or size is invalid"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // An empty string stands for success in this comparison.
    EXPECT_EQ(test::error_of(inspect(each.members, sample_nvidia_pc(), each.release)), each.error);
  }
}

TEST_F(NvidiaMetadataInspectionTest, TheSizeBoundsCoverEachMemberAndTheirTotal) {
  const std::string largest(kMaxInspectedMemberBytes, 'x');
  std::vector<formats::sevenzip::ExtractedMetadataMember> members;
  // Six members of the largest size are accepted together, so the total allows exactly six times
  // the single limit and the one-byte member added afterwards exceeds it.
  for (int member = 0; member < 6; ++member) {
    members.push_back(metadata_member("Display.Driver/m" + std::to_string(member) + ".cat", largest));
  }
  EXPECT_EQ(test::error_of(inspect(members, sample_nvidia_pc())), "");
  members.push_back(metadata_member("Display.Driver/last.cat", "x"));
  EXPECT_EQ(test::error_of(inspect(members, sample_nvidia_pc())),
            "NVIDIA extracted metadata identity or size is invalid");
  // A single member one byte too large is far below the total, so only the limit for one member
  // can refuse it.
  members = {metadata_member("Display.Driver/big.cat", largest + "x")};
  EXPECT_EQ(test::error_of(inspect(members, sample_nvidia_pc())),
            "NVIDIA extracted metadata identity or size is invalid");
}

TEST_F(NvidiaMetadataInspectionTest, MoreThanSixteenGpusAreRefused) {
  model::Inventory pc = sample_nvidia_pc();
  // With the GPU already in the sample this makes 16, the last accepted number. They share one id,
  // so repeated ids do not matter here.
  for (int gpu = 0; gpu < 15; ++gpu) pc.devices.push_back(sample_nvidia_gpu());
  EXPECT_EQ(test::error_of(inspect(sample_members(), pc)), "");
  pc.devices.push_back(sample_nvidia_gpu());
  EXPECT_EQ(test::error_of(inspect(sample_members(), pc)),
            "NVIDIA metadata inspection supports at most 16 present GPUs");
}

TEST(NvidiaMetadataInspectionBudgetTest, ACancelDuringThePairsEndsTheInspectionWithoutASummary) {
  model::Inventory pc = sample_nvidia_pc();
  pc.devices.push_back(sample_nvidia_gpu());
  pc.devices.back().id += "1";
  // The clock is read at the start, at the first test, for the three members,
  // before and after the INF's reading and while sectioning it; its ninth
  // reading is the first pair's own first test, which sets the flag.
  std::atomic<bool> cancel{false};
  // The number depends on the three sample members: adding or removing one shifts the readings,
  // and the flag would then be set at another step.
  test::CancellingClock clock(cancel, 9);
  const auto inspection = inspect_nvidia_extracted_metadata(sample_members(), pc, kGpuRelease, cancel, clock);
  ASSERT_FALSE(inspection);
  EXPECT_EQ(inspection.error(), (Error{"NVIDIA INF inspection cancelled", ErrorKind::cancelled, 0}));
  // Confirms that the clock reached its ninth reading and raised the flag, so the error above
  // comes from the cancellation.
  EXPECT_TRUE(cancel);

  // A clock that moves 100 seconds each time it is read passes the deadline at the first member.
  struct SteppingClock final : base::MonotonicClock {
    // It moves before it returns, so the readings are 100, 200 and 300 seconds. The first member
    // is thus tested 200 seconds after the start.
    std::chrono::nanoseconds now() override { return at += std::chrono::seconds(100); }
    std::chrono::nanoseconds at{};
  } stepping;
  // A new flag is needed, because the first one is now set and would end this run as cancelled
  // before its time budget counted.
  std::atomic<bool> unset{false};
  EXPECT_EQ(inspect_nvidia_extracted_metadata(sample_members(), pc, kGpuRelease, unset, stepping).error(),
            (Error{"NVIDIA INF inspection exceeded its time budget", ErrorKind::timed_out, 0}));
}

}  // namespace
}  // namespace quillet::vendors::nvidia
