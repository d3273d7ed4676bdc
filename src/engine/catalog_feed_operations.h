#pragma once

// The signed manufacturer catalog's three commands. This build has no catalog
// endpoint and no verification key, so the status reports the feed as not
// configured and a refresh or an import ends with the unavailable text, after
// leaving its trace: the last error, a failed activity entry and, for a
// refresh, the last feed check.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "model/catalog/catalog_feed_status.h"

namespace quillet::engine {

inline constexpr std::string_view kCatalogRefreshLabel = "Checking the signed catalog online";
inline constexpr std::string_view kCatalogImportLabel = "Verifying the selected catalog";
inline constexpr std::string_view kCatalogImportPickerTitle = "Import a signed driver catalog";
inline constexpr std::uint64_t kImportedCatalogMaxBytes = 8'388'608;

// Shows the system's open-file dialog for a JSON file with this title; its
// failure is the picker's own text (cancelled or unavailable).
using JsonFilePicker = std::function<Result<std::filesystem::path>(std::string_view title)>;

// Stands where the signed manufacturer catalog would be loaded.
Result<void> manufacturer_catalog_unavailable_error();
std::string manufacturer_catalog_unavailable_text();

// get_catalog_status; answers even when the state lock is unusable.
model::CatalogFeedStatus build_catalog_status(Engine& engine);

// refresh_catalog. The scan results stay: a refresh that cannot complete a new
// catalog has nothing to replace them with.
Result<model::CatalogFeedStatus> refresh_signed_catalog(Engine& engine);

// Sets the last feed check to this attempt's failure and answers that failure.
Result<void> record_catalog_refresh_failure(Engine& engine);

// import_catalog: the file is chosen and read before the operation gate is taken.
Result<model::CatalogFeedStatus> import_signed_catalog(Engine& engine, const JsonFilePicker& pick_json_file);

// The engine operation of an import.
Result<model::CatalogFeedStatus> verify_imported_catalog(Engine& engine);

}  // namespace quillet::engine
