/*
 * Scans a small application payload on disk into a manifest of names, sizes and digests, and pins
 * down which trees the scan turns away. The fixture fills the payload folder with four files, and
 * scan() runs with a publisher check that records the names it is asked about and refuses those a
 * test lists in unsigned_. The first test follows the accepted tree through to a later comparison;
 * the second changes that tree one way at a time and expects one exact result.
 */
#include "upgrade/tree_scan.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "broker/installation_fixture.h"
#include "support/result_text.h"

namespace quillet::upgrade {
namespace {

using model::upgrade::Manifest;
using test::error_of;

constexpr std::string_view kPayload = "C:\\Program Files\\Quillet Driver Upgrade\\payload";
constexpr std::string_view kUnsignedText =
    "The file is not signed by the required publisher with the required timestamp.";

class TreeScanTest : public test::InstallationMachine {
 public:
  TreeScanTest() {
    // Each file holds its own name as content, so expected values follow from the name: core.dll
    // is 8 bytes long and its digest is that of the text "core.dll".
    for (const char* name : {"Quillet Driver.exe", "uninstall.exe", "core.dll", "license.txt"}) put(name, name);
  }

  void put(std::string_view name, std::string_view bytes) const {
    make_file(std::string(kPayload) + "\\" + std::string(name), bytes);
  }

  Result<Manifest> scan() {
    return scan_and_validate_tree({"C:\\Program Files", std::string(kPayload)}, "2.1.0", publisher_);
  }

  std::vector<std::string> checked_{};
  std::vector<std::string> unsigned_{};
  PublisherCheck publisher_ = [this](std::string_view name, const platform::FileHandle&) -> Result<void> {
    // The name is recorded before the verdict, so checked_ also holds names that were refused.
    checked_.emplace_back(name);
    if (std::find(unsigned_.begin(), unsigned_.end(), name) != unsigned_.end()) return fail(kUnsignedText);
    return {};
  };
};

TEST_F(TreeScanTest, ReadsTheTreeIntoItsExactManifest) {
  auto manifest = scan();
  ASSERT_TRUE(manifest) << error_of(manifest);
  ASSERT_EQ(manifest->files.size(), 4u);
  EXPECT_EQ(manifest->files[0].name, "Quillet Driver.exe");
  EXPECT_EQ(manifest->files[1].name, "core.dll");
  EXPECT_EQ(manifest->files[1].bytes, 8u);
  EXPECT_EQ(manifest->files[1].sha256, base::sha256_hex("core.dll"));
  // Only what runs code needs the maker's signature.
  std::sort(checked_.begin(), checked_.end());
  EXPECT_EQ(checked_, (std::vector<std::string>{"Quillet Driver.exe", "core.dll", "uninstall.exe"}));

  const TreeLocation tree{"C:\\Program Files", std::string(kPayload)};
  EXPECT_TRUE(require_tree_match(tree, *manifest, publisher_));
  // Only the last letter changes, so the file keeps its 8 bytes and the digest has to give it
  // away.
  put("core.dll", "core.dlL");
  EXPECT_EQ(error_of(require_tree_match(tree, *manifest, publisher_)),
            "Application files no longer match their exact upgrade manifest.");
}

TEST_F(TreeScanTest, RefusesWhatAFlatSignedTreeCannotHold) {
  struct Case {
    std::string_view label;
    std::function<void(TreeScanTest&)> change;
    std::string_view error;
  };
  const Case cases[] = {
      {"subfolder", [](TreeScanTest& t) { t.make_folder(std::string(kPayload) + "\\sub"); },
       "Unexpected directory or too many installed files."},
      {"link",
       [](TreeScanTest& t) { t.make_link(std::string(kPayload) + "\\link.dll", std::string(kPayload) + "\\core.dll"); },
       "Unexpected directory or too many installed files."},
      {"empty file", [](TreeScanTest& t) { t.put("empty.dll", ""); }, "Unsupported installed file size."},
      {"unsigned uninstaller", [](TreeScanTest& t) { t.unsigned_.push_back("uninstall.exe"); }, kUnsignedText},
      {"unsigned licence", [](TreeScanTest& t) { t.unsigned_.push_back("license.txt"); }, ""},
      {"259 files",
       [](TreeScanTest& t) {
         // With the four files already there, x0.dll to x254.dll bring the folder to 4 + 255 = 259
         // files.
         for (int i = 0; i < 255; ++i) t.put("x" + std::to_string(i) + ".dll", "x");
       },
       "Unexpected directory or too many installed files."},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    // Each case starts again from the four accepted files and an empty refusal list; otherwise one
    // case's change could decide the next case's error.
    reinstall();
    for (const char* name : {"Quillet Driver.exe", "uninstall.exe", "core.dll", "license.txt"}) put(name, name);
    unsigned_.clear();
    item.change(*this);
    // An empty expected text stands for a successful scan, as with the unsigned licence.
    EXPECT_EQ(error_of(scan()), item.error);
  }
}

}  // namespace
}  // namespace quillet::upgrade
