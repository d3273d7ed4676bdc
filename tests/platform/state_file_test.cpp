/*
 * Exercises reading and replacing small state files on a real file system, comparing complete
 * error texts and folder contents. The reading tests place an object at a path, or change it
 * between the reader's look at its metadata and the read itself, and expect either the whole bytes
 * or a refusal. The writing tests follow a new file from a temporary name to its rename over the
 * target, making single steps fail to show what remains. The last test kills a writing process at
 * random moments, then takes the folder's lock before clearing away leftover temporaries.
 */
#include "platform/state_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/linux/test_seams.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;

// Covers the wrong kind of object, a file already too long when looked at, and one swapped after
// the look.
constexpr const char* kNotAccepted = "The data file is not accepted.";
constexpr const char* kLinked = "Linked data files are not accepted.";
// Reported when the excess only shows up while reading; a file that is too long at the look gets
// kNotAccepted instead.
constexpr const char* kExceedsLimit = "The data file exceeds its size limit.";
// In bytes and inclusive: the tests accept a file of 16 and refuse one of 17.
constexpr std::uint64_t kBound = 16;

// Sorted because directory iteration has no set order, so that results can be compared with a
// literal list. Subfolders are listed by name but not entered.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void make_fifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo failed");
  }
}

// A socket file stays in the folder after its descriptor is closed.
void make_socket_file(const fs::path& path) {
  // A failed socket call is not checked here: it gives -1, bind then fails on that descriptor, and
  // the single check at the end throws for both.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the array, so the path stays
  // null-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::close(fd);
  if (bound != 0) {
    throw std::runtime_error("bind failed");
  }
}

class StateFileTest : public ::testing::Test {
 protected:
  fs::path file(const char* name) const { return temp.path() / name; }

  test::TempFolder temp;
};

TEST_F(StateFileTest, ReadsAFileOfExactlyTheBound) {
  const std::string bytes(kBound, 'x');
  test::write_file(file("settings.json"), bytes);

  const auto read = read_state_file(file("settings.json"), kBound);

  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, bytes);
}

// The bound only limits; it is never the size of a buffer, so neither a huge
// bound nor one where bound + 1 wraps changes what a small file reads as.
TEST_F(StateFileTest, ReadsASmallFileWholeUnderAnyLargeBound) {
  // Adding one to kMax wraps to 0, and adding one to kMax - 1 gives kMax. The third bound, 2^48,
  // wraps nowhere but is 256 TiB, far too much to allocate for a two-byte file.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  test::write_file(file("settings.json"), "{}");

  for (const std::uint64_t bound : {kMax, kMax - 1, std::uint64_t{1} << 48}) {
    const auto read = read_state_file(file("settings.json"), bound);

    ASSERT_TRUE(read) << bound << ": " << read.error().text;
    EXPECT_EQ(*read, "{}") << bound;
  }
}

struct RefusedFile {
  const char* name;
  // Puts the refused object at path.
  std::function<void(const fs::path& path)> arrange;
  // The whole error text, compared for equality, so a refusal for another reason fails the test.
  const char* text;
};

// Found by googletest through argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the row's name instead of its raw bytes.
void PrintTo(const RefusedFile& refused, std::ostream* out) { *out << refused.name; }

class StateFileRefusalTest : public StateFileTest, public ::testing::WithParamInterface<RefusedFile> {};

// Each object is refused from its metadata alone; a FIFO that were opened would
// block this test forever.
TEST_P(StateFileRefusalTest, RefusesFromTheLookAlone) {
  const fs::path path = file("settings.json");
  GetParam().arrange(path);

  const auto read = read_state_file(path, kBound);

  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, GetParam().text);
}

