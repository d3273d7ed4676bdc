/*
 * Calls the package library's list, verify, review and remove functions directly on a folder in
 * which each test arranges packages, receipts, links and stray files. Verification has to prove
 * that the file is the registered one, that its bytes match the receipt and who signed it, while
 * its contents are left unread. A removal takes the review made before it, and is refused if
 * confirmation, time or the files no longer fit. Refusals are checked by their exact text and by
 * what remains on disk.
 */
#include "package_library/package_library_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "json/record.h"
#include "package_library/library_harness.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/intel/intel_hosts.h"

namespace quillet::package_library {
namespace {

namespace fs = std::filesystem;

// Inspections that read no package's contents, so that a verification shows where it stops.
inline constexpr std::string_view kNotReadText = "This test reads no package contents.";
// Both calls fail with kNotReadText. A verification that gets as far as reading contents shows
// that text in inspection_error, and one that stops earlier shows another.
class UnreadInspections final : public package_library::PackageInspections {
 public:
  Result<model::PackageInspection> read_envelope(const platform::SharedReadFile&) override {
    return fail(ErrorKind::unavailable, kNotReadText);
  }
  Result<package_library::InspectedPackage> inspect_package(const platform::SharedReadFile&,
                                                            const downloads::DownloadMonitor&) override {
    return fail(ErrorKind::unavailable, kNotReadText);
  }
};

class LibraryActions : public LibraryHarness {
 protected:
  // Hands over the fixture's empty inventory, work folder and unread inspections, so that a test
  // varies just the package and the monitor.
  Result<model::PackageVerification> verify(std::string_view id, const downloads::DownloadMonitor& cancel) {
    return verify_package(library(), sources_, id, cancel, {inventory_, work_, inspections_}, clock_);
  }

  // Seeds kIdC as the identifier to hand out, which is why a plan's id can be compared with it.
  // The current time is passed in as the moment of the review.
  Result<RemovalReview> review(std::string_view id) {
    uuids_.texts = {std::string(kIdC)};
    return review_removal(library(), sources_, id, clock_.now_unix_seconds(), context());
  }

  // Replaces the package with a copy of the same bytes: another file.
  void replace_with_copy(std::string_view id) {
    // The bytes have to be read before the file is removed. Since they stay the same, a check of
    // the hash alone would not notice the exchange.
    const std::string bytes = test::read_file(entry(package_library::package_file_name(id)));
    fs::remove(entry(package_library::package_file_name(id)));
    put(package_library::package_file_name(id), bytes);
  }

