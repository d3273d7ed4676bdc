#pragma once

// The two read-only Windows Update driver searches: the scan's source search,
// which may use the local update database when a saved service key proves
// nothing relevant changed, and the always-online offer search of `--search`.

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/scan/update_search.h"

namespace quillet::windows_services {

inline constexpr std::chrono::seconds kWindowsUpdateSearchTimeout{240};
// The mode line that asks for an online search.
inline constexpr std::string_view kOnlineSearchMode = "online";

Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view> saved_service_key,
                                                          const std::atomic<bool>* stop);

Result<std::vector<model::Update>> search_windows_update_offers();

}  // namespace quillet::windows_services
