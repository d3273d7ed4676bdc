#pragma once

// Vendor offer records: written only, every key in table
// order, optional values as null. The compact form of VendorUpdateOffer is part of
// binding identities whose SHA-256 reviews are bound to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"

namespace quillet::model {

// The texts of VendorUpdateOffer::version_status; each source names its own channels.
namespace version_status {
inline constexpr std::string_view kNewer = "newer";
inline constexpr std::string_view kSame = "same";
inline constexpr std::string_view kOlder = "older";
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kUnknown = "unknown";
}  // namespace version_status

struct VendorUpdateOffer {
  std::string id{};
  // The maker's name as its source writes it.
  std::string vendor{};
  std::vector<std::string> device_ids{};
  std::vector<std::string> device_names{};
  std::string title{};
  std::optional<std::string> installed_version{};
  std::optional<std::string> installed_display_version{};
  std::string available_version{};
  std::string version_status{};
  std::string channel{};
  std::string release_date{};
  std::string metadata_url{};
  std::string package_url{};
  std::string license_url{};
  std::string size_display{};
  std::string hardware_match{};
  std::string os_match{};
  bool can_download = false;
  bool can_install = false;
  std::vector<std::string> caveats{};
  std::uint64_t checked_at = 0;

  friend bool operator==(const VendorUpdateOffer&, const VendorUpdateOffer&) = default;
  static const json::RecordTable<VendorUpdateOffer> json_table;
};

struct VendorOffer {
  // "provider:", the vendor's name in lower case, ":", the SHA-256 of `packageUrl`.
  std::string id{};
  // The maker's name as its source writes it.
  std::string vendor{};
  std::string title{};
  std::optional<std::string> version{};
  std::optional<std::string> release_date{};
  std::string metadata_url{};
  std::string package_url{};
  std::optional<std::string> metadata_sha256{};
  std::optional<std::uint64_t> size_bytes{};
  std::string format{};
  std::string applicability{};
  std::string trust{};
  bool can_download = false;
  std::string note{};

  friend bool operator==(const VendorOffer&, const VendorOffer&) = default;
  static const json::RecordTable<VendorOffer> json_table;
};

}  // namespace quillet::model
