#pragma once

// Settings records: ignored devices, update exclusions and
// the accepted signed catalog's head, kept in `settings.json`, with the settings
// fingerprint and the limits under which the engine saves them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::model {

// "struct CatalogHead with 6 elements" in a short array form's error. Strict,
// all six keys required.
struct CatalogHead {
  std::uint64_t sequence = 0;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::uint64_t accepted_at = 0;
  std::string payload_sha256{};
  std::string envelope_sha256{};

  friend bool operator==(const CatalogHead&, const CatalogHead&) = default;
  static const json::RecordTable<CatalogHead> json_table;
};

// "struct UpdateExclusion with 6 elements" in a short array form's error. Strict.
struct UpdateExclusion {
  // 64 lower-case hexadecimal digits derived by the update identity rules.
  std::string key{};
  std::string source{};
  std::string update_id{};
  // The offered title cut to its first 300 characters.
  std::string title{};
  // Missing or null reads as absent; written as null when absent.
  std::optional<std::string> version{};
  // Sorted by byte value, without repeats.
  std::vector<std::string> device_ids{};

  friend bool operator==(const UpdateExclusion&, const UpdateExclusion&) = default;
  static const json::RecordTable<UpdateExclusion> json_table;
};

// "struct Settings with 4 elements" in a short array form's error. Strict.
// The default value is the record of a missing `settings.json`.
struct Settings {
  // In the order they were added, without repeats.
  std::vector<std::string> ignored_devices{};
  std::uint64_t catalog_sequence = 0;
  // Missing or null reads as no head; never written as null (the key is left out).
  std::optional<CatalogHead> catalog_head{};
  // Missing reads as empty; in the order they were added.
  std::vector<UpdateExclusion> ignored_updates{};

  friend bool operator==(const Settings&, const Settings&) = default;
  static const json::RecordTable<Settings> json_table;
};

inline constexpr std::string_view kSettingsFile = "settings.json";

// The engine's bounds on what it saves and loads.
inline constexpr std::size_t kMaxSettingsBytes = 262'144;
inline constexpr std::size_t kMaxIgnoredDevices = 4'096;
inline constexpr std::size_t kMaxIgnoredDeviceBytes = 2'048;
inline constexpr std::size_t kMaxUpdateExclusions = 512;
inline constexpr std::size_t kMaxExclusionTitleCharacters = 300;
inline constexpr std::string_view kPreferenceLimitText =
    "The saved preference limit has been reached. Remove an exclusion before adding another.";

// The lower-case hexadecimal SHA-256 of the compact form's exact bytes.
std::string settings_fingerprint(const Settings& settings);

// The compact form of settings the engine may save: at most 4,096 ignored
// devices, 512 exclusions and 262,144 bytes, else kPreferenceLimitText. The
// catalog head and floor rules are the signed catalog feed's and checked apart.
Result<std::string> write_settings_within_limits(const Settings& settings);

// The list changes of `set_ignored`. Ignoring appends the identifier unless an
// equal one is there, so `ignoredDevices` keeps the order the devices were added
// and the file's bytes, and so the settings fingerprint, follow the user's
// history of choices; un-ignoring removes every equal entry.
void add_ignored_device(Settings& settings, std::string_view device_id);
void remove_ignored_device(Settings& settings, std::string_view device_id);

// Appends the exclusion unless one with the same key is there; true when added.
bool add_update_exclusion(Settings& settings, UpdateExclusion exclusion);
// Removes every exclusion with exactly this key; true when one was removed.
bool remove_update_exclusion(Settings& settings, std::string_view key);

}  // namespace quillet::model
