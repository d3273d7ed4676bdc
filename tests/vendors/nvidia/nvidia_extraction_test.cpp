/*
 * Extracts chosen files from a real 7z archive inside a signed envelope and compares them with
 * what the 7zz program extracts from the same archive. The package is built once per process and
 * shared by the tests, while each test has its own root folder and cancel flag. A wrapper around
 * the package source counts reads and lets a test cancel, start a second extraction or stop the
 * process at a chosen read. The tests then check that the root holds just the lock file, or the
 * lock file and one stage. They need 7zz and a few programs from /usr/bin.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

#include "base/clock.h"
#include "base/digest.h"
#include "formats/sevenzip/bcj2/bcj2_decoder.h"
#include "formats/sevenzip/coder_streams.h"
#include "formats/sevenzip/installer_archive.h"
#include "formats/sevenzip/lzma2/lzma2_coder.h"
#include "platform/file_cursor.h"
#include "support/envelope_fixture.h"
#include "support/open_file.h"
#include "support/temp_folder.h"
#include "vendors/common/held_package_file.h"
#include "vendors/nvidia/nvidia_package_texts.h"
#include "vendors/nvidia/nvidia_payload.h"

namespace quillet::vendors::nvidia {
namespace {

namespace fs = std::filesystem;

using test::error_of;
using vendors::HeldPackageFile;

std::set<std::string> extracted_names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Everything from the held file's current position on.
std::string rest_of(const platform::ExclusiveFile& file) {
  // A read error ends the loop like the end of the file does; the shorter text then fails the
  // caller's comparison.
  std::string bytes;
  std::string piece(65'536, '\0');
  for (;;) {
    auto got = platform::read_at_position(file.handle(), piece);
    if (!got || *got == 0) return bytes;
    bytes.append(piece, 0, *got);
  }
}

void run(const std::string& command) {
  // Throws instead of using an ASSERT macro, because the package is built inside a lambda that
  // returns a value, where those macros cannot return.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A signed package whose archive has an LZMA2 folder of texts and a BCJ2 folder
// of real binaries of this machine, and what `7zz x` makes of that archive.
struct TwoFolderPackage {
  fs::path image{};
  fs::path reference{};
};

const TwoFolderPackage& two_folder_package() {
  // Both statics last until the process ends, so the paths in the package stay valid for every
  // test that uses them.
  static const test::TempFolder folder;
  static const TwoFolderPackage made = [] {
    const fs::path source = folder.path() / "source";
    fs::create_directories(source / "Docs");
    fs::create_directories(source / "Display.Driver");
    std::string notes;
    for (int line = 0; line < 4000; ++line) notes += "line " + std::to_string(line * 7919 % 10007) + " of notes\n";
    test::write_file(source / "Docs" / "notes.txt", notes);
    test::write_file(source / "Docs" / "setup.cfg", "<setup version=\"1\"/>\n");
    test::write_file(source / "Docs" / "README", "Read me first.\n");
    for (const char* binary : {"ls", "cat", "env"}) {
      fs::copy_file(fs::path("/usr/bin") / binary, source / "Display.Driver" / binary);
    }
    // Two runs, so that each group of files gets its own folder and coder graph.
    const fs::path archive = folder.path() / "package.7z";
    // Each command gets its own shell, so each must change folder itself. Running inside the
    // source folder makes the stored names relative, such as Docs/README, which is the form the
    // tests request.
    const std::string add = "cd '" + source.string() + "' && 7zz a -t7z -bso0 -bsp0 -mtr=off -mmt=1 ";
    run(add + "-m0=LZMA2 '" + archive.string() + "' Docs");
    // Adds to the archive the first run made, which gives the second folder with the BCJ2 coder
    // graph.
    run(add + "-mf=BCJ2 -m0=LZMA2 '" + archive.string() + "' Display.Driver");
    TwoFolderPackage package{folder.path() / "package.exe", folder.path() / "reference"};
    run("7zz x -bso0 -bsp0 '" + archive.string() + "' '-o" + package.reference.string() + "'");
    test::write_file(package.image, test::signed_envelope(test::read_file(archive)));
    return package;
  }();
  return made;
}

// A package read through its own handle, with its inspected directory.
class OpenedPackage {
 public:
  // The handle is checked only in the body, after file_ has been built on it, so a failed open is
  // reported before the first read.
  explicit OpenedPackage(const fs::path& path) : opened_(test::open_for_reading(path)), file_(opened_) {
    if (!opened_.valid()) throw std::runtime_error("cannot open the package");
    const std::atomic<bool> cancel{false};
    auto manifest = formats::sevenzip::read_installer_archive(file_, cancel);
    if (!manifest) throw std::runtime_error(manifest.error().text);
    manifest_ = std::move(*manifest);
  }
  OpenedPackage(const OpenedPackage&) = delete;
  OpenedPackage& operator=(const OpenedPackage&) = delete;

  HeldPackageFile& file() { return file_; }
  const formats::sevenzip::ArchiveDirectory& manifest() const { return manifest_; }

 private:
  // Must stay declared before file_, which is constructed from it and is destroyed first.
  platform::FileHandle opened_;
  HeldPackageFile file_;
  formats::sevenzip::ArchiveDirectory manifest_{};
};

// Passes everything to the package and lets a test act on each read.
class WatchedPackage final : public formats::ByteSource {
 public:
  explicit WatchedPackage(formats::ByteSource& inner) : inner_(inner) {}

  // Runs before the bytes are fetched and receives the number of the read, counted from 1. Seeks
  // and position queries are not counted.
  std::function<void(std::size_t)> on_read{};
  std::size_t reads = 0;

  Result<std::uint64_t> position() override { return inner_.position(); }
  Result<std::uint64_t> seek_to_end() override { return inner_.seek_to_end(); }
  Result<void> seek(std::uint64_t offset) override { return inner_.seek(offset); }
  Result<std::size_t> read(std::span<char> out) override {
    ++reads;
    if (on_read) on_read(reads);
    return inner_.read(out);
  }

 private:
  formats::ByteSource& inner_;
};

// Two texts and two binaries, requested out of archive order; one file of each folder is left out.
const std::vector<std::string> kRequested{"Display.Driver/env", "Docs/README", "Display.Driver/ls", "Docs/setup.cfg"};

class PayloadExtractionTest : public ::testing::Test {
 protected:
  fs::path root() const { return folder_.path() / "nvidia-payload-auth"; }
  Result<StagedPayload> extract(formats::ByteSource& package, const formats::sevenzip::ArchiveDirectory& manifest,
                                const std::vector<std::string>& paths = kRequested) {
    // Passes the fixture's cancel flag, so a read hook can cancel an extraction that is already
    // running.
    return extract_nvidia_payload(package, manifest, paths, root(), cancel_, clock_);
  }
  std::string reference(const std::string& archive_path) const {
    return test::read_file(two_folder_package().reference / archive_path);
  }

  test::TempFolder folder_;
  std::atomic<bool> cancel_{false};
  base::SystemMonotonicClock clock_;
};

TEST_F(PayloadExtractionTest, GivesTheBytesThatSevenZipExtracts) {
  OpenedPackage package(two_folder_package().image);
  ASSERT_EQ(package.manifest().folders.size(), 2U);
  // An arbitrary position that the extraction must restore, whatever seeking it does in between.
  ASSERT_TRUE(package.file().seek(7));
  auto staged = extract(package.file(), package.manifest());
  ASSERT_TRUE(staged) << staged.error().text;
  EXPECT_EQ(package.file().position(), 7U);

  // Selection order: the text folder first, then the binaries, each by offset in its folder.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> place;
  for (const formats::sevenzip::EntryStream& stream : package.manifest().entry_streams) {
    // Entries without a folder have no packed data and no place in the order. The pair compares by
    // folder first, then by offset within it.
    if (stream.folder) place[package.manifest().summary.entries[stream.entry].path] = {*stream.folder, stream.offset};
  }
  std::vector<std::string> expected_order = kRequested;
  // Requested order is env, README, ls, setup.cfg; sorting by place brings the two texts before
  // the two binaries.
  std::ranges::sort(expected_order, {}, [&](const std::string& path) { return place.at(path); });

  std::vector<std::string> got_order;
  std::uint64_t total = 0;
  for (const HeldPayload& held : staged->files()) {
    got_order.push_back(held.archive_path);
    const std::string expected = reference(held.archive_path);
    // Read from where the file was left: each comes back rewound.
    EXPECT_TRUE(rest_of(held.file) == expected) << held.archive_path;
    EXPECT_EQ(held.size, expected.size());
    EXPECT_EQ(held.sha256, base::sha256_hex(expected));
    EXPECT_EQ(held.crc32, formats::sevenzip::digest_crc32(expected));
    EXPECT_EQ(held.path.parent_path(), staged->stage_path());
    total += expected.size();
  }
  EXPECT_EQ(got_order, expected_order);
  EXPECT_EQ(staged->total_bytes(), total);
  // The lock file stays beside the stage; nothing else may be left in the root.
  EXPECT_EQ(extracted_names_in(root()),
            (std::set<std::string>{".extract-lock", staged->stage_path().filename().string()}));

  // Removing the stage leaves the lock file behind, ready for the next extraction.
  ASSERT_TRUE(remove_payload_stage(*staged));
  EXPECT_EQ(extracted_names_in(root()), (std::set<std::string>{".extract-lock"}));
}

TEST_F(PayloadExtractionTest, RemovesTheStageWhenADeclaredChecksumDiffers) {
  OpenedPackage package(two_folder_package().image);
  const formats::sevenzip::ArchiveDirectory& original = package.manifest();
  // The true CRC-32 of a folder's output: its files back to back in offset order.
  const auto folder_crc = [&](std::uint64_t folder) {
    // The map sorts by offset, so the pieces join in the order the decoder emits them. It takes in
    // files that are not requested too, since the checksum covers the whole folder output.
    std::map<std::uint64_t, std::string> pieces;
    for (const formats::sevenzip::EntryStream& stream : original.entry_streams) {
      if (stream.folder == folder) pieces[stream.offset] = reference(original.summary.entries[stream.entry].path);
    }
    std::string output;
    for (const auto& [offset, bytes] : pieces) output += bytes;
    return formats::sevenzip::digest_crc32(output);
  };
  // An empty expected text stands for success. The two cases with true checksums show that a
  // declared folder CRC is accepted when right, so the later failures come from the flipped bit
  // alone.
  struct Case {
    std::string name;
    std::function<void(formats::sevenzip::ArchiveDirectory&)> edit;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"true texts folder CRC", [&](formats::sevenzip::ArchiveDirectory& m) { m.folders[0].crc = folder_crc(0); }, ""},
      {"true binaries folder CRC", [&](formats::sevenzip::ArchiveDirectory& m) { m.folders[1].crc = folder_crc(1); },
       ""},
      {"texts folder CRC off by one bit",
       [&](formats::sevenzip::ArchiveDirectory& m) { m.folders[0].crc = folder_crc(0) ^ 1U; },
       std::string(kFolderOutputText)},
      {"binaries folder CRC off by one bit",
       [&](formats::sevenzip::ArchiveDirectory& m) { m.folders[1].crc = folder_crc(1) ^ 0x80000000U; },
       std::string(kFolderOutputText)},
      {"member CRC off by one bit",
       [&](formats::sevenzip::ArchiveDirectory& m) {
         for (formats::sevenzip::EntryStream& stream : m.entry_streams) {
           // The folder checksums stay untouched here, so the mismatch has to be found for the
           // single file.
           if (m.summary.entries[stream.entry].path == "Display.Driver/ls") *stream.crc ^= 1U;
         }
       },
       std::string(kMemberOutputText)},
  };
  for (const Case& test : cases) {
    // Edits a fresh copy, so one case's checksum does not carry over into the next.
    formats::sevenzip::ArchiveDirectory manifest = original;
    test.edit(manifest);
    ASSERT_TRUE(package.file().seek(3));
    auto staged = extract(package.file(), manifest);
    EXPECT_EQ(error_of(staged), test.expected) << test.name;
    EXPECT_EQ(package.file().position(), 3U) << test.name;
    // A successful run rightly still has its stage while the result is held; only failures must
    // leave the lock file alone.
    if (staged) continue;
    EXPECT_EQ(extracted_names_in(root()), (std::set<std::string>{".extract-lock"})) << test.name;
  }
}

TEST_F(PayloadExtractionTest, CancellingWhileDecodingLeavesOnlyTheLease) {
  OpenedPackage package(two_folder_package().image);
  WatchedPackage counted(package.file());
  {
    // The counting run's result ends with this block, so its stage does not add to the names
    // counted below.
    auto staged = extract(counted, package.manifest());
    ASSERT_TRUE(staged) << staged.error().text;
  }
  const std::size_t reads = counted.reads;
  // Guards against a loop that would pass after trying next to nothing.
  ASSERT_GT(reads, 4U);

  // Every read of the package, from the first stream validation to the last BCJ2 refill.
  const std::set<std::string_view> deadline_texts{kLzma2StreamTexts.deadline, kPayloadStreamTexts.deadline,
                                                  kBcj2FolderTexts.deadline};
  // Repeats the whole extraction once for each read, cancelling one read later each time, so every
  // interruption point is covered.
  for (std::size_t at = 1; at <= reads; ++at) {
    cancel_ = false;
    WatchedPackage watched(package.file());
    bool stage_existed = false;
    watched.on_read = [&](std::size_t read) {
      if (read != at) return;
      // Two names are the lock file and the stage. This proves there was something to clean up
      // when the cancel came.
      stage_existed = extracted_names_in(root()).size() == 2;
      cancel_ = true;
    };
    ASSERT_TRUE(package.file().seek(5));
    // Which text is returned depends on the decoding step that notices the flag, so one of the
    // three will do.
    const std::string got = error_of(extract(watched, package.manifest()));
    EXPECT_TRUE(deadline_texts.contains(got)) << at << ": " << got;
    EXPECT_TRUE(stage_existed) << at;
    EXPECT_EQ(package.file().position(), 5U) << at;
    EXPECT_EQ(extracted_names_in(root()), (std::set<std::string>{".extract-lock"})) << at;
  }
}

TEST_F(PayloadExtractionTest, ASecondExtractionUnderTheRootIsRefusedAtOnce) {
  OpenedPackage package(two_folder_package().image);
  OpenedPackage other(two_folder_package().image);
  // Only the first extraction reads through the hook; the second has its own handle and cannot
  // trigger it again.
  WatchedPackage watched(package.file());
  std::string second;
  watched.on_read = [&](std::size_t read) {
    // The second call runs inside the first one's read, so waiting for the lock would hang the
    // test. It has to fail immediately.
    if (read == 3) second = error_of(extract(other.file(), other.manifest()));
  };
  auto first = extract(watched, package.manifest());
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(second, downloads::kCannotOpenExclusiveText);
  // The refused attempt must not have disturbed the files of the running one.
  for (const HeldPayload& held : first->files()) EXPECT_TRUE(rest_of(held.file) == reference(held.archive_path));
}

TEST_F(PayloadExtractionTest, TheNextRunRemovesTheStageOfAKilledExtraction) {
  OpenedPackage package(two_folder_package().image);
  WatchedPackage counted(package.file());
  {
    auto staged = extract(counted, package.manifest());
    ASSERT_TRUE(staged) << staged.error().text;
  }
  // Stopping half-way through the reads leaves a stage with work under way.
  const std::size_t halfway = counted.reads / 2;

  // The child sends one byte when it reaches the chosen read. The parent closes its own write end,
  // so a child that exits early gives end of file instead of a wait without end.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child never returns into the test framework: it is killed while paused or leaves through
  // _exit, which skips destructors that would delete folders the parent still uses.
  if (child == 0) {
    ::close(ready[0]);
    WatchedPackage stopped(package.file());
    stopped.on_read = [&](std::size_t read) {
      if (read != halfway) return;
      (void)::write(ready[1], "r", 1);
      // Loops because pause returns after a handled signal.
      for (;;) ::pause();
    };
    (void)extract(stopped, package.manifest());
    ::_exit(1);
  }
  ::close(ready[1]);
  char signal_byte = 0;
  // Blocks until the child is in mid-extraction; a result of 0 means it ended without getting
  // there.
  const bool decoding = ::read(ready[0], &signal_byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Asserted only after the child has been killed and waited for, so a failure here leaves no
  // process behind. Waiting also ensures that its open files, the lock among them, are closed.
  ASSERT_TRUE(decoding);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::set<std::string> left = extracted_names_in(root());
  // SIGKILL allows no cleanup, so the abandoned stage is still beside the lock file.
  ASSERT_EQ(left.size(), 2U);

  auto staged = extract(package.file(), package.manifest());
  ASSERT_TRUE(staged) << staged.error().text;
  EXPECT_EQ(extracted_names_in(root()),
            (std::set<std::string>{".extract-lock", staged->stage_path().filename().string()}));
  // The new stage has a name of its own, so the old one was removed and not reused.
  EXPECT_FALSE(left.contains(staged->stage_path().filename().string()));
  for (const HeldPayload& held : staged->files()) EXPECT_TRUE(rest_of(held.file) == reference(held.archive_path));
}

}  // namespace
}  // namespace quillet::vendors::nvidia
