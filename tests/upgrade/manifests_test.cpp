/*
 * Checks the comparisons the upgrade rests on, using lists of name, size and digest built in
 * memory, so no real tree is read. The first test covers equality of manifests, the search for the
 * uninstaller and the order of versions. The second holds scanned trees against one fixed
 * manifest.
 */
#include "upgrade/manifests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

namespace quillet::upgrade {
namespace {

using model::upgrade::Manifest;
using test::error_of;

const std::string kDigestA(64, 'a');

TEST(UpgradeManifests, TreesCompareExactlyAndInOrder) {
  const Manifest base{"2.0.4", {{"Quillet Driver.exe", 10, kDigestA}, {"uninstall.exe", 5, kDigestA}}};
  Manifest reordered = base;
  std::swap(reordered.files[0], reordered.files[1]);
  Manifest upper = base;
  // The same digest in capitals counts as different: the comparison is of text, not of the hex
  // value.
  upper.files[0].sha256 = std::string(64, 'A');
  Manifest other_version = base;
  // As numbers 2.0.04 equals 2.0.4, but the version is compared as written.
  other_version.version = "2.0.04";
  EXPECT_TRUE(manifests_equal(base, base));
  for (const Manifest* different : {&reordered, &upper, &other_version})
    EXPECT_FALSE(manifests_equal(base, *different));

  EXPECT_EQ(find_uninstaller_entry(base.files)->bytes, 5u);
  EXPECT_FALSE(find_uninstaller_entry(std::vector<ManifestEntry>{{"Uninstall.exe", 5, kDigestA}}));

  // Parts compare as numbers, 10 above 9; as text "2.0.10" would sort before "2.0.9".
  EXPECT_GT(*upgrade_version_parts("2.0.10"), *upgrade_version_parts("2.0.9"));
  // 65536 is one more than 16 bits hold, and it gives no version at all instead of wrapping to 0.
  EXPECT_FALSE(upgrade_version_parts("65536.0.0"));
}

// Nothing of a staged tree is deleted unless every file in it is exactly one
// the manifest names.
TEST(UpgradeManifests, CleanupTouchesOnlyManifestFiles) {
  const std::vector<ManifestEntry> manifest{{"core.dll", 10, kDigestA}, {"uninstall.exe", 5, kDigestA}};
  struct Case {
    std::string_view label;
    std::vector<ManifestEntry> scanned;
    bool accepted;
  };
  // The repeated name shows that matching each entry alone is not enough: both copies of core.dll
  // fit the manifest, yet its entry may be used only once.
  const Case cases[] = {
      {"empty tree", {}, true},
      {"subset", {{"core.dll", 10, kDigestA}}, true},
      {"changed size", {{"core.dll", 11, kDigestA}}, false},
      {"changed content", {{"core.dll", 10, std::string(64, 'b')}}, false},
      {"other letter case", {{"Core.dll", 10, kDigestA}}, false},
      {"foreign file", {{"core.dll", 10, kDigestA}, {"notes.dll", 1, kDigestA}}, false},
      {"repeated name", {{"core.dll", 10, kDigestA}, {"core.dll", 10, kDigestA}}, false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    EXPECT_EQ(error_of(check_tree_within_manifest(item.scanned, manifest)),
              item.accepted ? "" : "Unexpected or changed rollback file; cleanup stopped before deleting files.");
  }
}

}  // namespace
}  // namespace quillet::upgrade
