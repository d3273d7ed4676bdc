/*
 * Checks how package results are stored in a JSON library in the data folder and read back for the
 * inventory they belong to, with saved CABs hashed again against their receipts. The fixture lays
 * out a temporary data folder with its catalog-packages subfolder; store() writes and saved()
 * reads, and tests change files between the two. A refused call must give its exact error text and
 * leave the library byte for byte as it was. Storing and reading back both need the library lock,
 * and both clear away transaction files of killed saves once they hold it.
 */
#include "catalog_packages/catalog_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/temp_folder.h"

namespace quillet::catalog_packages {
namespace {

constexpr std::string_view kLibraryUpdateA = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kLibraryUpdateB = "66666666-7777-4888-9999-aaaaaaaaaaaa";
// A lower-case version-4 UUID with a lower-case extension, the form the library accepts. The
// refused names further down differ from it in one respect each.
constexpr std::string_view kSavedCabName = "3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.cab";

// Moves on by `step` every time it is read, so a limit is crossed without waiting.
class SteppingLibraryClock final : public base::MonotonicClock {
 public:
  explicit SteppingLibraryClock(std::chrono::nanoseconds step) : step_(step) {}
  std::chrono::nanoseconds now() override {
    // The value is taken before the step is added: with a step of 8 s the reads give 0, 8 s, 16 s
    // and so on.
    const auto seen = now_;
    now_ += step_;
    return seen;
  }

