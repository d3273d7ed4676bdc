/*
 * Checks how a signed monitor package in a Driver Store folder is assessed, and how an exported
 * backup is compared with its recorded inventory. The first fixture stages one signed package, and
 * its tests edit the files on disk and assess the folder again, so each verdict comes from the
 * bytes present at that call. The second fixture adds a backup tree under the protected data
 * folder and an inventory filled in while the files are written. Both refusal tables put the tree
 * back after each change, so a refusal has one cause.
 */
#include "recovery/package_assessment.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "broker/protected_records.h"
#include "driver_store_machine.h"
#include "recovery/recorded_backup.h"

namespace quillet::recovery {
namespace assessment_cases {

using test_support::kSignerName;
using test_support::monitor_inf;

constexpr std::string_view kPackageFolder = "vel2701.inf_amd64_0a1b2c3d4e5f6a7b";
constexpr std::string_view kSourceId = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class PackageAssessmentTest : public test_support::DriverStoreMachine {
 protected:
  // The package is staged before save(), and a derived fixture's constructor runs after both, so
  // it finds a finished machine.
  PackageAssessmentTest() {
    inf_ = stage_monitor_package(std::string(kPackageFolder), "oem12.inf", "2.0.0.0");
    save();
  }

  std::filesystem::path package() const { return inf_.parent_path(); }
  // Hides the two-argument base version, hence the qualified call. The catalog is built from the
  // members' current bytes, so write the files first and sign afterwards.
  void sign_package(const std::vector<std::string>& members) const {
    DriverStoreMachine::sign_package(package(), members);
  }

  Result<native_devices::StagedPackageInspection> assess(std::string_view section = "VEL2701.Install") const {
    return resolve_driver_store_inf(inf_, section);
  }

  // The INF inside the package folder, not the copy published as oem12.inf.
  std::filesystem::path inf_;
};

// Follows an untouched package from inventory to the comparison with its published copy.
TEST_F(PackageAssessmentTest, ASignedPackageIsInventoriedReviewedAndAuthenticatedWithEveryFileHeld) {
  auto assessed = assess();
  ASSERT_TRUE(assessed) << assessed.error().text;
  const catalog_readers::CatalogSignature& signature = assessed->signature;
  EXPECT_TRUE(signature.authenticated) << signature.authentication_error.value_or("");
  EXPECT_EQ(signature.catalog_name, "vel2701.cat");
  EXPECT_EQ(signature.catalog_signer, kSignerName);
  const std::string inf_bytes = test::read_file(inf_);
  const std::string cat_bytes = test::read_file(package() / "vel2701.cat");
  ASSERT_EQ(signature.files.size(), 2u);
  // The last field is false for the catalog, which sign_package does not list in itself, and true
  // for the INF, which it does.
  EXPECT_EQ(signature.files[0],
            (catalog_readers::PackageFileCheck{"vel2701.cat", cat_bytes.size(), base::sha256_hex(cat_bytes), false}));
  EXPECT_EQ(signature.files[1],
            (catalog_readers::PackageFileCheck{"vel2701.inf", inf_bytes.size(), base::sha256_hex(inf_bytes), true}));
  EXPECT_EQ(signature.total_bytes, inf_bytes.size() + cat_bytes.size());
  // A resolved section comes back in lower case, although assess() asks for "VEL2701.Install".
  EXPECT_EQ(signature.effects.selected_section, "vel2701.install");
  EXPECT_TRUE(signature.effects.within_minimal_inf_subset);
  EXPECT_EQ(signature.effects.class_name, "Monitor");
  EXPECT_FALSE(signature.can_restore);

  // The published copy Windows uses must be the authenticated one, byte for byte.
  const native_devices::RestorationServices services = make_restoration_services();
  const auto published = published_path("oem12.inf");
  // One hold serves both comparisons below, so the second can fail only if the published bytes are
  // read at the call, not remembered from when the hold was taken.
  auto hold = services.check_trusted_boundary(published, published.parent_path());
  ASSERT_TRUE(hold) << hold.error().text;
  auto same = verify_published_inf_copy(*assessed, *hold, inf_);
  EXPECT_TRUE(same) << same.error().text;
  std::string changed = inf_bytes;
  // Overwrites the character before the final newline. The length stays the same, so a size check
  // alone would miss the change.
  changed[changed.size() - 2] = 'X';
  test::write_file(published, changed);
  EXPECT_EQ(verify_published_inf_copy(*assessed, *hold, inf_).error().text, kPublishedInfDiffersText);
}

// Two faults that leave the assessment usable: it still succeeds and carries the reason in
// authentication_error or analysis_error.
TEST_F(PackageAssessmentTest, AnUnlistedFileOrAnUnresolvedSectionIsRecordedNotRefused) {
  // Written after signing, so the catalog lists the INF but not this file.
  test::write_file(package() / "vel2701.icm", "colour profile");
  {
    auto assessed = assess();
    ASSERT_TRUE(assessed) << assessed.error().text;
    EXPECT_FALSE(assessed->signature.authenticated);
    EXPECT_TRUE(assessed->signature.authentication_error.value_or("").starts_with(
        "Windows driver-policy catalog verification failed (0x"))
        << assessed->signature.authentication_error.value_or("");
    EXPECT_FALSE(assessed->signature.catalog_signer);
    EXPECT_EQ(assessed->signature.files.size(), 3u);
    // The hold is empty, and the refusal still names the missing authentication: that is settled
    // without a usable hold.
    EXPECT_EQ(verify_published_inf_copy(*assessed, {}, inf_).error().text, kInfNotAuthenticatedText);
  }
  // Signing again with both files listed clears the first fault, leaving the section lookup as the
  // only one.
  sign_package({"vel2701.inf", "vel2701.icm"});
  // Fails just the section lookup and lets other calls through. The returned number reappears in
  // analysis_error, and the hook stays in force to the end of the test.
  platform::test_seam::DeviceCallHook hook(
      [](std::string_view call) -> std::uint32_t { return call == "SetupDiGetActualSectionToInstallW" ? 1168 : 0; });
  auto assessed = assess();
  ASSERT_TRUE(assessed) << assessed.error().text;
  EXPECT_TRUE(assessed->signature.authenticated) << assessed->signature.authentication_error.value_or("");
  EXPECT_EQ(assessed->signature.effects.analysis_error,
            "Cannot resolve the native decorated INF section (Windows error 1168).");
  EXPECT_FALSE(assessed->signature.effects.within_minimal_inf_subset);
  // With nothing resolved, the section keeps the caller's spelling instead of the lower-case form.
  EXPECT_EQ(assessed->signature.effects.selected_section, "VEL2701.Install");
  // The lookup would still fail here, yet the error is about the text itself, so a control
  // character is refused before the lookup is tried.
  EXPECT_EQ(assess("bad\x01section").value().signature.effects.analysis_error, kInvalidRecordedSectionText);
}

TEST_F(PackageAssessmentTest, APackageThatCannotBeInventoriedSafelyIsRefused) {
  struct Case {
    const char* name;
    void (*change)(const std::filesystem::path& package);
    std::string_view refusal;
  };
  // The first case needs a case-sensitive host file system: there the two names are separate
  // files, while Windows would take them for one.
  const Case cases[] = {
      {"names differing in case",
       [](const std::filesystem::path& p) {
         test::write_file(p / "Vel.dll", "a");
         test::write_file(p / "vel.DLL", "b");
       },
       kDuplicatePackageNameText},
      {"a character outside the rule", [](const std::filesystem::path& p) { test::write_file(p / "vel$.sys", "a"); },
       kUnsupportedPackageNameText},
      {"a name ending in a full stop", [](const std::filesystem::path& p) { test::write_file(p / "vel.", "a"); },
       kUnsupportedPackageNameText},
      {"a link",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink(p / "vel2701.inf", p / "alias.inf"); },
       "Installation objects cannot be links, reparse points or unexpected file types."},
      {"a folder nine levels down",
       [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "1/2/3/4/5/6/7/8/9"); },
       kPackageFolderLimitText},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // The copy is made before the change and kept beside the package folder, so it never holds the
    // altered files and can be renamed back into place. Scratch is removed each round so that the
    // next copy starts empty.
    const std::filesystem::path scratch = package().parent_path() / "scratch";
    std::filesystem::create_directories(scratch);
    std::filesystem::copy(package(), scratch / "pkg", std::filesystem::copy_options::recursive);
    each.change(package());
    auto assessed = assess();
    ASSERT_FALSE(assessed);
    EXPECT_EQ(assessed.error().text, each.refusal);
    std::filesystem::remove_all(package());
    std::filesystem::rename(scratch / "pkg", package());
    std::filesystem::remove_all(scratch);
  }

