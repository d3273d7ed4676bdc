#pragma once

// The Windows Update source cache: `windows-source-v1.json` vouches for the
// recently synchronized Windows Update database for 15 minutes after an online
// check, while the devices, the update service and the offers stay the same. It
// holds fingerprints only, never offers or inventory data.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/scan_services.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/windows_source_cache.h"

namespace quillet::engine {

// Which answer of the Windows Update source a scan uses.
struct WindowsSourceAnswer {
  std::vector<model::Update> offers{};
  // False: an online check just ran. True: the local database, which the cache vouched for.
  bool recent_database = false;
  // The online check's time of a recent-database answer.
  std::uint64_t checked_at = 0;
};

// A trusted record, or nothing for every problem (missing, linked, too large,
// unreadable, an unknown key, too old, from the future, a malformed service key).
std::optional<model::SyncReceipt> read_windows_source_cache(Engine& engine);

// Decides which answer of the Windows Update search is used: a local-database
// answer only when `record` still vouches for it now, otherwise a second, online
// search. The file is written after every online answer; a failure to write it
// only costs the next scan an online search.
Result<WindowsSourceAnswer> write_windows_source_cache(Engine& engine, WindowsScanServices& windows,
                                                       Result<model::WindowsSearch> answer,
                                                       const std::optional<model::SyncReceipt>& record,
                                                       const model::Inventory& inventory);

}  // namespace quillet::engine
