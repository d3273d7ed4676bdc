#pragma once

// Update search records: one offered driver (`Update`), the
// outcome of one source check (`SourceStatus`), a search's answer
// (`UpdateSearch`) and the Windows Update search script's output (`WindowsSearch`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::model {

// The identifiers of the sources the model names itself, as offers carry them in `source`; each
// driver source names its own in its folder. The record keeps any text.
namespace update_source {
inline constexpr std::string_view kWindowsUpdate = "windows-update";
inline constexpr std::string_view kMicrosoftCatalog = "microsoft-catalog";
inline constexpr std::string_view kManufacturerCatalog = "manufacturer-catalog";
}  // namespace update_source

// The note that the Windows Update search script writes on each offer.
inline constexpr std::string_view kWindowsUpdateNote =
    "Available from your configured Windows Update service. Installation support is being validated.";

// "struct Update with 14 elements" in a short array form's error. Strict.
struct Update {
  std::string id{};
  std::string title{};
  std::string provider{};
  std::optional<std::string> version{};
  std::uint64_t size_bytes = 0;
  std::vector<std::string> device_ids{};
  std::optional<std::string> hardware_id{};
  std::optional<std::string> driver_class{};
  std::string source{};
  bool can_download = false;
  // Missing reads as false; null is refused.
  bool can_install = false;
  bool ignored = false;
  std::optional<std::string> package_sha256{};
  std::string note{};

  friend bool operator==(const Update&, const Update&) = default;
  static const json::RecordTable<Update> json_table;
};

// The values of SourceStatus::status; only kChecked counts as a checked source.
namespace source_status {
inline constexpr std::string_view kChecked = "checked";
inline constexpr std::string_view kPartial = "partial";
inline constexpr std::string_view kUnsupported = "unsupported";
inline constexpr std::string_view kNotApplicable = "notApplicable";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kNotConfigured = "not-configured";
}  // namespace source_status

// Written only.
struct SourceStatus {
  std::string id{};
  std::string name{};
  std::string status{};
  std::string message{};
  std::uint64_t checked_at = 0;

  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
  static const json::RecordTable<SourceStatus> json_table;
};

// Written only.
struct UpdateSearch {
  std::vector<Update> updates{};
  std::vector<SourceStatus> sources{};

  friend bool operator==(const UpdateSearch&, const UpdateSearch&) = default;
  static const json::RecordTable<UpdateSearch> json_table;
};

// "struct WindowsSearch with 3 elements" in a short array form's error. Read
// only; lenient (unknown keys skipped), while its offers are read strictly.
struct WindowsSearch {
  std::vector<Update> updates{};
  std::string service{};
  bool local_database = false;

  friend bool operator==(const WindowsSearch&, const WindowsSearch&) = default;
  static const json::RecordTable<WindowsSearch> json_table;
};

// How many sources of the search have the status "checked".
std::size_t checked_source_count(const std::vector<SourceStatus>& sources);

// The rules of the Windows Update source check of the Windows services that reads the
// script's output: a leading byte-order mark is removed, a document that does not
// read is refused with kInvalidWindowsUpdateResponse followed by the reader's
// error, and more than kMaxWindowsSearchOffers offers with
// kInvalidPackageIdentityText. The check of each offer's identity against the
// Windows Update key grammar is the update identity rules' and stays with that check.
inline constexpr std::size_t kMaxWindowsSearchOffers = 4'096;
inline constexpr std::string_view kInvalidWindowsUpdateResponse = "Invalid Windows Update response: ";
inline constexpr std::string_view kInvalidPackageIdentityText = "Windows Update returned an invalid package identity.";
Result<WindowsSearch> read_windows_search_script_output(std::string_view output);

}  // namespace quillet::model