 private:
  std::chrono::nanoseconds now_{0};
  std::chrono::nanoseconds step_;
};

// Everything but the driver version is fixed, so two calls with the same version describe the same
// inventory. The default arguments of store() and saved() rely on that to match each other.
model::Inventory library_inventory(std::string installed_version = "1.0.0.0") {
  model::Device device{.id = "PCI\\VEN_8086&DEV_1234\\3&1",
                       .name = "Network adapter",
                       .device_class = "Net",
                       .hardware_ids = {"PCI\\VEN_8086&DEV_1234"}};
  device.driver_version = std::move(installed_version);
  return model::Inventory{
      .machine = {.manufacturer = "Acme", .model = "M1", .os = "Windows 11", .build = 26100, .architecture = "x64"},
      .devices = {device},
      .scanned_at = 1'800'000'000};
}

// Without a file name the result has no CAB, and storing it needs no cache folder. Devices,
// publisher and payload check are filled in so that a test can see them dropped on reading back.
model::PackageResult library_result(std::string_view update_id, std::optional<std::string> file_name = std::nullopt) {
  return model::PackageResult{
      .update_id = std::string(update_id),
      .title = "Intel network driver",
      .status = "metadataVerified",
      .file_name = std::move(file_name),
      .message = "Verified",
      .devices = {model::DeviceResult{.name = "Network adapter", .package_version = "2.0.0.0", .newer = true}},
      .publisher = "Microsoft Windows Hardware Compatibility Publisher",
      .payload_verification = model::PayloadCheck{.status = "verified", .file_count = 2, .bytes = 100}};
}

// Members are public because the case tables reach them through a CatalogLibraryStoreTest&. A
// TEST_F body belongs to a derived class, which may not use protected members through a reference
// to its base.
class CatalogLibraryStoreTest : public ::testing::Test {
 public:
  CatalogLibraryStoreTest() { std::filesystem::create_directories(cache()); }

  std::filesystem::path data() const { return root_.path(); }
  std::filesystem::path cache() const { return root_.path() / "catalog-packages"; }
  std::filesystem::path library_path() const { return root_.path() / "catalog-library.json"; }

  // Returns the full path, as a package result carries it, while the library keeps only the name.
  // Saving the same name again puts the default 64 bytes back, which undoes a test's change.
  std::string save_cab(std::string_view name = kSavedCabName, std::size_t size = 64) {
    const std::string bytes(size, 'M');
    test::write_file(cache() / name, bytes);
    return (cache() / name).string();
  }

  // The wall clock supplies the saved_at of each record. Nothing here advances either manual
  // clock, so time limits play no part unless a test passes a clock of its own.
  Result<void> store(const std::vector<model::PackageResult>& results,
                     const model::Inventory& inventory = library_inventory()) {
    return store_catalog_package(data(), inventory, results, {wall_, monotonic_, base::system_uuid_source()});
  }

  // There are three outcomes: an error, a success without a value when the library holds nothing
  // for this inventory, and a success with packages. Tests have to tell the first two apart.
  Result<std::optional<model::CatalogPackageResults>> saved(const model::Inventory& inventory = library_inventory()) {
    return check_saved_catalog_cab(data(), inventory, monotonic_);
  }

  std::set<std::string> data_names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  test::TempFolder root_;
  base::ManualClock wall_{1'800'000'100};
  base::ManualClock monotonic_;
};

TEST_F(CatalogLibraryStoreTest, StoredResultsReadBackOnlyForTheirInventoryAndOnlyAsUnverified) {
  const std::string cab_path = save_cab();
  model::PackageResult failed = library_result(kLibraryUpdateB);
  failed.status = "failed";
  ASSERT_TRUE(store({library_result(kLibraryUpdateA, cab_path), failed}));

  // The result's path is never stored; the receipt holds the name only.
  const auto library = model::read_library(test::read_file(library_path()));
  ASSERT_TRUE(library) << library.error().text;
  ASSERT_EQ(library->records.size(), 2u);
  EXPECT_EQ(library->records[0].file_name, std::string(kSavedCabName));
  EXPECT_EQ(library->records[0].sha256, base::sha256_hex(std::string(64, 'M')));
  EXPECT_EQ(library->records[0].size_bytes, 64u);
  EXPECT_EQ(library->records[0].saved_at, 1'800'000'100u);
  EXPECT_EQ(library->records[0].result.file_name, std::nullopt);
  // The transaction file of the save must be gone, while the lock file stays behind after its lock
  // is released.
  EXPECT_EQ(data_names(), (std::set<std::string>{"catalog-packages", "catalog-library.json", ".catalog-library.lock"}));

  // A new scan time alone is the same inventory.
  model::Inventory rescanned = library_inventory();
  rescanned.scanned_at += 60;
  auto read = saved(rescanned);
  ASSERT_TRUE(read) << read.error().text;
  ASSERT_TRUE(read->has_value());
  const auto& packages = (*read)->packages;
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_FALSE((*read)->cancelled);
  // It was stored as metadataVerified and its bytes still match the receipt, yet it comes back as
  // unverified: a matching hash shows only that the file has not changed.
  EXPECT_EQ(packages[0].status, "cachedUnverified");
  EXPECT_EQ(packages[0].message, kCachedUnverifiedText);
  // The full path is put together again from the cache folder and the stored name.
  EXPECT_EQ(packages[0].file_name, cab_path);
  EXPECT_EQ(packages[1].status, "failed");
  EXPECT_EQ(packages[1].message, kNoCompletedCabText);
  for (const auto& package : packages) {
    EXPECT_TRUE(package.devices.empty());
    EXPECT_EQ(package.publisher, std::nullopt);
    EXPECT_EQ(package.payload_verification, std::nullopt);
  }

  // An updated driver makes another inventory: nothing is shown for it.
  auto other = saved(library_inventory("1.0.0.1"));
  ASSERT_TRUE(other) << other.error().text;
  EXPECT_FALSE(other->has_value());
}

TEST_F(CatalogLibraryStoreTest, ANewerResultReplacesTheSameUpdateAndTheOldestFallBeyond128) {
  auto numbered = [](int n) {
    // 36 characters of UUID and the terminating zero.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return library_result(id);
  };
  std::vector<model::PackageResult> first;
  for (int n = 0; n < 128; ++n) first.push_back(numbered(n));
  ASSERT_TRUE(store(first));
  model::PackageResult replaced = numbered(5);
  replaced.status = "notApplicable";
  ASSERT_TRUE(store({replaced}));
  ASSERT_TRUE(store({numbered(200)}));

  const auto library = model::read_library(test::read_file(library_path()));
  ASSERT_TRUE(library) << library.error().text;
  // The first store fills the library with 0 to 127. Storing 5 again removes the old record and
  // appends the new one, so the count stays 128. Adding 200 then pushes out 0: the front is 1, the
  // new 5 is at index 126 and 200 is last.
  ASSERT_EQ(library->records.size(), 128u);
  EXPECT_EQ(library->records.front().result.update_id, numbered(1).update_id);
  // This result has no file name to strip, so it can be compared whole.
  EXPECT_EQ(library->records[126].result, replaced);
  EXPECT_EQ(library->records.back().result.update_id, numbered(200).update_id);
}

TEST_F(CatalogLibraryStoreTest, RefusedStoresLeaveTheLibraryAsItWas) {
  // The library holds update B and the cases store update A, so a store that went through by
  // mistake would change the file.
  ASSERT_TRUE(store({library_result(kLibraryUpdateB)}));
  const std::string before = test::read_file(library_path());
  struct Case {
    const char* what;
    std::function<std::vector<model::PackageResult>(CatalogLibraryStoreTest&)> results;
    std::string_view error;
  };
  // Each function prepares the files its case needs and returns the results to store. The first
  // case is one result over the 128 a library holds.
  const Case cases[] = {
      {"129 results",
       [](CatalogLibraryStoreTest&) { return std::vector<model::PackageResult>(129, library_result(kLibraryUpdateA)); },
       kTooManyResultsText},
      {"control character in the title",
       [](CatalogLibraryStoreTest&) {
         auto result = library_result(kLibraryUpdateA);
         // The hex escape ends at the bracket, which is no hex digit, so the title holds one
         // escape character followed by plain text.
         result.title = "net\x1b[31m";
         return std::vector{result};
       },
       "Invalid catalog library result fields"},
      {"generated name outside the cache",
       [](CatalogLibraryStoreTest& t) {
         // The file exists, has a valid name and a valid size; only its folder is wrong, being the
         // parent of the cache.
         test::write_file(t.data() / kSavedCabName, std::string(64, 'M'));
         return std::vector{library_result(kLibraryUpdateA, (t.data() / kSavedCabName).string())};
       },
       kResultOutsideCacheText},
      {"upper-case UUID",
       [](CatalogLibraryStoreTest& t) {
         return std::vector{library_result(kLibraryUpdateA, t.save_cab("3F2C8E4A-9B1D-4C6E-8F7A-1D2E3F4A5B6C.cab"))};
       },
       "Invalid generated catalog filename"},
      {"version-1 UUID",
       [](CatalogLibraryStoreTest& t) {
         // The third group starts with 1 instead of 4, the only difference from kSavedCabName.
         return std::vector{library_result(kLibraryUpdateA, t.save_cab("3f2c8e4a-9b1d-1c6e-8f7a-1d2e3f4a5b6c.cab"))};
       },
       "Invalid generated catalog filename"},
      {"upper-case extension",
       [](CatalogLibraryStoreTest& t) {
         // A wrong extension is reported with another text than a wrong UUID, so the two are told
         // apart.
         return std::vector{library_result(kLibraryUpdateA, t.save_cab("3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.CAB"))};
       },
       "Invalid cached catalog basename"},
      {"CAB of 35 bytes",
       [](CatalogLibraryStoreTest& t) {
         return std::vector{library_result(kLibraryUpdateA, t.save_cab(kSavedCabName, 35))};
       },
       kCachedCabLimitsText},
      {"CAB gone",
       [](CatalogLibraryStoreTest& t) {
         return std::vector{library_result(kLibraryUpdateA, (t.cache() / kSavedCabName).string())};
       },
       kCachedCabMissingText},
      {"CAB is a link",
       [](CatalogLibraryStoreTest& t) {
         // The target is a proper CAB in the same cache, so the link itself is the only reason to
         // refuse.
         const std::string target = t.save_cab("00000000-0000-4000-8000-000000000001.cab");
         std::filesystem::create_symlink(target, t.cache() / kSavedCabName);
         return std::vector{library_result(kLibraryUpdateA, (t.cache() / kSavedCabName).string())};
       },
       kCachedCabSymlinkText},
  };
  for (const auto& c : cases) {
    // Each case needs an empty cache. The 35-byte CAB would otherwise still be there for the case
    // that expects it gone, and create_symlink throws if the name is taken.
    std::filesystem::remove_all(cache());
    std::filesystem::create_directories(cache());
    auto stored = store(c.results(*this));
    ASSERT_FALSE(stored) << c.what;
    EXPECT_EQ(stored.error().text, c.error) << c.what;
    EXPECT_EQ(test::read_file(library_path()), before) << c.what;
  }
  // With the whole folder missing the error names the cache and not the single CAB.
  std::filesystem::remove_all(cache());
  auto without_cache = store({library_result(kLibraryUpdateA, (cache() / kSavedCabName).string())});
  ASSERT_FALSE(without_cache);
  EXPECT_EQ(without_cache.error().text, kCatalogCacheUnavailableText);
}

// The writer leaves out a text that is not UTF-8, so two such inventories would
// share one binding and show each other's results: neither is bound at all.
TEST_F(CatalogLibraryStoreTest, AnInventoryWhoseFormCannotBeWrittenIsNeverBound) {
  ASSERT_TRUE(store({library_result(kLibraryUpdateB)}));
  const std::string before = test::read_file(library_path());
  model::Inventory first = library_inventory();
  // The bytes 0xff and 0xfe never occur in UTF-8. The two names differ in that byte alone, so the
  // inventories would look alike once the text is left out.
  first.devices[0].name = "Network adapter \xff";
  model::Inventory second = library_inventory();
  second.devices[0].name = "Network adapter \xfe";

  auto stored = store({library_result(kLibraryUpdateA)}, first);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text, "Cannot bind catalog library to this inventory");
  EXPECT_EQ(test::read_file(library_path()), before);
  auto read = saved(second);
  // An error, not the empty success that an unknown inventory gets: the binding could not be made
  // at all.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "Cannot bind catalog library to this inventory");

  // The inventory it was stored for still finds its result.
  auto kept = saved();
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ((*kept)->packages.size(), 1u);
}

TEST_F(CatalogLibraryStoreTest, SavedCabsAreCheckedAgainstTheirReceipts) {
  const std::string cab_path = save_cab();
  const std::string other_path = save_cab("00000000-0000-4000-8000-000000000002.cab");
  ASSERT_TRUE(store({library_result(kLibraryUpdateA, cab_path), library_result(kLibraryUpdateB, other_path)}));

  struct Case {
    const char* what;
    std::function<void(CatalogLibraryStoreTest&)> change;
    std::string_view first;
    std::string_view second;
  };
  // Only the first CAB is touched in the first two cases, so the second must keep its usual
  // message. The folder case hits both. The 'X' bytes have the recorded size, which leaves the
  // hash as the only sign of the change.
  const Case cases[] = {
      {"same size, other bytes",
       [](CatalogLibraryStoreTest& t) { test::write_file(t.cache() / kSavedCabName, std::string(64, 'X')); },
       kCachedCabChangedReceiptText, kCachedUnverifiedText},
      {"removed", [](CatalogLibraryStoreTest& t) { std::filesystem::remove(t.cache() / kSavedCabName); },
       kCachedCabMissingText, kCachedUnverifiedText},
      {"cache folder gone", [](CatalogLibraryStoreTest& t) { std::filesystem::remove_all(t.cache()); },
       kDownloadFolderUnavailableText, kDownloadFolderUnavailableText},
  };
  for (const auto& c : cases) {
    // Puts back what the case before changed or deleted. The library is not stored again, so these
    // bytes have to match the receipts made at the start.
    std::filesystem::create_directories(cache());
    save_cab();
    save_cab("00000000-0000-4000-8000-000000000002.cab");
    c.change(*this);
    auto read = saved();
    // A bad CAB does not fail the read as a whole; it shows in the message of its own package.
    ASSERT_TRUE(read && read->has_value()) << c.what;
    EXPECT_EQ((*read)->packages[0].message, c.first) << c.what;
    EXPECT_EQ((*read)->packages[1].message, c.second) << c.what;
  }

  // Once the shared time is spent every remaining CAB fails with the limit text.
  std::filesystem::create_directories(cache());
  // Only the first CAB is written back. The second is still missing, yet it too must report the
  // time limit, so spent time takes precedence over an absent file.
  save_cab();
  SteppingLibraryClock slow(std::chrono::seconds(8));
  auto late = check_saved_catalog_cab(data(), library_inventory(), slow);
  ASSERT_TRUE(late && late->has_value());
  for (const auto& package : (*late)->packages) {
    EXPECT_EQ(package.status, "failed");
    EXPECT_EQ(package.message, kRehashTimeLimitText);
  }
}

TEST_F(CatalogLibraryStoreTest, DamagedLibrariesAreRefusedAndNeverReset) {
  const std::string valid_head = R"({"schema":1,"records":[)";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string_view error;  // empty: read as an empty library
  };
  const Case cases[] = {
      {"exactly 2 MiB",
       [&](const std::filesystem::path& p) {
         // The 2 taken off is for the closing brackets: 23 characters of head, 2,097,127 spaces
         // and 2 brackets make 2,097,152 bytes. Spaces inside an array are valid JSON, so this is
         // an empty library of the largest size allowed.
         test::write_file(p, valid_head + std::string(2'097'152 - valid_head.size() - 2, ' ') + "]}");
       },
       ""},
      {"one byte over 2 MiB",
       [&](const std::filesystem::path& p) {
         // One space more and still valid JSON, so size alone is the reason to refuse.
         test::write_file(p, valid_head + std::string(2'097'153 - valid_head.size() - 2, ' ') + "]}");
       },
       kLibrarySizeLimitText},
      {"schema 2", [](const std::filesystem::path& p) { test::write_file(p, R"({"schema":2,"records":[]})"); },
       "Unsupported catalog library schema or size"},
      {"not JSON", [](const std::filesystem::path& p) { test::write_file(p, "{"); }, "Catalog library is malformed"},
      {"symbolic link",
       [](const std::filesystem::path& p) {
         // The target is a valid library, so following the link would succeed; the refusal has to
         // come from the link itself.
         test::write_file(p.parent_path() / "elsewhere.json", R"({"schema":1,"records":[]})");
         std::filesystem::create_symlink(p.parent_path() / "elsewhere.json", p);
       },
       kLibrarySymlinkText},
      {"hard link",
       [](const std::filesystem::path& p) {
         test::write_file(p, R"({"schema":1,"records":[]})");
         std::filesystem::create_hard_link(p, p.parent_path() / "second-name.json");
       },
       "Cache files cannot be reparse points or hard links."},
  };
  for (const auto& c : cases) {
    // A folder of its own for each case, so no library, link or second name carries over. It has
    // no catalog-packages folder, which a result without a CAB does not need.
    test::TempFolder folder;
    const auto library = folder.path() / "catalog-library.json";
    c.make(library);
    // symlink_status looks at the link and not at its target. For the link case the text stays
    // empty, which skips the comparison of contents below.
    const auto kind = std::filesystem::symlink_status(library).type();
    const std::string before = kind == std::filesystem::file_type::symlink ? "" : test::read_file(library);
    auto stored = store_catalog_package(folder.path(), library_inventory(), {library_result(kLibraryUpdateA)},
                                        {wall_, monotonic_, base::system_uuid_source()});
    if (c.error.empty()) {
      EXPECT_TRUE(stored) << c.what << ": " << stored.error().text;
      // An accepted store has replaced the padded file, so there is no damaged content left to
      // compare or read.
      continue;
    }
    ASSERT_FALSE(stored) << c.what;
    EXPECT_EQ(stored.error().text, c.error) << c.what;
    if (!before.empty()) {
      EXPECT_EQ(test::read_file(library), before) << c.what;
    }
    // Reading must refuse with the same text. An empty success here would make a damaged library
    // look like one with nothing saved.
    auto read = check_saved_catalog_cab(folder.path(), library_inventory(), monotonic_);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().text, c.error) << c.what;
  }

  // A folder without a library file is no error: the read succeeds and has nothing to show.
  test::TempFolder empty;
  auto nothing = check_saved_catalog_cab(empty.path(), library_inventory(), monotonic_);
  ASSERT_TRUE(nothing) << nothing.error().text;
  EXPECT_FALSE(nothing->has_value());
}

TEST_F(CatalogLibraryStoreTest, ABusyLockRefusesAtOnce) {
  const auto folder = downloads::open_cache_directory(data(), false);
  ASSERT_TRUE(folder);
  // Held until the test ends. The refused attempts come from this same process, so the lock has to
  // work between two opens of one process too.
  const auto held = lock_catalog_library(*folder);
  ASSERT_TRUE(held) << held.error().text;
  // The holder's own save in progress is not taken for a killed one.
  const auto in_progress = data() / "catalog-library-3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.tmp";
  // The name has exactly the form that an open clears away. It survives only if the lock is taken
  // before the clearing starts, so that order must be kept.
  test::write_file(in_progress, "{");
  auto stored = store({library_result(kLibraryUpdateA)});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text, kLibraryBusyText);
  auto read = saved();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, kLibraryBusyText);
  EXPECT_EQ(test::read_file(in_progress), "{");
}

