/*
 * Exercises the package library on a real folder: its exclusive lock, its size and count limits,
 * and the receipts that vouch for downloaded packages. A typical case places files by name, opens
 * the download lock, and hands that lock to the quota check, the receipt reader or the
 * registration. It then compares the exact error text or the folder's listing. The lock has to
 * come first because those calls take it as their argument, and opening it already changes the
 * folder by removing interrupted receipts. The two tests without a fixture check plain text rules
 * for package ids and vendor offers.
 */
#include "package_library/package_library.h"

#include <gtest/gtest.h>
#include <functional>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "json/record.h"
#include "package_library/library_harness.h"

namespace quillet::package_library {
namespace {

namespace fs = std::filesystem;

using LibraryStorage = LibraryHarness;

TEST_F(LibraryStorage, OnlyTheApplicationsOwnFolderIsALibrary) {
  // Near misses of one name: a capital letter, one letter too many, one letter missing. A
  // comparison that ignores case or accepts a prefix would let one of them through.
  for (const char* name : {"Vendor-packages", "vendor-packagesx", "vendor-package"}) {
    const fs::path folder = app_data_.path() / name;
    auto lock = package_library::open_download_lock(folder, sources_);
    ASSERT_FALSE(lock) << name;
    EXPECT_EQ(lock.error().text, package_library::kNotLibraryFolderText);
    // The refusal has to come before anything is created, or a mistyped path would leave a stray
    // folder behind.
    EXPECT_FALSE(fs::exists(folder)) << name;
  }
  auto lock = package_library::open_download_lock(library(), sources_);
  ASSERT_TRUE(lock) << lock.error().text;
  // Opening leaves exactly one file, and it is empty. An empty lock adds nothing to the byte
  // total, and a lock file with content is refused on the next opening.
  EXPECT_EQ(entries(), std::set<std::string>{"download.lock"});
  EXPECT_EQ(fs::file_size(entry("download.lock")), 0u);
}

TEST_F(LibraryStorage, TheLockIsRefusedRatherThanAwaited) {
  {
    // The lock lasts as long as the returned object, so the inner block decides when it is
    // released. The second attempt happens while held is alive and fails at once; the attempt
    // after the block succeeds because held is gone.
    auto held = package_library::open_download_lock(library(), sources_);
    ASSERT_TRUE(held);
    auto second = package_library::open_download_lock(library(), sources_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, package_library::kBusyText);
  }
  // This result is a temporary and is destroyed at the end of the statement, which frees the lock
  // file before it is removed below.
  EXPECT_TRUE(package_library::open_download_lock(library(), sources_));

  fs::remove(entry("download.lock"));
  // A folder in the lock's place cannot be opened as a file. The caller sees the same busy text as
  // for a lock held elsewhere.
  fs::create_directory(entry("download.lock"));
  auto on_directory = package_library::open_download_lock(library(), sources_);
  ASSERT_FALSE(on_directory);
  EXPECT_EQ(on_directory.error().text, package_library::kBusyText);

  fs::remove(entry("download.lock"));
  // A single byte is enough for the refusal, and it has its own text, so a file that somebody else
  // filled is not mistaken for a busy lock.
  put("download.lock", "x");
  auto with_data = package_library::open_download_lock(library(), sources_);
  ASSERT_FALSE(with_data);
  EXPECT_EQ(with_data.error().text, package_library::kLockHasDataText);
}

TEST(PackageIdentity, OnlyTheCanonicalVersionFourFormIsAccepted) {
  // Two texts separate two failures. A UUID in another notation (capitals, braces, no hyphens, a
  // urn prefix) or of another version (the 1 in "1b8e") is not canonical. Text that is no UUID at
  // all, such as one digit short, with a path in front, or empty, is invalid.
  const std::string invalid = "Invalid downloaded package identity.";
  const std::string not_canonical = "Select a canonical downloaded package identity.";
  const struct {
    std::string text;
    // An empty refusal marks a text that must be accepted.
    std::string refusal;
  } cases[] = {
      {std::string(kIdA), ""},
      {"6F1B7C2E-4D3A-4B8E-9F10-2A3B4C5D6E7F", not_canonical},
      {"{" + std::string(kIdA) + "}", not_canonical},
      {"6f1b7c2e4d3a4b8e9f102a3b4c5d6e7f", not_canonical},
      {"urn:uuid:" + std::string(kIdA), not_canonical},
      {"6f1b7c2e-4d3a-1b8e-9f10-2a3b4c5d6e7f", not_canonical},
      {"6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7", invalid},
      {"../" + std::string(kIdA), invalid},
      {"", invalid},
  };
  for (const auto& c : cases) {
    auto checked = model::package_library::check_package_id(c.text);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.text;
    } else {
      // ASSERT ends the test here if the id was accepted, because the next line reads error(),
      // which exists only on a refused result.
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error().text, c.refusal) << c.text;
    }
  }
}

