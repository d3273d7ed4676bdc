#include "downloads/export_file.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/device_names.h"
#include "downloads/folder_names.h"
#include "support/temp_folder.h"

namespace quillet::downloads {
namespace {

namespace fs = std::filesystem;
using test::names_in;

class CountingUuids final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override {
    return "6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7" + std::to_string(next_++ % 10);
  }

 private:
  int next_ = 0;
};

class ExportFileTest : public ::testing::Test {
 protected:
  Result<std::size_t> write_kit(const fs::path& destination, const std::string& bytes) {
    return create_export_file(destination, uuids, [&](platform::ExclusiveFile& file) -> Result<std::size_t> {
      seen_temporary = names_in(destination.parent_path());
      if (auto written = file.write_all(std::as_bytes(std::span(bytes))); !written) return fail(written.error());
      return bytes.size();
    });
  }

  test::TempFolder temp;
  CountingUuids uuids;
  std::set<std::string> seen_temporary;
};

TEST_F(ExportFileTest, TheContentAppearsUnderTheChosenNameOnlyWhenComplete) {
  const fs::path destination = temp.path() / "intel-ethernet.zip";

  const auto written = write_kit(destination, "kit bytes");

  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(*written, 9u);
  EXPECT_EQ(seen_temporary, (std::set<std::string>{".driver-export-6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70.tmp"}));
  EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"intel-ethernet.zip"}));
  EXPECT_EQ(test::read_file(destination), "kit bytes");
}

TEST_F(ExportFileTest, AnExistingFileIsNeverReplaced) {
  const fs::path destination = temp.path() / "kit.zip";
  test::write_file(destination, "mine");
  fs::create_symlink(temp.path() / "nowhere", temp.path() / "dangling.zip");

  for (const fs::path& taken : {destination, temp.path() / "dangling.zip"}) {
    bool wrote = false;
    const auto refused = create_export_file(taken, uuids, [&](platform::ExclusiveFile&) -> Result<int> {
      wrote = true;
      return 1;
    });
    ASSERT_FALSE(refused) << taken;
    EXPECT_EQ(refused.error().text,
              "The selected destination already exists or cannot be checked. Choose a new filename; exports never "
              "replace existing files.");
    EXPECT_FALSE(wrote) << "nothing is fetched for a name that is taken";
  }
  EXPECT_EQ(test::read_file(destination), "mine");
}

TEST_F(ExportFileTest, ANameTakenWhileWritingIsKeptAndTheExportRemoved) {
  const fs::path destination = temp.path() / "kit.zip";

  const auto raced = create_export_file(destination, uuids, [&](platform::ExclusiveFile&) -> Result<int> {
    test::write_file(destination, "someone else's");
    return 1;
  });

  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().text,
            "Windows could not commit the new export. Check the destination and choose an unused filename.");
  EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"kit.zip"}));
  EXPECT_EQ(test::read_file(destination), "someone else's");
}

// An export killed halfway through its content leaves its hidden copy; the next
// export into the folder removes it, and only it: names this program did not
// make stay.
TEST_F(ExportFileTest, TheNextExportRemovesWhatAKilledOneLeft) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)create_export_file(temp.path() / "first.json", uuids, [](platform::ExclusiveFile& file) -> Result<int> {
      (void)file.write_all(std::as_bytes(std::span(std::string_view("{\"devices\":"))));
      ::raise(SIGKILL);
      return 1;
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string left = ".driver-export-6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70.tmp";
  ASSERT_EQ(names_in(temp.path()), std::set<std::string>{left});
  for (const char* foreign : {".driver-export-notes.tmp", ".driver-export-6F1B7C2E-4D3A-4B8E-9F10-2A3B4C5D6E70.tmp"}) {
    test::write_file(temp.path() / foreign, "mine");
  }

  ASSERT_TRUE(uuids.next_v4()) << "the child drew the first name";
  ASSERT_TRUE(create_new_export_file(temp.path() / "second.json", "{}", uuids));

  EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"second.json", ".driver-export-notes.tmp",
                                                          ".driver-export-6F1B7C2E-4D3A-4B8E-9F10-2A3B4C5D6E70.tmp"}));
}