TEST_F(CatalogLibraryStoreTest, EachOpenRemovesOnlyTheTransactionFilesOfKilledSaves) {
  namespace fs = std::filesystem;
  const std::string killed = "catalog-library-3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.tmp";
  const std::string killed_other = "catalog-library-0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d.tmp";
  // Near misses: upper case, a version-1 UUID, no hyphens, a further suffix, no UUID, no prefix.
  // Clearing must match the whole name in its exact form, or it would delete files that belong to
  // others.
  const std::vector<std::string> foreign_names = {
      "catalog-library-3F2C8E4A-9B1D-4C6E-8F7A-1D2E3F4A5B6C.tmp",
      "catalog-library-3f2c8e4a-9b1d-1c6e-8f7a-1d2e3f4a5b6c.tmp",
      "catalog-library-3f2c8e4a9b1d4c6e8f7a1d2e3f4a5b6c.tmp",
      "catalog-library-3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.tmp.old",
      "catalog-library-.tmp",
      "3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.tmp",
  };
  for (const std::string& name : foreign_names) test::write_file(data() / name, "theirs");
  // Names of the transaction form that are no plain file of one name: a link
  // out of the folder, a second name of a file elsewhere, a folder.
  test::TempFolder elsewhere;
  test::write_file(elsewhere.path() / "target", "outside");
  test::write_file(elsewhere.path() / "linked", "second name");
  const std::string as_link = "catalog-library-11111111-2222-4333-8444-555555555555.tmp";
  const std::string as_hard_link = "catalog-library-66666666-7777-4888-9999-aaaaaaaaaaaa.tmp";
  const std::string as_folder = "catalog-library-9e8d7c6b-5a49-4382-a716-05f4e3d2c1b0.tmp";
  fs::create_symlink(elsewhere.path() / "target", data() / as_link);
  fs::create_hard_link(elsewhere.path() / "linked", data() / as_hard_link);
  fs::create_directory(data() / as_folder);

  std::set<std::string> kept(foreign_names.begin(), foreign_names.end());
  // The lock and library files do not exist yet; the store, which runs first, creates them. The
  // read back then finds a library to open.
  kept.insert({as_link, as_hard_link, as_folder, "catalog-packages", ".catalog-library.lock", "catalog-library.json"});
  const std::vector<std::pair<std::string, std::function<bool()>>> openers = {
      {"store", [&] { return store({library_result(kLibraryUpdateA)}).has_value(); }},
      {"read back", [&] { return saved().has_value(); }},
  };
  for (const auto& [what, open] : openers) {
    // Written anew for each opener, since the one before has removed them. One holds broken JSON
    // and the other nothing, so the name decides and not the content.
    test::write_file(data() / killed, std::string(4'096, '{'));
    test::write_file(data() / killed_other, "");
    ASSERT_TRUE(open()) << what;
    // Comparing the full set checks both sides at once: the two killed files are gone and nothing
    // else is.
    EXPECT_EQ(data_names(), kept) << what;
  }
  EXPECT_EQ(test::read_file(elsewhere.path() / "target"), "outside");
  EXPECT_EQ(test::read_file(data() / as_hard_link), "second name");
  EXPECT_TRUE(fs::is_symlink(data() / as_link));
}

TEST_F(CatalogLibraryStoreTest, AFailedPublicationLeavesNoTransactionFile) {
  // A directory with something in it stands where the library belongs, so the new file can be
  // written but not moved into place.
  std::filesystem::create_directories(library_path() / "occupied");
  const auto folder = downloads::open_cache_directory(data(), false);
  ASSERT_TRUE(folder);
  // Calls the writer directly, because a store would read the library first and fail there. No
  // lock is taken on this path, which is why the names below do not include the lock file.
  auto written = write_catalog_library(*folder, R"({"schema":1,"records":[]})", base::system_uuid_source());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, kCannotPublishLibraryText);
  EXPECT_EQ(data_names(), (std::set<std::string>{"catalog-packages", "catalog-library.json"}));
}

}  // namespace
}  // namespace quillet::catalog_packages