// The last argument turns each row's name into part of the test's name, so names must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Objects, StateFileRefusalTest,
    ::testing::Values(RefusedFile{"OneByteAboveTheBound",
                                  [](const fs::path& path) { test::write_file(path, std::string(kBound + 1, 'x')); },
                                  kNotAccepted},
                      RefusedFile{"LinkToAPlainFile",
                                  [](const fs::path& path) {
                                    // The link leads to a plain file of two bytes that would be
                                    // accepted by itself, which leaves the link as the only ground
                                    // for refusal.
                                    test::write_file(path.parent_path() / "elsewhere.json", "{}");
                                    fs::create_symlink(path.parent_path() / "elsewhere.json", path);
                                  },
                                  kNotAccepted},
                      RefusedFile{"HardLinkedFile",
                                  [](const fs::path& path) {
                                    // Small enough to pass the bound, so the second name alone
                                    // causes the refusal, and it has its own text.
                                    test::write_file(path, "{}");
                                    fs::create_hard_link(path, path.parent_path() / "second-name.json");
                                  },
                                  kLinked},
                      RefusedFile{"HardLinkedFileAboveTheBound",
                                  [](const fs::path& path) {
                                    // Two faults at once, 17 bytes and a second name. Expecting
                                    // kNotAccepted rather than kLinked fixes which one is
                                    // reported.
                                    test::write_file(path, std::string(kBound + 1, 'x'));
                                    fs::create_hard_link(path, path.parent_path() / "second-name.json");
                                  },
                                  kNotAccepted},
                      RefusedFile{"Directory", [](const fs::path& path) { fs::create_directory(path); }, kNotAccepted},
                      RefusedFile{"Fifo", make_fifo, kNotAccepted},
                      RefusedFile{"Socket", make_socket_file, kNotAccepted}),
    [](const ::testing::TestParamInfo<RefusedFile>& info) { return std::string(info.param.name); });

struct ChangedAfterLook {
  const char* name;
  // Changes the file at path after the reader has looked at it.
  std::function<void(const fs::path& path)> change;
  const char* text;
};

void PrintTo(const ChangedAfterLook& changed, std::ostream* out) { *out << changed.name; }

class StateFileChangeTest : public StateFileTest, public ::testing::WithParamInterface<ChangedAfterLook> {};

TEST_P(StateFileChangeTest, ReadsOnlyTheFileThatWasLookedAt) {
  const fs::path path = file("history.json");
  // Exactly at the bound, so the first look passes and whatever is refused comes from the change
  // made afterwards.
  test::write_file(path, std::string(kBound, 'x'));

  const auto read = test_seam::read_state_file_changed_after_look(path, kBound, [&] { GetParam().change(path); });

  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StateFileChangeTest,
    ::testing::Values(ChangedAfterLook{"GrowsPastTheBound",
                                       [](const fs::path& path) {
                                         // The stream is a temporary destroyed at the end of this
                                         // statement, so the seventeenth byte is in the file
                                         // before the reader goes on.
                                         std::ofstream(path, std::ios::binary | std::ios::app) << 'y';
                                       },
                                       kExceedsLimit},
                      ChangedAfterLook{"ReplacedByAnotherFile",
                                       [](const fs::path& path) {
                                         // The replacement is within the bound and a plain file,
                                         // so only its being a different file from the one looked
                                         // at can refuse it.
                                         test::write_file(path.parent_path() / "planted.json", "{}");
                                         fs::rename(path.parent_path() / "planted.json", path);
                                       },
                                       kNotAccepted},
                      ChangedAfterLook{"ReplacedByAFifo",
                                       [](const fs::path& path) {
                                         // The name has to be free first, since mkfifo fails on an
                                         // existing one. The reader must then refuse the FIFO
                                         // without waiting for a writer to open it.
                                         fs::remove(path);
                                         make_fifo(path);
                                       },
                                       kNotAccepted},
                      ChangedAfterLook{"ReplacedByALink",
                                       [](const fs::path& path) {
                                         // A link found at the look gives kNotAccepted, but one
                                         // that appears later is met by the open, which does not
                                         // follow it and fails with ELOOP, error 40.
                                         fs::remove(path);
                                         test::write_file(path.parent_path() / "elsewhere.json", "{}");
                                         fs::create_symlink(path.parent_path() / "elsewhere.json", path);
                                       },
                                       "Too many levels of symbolic links (os error 40)."}),
    [](const ::testing::TestParamInfo<ChangedAfterLook>& info) { return std::string(info.param.name); });

// The look sees 3 bytes and the read must return 16, so the size seen at the look may not serve as
// the length to read.
TEST_F(StateFileTest, FileThatGrowsWithinTheBoundAfterTheLookReadsWhole) {
  const fs::path path = file("history.json");
  test::write_file(path, "abc");

  const auto read = test_seam::read_state_file_changed_after_look(
      path, kBound, [&] { test::write_file(path, std::string(kBound, 'z')); });

  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, std::string(kBound, 'z'));
}

TEST_F(StateFileTest, MissingFileIsRecognisable) {
  const fs::path missing = file("schedule.json");

  // A missing file is a success holding no value here, while read_state_file below reports the
  // same absence as an error.
  const auto present = read_state_file_if_present(missing, kBound, "Cannot read the saved scan schedule: ");
  ASSERT_TRUE(present) << present.error().text;
  EXPECT_EQ(*present, std::nullopt);

  const auto read = read_state_file(missing, kBound);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "No such file or directory (os error 2).");
}

