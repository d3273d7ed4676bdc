/*
 * Drives the staging area that extracted driver files pass through. Preparing a stage takes a
 * lease on the root, clears what an earlier killed run left, checks the space and creates one held
 * file per member; a sink then cuts the decoded output into those files, and a lookup finds one by
 * its archive path. The tests work on a real temporary folder and judge the results mostly by
 * which names remain in it. One of them forks a child and kills it to get a stage that no
 * destructor has cleaned up.
 */
#include "vendors/nvidia/nvidia_payload.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

#include "base/clock.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "formats/sevenzip/coder_streams.h"
#include "formats/sevenzip/header_cursor.h"
#include "platform/file_cursor.h"
#include "support/temp_folder.h"

namespace quillet::vendors::nvidia {
namespace {

namespace fs = std::filesystem;

// Lower-case version 4 UUIDs for stages made by hand; the checks on the root refuse the same
// identity in upper case.
constexpr std::string_view kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kOtherUuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

using test::error_of;

// Returns a set because directory iteration has no fixed order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Reads through the held handle instead of opening the path again, and moves its position, so call
// it once writing is done. At most 4096 bytes come back, plenty for the members here, which have
// 20 bytes or fewer. A failed read records a test failure and yields an empty string.
std::string contents_of(const platform::ExclusiveFile& file) {
  std::string bytes(4096, '\0');
  EXPECT_TRUE(platform::set_file_position(file.handle(), 0));
  auto got = platform::read_at_position(file.handle(), bytes);
  EXPECT_TRUE(got);
  bytes.resize(got ? *got : 0);
  return bytes;
}

class PayloadStageTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder. Preparing a stage does, and tests that place
  // something in it beforehand create it themselves.
  fs::path root() const { return folder_.path() / "nvidia-payload-auth"; }
  Result<StagedPayload> prepare(std::vector<std::string> members, std::uint64_t needed = 1024) {
    return prepare_payload_stage(root(), members, needed, deadline_);
  }
  // Imitates the remains of an earlier run without taking the lease. A count of zero leaves just
  // the empty stage folder, ready for a test to add its own entry.
  void make_stage(std::string_view uuid, std::size_t files, std::uint64_t bytes_each = 1) {
    const fs::path stage = root() / ("extract-" + std::string(uuid));
    fs::create_directories(stage);
    for (std::size_t i = 0; i < files; ++i) {
      test::write_file(stage / ("member-" + std::to_string(i) + ".sys"), std::string(bytes_each, 'r'));
    }
  }
  // Calls the space check on its own. Going through prepare would first remove an abandoned stage,
  // and the residue to be counted would be gone.
  Result<void> check_space(std::uint64_t needed = 1024) {
    auto held = downloads::open_cache_directory(root(), true);
    if (!held) return fail(held.error());
    return check_payload_staging_space(*held, needed);
  }

