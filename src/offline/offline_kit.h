#pragma once

// The driver kits prepared on one PC for another: the answers of the catalog
// kit's commands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::offline {

// One candidate package of an offline kit.
struct KitPackage {
  std::string package_id{};
  std::string name{};
  std::string vendor{};
  std::string version{};
  std::uint64_t size_bytes = 0;
  std::vector<std::string> device_names{};
  std::vector<std::uint64_t> hardware_match_ranks{};

  static const json::RecordTable<KitPackage> json_table;
};

// The check of an offline kit folder for this PC.
struct KitCheck {
  std::string directory{};
  std::uint64_t checked_at = 0;
  std::string target_model{};
  std::string target_configuration_sha256{};
  std::uint64_t catalog_sequence = 0;
  std::uint64_t catalog_expires_at = 0;
  std::vector<KitPackage> packages{};
  std::uint64_t total_bytes = 0;
  std::string status{};
  bool can_install = false;
  std::vector<std::string> warnings{};

  static const json::RecordTable<KitCheck> json_table;
};

// Answer of prepare_offline_kit.
struct OfflineKitReview {
  std::string id{};
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  std::string target_model{};
  std::string target_os{};
  std::string architecture{};
  std::string target_configuration_sha256{};
  std::uint64_t catalog_sequence = 0;
  std::uint64_t catalog_expires_at = 0;
  std::uint64_t device_count = 0;
  std::uint64_t matched_device_count = 0;
  std::vector<KitPackage> candidates{};
  std::vector<std::string> warnings{};

  static const json::RecordTable<OfflineKitReview> json_table;
};

// Answer of inspect_offline_kit.
struct OfflineKitInspection {
  std::string id{};
  KitCheck report{};

  static const json::RecordTable<OfflineKitInspection> json_table;
};

}  // namespace quillet::offline
