#pragma once

// The Intel Ethernet offline kit's records: the answers of its three commands
// and the manifest.json that binds a kit to its target PC.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::vendors::intel {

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

}  // namespace quillet::vendors::intel