  test::TempFolder folder_;
  std::atomic<bool> cancel_{false};
  base::SystemMonotonicClock clock_;
  // Must stay declared after cancel_ and clock_, which its constructor uses. It watches the flag
  // itself, so setting cancel_ later in a test takes effect.
  formats::sevenzip::ExtractionDeadline deadline_{cancel_, clock_, formats::sevenzip::kFolderExtractionLimit};
};

TEST(HeldMemberName, FollowsTheMemberIndexAndExtension) {
  struct Case {
    std::size_t index;
    std::string path;
    std::string expected;
  };
  // The index is padded to four digits but not cut, so 12345 keeps five. The extension comes from
  // the last dot of the file name and is lowered: a.b/c.tar.GZ gives gz, while the dot in the
  // folder name does not count for README, which becomes payload. Sixteen characters are accepted
  // and seventeen refused.
  const std::vector<Case> cases{
      {0, "Display.Driver/nvlddmkm.sys", "member-0000.sys"},
      {1, "Display.Driver/nvapi64.dll", "member-0001.dll"},
      {2, "Display.Driver/README", "member-0002.payload"},
      {3, "Display.Driver/NVDISP.INF", "member-0003.inf"},
      {12345, "a.b/c.tar.GZ", "member-12345.gz"},
      {4, "x.abcdefghijklmnop", "member-0004.abcdefghijklmnop"},
      {5, "x.abcdefghijklmnopq", std::string(kExtensionBoundText)},
  };
  for (const Case& test : cases) {
    auto name = held_member_name(test.index, test.path);
    EXPECT_EQ(name ? *name : name.error().text, test.expected) << test.path;
  }
}

TEST(StagingReserve, KeepsHalfAGibibyteFree) {
  // The reserve is 536870912 bytes, so a need of 1000 makes 536871912. Exactly that much passes
  // and one byte less is refused.
  constexpr std::uint64_t kNeeded = 1'000;
  EXPECT_TRUE(require_staging_reserve(kNeeded, kNeeded + kStagingReserveBytes));
  EXPECT_EQ(error_of(require_staging_reserve(kNeeded, kNeeded + kStagingReserveBytes - 1)),
            "NVIDIA payload staging needs 536871912 free bytes including a 512 MiB reserve; 536871911 bytes are "
            "available");
  // Adding the reserve to the largest 64-bit value would wrap round to a small number that the
  // available space easily covers. The check has to refuse this instead.
  EXPECT_FALSE(require_staging_reserve(std::numeric_limits<std::uint64_t>::max(),
                                       std::numeric_limits<std::uint64_t>::max() - 1));
}

TEST_F(PayloadStageTest, ChecksWhatTheRootHolds) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::uint64_t needed;
    std::string expected;
  };
  // An empty expected text means the check must pass. The bounds come in pairs: one earlier stage
  // passes and two do not, 256 files pass and 257 do not. In the case of residue plus need, the
  // need alone equals the bound and the single residual byte takes the sum over it.
  const std::vector<Case> cases{
      {"nothing", [] {}, 1024, ""},
      {"one earlier stage", [&] { make_stage(kUuid, 3); }, 1024, ""},
      {"two earlier stages", [&] { make_stage(kUuid, 1), make_stage(kOtherUuid, 1); }, 1024,
       std::string(kTwoRunLimitText)},
      {"upper-case stage identity",
       [&] { fs::create_directories(root() / "extract-0F8FAD5B-D9CB-469F-A165-70867728950E"); }, 1024,
       std::string(kInvalidStageIdentityText)},
      {"a stray file", [&] { test::write_file(root() / "notes.txt", "x"); }, 1024,
       std::string(kUnexpectedStorageEntryText)},
      {"256 residual files", [&] { make_stage(kUuid, 256); }, 1024, ""},
      {"257 residual files", [&] { make_stage(kUuid, 257); }, 1024, std::string(kResidualStageEntriesText)},
      {"a residual file over its bound",
       [&] {
         make_stage(kUuid, 1);
         // Growing the file by resizing puts it one byte over the bound without writing that much
         // data.
         fs::resize_file(root() / ("extract-" + std::string(kUuid)) / "member-0.sys", kMaxResidualFileBytes + 1);
       },
       1024, std::string(kResidualFileText)},
      {"residue and need over the root's bound", [&] { make_stage(kUuid, 1); }, kMaxStageRootBytes,
       std::string(kStageRootBytesText)},
      {"a link in a residual stage",
       [&] {
         make_stage(kUuid, 0);
         fs::create_symlink("/etc/hostname", root() / ("extract-" + std::string(kUuid)) / "member-0.sys");
       },
       1024, std::string(downloads::kCannotOpenExclusiveText)},
  };
  for (const Case& test : cases) {
    // Each case starts from an empty root, otherwise stages from the case before would add to the
    // count.
    fs::remove_all(root());
    fs::create_directories(root());
    test.arrange();
    EXPECT_EQ(error_of(check_space(test.needed)), test.expected) << test.name;
  }
}

TEST_F(PayloadStageTest, CreatesOneHeldFilePerMemberUnderTheLease) {
  const std::vector<std::string> members{"Display.Driver/nvlddmkm.sys", "Display.Driver/nvapi64.dll", "README"};
  {
    auto staged = prepare(members);
    ASSERT_TRUE(staged) << staged.error().text;
    const std::string stage_name = staged->stage_path().filename().string();
    // Eight characters of "extract-" plus the 36 of a UUID make 44, which is also why the next
    // line parses from position 8.
    EXPECT_EQ(stage_name.size(), 44U);
    EXPECT_TRUE(base::parse_v4_uuid(std::string_view(stage_name).substr(8))) << stage_name;
    EXPECT_EQ(names_in(root()), (std::set<std::string>{".extract-lock", stage_name}));
    EXPECT_EQ(names_in(staged->stage_path()),
              (std::set<std::string>{"member-0000.sys", "member-0001.dll", "member-0002.payload"}));

    // The lease refuses a second extraction at once and leaves the first alone.
    EXPECT_EQ(error_of(prepare({"x.sys"})), downloads::kCannotOpenExclusiveText);
    EXPECT_EQ(names_in(staged->stage_path()).size(), 3U);
    // Puts content in one file so that the removal below also covers a member that has been
    // written to.
    ASSERT_TRUE(staged->files()[0].file.write_all(std::as_bytes(std::span("abc", 3))));

    ASSERT_TRUE(remove_payload_stage(*staged));
    // The lease file stays behind after removal; only the stage folder goes.
    EXPECT_EQ(names_in(root()), (std::set<std::string>{".extract-lock"}));
  }
  {
    // Dropping a stage without removing it first removes it as well.
    auto dropped = prepare(members);
    ASSERT_TRUE(dropped) << dropped.error().text;
  }
  EXPECT_EQ(names_in(root()), (std::set<std::string>{".extract-lock"}));

  // A failure while the held files are made leaves only the lease.
  EXPECT_EQ(error_of(prepare({"a.sys", "b.abcdefghijklmnopq"})), kExtensionBoundText);
  EXPECT_EQ(names_in(root()), (std::set<std::string>{".extract-lock"}));

  // A flag that is already set stops the preparation, with the same error text as a passed
  // deadline, and no new stage may remain.
  cancel_ = true;
  EXPECT_EQ(error_of(prepare(members)), kPayloadDeadlineText);
  EXPECT_EQ(names_in(root()), (std::set<std::string>{".extract-lock"}));
  // Cleared so that the next refusal can only come from the lease file, which has to be empty and
  // now holds one byte.
  cancel_ = false;

  test::write_file(root() / ".extract-lock", "x");
  EXPECT_EQ(error_of(prepare(members)), kLeaseNotEmptyText);
}

