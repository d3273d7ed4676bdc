/*
 * Checks when a recent online Windows Update check lets the local update database answer in place
 * of a new online search. An online answer leaves a record of its time, inventory fingerprint,
 * offers fingerprint and service key. A later local answer counts only while that record is recent
 * and matches it; otherwise an online search replaces the answer and rewrites the record. The
 * tests cover reading the record, deciding between the two answers, and whole searches that pass
 * through both steps.
 */
#include "engine/windows_source_cache.h"

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/scan_harness.h"
#include "engine/scan_operations.h"
#include "engine/scan_report.h"

namespace quillet::engine {
namespace {

using test_support::kServiceKey;
using test_support::kStartTime;
using test_support::scan_device;
using test_support::windows_offer;

model::Inventory one_device() {
  model::Inventory inventory;
  inventory.scanned_at = kStartTime;
  inventory.devices = {scan_device("PCI\\VEN_8086&DEV_1234\\1", "Ethernet", "PCI\\VEN_8086&DEV_1234")};
  return inventory;
}

// The service key is the same for local and online answers, so a case about another service
// changes the record instead.
model::WindowsSearch answer(bool local_database, std::vector<model::Update> offers) {
  return model::WindowsSearch{
      .updates = std::move(offers), .service = std::string(kServiceKey), .local_database = local_database};
}

class WindowsSourceCacheTest : public ::testing::Test {
 protected:
  WindowsSourceCacheTest() { engine_ = harness_.open_ok(); }

  // The record that an online check of `offers` over `inventory` writes.
  model::SyncReceipt record(std::uint64_t checked_at, const model::Inventory& inventory,
                            const std::vector<model::Update>& offers) {
    // The offers fingerprint is dereferenced unchecked, so this helper must be given offers whose
    // text is valid UTF-8.
    return {.checked_at = checked_at,
            .inventory = model::inventory_fingerprint(inventory).value_or(""),
            .offers = *model::offers_fingerprint(offers),
            .service = std::string(kServiceKey)};
  }
  void store(const model::SyncReceipt& receipt) { harness_.write("windows-source-v1.json", json::write(receipt)); }
  // A file that cannot be parsed reads as no record, which lets the comparisons below fail
  // plainly.
  std::optional<model::SyncReceipt> stored() {
    auto read = json::read<model::SyncReceipt>(harness_.read("windows-source-v1.json"));
    return read ? std::optional<model::SyncReceipt>(*read) : std::nullopt;
  }