  // The same INF text that is accepted in the package folder is refused one level down: the INF
  // must lie directly in the package folder.
  const auto nested = package() / "sub";
  std::filesystem::create_directories(nested);
  test::write_file(nested / "vel2701.inf", monitor_inf("2.0.0.0"));
  EXPECT_EQ(resolve_driver_store_inf(nested / "vel2701.inf", "VEL2701.Install").error().text,
            kNotDriverStorePackageText);
  std::filesystem::remove_all(nested);
  // The padding is an INF comment, so the text keeps its meaning and only its size goes over the
  // limit.
  test::write_file(inf_, monitor_inf("2.0.0.0") + ";" + std::string(kMaxStagedInfBytes, ' '));
  EXPECT_EQ(assess().error().text, kStagedInfTooLargeText);
}

// A protected installation's backup of oem12.inf, as the lifecycle script exports it.
class RecordedBackupTest : public PackageAssessmentTest {
 protected:
  RecordedBackupTest() {
    auto root = broker::protected_data_dir();
    EXPECT_TRUE(root) << root.error().text;
    root_path_ = *root;
    operation_ = root_path_.child(kSourceId);
    export_file("vel2701.inf", monitor_inf("2.0.0.0"));
    export_file("vel2701.cat", "catalog bytes");
    export_file("amd64/vel2701.icm", "colour profile");
  }

