/*
 * Checks that an INF passes only when a time-stamped catalog from the hardware publisher lists its
 * digest, and that no outcome leaves files in the temporary folder. The fixture signs catalogs in
 * memory and the tests pass them, with the INF bytes, to the staged check. Later tests add the
 * review of devices, with table-driven answers in place of the native queries, and then the
 * recovery of staging folders that a killed check left or a running one still holds.
 */
#include "trust/catalog_membership.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "downloads/cache_files.h"
#include "support/temp_folder.h"
#include "trust/publisher.h"
#include "trust/trust_harness.h"

namespace quillet::trust {
namespace {

const std::string kInf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\nProvider=%Vendor%\r\n";
// The words a caller's refusal of a non-member begins with.
constexpr std::string_view kRefusal = "Test INF catalog membership failed current Windows driver policy (0x";

class CatalogMembershipTest : public TrustHarness {
 protected:
  // The INF is the second member, so a lookup that stops at the first entry fails. The digest
  // comes from the bytes given here, which lets a test stage other bytes than the catalog lists.
  std::string catalog_for(std::string_view inf, const test::Signer& signer, std::optional<std::time_t> stamped) {
    return test::make_catalog({test::catalog_entry_for("another member"), test::catalog_entry_for(inf)}, signer,
                              stamped);
  }
  std::string good_catalog() { return catalog_for(kInf, hardware_publisher(), a_minute_ago()); }
};

TEST_F(CatalogMembershipTest, MemberAnswersTheSignerAndLeavesNothingBehind) {
  auto signer = verify_staged_inf_catalog("netdrv.inf", kInf, "NETDRV.CAT", good_catalog(), kRefusal);
  ASSERT_TRUE(signer.has_value()) << signer.error().text;
  EXPECT_EQ(*signer, kHardwareCompatibilityPublisher);
  EXPECT_TRUE(temporary_entries().empty());
}

TEST_F(CatalogMembershipTest, RefusalsGiveTheirTextsAndLeaveNothingBehind) {
  // Flipping bit 0x20 at index 5 turns the "i" of "[Version]" into "I": same length and same
  // meaning to a case-blind reader, but another digest.
  std::string changed = kInf;
  changed[5] ^= 0x20;
  struct Case {
    const char* name;
    std::string inf;
    std::string catalog;
    std::string text;
  };
  // Each case breaks one thing, except the untrusted one, which carries the expected publisher
  // name and also lacks a time stamp: the chain's error must win over both the matching name and
  // the missing stamp. Only the changed byte gets the caller's kRefusal text, because there the
  // catalog itself verifies and just the member is not found.
  const std::vector<Case> cases{
      {"changed byte", changed, good_catalog(), std::string(kRefusal) + "800B0100)"},
      {"another publisher", kInf, catalog_for(kInf, nvidia(), a_minute_ago()), std::string(kRequirementText)},
      {"no time stamp", kInf, catalog_for(kInf, hardware_publisher(), std::nullopt), std::string(kRequirementText)},
      {"untrusted catalog", kInf,
       catalog_for(kInf, test::TestPki::shared().untrusted_publisher(std::string(kHardwareCompatibilityPublisher)),
                   std::nullopt),
       "Publisher verification failed (0x800B0109). A trusted signature and available revocation information are "
       "required."},
      {"not a catalog", kInf, "not a catalog",
       "Publisher verification failed (0x800B0003). A trusted signature and available revocation information are "
       "required."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto signer = verify_staged_inf_catalog("netdrv.inf", each.inf, "netdrv.cat", each.catalog, kRefusal);
    ASSERT_FALSE(signer.has_value());
    EXPECT_EQ(signer.error().text, each.text);
    EXPECT_TRUE(temporary_entries().empty());
  }
}

TEST_F(CatalogMembershipTest, ChecksNamesAndSizesBeforeWriting) {
  struct Case {
    std::string inf_name;
    std::string cat_name;
    std::size_t inf_size;
    bool accepted;
  };
  // The name limit counts the extension: 124 + 4 = 128 characters pass, 129 do not. The size limit
  // is inclusive, and the extension may be in upper case.
  const std::vector<Case> cases{
      {std::string(124, 'a') + ".inf", "a.cat", 10, true},
      {std::string(125, 'a') + ".inf", "a.cat", 10, false},
      {".hidden.inf", "a.cat", 10, false},
      {"net drv.inf", "a.cat", 10, false},
      {"netdrv.txt", "a.cat", 10, false},
      {"../netdrv.inf", "a.cat", 10, false},
      {"netdrv.inf", "NETDRV.CAT", 10, true},
      {"netdrv.inf", "a.cat", kMaxMetadataBytes, true},
      {"netdrv.inf", "a.cat", kMaxMetadataBytes + 1, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.inf_name + " " + std::to_string(each.inf_size));
    // The catalog is made over these same filler bytes, so membership holds in every case and only
    // the name or size can cause a refusal.
    const std::string inf(each.inf_size, ';');
    auto signer = verify_staged_inf_catalog(each.inf_name, inf, each.cat_name,
                                            catalog_for(inf, hardware_publisher(), a_minute_ago()), kRefusal);
    if (each.accepted) {
      EXPECT_TRUE(signer.has_value()) << signer.error().text;
    } else {
      ASSERT_FALSE(signer.has_value());
      EXPECT_EQ(signer.error().text, kInvalidInputText);
    }
    EXPECT_TRUE(temporary_entries().empty());
  }
}

// The native queries answered from tables: which devices need an inspection and
// which of those the INF serves.
NativeInspection table_inspection(std::vector<std::string> needing, std::vector<std::string> compatible,
                                  std::vector<std::string>& inspected) {
  // The tables are copied into the callbacks, but `inspected` is held by reference and must
  // outlive the returned object.
  return NativeInspection{
      [needing](std::string_view device) -> Result<bool> {
        return std::find(needing.begin(), needing.end(), device) != needing.end();
      },
      [compatible, &inspected](const std::filesystem::path& inf, std::string_view device) -> Result<bool> {
        // The INF has to be on disk while its devices are inspected, not just in memory.
        EXPECT_TRUE(std::filesystem::is_regular_file(inf));
        // Recorded before the answer, so devices the INF does not serve show up too.
        inspected.emplace_back(device);
        return std::find(compatible.begin(), compatible.end(), device) != compatible.end();
      }};
}

TEST_F(CatalogMembershipTest, CatalogPackageReviewsItsUnmatchedDevices) {
  // A is already matched and D needs no inspection, which leaves B and C to inspect; the INF
  // serves only C. Hence two inspections and one reviewed device.
  std::uint32_t inspections = 0;
  std::vector<std::string> inspected;
  NativeReviewContext context{{"PCI\\A", "PCI\\B", "PCI\\C", "PCI\\D"},
                              {"PCI\\A"},
                              true,
                              &inspections,
                              table_inspection({"PCI\\A", "PCI\\B", "PCI\\C"}, {"PCI\\C"}, inspected)};
  auto result = verify_catalog_package_inf("netdrv.inf", kInf, "netdrv.cat", good_catalog(), kRefusal, context);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->signer, kHardwareCompatibilityPublisher);
  EXPECT_EQ(result->reviewed_devices, std::vector<std::string>{"PCI\\C"});
  EXPECT_EQ(inspected, (std::vector<std::string>{"PCI\\B", "PCI\\C"}));
  EXPECT_EQ(inspections, 2u);

  // With every target matched there is nothing left to ask. The counter is not reset, so it must
  // still read 2 at the end.
  context.already_matched = context.target_devices;
  inspected.clear();
  result = verify_catalog_package_inf("netdrv.inf", kInf, "netdrv.cat", good_catalog(), kRefusal, context);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(inspected.empty());

  // Nothing is matched now, so only the switched-off review keeps the queries from running.
  context.already_matched.clear();
  context.native_review = false;
  result = verify_catalog_package_inf("netdrv.inf", kInf, "netdrv.cat", good_catalog(), kRefusal, context);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(inspected.empty());
  EXPECT_EQ(inspections, 2u);
}

TEST_F(CatalogMembershipTest, NativeReviewStopsAtItsLimitAcrossInfs) {
  std::uint32_t inspections = 0;
  std::vector<std::string> inspected;
  std::vector<std::string> devices;
  for (int i = 0; i < 20; ++i) {
    devices.push_back("PCI\\DEV_" + std::to_string(i));
  }
  // Both calls share one counter through the pointer. The first uses 20 inspections and succeeds,
  // the second runs out partway, so the test needs a limit from 20 to 39.
  NativeReviewContext context{devices, {}, true, &inspections, table_inspection(devices, {}, inspected)};
  const std::filesystem::path inf = write("netdrv.inf", kInf);
  ASSERT_TRUE(review_native_targets(context, inf).has_value());
  auto second = review_native_targets(context, inf);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, kNativeLimitText);
  EXPECT_EQ(inspected.size(), kMaxNativeInspections);
  // The refused attempt is counted, but its query never runs: the counter ends one above the
  // recorded inspections.
  EXPECT_EQ(inspections, kMaxNativeInspections + 1);
}

// A check killed while its work step runs on the authenticated INF leaves its
// staging folder (the INF and the catalog) and its lock; the next check
// removes them before it stages its own, so a hundred kills in a row leave one
// check's worth at most, and a whole check afterwards leaves nothing.
TEST_F(CatalogMembershipTest, WhatAKilledCheckStagedGoesWithTheNextCheck) {
  // Built once before the first fork, so all the children reuse it.
  const std::string catalog = good_catalog();
  const auto killed_check = [&] {
    // SIGKILL cannot be caught, so no destructor or other clean-up runs in the child; the return
    // only satisfies the callback's type.
    return run_in_staging_folder("netdrv.inf", kInf, "netdrv.cat", catalog, kRefusal,
                                 [](const std::filesystem::path&) -> Result<void> {
                                   ::raise(SIGKILL);
                                   return {};
                                 });
  };
  for (int kill = 0; kill < 100; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into googletest. Reaching _exit means the kill did not happen, and
    // the parent's WIFSIGNALED assertion then fails.
    if (child == 0) {
      (void)killed_check();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> left = temporary_entries();
    // Two entries, the folder and its lock, after every kill: if a check did not clear its
    // predecessor's, the second round would already find four.
    ASSERT_EQ(left.size(), 2u) << "kill " << kill;
    // Sorting puts the folder first, since its name is a prefix of the lock's.
    std::ranges::sort(left);
    ASSERT_EQ(left[1], left[0] + ".lock");
    ASSERT_TRUE(left[0].starts_with(kStagingFolderPrefix));
  }

  ASSERT_TRUE(verify_staged_inf_catalog("netdrv.inf", kInf, "netdrv.cat", catalog, kRefusal));

  EXPECT_TRUE(temporary_entries().empty());
}

// Another check running at the same time holds its lock: its folder stays
// through this check and goes with the first check after it ended. A folder
// that holds a file no check stages is left as it is.
TEST_F(CatalogMembershipTest, ARunningChecksFolderStaysUntilItsCheckEnds) {
  const std::filesystem::path temporary = temporary_.path();
  // Both names have the same form, so the lock and the contents are all that tell the two folders
  // apart.
  const std::string running = std::string(kStagingFolderPrefix) + "1a2b3c4d-0b0a-4908-8706-050403020100";
  const std::string foreign = std::string(kStagingFolderPrefix) + "5e6f7a8b-0b0a-4908-8706-050403020100";
  std::filesystem::create_directories(temporary / running);
  test::write_file(temporary / running / "netdrv.inf", kInf);
  std::filesystem::create_directories(temporary / foreign);
  test::write_file(temporary / foreign / "notes.txt", "mine");
  auto held = downloads::open_cache_directory(temporary, false);
  ASSERT_TRUE(held);
  // Held by this process to play the running check; the optional lets the test end it at a chosen
  // point.
  std::optional<downloads::OperationLock> lock = downloads::create_operation_lock(*held, running + ".lock").value();

  ASSERT_TRUE(verify_staged_inf_catalog("netdrv.inf", kInf, "netdrv.cat", good_catalog(), kRefusal));
  std::vector<std::string> left = temporary_entries();
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{running, running + ".lock", foreign}));
  EXPECT_TRUE(std::filesystem::exists(temporary / running / "netdrv.inf"));

  // Dropping the lock stands for the end of that check, so the next one may remove its folder and
  // lock file. The foreign folder never had a lock and stays because of notes.txt.
  lock.reset();
  ASSERT_TRUE(verify_staged_inf_catalog("netdrv.inf", kInf, "netdrv.cat", good_catalog(), kRefusal));
  EXPECT_EQ(temporary_entries(), std::vector<std::string>{foreign});
  EXPECT_TRUE(std::filesystem::exists(temporary / foreign / "notes.txt"));
}

}  // namespace
}  // namespace quillet::trust
