#pragma once

// A restored last scan for the engine of an EngineHarness: the search's offers
// saved for one account the way the scan saves them, and the last-scan review
// and download of one of them through the sources a test registers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/engine_harness.h"
#include "engine/last_scan_downloads.h"
#include "engine/last_scan_store.h"
#include "json/record.h"
#include "model/scan/saved_scan.h"
#include "platform/linux/data_protection.h"
#include "sources/source_downloads.h"
#include "support/temp_folder.h"

namespace quillet::engine::test_support {

class SavedScanFixture {
 public:
  // The last scan of the engine over the application-data folder `app_dir`, saved at `clock`'s time.
  SavedScanFixture(std::filesystem::path app_dir, base::WallClock& clock)
      : app_dir_(std::move(app_dir)), clock_(clock) {}
  explicit SavedScanFixture(EngineHarness& harness) : SavedScanFixture(harness.app_dir(), harness.clock) {}

  // Saves the offers of `updates` that the scan keeps for `inventory`; answers the first one's key.
  std::string save(const std::vector<model::Update>& updates, const model::Inventory& inventory) {
    CountingUuids keys;
    auto entries = model::select_update_entries(updates, inventory, {}, {}, keys);
    EXPECT_TRUE(entries && !entries->empty()) << "the scan keeps no offer";
    if (!entries || entries->empty()) return "";
    model::Saved saved{.summary = {.record_key = "scan", .scanned_at = clock_.now_unix_seconds()}, .offers = *entries};
    saved.summary.update_count = static_cast<decltype(saved.summary.update_count)>(entries->size());
    test::write_file(app_dir_ / "last-scan-s-1-5-21-1001.bin", *protection_.protect(json::write(saved)));
    return entries->front().view.key;
  }

  Result<model::UpdatePlan> review(Engine& engine, std::string_view key) {
    return prepare_source_reviews(engine, store_, {.windows = windows, .own = &sources_}, key);
  }
  Result<model::OperationResult> download(Engine& engine, std::string_view plan_id, bool confirmed, bool accept_eula) {
    return run_plan_downloads(engine, {.windows = windows, .own = &sources_}, plan_id, confirmed, accept_eula);
  }

  sources::SourceDownloads& sources() { return sources_; }
  // What a saved Windows Update offer is rechecked and downloaded through.
  LastScanWindowsOperations windows{};

 private:
  std::filesystem::path app_dir_;
  base::WallClock& clock_;
  platform::KeyFileDataProtection protection_{app_dir_.parent_path() / "user.key"};
  const LastScanStore store_{protection_, "s-1-5-21-1001"};
  sources::SourceDownloads sources_;
};

using test::files_under;

}  // namespace quillet::engine::test_support
