#pragma once

// The manufacturer-catalog package step: an "oem:" offer of the current search
// checked for form, freshness, presence and exclusion before the signed
// manufacturer catalog would be needed. This build carries no manufacturer
// catalog, so a step that passes its checks ends with the catalog's
// unavailable text and nothing is downloaded.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "model/scan/update_search.h"

namespace quillet::engine {

inline constexpr std::string_view kCatalogPackagePrefix = "oem:";
// Characters after the prefix.
inline constexpr std::size_t kMinCatalogPackageNameChars = 1;
inline constexpr std::size_t kMaxCatalogPackageNameChars = 96;

inline constexpr std::string_view kStagePackageLabel = "Downloading and verifying package";
inline constexpr std::string_view kPackageIdUnsupportedText =
    "This source does not support downloads in the current development build.";
inline constexpr std::string_view kSelectCurrentCatalogResultText =
    "Run an update search and select a current catalog result.";
inline constexpr std::string_view kUpdateExcludedText = "This update version is excluded in Settings.";

// "oem:" and 1 to 96 ASCII letters, digits, "-" or "_".
bool is_catalog_package_id(std::string_view id);

// The first update of the search with exactly this identifier that can be downloaded.
std::optional<model::Update> find_downloadable_update(const model::UpdateSearch& search, std::string_view id);

// The package step, run alone by stage_package or as the one update of a
// manufacturer-catalog plan under the caller's operation gate. Changes no state.
Result<std::string> stage_manufacturer_catalog_package(Engine& engine, std::string_view id);

// stage_package: the step as an operation of its own.
Result<std::string> stage_package_download(Engine& engine, std::string_view id);

}  // namespace quillet::engine