  test_support::EngineHarness harness_;
  test_support::ScriptedWindows windows_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(WindowsSourceCacheTest, TrustsARecordForLessThanFifteenMinutesWithAWellFormedServiceKey) {
  const model::SyncReceipt fresh = record(kStartTime - 899, one_device(), {});
  // Copies the fresh record and replaces only its service key, so a refusal cannot come from its
  // age.
  auto with_service = [&](std::string service) {
    model::SyncReceipt changed = fresh;
    changed.service = std::move(service);
    return json::write(changed);
  };
  struct Case {
    const char* name;
    std::string file;
    bool trusted;
  };
  const std::string written = json::write(fresh);
  // The key must have exactly 101 characters from an accepted set: dropping one gives 100, adding
  // one gives 102, and putting "g" in place of the first keeps the length but not the set. The
  // extra key goes in where the closing brace stood. Trailing spaces are still valid JSON, so the
  // padded file of 3,000 bytes is refused for its size.
  const Case cases[] = {
      {"899 seconds old", written, true},
      {"900 seconds old", json::write(record(kStartTime - 900, one_device(), {})), false},
      {"checked in the future", json::write(record(kStartTime + 1, one_device(), {})), false},
      {"service of 100 characters", with_service(std::string(kServiceKey.substr(1))), false},
      {"service of 102 characters", with_service(std::string(kServiceKey) + "a"), false},
      {"service with another character", with_service("g" + std::string(kServiceKey.substr(1))), false},
      {"an extra key", written.substr(0, written.size() - 1) + R"(,"extra":1})", false},
      {"3,000 bytes", written + std::string(3'000 - written.size(), ' '), false},
      {"not JSON", "{", false},
  };
  for (const Case& each : cases) {
    harness_.write("windows-source-v1.json", each.file);
    EXPECT_EQ(read_windows_source_cache(*engine_).has_value(), each.trusted) << each.name;
  }
  std::filesystem::remove(harness_.file("windows-source-v1.json"));
  EXPECT_FALSE(read_windows_source_cache(*engine_)) << "missing";
}

TEST_F(WindowsSourceCacheTest, UsesTheLocalDatabaseOnlyWhileTheRecordVouchesForItsAnswer) {
  const std::vector<model::Update> offers = {windows_offer("1", "PCI\\VEN_8086&DEV_1234")};
  std::vector<model::Update> one_more = offers;
  one_more.push_back(windows_offer("2", "PCI\\VEN_8086&DEV_1234"));
  model::Inventory added = one_device();
  added.devices.push_back(scan_device("USB\\NEW\\1", "New", "USB\\NEW"));
  const model::SyncReceipt vouching = record(kStartTime - 60, one_device(), offers);
  model::SyncReceipt other_service = vouching;
  // Changes the last character only, so the key keeps its length and fails by not matching the
  // answer's service.
  other_service.service.back() = 'e';

  struct Case {
    const char* name;
    Result<model::WindowsSearch> first;
    std::optional<model::SyncReceipt> record;
    model::Inventory inventory;
    bool recent;
    // Counts the searches made by the call itself, beyond the answer passed in as `first`. An
    // answer that is already online needs none, and a rejected local one needs exactly one.
    std::size_t online_searches;
  };
  const Case cases[] = {
      {"an online answer", answer(false, offers), std::nullopt, one_device(), false, 0},
      {"a vouched local answer", answer(true, offers), vouching, one_device(), true, 0},
      {"a device added since", answer(true, offers), record(kStartTime - 60, added, offers), one_device(), false, 1},
      {"one more offer", answer(true, one_more), vouching, one_device(), false, 1},
      {"another service", answer(true, offers), other_service, one_device(), false, 1},
      {"a local answer without a record", answer(true, offers), std::nullopt, one_device(), false, 1},
      {"a failed local search", fail("The database search failed."), vouching, one_device(), false, 1},
  };
  for (const Case& each : cases) {
    // This record serves as a marker: if it is still there afterwards, the call wrote nothing.
    store(model::SyncReceipt{.checked_at = 1});
    windows_.keys.clear();
    windows_.online_answer = answer(false, offers);
    // Moving on a second per case gives every rewritten record a time of its own. The vouching
    // record grows from 60 to at most 67 seconds old, well inside the 15 minutes.
    harness_.clock.advance(std::chrono::seconds(1));
    const std::uint64_t now = harness_.clock.now_unix_seconds();

    auto used = write_windows_source_cache(*engine_, windows_, each.first, each.record, each.inventory);

    ASSERT_TRUE(used) << each.name << ": " << used.error().text;
    EXPECT_EQ(used->recent_database, each.recent) << each.name;
    // Holds for the extra offer too: the local answer with two offers is discarded, and the one
    // offer of the online answer is used.
    EXPECT_EQ(used->offers, offers) << each.name;
    EXPECT_EQ(windows_.keys.size(), each.online_searches) << each.name;
    if (each.recent) {
      // The time reported is that of the online check behind the record, not the time of the local
      // search.
      EXPECT_EQ(used->checked_at, kStartTime - 60) << each.name;
      EXPECT_EQ(stored(), model::SyncReceipt{.checked_at = 1}) << each.name << ": the file stays unchanged";
    } else {
      EXPECT_EQ(stored(), record(now, each.inventory, offers)) << each.name << ": an online answer rewrites the file";
    }
  }
  // The scripted online answer is still a good one here, so getting this error back shows that no
  // further search was tried. Without a record, a failed first answer is final.
  auto failed = write_windows_source_cache(*engine_, windows_, fail("Windows Update is not reachable."), std::nullopt,
                                           one_device());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Windows Update is not reachable.");

  // An offer whose text cannot be written has no fingerprint to vouch for it, whichever answer brought it.
  std::vector<model::Update> unwritable = offers;
  // The byte 0xFF cannot occur in valid UTF-8, so the title cannot be written as JSON.
  unwritable[0].title = "Driver \xFF";
  store(model::SyncReceipt{.checked_at = 1});
  // The online answer fails directly. The local one is rejected first and leads to an online
  // search, which brings the same title and fails in the same way; the marker record survives
  // both.
  for (const bool local : {false, true}) {
    windows_.online_answer = answer(false, unwritable);
    auto refused = write_windows_source_cache(*engine_, windows_, answer(local, unwritable), vouching, one_device());
    ASSERT_FALSE(refused) << local;
    EXPECT_EQ(refused.error().text, json::kInvalidUtf8Text) << local;
  }
  EXPECT_EQ(stored(), model::SyncReceipt{.checked_at = 1});
}

TEST_F(WindowsSourceCacheTest, ASearchOnTheRecentDatabaseAnswersFromTheCacheUntilSomethingChanges) {
  test_support::ScriptedScan scan;
  scan.windows.inventory = one_device();
  scan.windows.online_answer = answer(false, {windows_offer("1", "PCI\\VEN_8086&DEV_1234")});
  scan.windows.local_answer = answer(true, {windows_offer("1", "PCI\\VEN_8086&DEV_1234")});

  auto online = run_update_search(*engine_, scan.services(), true);
  ASSERT_TRUE(online) << online.error().text;
  // The list holds the key passed to each search: none for an online search, the service key for
  // one on the local database.
  EXPECT_EQ(scan.windows.keys, (std::vector<std::optional<std::string>>{std::nullopt}));

  harness_.clock.advance(std::chrono::seconds(120));
  auto recent = run_update_search(*engine_, scan.services(), true);
  ASSERT_TRUE(recent) << recent.error().text;
  EXPECT_EQ(scan.windows.keys.back(), std::string(kServiceKey));
  EXPECT_EQ(scan.windows.keys.size(), 2u) << "no second, online search";
  EXPECT_EQ(recent->sources[0].message, kWindowsUpdateRecentRowText);
  // The time stays at the online check although 120 seconds have passed. If a local answer renewed
  // it, the record could outlive its 15 minutes without another online check.
  EXPECT_EQ(recent->sources[0].checked_at, kStartTime);
  EXPECT_EQ(recent->updates[0].note, kRecentDatabaseNote);
  EXPECT_TRUE(recent->updates[0].can_install);

  // A device added: the local answer is dropped, and the online search rewrites the record.
  scan.windows.inventory->devices.push_back(scan_device("USB\\NEW\\1", "New", "USB\\NEW"));
  harness_.clock.advance(std::chrono::seconds(120));
  auto changed = run_update_search(*engine_, scan.services(), true);
  ASSERT_TRUE(changed) << changed.error().text;
  // One search from the first run, one from the second and two from this one: the local search
  // that the new device invalidates, then the online search.
  EXPECT_EQ(scan.windows.keys.size(), 4u);
  EXPECT_EQ(scan.windows.keys.back(), std::nullopt);
  EXPECT_EQ(changed->sources[0].checked_at, kStartTime + 240);
  EXPECT_EQ(stored()->checked_at, kStartTime + 240);

  // Without the recent database every search goes online.
  auto plain = run_update_search(*engine_, scan.services(), false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(scan.windows.keys.back(), std::nullopt);
}

}  // namespace
}  // namespace quillet::engine