TEST(VendorOfferPolicy, EachOfferKindFixesItsVersionFormAndPublisher) {
  // Sixty-four lower-case hex digits, the accepted form. The cases vary it by one step: substr(1)
  // plus "E" keeps the length but adds a capital, and a trailing "0" makes sixty-five.
  const std::string hex(64, 'e');
  const struct {
    std::string offer_id;
    std::string version;
    // The publisher name expected for the offer, or empty where the offer must be refused. The
    // version form depends on the offer kind: 560.94 passes for NVIDIA while 560.9 and 560.941 do
    // not. AMD chipset parts stop at 65535, yet Intel's first part may be 99999. A sign, an empty
    // part or a missing part is refused.
    std::string vendor;
  } cases[] = {
      {"vendor:nvidia:" + hex, "560.94", "NVIDIA Corporation"},
      {"vendor:nvidia:" + hex, "560.9", ""},
      {"vendor:nvidia:" + hex, "560.941", ""},
      {"vendor:nvidia:" + hex.substr(1) + "E", "560.94", ""},
      {"vendor:nvidia:" + hex + "0", "560.94", ""},
      {"vendor:amd-graphics:" + hex, "24.12.1", "Advanced Micro Devices"},
      {"vendor:amd-graphics:" + hex, "24.123.1", ""},
      {"vendor:amd-chipset:" + hex, "6.10.65535.0", "Advanced Micro Devices"},
      {"vendor:amd-chipset:" + hex, "6.10.65536.0", ""},
      {"vendor:amd-chipset:" + hex, "6.10..0", ""},
      {"vendor:intel:" + hex, "99999.0.1.2", "Intel Corporation"},
      {"vendor:intel:" + hex, "+1.0.1.2", ""},
      {"vendor:intel:" + hex, "1.0.1", ""},
      {"vendor:msi:" + hex, "1.0.0.0", ""},
  };
  for (const auto& c : cases) {
    auto vendor = package_library::check_vendor_offer(app::product_package_sources(), c.offer_id, c.version);
    if (c.vendor.empty()) {
      ASSERT_FALSE(vendor) << c.offer_id << " " << c.version;
      // A bad id, a bad version and an unknown vendor share one text, so the streamed id and
      // version are what tells a failing case apart.
      EXPECT_EQ(vendor.error().text, package_library::kOfferPolicyText);
    } else {
      ASSERT_TRUE(vendor) << c.offer_id << " " << c.version;
      EXPECT_EQ(*vendor, c.vendor);
    }
  }
}