  // Writes one file and records it as the inventory would: "amd64/vel2701.icm" becomes
  // "backup\oem12\amd64\vel2701.icm", with its size and SHA-256.
  void export_file(const std::string& relative, const std::string& bytes) {
    const auto path = operation_.host / "backup" / "oem12" / relative;
    std::filesystem::create_directories(path.parent_path());
    test::write_file(path, bytes);
    std::string windows = "backup\\oem12\\" + relative;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    inventory_.push_back({windows, bytes.size(), base::sha256_hex(bytes)});
  }

  std::filesystem::path backup() const { return operation_.host / "backup" / "oem12"; }

  Result<BackupLocks> verify() const { return verify_recorded_backup(operation_, root_path_, inventory_, "oem12.inf"); }

  broker::ProtectedPath root_path_;
  broker::ProtectedPath operation_;
  // Filled only by the constructor's exports, so a later change on disk makes the tree differ from
  // it.
  std::vector<model::BackupFile> inventory_;
};

TEST_F(RecordedBackupTest, AnExactBackupIsHeldAndAnyDifferenceBlocksRestoration) {
  {
    // The inner scope drops the locks before the table below starts moving and deleting the same
    // files.
    auto locks = verify();
    ASSERT_TRUE(locks) << locks.error().text;
    // Both folders and the three files.
    EXPECT_EQ(locks->size(), 5u);
  }
  struct Case {
    const char* name;
    void (*change)(const std::filesystem::path& backup);
    std::string_view refusal;
  };
  // Several changes would also break the inventory match, but the link, device name, repeated path
  // and depth cases expect their own texts, so those refusals take precedence. "catalog bytez" is
  // as long as the original, which leaves the digest to tell them apart.
  const Case cases[] = {
      {"an added file", [](const std::filesystem::path& b) { test::write_file(b / "extra.dll", "x"); },
       kBackupMismatchText},
      {"a missing file", [](const std::filesystem::path& b) { std::filesystem::remove(b / "vel2701.cat"); },
       kBackupMismatchText},
      {"a changed byte", [](const std::filesystem::path& b) { test::write_file(b / "vel2701.cat", "catalog bytez"); },
       kBackupMismatchText},
      {"a repeated path",
       [](const std::filesystem::path& b) {
         std::filesystem::rename(b / "amd64" / "vel2701.icm", b / "amd64" / "VEL2701.ICM");
         test::write_file(b / "amd64" / "vel2701.icm", "colour profile");
       },
       kRepeatedBackupPathText},
      {"a second hard link",
       [](const std::filesystem::path& b) {
         // The new name lies outside the oem12 folder, so the listing still matches and only the
         // file's link count gives it away.
         std::filesystem::create_hard_link(b / "vel2701.cat", b.parent_path() / "x");
       },
       kLinkedBackupText},
      {"a symbolic link",
       [](const std::filesystem::path& b) { std::filesystem::create_symlink(b / "vel2701.cat", b / "alias.cat"); },
       kUnsupportedBackupObjectText},
      {"a device name", [](const std::filesystem::path& b) { test::write_file(b / "CON.sys", "x"); },
       kUnsupportedBackupNameText},
      {"a folder nine levels down",
       [](const std::filesystem::path& b) { std::filesystem::create_directories(b / "1/2/3/4/5/6/7/8/9"); },
       kBackupTreeLimitText},
  };
  const auto saved = backup().parent_path() / "saved";
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // A recursive copy makes new files, not links, so the restored tree has single-link files
    // again.
    std::filesystem::copy(backup(), saved, std::filesystem::copy_options::recursive);
    each.change(backup());
    auto locks = verify();
    ASSERT_FALSE(locks);
    EXPECT_EQ(locks.error().text, each.refusal);
    std::filesystem::remove_all(backup());
    // The hard link case leaves this outside the folder just removed; in the other cases the file
    // is absent and the call does nothing.
    std::filesystem::remove(backup().parent_path() / "x");
    std::filesystem::rename(saved, backup());
  }
}

}  // namespace assessment_cases
}  // namespace quillet::recovery
