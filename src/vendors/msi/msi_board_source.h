#pragma once

// The Micro-Star board source: the Realtek LAN and audio drivers of the one
// supported board, checked against the board vendor's own archives. Only the
// archives' metadata is read; an archive is offered once its base INF is
// authenticated against its catalog and a present device needs it. Offers are
// download-only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "downloads/network_policy.h"
#include "json/record.h"
#include "json/written_json.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "sources/scan_sources.h"
#include "vendors/msi/msi_inf.h"

namespace quillet::vendors::msi {

inline constexpr std::string_view kMsiSourceId = "msi-realtek-official";
inline constexpr std::string_view kMsiOfferKeyPrefix = "msi-realtek:";
inline constexpr std::string_view kMsiSourceUnfinishedText = "MSI source check could not finish. Scan again.";
inline constexpr std::size_t kMaxMsiDevices = 20'000;
inline constexpr std::size_t kMaxMsiDeviceHardwareIds = 64;
inline constexpr std::size_t kMaxMsiDeviceCompatibleIds = 64;
inline constexpr std::size_t kMaxMsiDeviceIdBytes = 2'048;
inline constexpr std::size_t kMaxMsiMatchedIdBytes = 512;
// "PCI\VEN_10EC&DEV_8125&REV_" and two hexadecimal digits.
inline constexpr std::size_t kMsiLanRevisionIdBytes = 28;

// One row of the board package table.
struct MsiBoardPackage {
  std::string_view inf_path;
  std::string_view archive_url;
  std::string_view driver_class;
  std::string_view driver_name;
  std::string_view base_hardware_id;
  std::string_view board_hardware_id;
  std::string_view kind;
};

// The LAN row, then the audio row.
std::span<const MsiBoardPackage> msi_board_package_table();

// One reviewed archive offer; its JSON keys come out in this order, all present.
struct MsiOfferPackage {
  std::string id{};
  std::string title{};
  std::string package_url{};
  std::string archive_etag{};
  std::uint64_t archive_size = 0;
  std::string inf_name{};
  std::string inf_archive_path{};
  std::string inf_sha256{};
  std::string catalog_name{};
  std::string catalog_archive_path{};
  std::string catalog_sha256{};
  std::string catalog_signer{};
  std::string version{};
  std::string driver_date{};
  std::vector<std::string> device_ids{};
  bool manufacturer_replacement = false;
  bool uses_compatible_id = false;

  friend bool operator==(const MsiOfferPackage&, const MsiOfferPackage&) = default;
  static const json::RecordTable<MsiOfferPackage> json_table;
};

Result<json::WrittenJson> serialize_msi_offer_package(const MsiOfferPackage& package);
// The compact text whose bytes the download review's binding is taken over.
void serialize_msi_offer_package_receipt(const MsiOfferPackage& package, std::string& out);

// One row's answer: a failure text, or its offer (none when no device needs
// it) with the devices whose installed Realtek version it compared.
struct MsiRowCheck {
  std::optional<MsiOfferPackage> package{};
  std::vector<std::string> version_checked_ids{};
};
struct MsiPackageCheck {
  const MsiBoardPackage* row = nullptr;
  Result<MsiRowCheck> result = MsiRowCheck{};
};

struct MsiSourceResult {
  std::vector<model::Update> offers{};
  std::vector<model::SourceStatus> statuses{};
  std::vector<MsiOfferPackage> packages{};
  std::vector<std::string> version_checked_ids{};
};

struct MsiDeviceMatch {
  std::vector<std::string> offered_ids{};
  std::vector<std::string> version_checked_ids{};
  bool manufacturer_replacement = false;
  bool uses_compatible_id = false;
};

struct MsiSourceServices {
  const downloads::NetworkPolicy& network;
  base::WallClock& clock;
};

bool is_supported_msi_board(const model::Machine& machine);

// Never fails: every failure becomes a status.
MsiSourceResult check_msi_realtek_source(const model::Inventory& inventory, const MsiSourceServices& services);

std::vector<MsiPackageCheck> msi_board_packages(const model::Inventory& inventory, const MsiSourceServices& services);

bool msi_package_has_candidate(const model::Inventory& inventory, const MsiBoardPackage& row);

Result<MsiRowCheck> build_msi_realtek_offers(const model::Inventory& inventory, const MsiBoardPackage& row,
                                             const downloads::NetworkPolicy& network);

Result<MsiDeviceMatch> match_msi_package_devices(std::span<const model::Device> devices, const MsiBoardPackage& row,
                                                 const MsiInfSummary& inf);

bool zip_name_ends_with(std::string_view name, std::string_view suffix);

// Removes, keeping the order of the rest, every key of the Micro-Star source.
void drop_msi_realtek_keys(std::vector<std::string>& keys);

sources::SourceAnswer msi_source_answer(const MsiSourceResult& result);

class MsiScanSource final : public sources::ScanSource {
 public:
  // `network` outlives the source.
  explicit MsiScanSource(const downloads::NetworkPolicy& network) : network_(network) {}

  std::string_view id() const override { return kMsiSourceId; }
  sources::ReportStage stage() const override { return sources::ReportStage::ManufacturerPacks; }
  std::string_view unfinished_text() const override { return kMsiSourceUnfinishedText; }
  sources::SourceAnswer check(const model::Inventory& inventory, const sources::SourceCheckContext& context) override;

 private:
  const downloads::NetworkPolicy& network_;
};

}  // namespace quillet::vendors::msi