TEST_F(LibraryStorage, TheQuotaCheckSweepsOnlyPackagesWithoutReceipts) {
  // kIdB has both its package and its receipt and must survive the sweep. The kIdA package below
  // has no receipt, which is how an interrupted download looks.
  register_package(kIdB, nvidia_offer(), signed_package("NVIDIA Corporation"));
  put(package_library::package_file_name(kIdA), "interrupted");
  const std::string interrupted_receipt = "receipt-" + std::string(kIdC) + "-" + std::string(kNonce) + ".partial";
  put(interrupted_receipt, "{}");
  // The preserved form differs from the ordinary package name, so the sweep leaves this file
  // although kIdC has no receipt.
  put("vendor-" + std::string(kIdC) + ".preserved.exe", "kept");
  put("notes.txt", "mine");
  // Registering kIdB has already left download.lock in the folder, so this listing includes it and
  // the comparison below need not add it.
  const std::set<std::string> before = entries();

  auto lock = package_library::open_download_lock(library(), sources_);
  ASSERT_TRUE(lock);
  // Sweeping and counting happen in the same call: the orphan is deleted first and its bytes are
  // missing from the total.
  auto total = check_cache_quota(*lock);
  ASSERT_TRUE(total) << total.error().text;

  std::set<std::string> expected = before;
  expected.erase(package_library::package_file_name(kIdA));
  // Taking the lock already removed the interrupted receipt.
  expected.erase(interrupted_receipt);
  EXPECT_EQ(entries(), expected);
  std::uint64_t remaining = 0;
  // The total covers every file that stays, including the preserved package and the unrelated
  // notes.txt, not just registered packages.
  for (const std::string& name : expected) remaining += fs::file_size(entry(name));
  EXPECT_EQ(*total, remaining);
}

TEST_F(LibraryStorage, InterruptedReceiptsAreRemovedAtOpenAndFillNoQuota) {
  // Creates the lock file, which is the first of the 125 entries, and releases it again at the end
  // of the statement.
  ASSERT_TRUE(package_library::open_download_lock(library(), sources_));
  // With the lock file, 125 entries: the most a download is admitted with.
  for (int i = 0; i < 124; ++i) put("file-" + std::to_string(i), "");
  const std::string interrupted = "receipt-" + std::string(kIdA) + "-" + std::string(kNonce) + ".partial";
  // The JSON stops in the middle of a string, as after a crash. This file is entry 126, one over
  // the limit, so the quota check below passes only because opening the lock removes it first.
  put(interrupted, R"({"schema":1,"id":")" + std::string(kIdA));

  auto lock = package_library::open_download_lock(library(), sources_);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(fs::exists(entry(interrupted)));
  auto total = check_cache_quota(*lock);
  ASSERT_TRUE(total) << total.error().text;
  // The lock and the 124 files are empty, so a total above zero would mean the torn receipt had
  // been counted.
  EXPECT_EQ(*total, 0u);
}

TEST_F(LibraryStorage, OpeningRemovesOnlyPlainTemporaryReceiptsOfTheRegistrationsForm) {
  const std::string id(kIdA);
  const std::string nonce(kNonce);
  std::string upper_id = id;
  // The cast to unsigned char is required because toupper is undefined for negative values. Digits
  // and hyphens come back unchanged.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The second name has kIdC where the nonce belongs, so matching must go by the form of the name
  // and not by a known nonce.
  const std::vector<std::string> interrupted = {
      "receipt-" + id + "-" + nonce + ".partial",
      "receipt-" + std::string(kIdB) + "-" + std::string(kIdC) + ".partial",
  };
  // Each name breaks the form in one place: a capitalised id, an extra ending, an underscore as
  // separator, a version 1 UUID as nonce, no nonce, no id, or a letter in front. Deleting any of
  // them would destroy a file the library did not write.
  const std::vector<std::string> foreign = {
      "receipt-" + upper_id + "-" + nonce + ".partial",
      "receipt-" + id + "-" + nonce + ".partial.old",
      "receipt-" + id + "_" + nonce + ".partial",
      "receipt-" + id + "-11111111-2222-1333-8444-555555555555.partial",
      "receipt-" + id + ".partial",
      "receipt-temporary.partial",
      "xreceipt-" + id + "-" + nonce + ".partial",
  };
  ASSERT_TRUE(package_library::open_download_lock(library(), sources_));
  for (const std::string& name : interrupted) put(name, "{");
  for (const std::string& name : foreign) put(name, "theirs");
  // Names of the registration's form that are no plain file it could have
  // left: a link out of the folder, a folder, and a file another holder has open.
  test::write_file(app_data_.path() / "outside.json", "outside");
  const std::string as_link = "receipt-" + std::string(kIdB) + "-" + nonce + ".partial";
  const std::string as_folder = "receipt-" + std::string(kIdC) + "-" + nonce + ".partial";
  const std::string held = "receipt-" + id + "-" + std::string(kIdB) + ".partial";
  fs::create_symlink(app_data_.path() / "outside.json", entry(as_link));
  fs::create_directory(entry(as_folder));
  put(held, "{");
  auto chain = downloads::open_cache_directory(library(), false);
  ASSERT_TRUE(chain);
  // The holder lives to the end of the test, so the opening below meets a file it cannot take. It
  // must pass over that file and still succeed.
  auto holder = open_cache_file_exclusive(*chain, held, false, false);
  ASSERT_TRUE(holder);

  ASSERT_TRUE(package_library::open_download_lock(library(), sources_));
  std::set<std::string> expected(foreign.begin(), foreign.end());
  // The link, the folder and the held file stay although their names fit the form, since a
  // matching name alone is not enough for removal.
  expected.insert({"download.lock", as_link, as_folder, held});
  EXPECT_EQ(entries(), expected);
  // Following the link during cleanup would have damaged a file outside the library.
  EXPECT_EQ(test::read_file(app_data_.path() / "outside.json"), "outside");
}