TEST_F(StateFileTest, OnlyTheFirstLookCarriesTheCallersPrefix) {
  constexpr const char* kPrefix = "Cannot read application preferences: ";
  test::write_file(file("not-a-folder"), "x");
  test::write_file(file("settings.json"), "{}");
  fs::create_symlink(file("settings.json"), file("linked.json"));

  // A plain file in the middle of the path gives ENOTDIR, which is not treated as absence: it
  // comes back as an error with the prefix.
  const auto through_a_file = read_state_file_if_present(file("not-a-folder") / "settings.json", kBound, kPrefix);
  // The refusal of an object that was found carries no prefix, unlike the failed look above.
  const auto linked = read_state_file_if_present(file("linked.json"), kBound, kPrefix);
  const auto present = read_state_file_if_present(file("settings.json"), kBound, kPrefix);

  ASSERT_FALSE(through_a_file);
  EXPECT_EQ(through_a_file.error().text, "Cannot read application preferences: Not a directory (os error 20).");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, kNotAccepted);
  ASSERT_TRUE(present) << present.error().text;
  EXPECT_EQ(*present, "{}");
}

TEST_F(StateFileTest, WriteReplacesTheTargetAndLeavesNoTemporaryFile) {
  // Neither level exists yet, so the first write must create both. The second pass of the loop
  // starts with the file the first one left.
  const fs::path folder = temp.path() / "Quillet" / "data";
  for (const bool flush : {false, true}) {
    ASSERT_TRUE(write_state_file(folder, "settings.json", "old", flush));
    const auto written = write_state_file(folder, "settings.json", "new", flush);

    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(test::read_file(folder / "settings.json"), "new");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(fs::status(folder / "settings.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(StateFileTest, RefusesAFileNameThatIsNotOnePlainName) {
  // The last name has an explicit length of 15: 13 characters, a null and an x. Without it the
  // view would end at the null and hold a valid name.
  for (const std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("data/settings.json"),
        std::string_view("settings.json\0x", 15)}) {
    const auto written = write_state_file(temp.path(), name, "{}", false);

    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().text, "A state file name must be a single plain name, without folders.");
  }
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST_F(StateFileTest, RefusesAFolderPathThroughALinkOrARelativeOne) {
  fs::create_directory(file("real"));
  fs::create_directory_symlink(file("real"), file("link"));

  // The link is a parent of the requested folder, not its last part, so checking only the final
  // component would miss it.
  const auto through_link = write_state_file(file("link") / "data", "settings.json", "{}", false);
  const auto relative = write_state_file("Quillet/data", "settings.json", "{}", false);

  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().text, "The cache path contains a link or non-directory.");
  EXPECT_TRUE(names_in(file("real")).empty());
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().text, "The cache directory must be absolute.");
}

TEST_F(StateFileTest, FailedWriteKeepsThePreviousFileAndNoTemporaryFile) {
  constexpr rlim_t kFileSizeLimit = 4096;
  ASSERT_TRUE(write_state_file(temp.path(), "history.json", "previous", true));

  // The lambda confines the limit to the write, so the checks below run without it. The new
  // content is 16384 bytes against a limit of 4096, so writing fails partway through.
  const auto written = [&] {
    test::ScopedFileSizeLimit limit(kFileSizeLimit);
    return write_state_file(temp.path(), "history.json", std::string(4 * kFileSizeLimit, 'n'), true);
  }();

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "File too large (os error 27).");
  EXPECT_EQ(test::read_file(file("history.json")), "previous");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"history.json"});
}

TEST_F(StateFileTest, FailedRenameLeavesNoTemporaryFile) {
  // A file cannot be renamed over a directory, so the failure comes at the last step, when the
  // temporary file already exists and has to be removed.
  fs::create_directory(file("history.json"));

  const auto written = write_state_file(temp.path(), "history.json", "{}", true);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Is a directory (os error 21).");
  EXPECT_TRUE(fs::is_directory(file("history.json")));
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"history.json"});
}