  model::Inventory inventory_{};
  fs::path work_ = temporary_.path();
  UnreadInspections inspections_;
  CountingMonitor never_cancelled_;
};

TEST_F(LibraryActions, AnEmptyLibraryListsNothing) {
  auto listed = list_library(library(), sources_, clock_);
  ASSERT_TRUE(listed) << listed.error().text;
  // The limits are part of the answer even when there is nothing to list: 6442450944 bytes is 6
  // GiB (6 x 1024 x 1024 x 1024), and at most 32 packages.
  EXPECT_EQ(json::write(*listed), R"({"checkedAt":)" + std::to_string(clock_.now_unix_seconds()) +
                                      R"(,"entries":[],"issues":[],"totalBytes":0,"maxBytes":6442450944,)"
                                      R"("packageLimit":32,"truncated":false})");
}

// Puts each kind of difference side by side: an intact package, one replaced by an identical copy,
// one deleted behind its receipt, a package file without a receipt and a file that has nothing to
// do with the library.
TEST_F(LibraryActions, ListingComparesWhatIsOnDiskWithTheReceipts) {
  register_package(kIdA, nvidia_offer(), signed_package("NVIDIA Corporation"));
  register_package(kIdB, intel_offer(), signed_package("Intel Corporation"));
  register_package(kIdC, amd_chipset_offer(), signed_package("Advanced Micro Devices"));
  replace_with_copy(kIdB);
  fs::remove(entry(package_library::package_file_name(kIdC)));
  put(package_library::package_file_name("5d4c3b2a-1908-4f7e-8d6c-5b4a39281706"), "orphan");
  put("notes.txt", "mine");
  const std::set<std::string> before = entries();

  auto listed = list_library(library(), sources_, clock_);
  ASSERT_TRUE(listed) << listed.error().text;
  std::vector<std::pair<std::string, std::string>> states;
  for (const auto& e : listed->entries) states.emplace_back(e.id, e.state);
  EXPECT_EQ(states,
            (std::vector<std::pair<std::string, std::string>>{
                {std::string(kIdB), "changed"}, {std::string(kIdA), "recorded"}, {std::string(kIdC), "missing"}}));
  // A changed package may not be removed, because the file is no longer the one the receipt
  // describes. A missing one may, since just its receipt is left to delete.
  EXPECT_FALSE(listed->entries[0].can_remove);
  EXPECT_TRUE(listed->entries[2].can_remove);
  std::vector<std::string> kinds;
  for (const auto& issue : listed->issues) kinds.push_back(issue.kind);
  // The stray notes.txt is an unregistered entry, while the file that is named like a package but
  // has no receipt is an unregistered package.
  EXPECT_EQ(kinds, (std::vector<std::string>{"unregisteredEntry", "unregisteredPackage"}));
  EXPECT_FALSE(listed->truncated);
  // Listing reports and repairs nothing, so the folder holds the same names afterwards.
  EXPECT_EQ(entries(), before);
}

// Moves the registered package out of its place and leaves a symbolic link to it. The bytes
// reached through the link are the genuine ones, so any refusal is due to the link itself.
TEST_F(LibraryActions, AReceiptOrPackageThatIsALinkIsNeitherFollowedNorDeleted) {
  register_package(kIdA, nvidia_offer(), signed_package("NVIDIA Corporation"));
  const fs::path outside = app_data_.path() / "outside.exe";
  fs::rename(entry(package_library::package_file_name(kIdA)), outside);
  fs::create_symlink(outside, entry(package_library::package_file_name(kIdA)));

  auto listed = list_library(library(), sources_, clock_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->entries.size(), 1u);
  // The state is neither missing nor changed: something is there, but it cannot be judged without
  // following the link.
  EXPECT_EQ(listed->entries[0].state, "unavailable");
  EXPECT_EQ(listed->entries[0].message,
            "The file is busy, linked or unreadable. It was preserved; verification and removal require an exact "
            "regular file.");

  auto verified = verify(kIdA, never_cancelled_);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text, "Publisher verification requires a regular file.");
  auto reviewed = review(kIdA);
  ASSERT_FALSE(reviewed);
  EXPECT_EQ(reviewed.error().text, package_library::kCannotOpenLibraryFileText);
  // Both ends are checked, as a deletion could hit either the link or the file it points to.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(entry(package_library::package_file_name(kIdA))));
}

// NVIDIA and AMD graphics packages get as far as the inspections and carry their text. Intel and
// AMD chipset packages answer with a fixed text of their own instead.
TEST_F(LibraryActions, VerificationProvesBytesAndPublisherAndGrantsNothing) {
  const struct {
    OfferFixture offer;
    std::string inspection_error;
  } cases[] = {
      {nvidia_offer(), std::string(kNotReadText)},
      {amd_graphics_offer(), std::string(kNotReadText)},
      {intel_offer(), std::string(vendors::intel::kIntelNotInspected)},
      {amd_chipset_offer(), std::string(vendors::amd::kAmdChipsetNotInspected)},
  };
  for (const auto& c : cases) {
    // Empties the library so that each round can register its offer under the same identity.
    fs::remove_all(library());
    const std::string& bytes = signed_package(c.offer.publisher);
    register_package(kIdA, c.offer, bytes);
    auto verified = verify(kIdA, never_cancelled_);
    ASSERT_TRUE(verified) << c.offer.offer_id << ": " << verified.error().text;
    EXPECT_EQ(verified->publisher.name, c.offer.publisher);
    EXPECT_EQ(verified->sha256, base::sha256_hex(bytes));
    EXPECT_EQ(verified->message, model::verification_message(c.offer.publisher));
    EXPECT_FALSE(verified->can_install);
    EXPECT_EQ(verified->inspection_error, c.inspection_error);
    // With no contents read, the fields derived from them stay unset, including their error
    // fields; inspection_error alone explains why.
    EXPECT_FALSE(verified->envelope || verified->manifest || verified->manifest_error || verified->metadata ||
                 verified->metadata_error || verified->amd_metadata || verified->amd_metadata_error);
  }
}

// Two different checks refuse here: the first notices another file with the same bytes, the second
// the same file with another recorded hash.
TEST_F(LibraryActions, VerificationRefusesAChangedPackageAndKeepsIt) {
  register_package(kIdA, nvidia_offer(), signed_package("NVIDIA Corporation"));
  replace_with_copy(kIdA);
  auto replaced = verify(kIdA, never_cancelled_);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text, kReplacedText);