TEST_F(PayloadStageTest, ReportsAHeldFileThatCannotBeRemoved) {
  auto staged = prepare({"a.sys", "b.dll"});
  ASSERT_TRUE(staged) << staged.error().text;
  // Renaming takes away the name the stage expects for its first file. The removal must report
  // this yet still delete the second file, so just the renamed one is left.
  fs::rename(staged->stage_path() / "member-0000.sys", staged->stage_path() / "moved.sys");
  EXPECT_EQ(error_of(remove_payload_stage(*staged)), kHeldRemovalText);
  EXPECT_EQ(names_in(staged->stage_path()), (std::set<std::string>{"moved.sys"}));
}

// Runs a stage preparation in a child process that is killed while it holds its
// stage: the stage stays behind, as after a crash.
void abandon_a_stage(const fs::path& root) {
  // The child sends one byte through this pipe once its stage exists and has content, so the
  // parent does not kill it too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    const std::vector<std::string> members{"Display.Driver/nvlddmkm.sys", "Display.Driver/nvapi64.dll"};
    const std::atomic<bool> cancel{false};
    base::SystemMonotonicClock clock;
    const formats::sevenzip::ExtractionDeadline deadline(cancel, clock, formats::sevenzip::kFolderExtractionLimit);
    auto staged = prepare_payload_stage(root, members, 1024, deadline);
    // Leaves with _exit so that the child, a copy of the test process, runs neither the test
    // program's exit handlers nor its destructors.
    if (!staged || !staged->files()[0].file.write_all(std::as_bytes(std::span("partial", 7)))) ::_exit(1);
    (void)::write(ready[1], "r", 1);
    // Waits with the stage still held. SIGKILL ends the process here, so the destructor that would
    // remove the stage does not run.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char signal_byte = 0;
  // One byte means the stage is ready. If the child gave up, the read returns 0 at end of file,
  // which works only because the parent has already closed its own write end.
  const bool staged = ::read(ready[0], &signal_byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked only after the child has been killed and reaped, so a failure here leaves no process
  // behind. The next check tells death by signal from the child's own exit with status 1.
  ASSERT_TRUE(staged);
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(PayloadStageTest, RemovesTheStagesOfKilledExtractions) {
  // Each run removes the stage the run before it left, so crashes never pile up.
  for (int crash = 0; crash < 3; ++crash) {
    abandon_a_stage(root());
    // Two names are the lease and a single stage. From the second round on, that proves the
    // earlier stage was removed, since otherwise there would be three.
    ASSERT_EQ(names_in(root()).size(), 2U) << crash;
  }

  auto staged = prepare({"Display.Driver/nvlddmkm.sys"});
  ASSERT_TRUE(staged) << staged.error().text;
  EXPECT_EQ(names_in(root()), (std::set<std::string>{".extract-lock", staged->stage_path().filename().string()}));
}

TEST_F(PayloadStageTest, LeavesWhatIsNotPlainlyAnAbandonedStage) {
  // A link named like a stage, into a folder of someone else's files.
  const fs::path elsewhere = folder_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  test::write_file(elsewhere / "member-0000.sys", "keep");
  fs::create_directories(root());
  fs::create_directory_symlink(elsewhere, root() / ("extract-" + std::string(kUuid)));
  // The link is refused by its kind although its name is a valid stage name, and the file in the
  // folder it points to must still be there.
  EXPECT_EQ(error_of(prepare({"a.sys"})), downloads::kLinkOrNonDirectoryText);
  EXPECT_EQ(names_in(elsewhere), (std::set<std::string>{"member-0000.sys"}));
  // Removes the link itself, not the folder behind it, and so clears the root for the second half.
  fs::remove(root() / ("extract-" + std::string(kUuid)));

  // A stage holding a folder is not emptied; the space check then refuses it.
  make_stage(kUuid, 1);
  fs::create_directories(root() / ("extract-" + std::string(kUuid)) / "nested");
  EXPECT_EQ(error_of(prepare({"a.sys"})), downloads::kNotRegularFileText);
  EXPECT_TRUE(fs::exists(root() / ("extract-" + std::string(kUuid)) / "nested"));
}

TEST_F(PayloadStageTest, TheSinkWritesEachMembersRangeOfTheOutput) {
  // Output of 40 bytes; members [2, 7), [7, 7), [10, 30) and [30, 31), a gap between them.
  std::string output;
  // The 40 characters from A to h are all different, so a byte written to the wrong place changes
  // the content.
  for (int i = 0; i < 40; ++i) output.push_back(static_cast<char>('A' + i));
  struct Range {
    std::uint64_t offset, size;
  };
  // The members cover a split start, an empty range, a gap from 7 to 10 and two ranges that touch
  // at 30. The bytes from 31 on belong to no member.
  const std::vector<Range> ranges{{2, 5}, {7, 0}, {10, 20}, {30, 1}};
  // The chunk sizes move the cuts. With 3, the member [2, 7) arrives in three pieces; with 8, the
  // piece [24, 32) ends one member and holds the next one whole; with 40, a single write serves
  // all of them.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{40}}) {
    auto staged = prepare({"a.sys", "b.sys", "c.sys", "d.sys"});
    ASSERT_TRUE(staged) << staged.error().text;
    // Sized up front because the sink is given pointers to these elements; growing the vector
    // later would leave them dangling.
    std::vector<PayloadMemberOutput> outputs(ranges.size());
    std::vector<PayloadMemberOutput*> order;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      outputs[i].held = &staged->files()[i];
      outputs[i].offset = ranges[i].offset;
      outputs[i].size = ranges[i].size;
      order.push_back(&outputs[i]);
    }
    PayloadSink sink(output.size(), order);
    for (std::size_t at = 0; at < output.size(); at += chunk) {
      // The last piece may be shorter: with chunks of 3 it starts at 39 and has one byte.
      const std::size_t length = std::min(chunk, output.size() - at);
      ASSERT_TRUE(sink.write(std::span(reinterpret_cast<const std::uint8_t*>(output.data()) + at, length)));
    }
    EXPECT_EQ(sink.position(), output.size());
    // This checksum covers the whole output, gaps included, while each member has its own over
    // just its range.
    EXPECT_EQ(sink.crc32(), formats::sevenzip::digest_crc32(output));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const std::string expected = output.substr(ranges[i].offset, ranges[i].size);
      EXPECT_EQ(contents_of(staged->files()[i].file), expected) << chunk << " " << i;
      EXPECT_EQ(outputs[i].written, expected.size());
      EXPECT_EQ(outputs[i].crc32, formats::sevenzip::digest_crc32(expected));
      EXPECT_EQ(outputs[i].sha256.finish_hex(), base::sha256_hex(expected));
      // Flushed once complete, while later members were still to come; an empty member has no write to flush.
      ASSERT_EQ(outputs[i].flushed.has_value(), !expected.empty()) << chunk << " " << i;
      if (outputs[i].flushed) {
        EXPECT_TRUE(*outputs[i].flushed) << chunk << " " << i;
      }
    }
    // All 40 declared bytes have been written, so even one more is out of range.
    EXPECT_EQ(error_of(sink.write(std::span(reinterpret_cast<const std::uint8_t*>(output.data()), 1))),
              kPayloadRangeText);
  }
}

TEST_F(PayloadStageTest, FindsARetainedBinaryByItsExactPath) {
  auto staged = prepare({"Display.Driver/nvlddmkm.sys"});
  ASSERT_TRUE(staged) << staged.error().text;
  // No extraction runs here, so the digest and size are filled in by hand.
  staged->files()[0].sha256 = std::string(64, 'a');
  staged->files()[0].size = 9;
  auto found = find_retained_binary(*staged, "Display.Driver/nvlddmkm.sys");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, staged->stage_path() / "member-0000.sys");
  // The result points at the stage's own file object, not at a copy, so the stage has to outlive
  // it.
  EXPECT_EQ(found->file, &staged->files()[0].file);
  EXPECT_EQ(found->size, 9U);
  // The path is compared with its case: a spelling that differs only in capitals counts as
  // missing.
  EXPECT_EQ(error_of(find_retained_binary(*staged, "Display.Driver/NVLDDMKM.SYS")), kMissingRetainedText);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