TEST_F(LibraryStorage, AnOrphanHeldByAnotherHolderStaysAndMakesTheCheckBusy) {
  put(package_library::package_file_name(kIdA), "in use");
  auto chain = downloads::open_cache_directory(library(), false);
  ASSERT_TRUE(chain);
  // A package without a receipt would normally be swept, but this open handle prevents it.
  auto holder = open_cache_file_exclusive(*chain, package_library::package_file_name(kIdA), false, false);
  ASSERT_TRUE(holder);

  auto lock = package_library::open_download_lock(library(), sources_);
  ASSERT_TRUE(lock);
  // Opening the lock still works, and the failure appears in the quota check. It stops with an
  // error instead of returning a total that leaves out or wrongly includes the held file.
  auto total = check_cache_quota(*lock);
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().text, package_library::kBusyFileText);
  EXPECT_TRUE(fs::exists(entry(package_library::package_file_name(kIdA))));
}

TEST_F(LibraryStorage, OnlyTheBundleChecksOwnFolderIsPassedOverByTheQuotaCheck) {
  const std::string check_folder(package_library::kBundleCheckFolderName);
  const struct {
    std::string name;
    // Receives the path of the bundle check's folder. The last case uses only the parent of that
    // path, so it creates a different folder and none under the expected name.
    std::function<void(const fs::path&)> make;
    bool admitted;
  } cases[] = {
      {"the bundle check's folder with its lock",
       [](const fs::path& at) {
         fs::create_directory(at);
         test::write_file(at / ".auth-lock", "");
       },
       true},
      {"a link under the bundle check's name",
       [this](const fs::path& at) {
         // The link leads to a real folder, so the name fits and the target is a directory. It
         // must still be refused, because the exemption covers a plain folder only.
         fs::create_directory(app_data_.path() / "elsewhere");
         fs::create_directory_symlink(app_data_.path() / "elsewhere", at);
       },
       false},
      {"a folder of another name", [](const fs::path& at) { fs::create_directory(at.parent_path() / "other"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty library. The lock from the previous round was released when
    // that loop body ended, so the folder can be deleted.
    fs::remove_all(library());
    fs::remove_all(app_data_.path() / "elsewhere");
    put(package_library::package_file_name(kIdA), "12345");
    // The receipt keeps the package from being swept as an orphan, so both files count: 5 bytes
    // plus 2 bytes gives the 7 expected below.
    put(package_library::receipt_file_name(kIdA), "{}");
    c.make(entry(check_folder));
    // Opening succeeds in all three cases; a folder or link that does not belong here is reported
    // by the quota check.
    auto lock = package_library::open_download_lock(library(), sources_);
    ASSERT_TRUE(lock) << lock.error().text;
    auto total = check_cache_quota(*lock);
    if (c.admitted) {
      ASSERT_TRUE(total) << total.error().text;
      EXPECT_EQ(*total, 7u);
    } else {
      ASSERT_FALSE(total);
      EXPECT_EQ(total.error().text, package_library::kBusyFileText);
    }
  }
}

// A package with a receipt beside it; neither is read by the quota check.
void add_registered_name(const fs::path& library, int n) {
  // Room for the 36 characters of a UUID and the closing zero. The number fills the first eight
  // hex digits, so 31 gives 0000001f-0000-4000-8000-000000000000, where the 4 and the 8 keep the
  // version 4 form.
  char id[37];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", n);
  test::write_file(library / package_library::package_file_name(id), "");
  test::write_file(library / package_library::receipt_file_name(id), "");
}

TEST_F(LibraryStorage, QuotaLimitsAdmitTheLastPackageAndRefuseTheNext) {
  const struct {
    // Each package brings two files. With 32 packages and the lock the folder holds 65 entries,
    // far below 125, so the refusal can only come from the package count. 31 is the last number
    // that leaves room for another package.
    int packages;
    int foreign_files;
    // Exactly kMaxLibraryBytes is admitted and one byte more is refused, with the same text as too
    // many packages.
    std::uint64_t bytes;
    std::string_view refusal;
  } cases[] = {
      {31, 0, 0, ""},
      {32, 0, 0, package_library::kLibraryFullText},
      // With the lock file: 125 entries, then 126.
      {0, 124, 0, ""},
      {0, 125, 0, package_library::kEntryQuotaText},
      {0, 1, package_library::kMaxLibraryBytes, ""},
      {0, 1, package_library::kMaxLibraryBytes + 1, package_library::kLibraryFullText},
  };
  for (const auto& c : cases) {
    fs::remove_all(library());
    ASSERT_TRUE(package_library::open_download_lock(library(), sources_));
    for (int i = 0; i < c.packages; ++i) add_registered_name(library(), i);
    for (int i = 0; i < c.foreign_files; ++i) put("file-" + std::to_string(i), "");
    // Sets the length without writing the data, so a case at the byte limit stays quick. file-0
    // exists because the cases with a size ask for one foreign file.
    if (c.bytes != 0) fs::resize_file(entry("file-0"), c.bytes);

    auto lock = package_library::open_download_lock(library(), sources_);
    ASSERT_TRUE(lock);
    auto total = check_cache_quota(*lock);
    if (c.refusal.empty()) {
      ASSERT_TRUE(total) << c.packages << " " << c.foreign_files << " " << total.error().text;
      EXPECT_EQ(*total, c.bytes);
    } else {
      ASSERT_FALSE(total) << c.packages << " " << c.foreign_files;
      EXPECT_EQ(total.error().text, c.refusal);
    }
  }
}

// The published receipt of kIdA, as a record to spoil.
package_library::Receipt stored_receipt(const fs::path& path) {
  auto receipt = json::read<package_library::Receipt>(test::read_file(path));
  EXPECT_TRUE(receipt);
  return *receipt;
}

TEST_F(LibraryStorage, RegistrationPublishesAReceiptThatReadsBack) {
  const std::string& bytes = signed_package("Intel Corporation");
  register_package(kIdA, intel_offer(), bytes);
  // The exact listing also shows that the temporary receipt is gone once the final one is
  // published.
  EXPECT_EQ(entries(), (std::set<std::string>{"download.lock", package_library::package_file_name(kIdA),
                                              package_library::receipt_file_name(kIdA)}));

  auto lock = package_library::open_download_lock(library(), sources_);
  ASSERT_TRUE(lock);
  auto held = read_receipt(*lock, kIdA, false, clock_);
  ASSERT_TRUE(held) << held.error().text;
  // raw must be the text as stored on disk, not the parsed receipt written out again.
  EXPECT_EQ(held->raw, test::read_file(entry(package_library::receipt_file_name(kIdA))));
  const package_library::Receipt& receipt = held->receipt;
  EXPECT_EQ(receipt.offer_id, intel_offer().offer_id);
  EXPECT_EQ(receipt.file_name, package_library::package_file_name(kIdA));
  EXPECT_EQ(receipt.size_bytes, bytes.size());
  EXPECT_EQ(receipt.sha256, base::sha256_hex(bytes));
  EXPECT_EQ(receipt.publisher.name, "Intel Corporation");
  EXPECT_TRUE(receipt.publisher.timestamped);
}

TEST_F(LibraryStorage, ReceiptsThatDoNotDescribeTheirOwnPackageAreRefused) {
  register_package(kIdA, intel_offer(), signed_package("Intel Corporation"));
  const fs::path receipt_path = entry(package_library::receipt_file_name(kIdA));
  const std::string good = test::read_file(receipt_path);
  const package_library::Receipt receipt = stored_receipt(receipt_path);
  const std::string invalid("The download receipt is invalid or has unsupported metadata; it grants no trust.");

  // Changes a copy of a good receipt and writes it as well-formed JSON, so the refusal must come
  // from checking the values and not from the parser.
  const auto spoiled = [&](auto change) {
    package_library::Receipt bcopy = receipt;
    change(bcopy);
    return json::write(bcopy);
  };
  const struct {
    std::string name;
    // The size cases pad with spaces, which JSON allows after the value. The padded text stays
    // valid, so length alone decides: kMaxReceiptBytes passes and one byte more is refused before
    // the content matters.
    std::string bytes;
    // Empty means the receipt must be accepted. For the clock cases the border is 300 seconds: a
    // receipt verified up to that far in the future passes, and 301 is refused.
    std::string refusal;
  } cases[] = {
      {"torn", good.substr(0, good.size() / 2), "The download receipt is corrupt or unsupported."},
      {"oversized", good + std::string(package_library::kMaxReceiptBytes + 1 - good.size(), ' '),
       std::string(package_library::kReceiptTooLargeText)},
      {"at its limit", good + std::string(package_library::kMaxReceiptBytes - good.size(), ' '), ""},
      {"another identity", spoiled([](package_library::Receipt& r) {
         // Id and file name are changed together, so the receipt agrees with itself. It is wrong
         // only because it was read as the receipt of kIdA.
         r.id = std::string(kIdB);
         r.file_name = package_library::package_file_name(kIdB);
       }),
       invalid},
      {"path outside", spoiled([](package_library::Receipt& r) { r.file_name = "../vendor-" + r.id + ".exe"; }),
       invalid},
      {"absolute path", spoiled([](package_library::Receipt& r) { r.file_name = "/etc/passwd"; }), invalid},
      {"other publisher", spoiled([](package_library::Receipt& r) { r.publisher.name = "NVIDIA Corporation"; }),
       invalid},
      {"not time stamped", spoiled([](package_library::Receipt& r) { r.publisher.timestamped = false; }), invalid},
      {"unknown key", good.substr(0, good.size() - 1) + R"(,"canInstall":true})",
       "The download receipt is corrupt or unsupported."},
      {"clock skew allowed",
       spoiled([&](package_library::Receipt& r) { r.verified_at = clock_.now_unix_seconds() + 300; }), ""},
      {"clock skew beyond",
       spoiled([&](package_library::Receipt& r) { r.verified_at = clock_.now_unix_seconds() + 301; }), invalid},
  };
  for (const auto& c : cases) {
    // Overwrites the receipt of the previous case, while the package beside it stays as
    // registered.
    test::write_file(receipt_path, c.bytes);
    auto lock = package_library::open_download_lock(library(), sources_);
    ASSERT_TRUE(lock);
    auto held = read_receipt(*lock, kIdA, false, clock_);
    if (c.refusal.empty()) {
      EXPECT_TRUE(held) << c.name << ": " << held.error().text;
    } else {
      ASSERT_FALSE(held) << c.name;
      EXPECT_EQ(held.error().text, c.refusal) << c.name;
    }
  }

  // A receipt name that is a link to a good receipt is not followed.
  test::write_file(app_data_.path() / "elsewhere.json", good);
  // The plain receipt has to go first, since create_symlink fails when the name is taken.
  fs::remove(receipt_path);
  fs::create_symlink(app_data_.path() / "elsewhere.json", receipt_path);
  auto lock = package_library::open_download_lock(library(), sources_);
  ASSERT_TRUE(lock);
  auto linked = read_receipt(*lock, kIdA, false, clock_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, downloads::kCannotOpenExclusiveText);
}

TEST_F(LibraryStorage, PublishingNeverReplacesAnExistingReceipt) {
  // The content is no valid receipt, yet it must survive: the taken name is what blocks
  // publishing, whatever the file holds.
  put(package_library::receipt_file_name(kIdA), "existing");
  auto lock = package_library::open_download_lock(library(), sources_);
  ASSERT_TRUE(lock);
  auto temporary = open_library_file(*lock, "receipt-temporary.partial", true);
  ASSERT_TRUE(temporary) << temporary.error().text;
  // The length of 3 leaves out the closing zero of the literal, which would otherwise end up in
  // the file.
  ASSERT_TRUE(temporary->write_all(std::as_bytes(std::span<const char>("new", 3))));

  auto published = publish_receipt(*temporary, *lock, package_library::receipt_file_name(kIdA));
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text, package_library::kReceiptNotPublishedText);
  EXPECT_EQ(test::read_file(entry(package_library::receipt_file_name(kIdA))), "existing");
  // A failed publish leaves both files as they were, so the new text is not lost and the old one
  // is not replaced.
  EXPECT_EQ(test::read_file(entry("receipt-temporary.partial")), "new");
}

TEST_F(LibraryStorage, RegistrationRefusesWhatAReceiptCannotRecord) {
  const std::string& bytes = signed_package("NVIDIA Corporation");
  put(package_library::package_file_name(kIdA), bytes);
  // The result keeps the checked file available through file(). Registration below receives that
  // file along with the description, so it can compare the two.
  auto verified = trust::verify_publisher(entry(package_library::package_file_name(kIdA)), std::nullopt,
                                          {"NVIDIA Corporation"}, true);
  ASSERT_TRUE(verified) << verified.error().text;
  // Describes the stored package correctly in every field, so that each case below fails for its
  // own change and not for something else.
  const package_library::VerifiedVendorPackage good{.offer_id = nvidia_offer().offer_id,
                                                    .version = nvidia_offer().version,
                                                    .file_name = package_library::package_file_name(kIdA),
                                                    .sha256 = base::sha256_hex(bytes),
                                                    .publisher = verified->identity(),
                                                    .size_bytes = bytes.size(),
                                                    .verified_at = clock_.now_unix_seconds()};
  const auto changed = [&](auto change) {
    package_library::VerifiedVendorPackage copy = good;
    change(copy);
    return copy;
  };
  const struct {
    std::string name;
    package_library::VerifiedVendorPackage package;
    std::string refusal;
  } cases[] = {
      {"claims installation", changed([](auto& p) { p.can_install = true; }),
       std::string(package_library::kReceiptCannotAuthorizeText)},
      {"foreign name", changed([](auto& p) { p.file_name = "setup.exe"; }),
       std::string(package_library::kInvalidFileNameText)},
      {"other length", changed([](auto& p) { p.size_bytes += 1; }), std::string(package_library::kLengthChangedText)},
      {"other vendor", changed([](auto& p) {
         // The id and version form a valid Intel offer, but the publisher is still NVIDIA. The
         // contradiction shows only when the fields are compared with each other.
         p.offer_id = intel_offer().offer_id;
         p.version = intel_offer().version;
       }),
       "The download receipt is invalid or has unsupported metadata; it grants no trust."},
  };
  for (const auto& c : cases) {
    auto lock = package_library::open_download_lock(library(), sources_);
    ASSERT_TRUE(lock);
    auto registered = register_download(*lock, c.package, verified->file(), context());
    ASSERT_FALSE(registered) << c.name;
    EXPECT_EQ(registered.error().text, c.refusal) << c.name;
  }
  // After four refusals there is neither a receipt nor a temporary file, and the package itself
  // has not been deleted.
  EXPECT_EQ(entries(), (std::set<std::string>{"download.lock", package_library::package_file_name(kIdA)}));
}

}  // namespace
}  // namespace quillet::package_library