  // The same file behind a receipt that records other bytes of the same length.
  fs::remove_all(library());
  register_package(kIdA, nvidia_offer(), signed_package("NVIDIA Corporation"));
  auto receipt = json::read<package_library::Receipt>(test::read_file(entry(package_library::receipt_file_name(kIdA))));
  ASSERT_TRUE(receipt);
  // Just the hash is altered and the recorded length stays right, so a comparison of sizes cannot
  // be what refuses the package.
  receipt->sha256 = base::sha256_hex("other bytes");
  put(package_library::receipt_file_name(kIdA), json::write(*receipt));
  auto mismatched = verify(kIdA, never_cancelled_);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().text, kBytesMismatchText);
  EXPECT_TRUE(fs::exists(entry(package_library::package_file_name(kIdA))));
}

// A larger cancel_from lets the verification get further before it is told to stop. From 1 it ends
// before the publisher is checked; from 2 and from 4 it ends with the general cancellation text.
TEST_F(LibraryActions, CancellingVerificationNamesWhereItStopped) {
  register_package(kIdA, intel_offer(), signed_package("Intel Corporation"));
  const struct {
    std::size_t cancel_from;
    std::string_view text;
  } cases[] = {{1, kCancelledBeforePublisherText}, {2, kVerificationCancelledText}, {4, kVerificationCancelledText}};
  for (const auto& c : cases) {
    // Each case needs a monitor of its own, so that no count is carried over from the case before.
    CountingMonitor cancel;
    cancel.cancel_from = c.cancel_from;
    auto verified = verify(kIdA, cancel);
    ASSERT_FALSE(verified) << c.cancel_from;
    EXPECT_EQ(verified.error().text, c.text) << c.cancel_from;
  }
  EXPECT_TRUE(fs::exists(entry(package_library::package_file_name(kIdA))));
}

TEST_F(LibraryActions, AReviewedRemovalDeletesExactlyThePackageAndItsReceipt) {
  register_package(kIdA, nvidia_offer(), signed_package("NVIDIA Corporation"));
  register_package(kIdB, intel_offer(), signed_package("Intel Corporation"));
  auto reviewed = review(kIdA);
  ASSERT_TRUE(reviewed) << reviewed.error().text;
  EXPECT_EQ(reviewed->plan.id, kIdC);
  EXPECT_FALSE(reviewed->plan.record_only);
  EXPECT_EQ(reviewed->plan.expires_at, reviewed->plan.created_at + 600);
  EXPECT_EQ(reviewed->binding.size(), 64u);

  // One second short of the 600 the plan lasts, so this is the last whole second at which the
  // removal is still accepted.
  clock_.advance(std::chrono::seconds(599));
  auto removed = remove_reviewed(library(), sources_, std::move(*reviewed), true, clock_.now_unix_seconds(), clock_);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_TRUE(removed->removed_package);
  EXPECT_TRUE(removed->removed_receipt);
  EXPECT_EQ(removed->message, model::kRemovedPackageAndReceipt);
  // The second package with its receipt and the lock file must survive, which shows that the
  // removal is limited to the reviewed pair.
  EXPECT_EQ(entries(), (std::set<std::string>{"download.lock", package_library::package_file_name(kIdB),
                                              package_library::receipt_file_name(kIdB)}));
}

