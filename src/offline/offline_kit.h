#pragma once

// The driver kits prepared on one PC for another: the Intel Ethernet kit's
// receipt and the answers of the kit commands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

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

struct EthernetAdapterModel {
  std::string model{};
  std::string version{};
  std::string inf_path{};

  static const json::RecordTable<EthernetAdapterModel> json_table;
};

// Answer of review_ethernet_kit, export_ethernet_kit and verify_ethernet_kit.
struct EthernetKitResult {
  std::string id{};
  std::string model{};
  std::vector<EthernetAdapterModel> adapters{};
  std::uint64_t size_bytes = 0;
  std::string file_name{};
  std::optional<std::string> directory{};

  static const json::RecordTable<EthernetKitResult> json_table;
};

inline constexpr std::string_view kEthernetKitKind = "quilletDriverIntelEthernetV1";
inline constexpr std::string_view kReceiptFileName = "manifest.json";

// The manifest.json of an Intel Ethernet kit.
struct KitReceipt {
  std::string kind{};
  std::string configuration{};
  std::string archive_sha512{};

  friend bool operator==(const KitReceipt&, const KitReceipt&) = default;
  static const json::RecordTable<KitReceipt> json_table;
};

// The largest manifest.json that verification reads; a larger one is refused
// as any oversized offline metadata file is, before it is parsed.
inline constexpr std::size_t kMaxReceiptBytes = 4'096;

// The receipt held by a picked manifest.json, or the sentence that asks for one
// when it does not read as a receipt.
Result<KitReceipt> read_receipt(std::string_view bytes);

// Whether a kit fits this PC: its kind, the configuration digest computed for
// this PC's matching adapters, and the pinned digest of the archive.
Result<void> check_receipt(const KitReceipt& receipt, std::string_view expected_configuration,
                           std::string_view pinned_archive_sha512);

}  // namespace quillet::offline