TEST_F(ExportFileTest, AFailedWriterLeavesNothingBehind) {
  const auto failed = create_export_file(temp.path() / "kit.zip", uuids, [](platform::ExclusiveFile&) -> Result<int> {
    return fail("The Intel kit download failed.");
  });

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "The Intel kit download failed.");
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST_F(ExportFileTest, TheFolderMustExistAndTheDestinationNeedsOne) {
  const auto missing = write_kit(temp.path() / "gone" / "kit.zip", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Choose an existing local directory; the selected folder is unavailable.");

  for (const char* no_parent : {"/", "kit.zip"}) {
    const auto refused = write_kit(no_parent, "x");
    ASSERT_FALSE(refused) << no_parent;
    EXPECT_EQ(refused.error().text, "The export destination has no parent directory") << no_parent;
  }
}

// Windows matches a device name on the stem without the spaces and dots that
// end it; the export names and the kit folders both ask this one rule.
TEST(DeviceNames, TheStemIsComparedWithoutTheSpacesAndDotsThatEndIt) {
  const struct {
    std::string_view name;
    bool reserved;
  } cases[] = {
      {"CON", true},         {"con.json", true}, {"CON .json", true},   {"CON   .json", true}, {"COM1 .kit", true},
      {"NUL  .x", true},     {"PRN .a", true},   {"AUX . .txt", true},  {"aux  ", true},       {"LPT\u00B9 .x", true},
      {"CONIN$ .log", true}, {"CONSOLE", false}, {"COM10 .kit", false}, {"CON x.json", false}, {" CON.json", false},
      {"COM .kit", false},   {"", false},
  };
  for (const auto& each : cases) EXPECT_EQ(base::is_reserved_device_name(each.name), each.reserved) << each.name;
}

TEST_F(ExportFileTest, ANewJsonExportTakesOnlyAPlainNameAndABoundedContent) {
  const struct {
    std::string name;
    std::size_t content_bytes;
    bool accepted;
  } cases[] = {
      {"report.json", 1, true},
      {"report.JSON", 10, true},
      {"COM10.json", 10, true},
      {"console.json", 10, true},
      {std::string(235, 'a') + ".json", 10, true},
      {"full.json", kMaxExportContentBytes, true},
      {std::string(236, 'a') + ".json", 10, false},
      {"empty.json", 0, false},
      {"over.json", kMaxExportContentBytes + 1, false},
      {"con.json", 10, false},
      {"Com1.json", 10, false},
      {"LPT\u00B9.json", 10, false},
      {"CONOUT$.backup.json", 10, false},
      {"CON .json", 10, false},
      {"COM1 .json", 10, false},
      {"nul   .json", 10, false},
      {"report.json.", 10, false},
      {" report.json", 10, false},
      {"report.txt", 10, false},
      {"re:port.json", 10, false},
      {"tab\there.json", 10, false},
      {"c1\u0085.json", 10, false},
  };
  for (const auto& each : cases) {
    const fs::path destination = temp.path() / each.name;
    const auto created = create_new_export_file(destination, std::string(each.content_bytes, 'x'), uuids);
    EXPECT_EQ(created.has_value(), each.accepted) << each.name.substr(0, 40) << " " << each.content_bytes;
    if (created) {
      EXPECT_EQ(fs::file_size(destination), each.content_bytes) << each.name.substr(0, 40);
    } else {
      EXPECT_EQ(created.error().text, "Choose a new local .json file for a supported inventory export.")
          << each.name.substr(0, 40);
      EXPECT_FALSE(fs::exists(destination));
    }
  }
  EXPECT_FALSE(create_new_export_file("relative.json", "{}", uuids)) << "only an absolute path";
  // Only the accepted files: nothing temporary is left beside them.
  EXPECT_EQ(names_in(temp.path()).size(), 6u);
}

}  // namespace
}  // namespace quillet::downloads