// The package is deleted before the review, so the plan covers the receipt alone. If it vanishes
// after the review, the removal is refused instead, as the next test shows.
TEST_F(LibraryActions, AMissingPackageLeavesOnlyItsReceiptToRemove) {
  register_package(kIdA, nvidia_offer(), signed_package("NVIDIA Corporation"));
  fs::remove(entry(package_library::package_file_name(kIdA)));
  auto reviewed = review(kIdA);
  ASSERT_TRUE(reviewed) << reviewed.error().text;
  EXPECT_TRUE(reviewed->plan.record_only);
  EXPECT_EQ(
      reviewed->plan.warnings,
      std::vector<std::string>{"The package is already missing. Only its exact bookkeeping receipt will be removed."});
  // The answer must say that no package was deleted, with a message that differs from that of a
  // full removal.
  auto removed = remove_reviewed(library(), sources_, std::move(*reviewed), true, clock_.now_unix_seconds(), clock_);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(removed->removed_package);
  EXPECT_EQ(removed->message, model::kRemovedReceiptOnly);
  EXPECT_EQ(entries(), std::set<std::string>{"download.lock"});
}

TEST_F(LibraryActions, ARemovalThatNoLongerFitsItsReviewDeletesNothing) {
  const auto rewrite_receipt = [this] {
    auto receipt =
        json::read<package_library::Receipt>(test::read_file(entry(package_library::receipt_file_name(kIdA))));
    ASSERT_TRUE(receipt);
    // The smallest change to the receipt: the package is untouched and the receipt still reads
    // correctly, yet it is no longer the one that was reviewed.
    receipt->verified_at -= 1;
    put(package_library::receipt_file_name(kIdA), json::write(*receipt));
  };
  const auto nothing = [] {};
  // Each row changes one thing between review and removal. With later_seconds at 600 the time
  // equals expires_at and is refused; the file changes use 1 second, well within the plan's life,
  // so that expiry cannot be the cause.
  const struct {
    std::string name;
    std::function<void()> after_review;
    bool confirmed;
    std::int64_t later_seconds;
    std::string_view refusal;
  } cases[] = {
      {"not confirmed", nothing, false, 0, kReviewRequiredText},
      {"expired", nothing, true, 600, kReviewRequiredText},
      {"receipt rewritten", rewrite_receipt, true, 1, kTargetChangedText},
      {"package vanished", [this] { fs::remove(entry(package_library::package_file_name(kIdA))); }, true, 1,
       kTargetChangedText},
      {"package replaced", [this] { replace_with_copy(kIdA); }, true, 1, kReplacedText},
  };
  for (const auto& c : cases) {
    fs::remove_all(library());
    register_package(kIdA, nvidia_offer(), signed_package("NVIDIA Corporation"));
    auto reviewed = review(kIdA);
    ASSERT_TRUE(reviewed) << c.name << ": " << reviewed.error().text;
    c.after_review();
    // Taken after after_review has run, so the test's own changes are not mistaken for something
    // the refused removal did.
    const std::set<std::string> before = entries();
    const std::uint64_t now = clock_.now_unix_seconds() + static_cast<std::uint64_t>(c.later_seconds);
    auto removed = remove_reviewed(library(), sources_, std::move(*reviewed), c.confirmed, now, clock_);
    ASSERT_FALSE(removed) << c.name;
    EXPECT_EQ(removed.error().text, c.refusal) << c.name;
    EXPECT_EQ(entries(), before) << c.name;
  }
}

// The removal looks at time twice. The time passed in, 10 seconds after the review, satisfies the
// first check, while the clock already stands at the expiry of 600 seconds and is read again
// before deletion.
TEST_F(LibraryActions, ARemovalReviewExpiringWhileItIsCheckedDeletesNothing) {
  register_package(kIdA, nvidia_offer(), signed_package("NVIDIA Corporation"));
  auto reviewed = review(kIdA);
  ASSERT_TRUE(reviewed);
  const std::uint64_t given = clock_.now_unix_seconds() + 10;
  clock_.advance(std::chrono::seconds(600));
  auto removed = remove_reviewed(library(), sources_, std::move(*reviewed), true, given, clock_);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text, kExpiredDuringValidationText);
  // The package, its receipt and the lock file are all still there.
  EXPECT_EQ(entries().size(), 3u);
}

}  // namespace
}  // namespace quillet::package_library