// The rename commits the write: a folder flush that fails after it is told apart
// from a failed write, and the target holds the new bytes.
TEST_F(StateFileTest, FolderFlushFailureAfterTheRenameReportsACommittedWrite) {
  ASSERT_TRUE(write_state_file(temp.path(), "history.json", "previous", true));

  // The write itself succeeds, so the result tests true and the flush error travels in
  // folder_not_flushed. Callers that need durability pass the result through durable_outcome,
  // which turns it into an error with the same text.
  const auto written = [&] {
    test_seam::FolderFlushFailure failing(EIO);
    return write_state_file(temp.path(), "history.json", "new", true);
  }();

  ASSERT_TRUE(written) << written.error().text;
  ASSERT_TRUE(written->folder_not_flushed);
  EXPECT_EQ(written->folder_not_flushed->text,
            std::string(kSavedNotFlushedPrefix) + "Input/output error (os error 5).");
  EXPECT_EQ(durable_outcome(written).error().text, written->folder_not_flushed->text);
  EXPECT_EQ(test::read_file(file("history.json")), "new");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"history.json"});
}

// Gives the same identifier on every call, so a test can know the temporary file's name beforehand
// and occupy it.
class FixedUuidSource final : public base::UuidSource {
 public:
  static constexpr const char* kUuid = "5f0c1a4e-8d2b-4c3a-9e7f-1b2c3d4e5f60";
  Result<std::string> next_v4() override { return std::string(kUuid); }
};

// The temporary name is only ever created, never taken over: a file that already
// has it belongs to someone else and must survive the failed write.
TEST_F(StateFileTest, TemporaryNameInUseFailsAndLeavesThatFileAlone) {
  const std::string temporary_name = std::string(FixedUuidSource::kUuid) + ".tmp";
  test::write_file(file(temporary_name.c_str()), "theirs");
  test::write_file(file("queue.json"), "previous");
  FixedUuidSource uuids;

  // Creation must be exclusive, failing with EEXIST, error 17. The clean-up after the failure must
  // not delete a file this write did not create.
  const auto written = write_state_file(temp.path(), "queue.json", "new", false, uuids);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "File exists (os error 17).");
  EXPECT_EQ(test::read_file(file(temporary_name.c_str())), "theirs");
  EXPECT_EQ(test::read_file(file("queue.json")), "previous");
}

// A writer killed at a random moment of a stream of rewrites leaves the target
// whole: one of the two contents, never a mixture or a truncated copy. The
// temporary files of killed writers stay until the next holder of the folder's
// lock removes them.
TEST_F(StateFileTest, KilledWriterLeavesTheTargetWhole) {
  constexpr int kRounds = 20;
  constexpr int kChildWriteLimit = 100000;
  constexpr int kLongestDelayMicroseconds = 20000;
  // The contents differ in both letter and length, 307200 against 204800 bytes, so a mixture or a
  // cut copy equals neither.
  const std::string a(300 * 1024, 'a');
  const std::string b(200 * 1024, 'b');
  const fs::path folder = temp.path();
  ASSERT_TRUE(write_state_file(folder, "operations.json", a, false));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay(0, kLongestDelayMicroseconds);

  for (int round = 0; round < kRounds; ++round) {
    // The pipe carries no data. The parent's read ends when the last write end closes, so the
    // parent must close its own copy too.
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child leaves only through _exit, which skips the destructors and googletest state it
    // inherited from the parent.
    if (child == 0) {
      ::close(started[0]);
      for (int i = 0; i < kChildWriteLimit; ++i) {
        // Even turns write b and odd ones a, so the content changes with each rewrite, starting
        // from the a written before the loop.
        if (!write_state_file(folder, "operations.json", i % 2 == 0 ? b : a, false)) {
          ::_exit(1);
        }
        if (i == 0) {
          ::close(started[1]);
        }
      }
      ::_exit(0);
    }
    ::close(started[1]);
    char ignored = 0;
    // Returns at end-of-file, once the child has finished its first whole write.
    ASSERT_EQ(::read(started[0], &ignored, 1), 0);
    ::close(started[0]);
    ::usleep(static_cast<useconds_t>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that ran through all its writes before the signal exits with 0, which is accepted.
    // Exit code 1 means a write failed.
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "the child's writes failed";

    const std::string content = test::read_file(folder / "operations.json");
    EXPECT_TRUE(content == a || content == b) << "round " << round << ": " << content.size() << " bytes";
  }
  // Taking the lock leaves instance.lock in the folder, which is why that name is expected beside
  // the target.
  auto lock = InstanceLock::acquire(folder);
  ASSERT_TRUE(lock) << lock.error().text;
  lock->remove_stale_temporary_files();
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"instance.lock", "operations.json"}));
}

}  // namespace
}  // namespace quillet::platform
