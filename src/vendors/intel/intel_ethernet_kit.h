#pragma once

// The Intel Ethernet offline kit: a device request from a PC without a network
// reviewed on a connected PC, the pinned Intel archive written with a manifest
// that binds it to the target's configuration into a new folder on a local or
// USB drive, and that folder checked again on the target against its current
// adapters. Nothing here installs a driver.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "offline/kit_files.h"
#include "sources/source_host.h"
#include "vendors/common/offline_kit.h"
#include "vendors/intel/intel_ethernet.h"
#include "vendors/intel/intel_ethernet_archive.h"
#include "vendors/intel/intel_ethernet_kit_records.h"
#include "vendors/intel/intel_ethernet_review_slot.h"

namespace quillet::vendors::intel {

inline constexpr std::string_view kEthernetKitFolderPrefix = "EthernetKit";
// The archive, and room for the manifest beside it.
inline constexpr std::uint64_t kEthernetManifestRoomBytes = 4'096;
// How old a device request, and its scan, may be; and how far ahead of this PC's clock.
inline constexpr std::uint64_t kRequestAgeLimitSeconds = 2'592'000;
inline constexpr std::uint64_t kRequestClockAllowanceSeconds = 300;
inline constexpr std::uint64_t kEthernetReviewSeconds = 600;

inline constexpr std::string_view kEthernetReviewLabel = "Checking Intel Ethernet compatibility";
inline constexpr std::string_view kEthernetExportLabel = "Downloading the Intel Ethernet kit";
inline constexpr std::string_view kEthernetVerifyLabel = "Verifying the Intel Ethernet kit for this PC";
inline constexpr std::string_view kEthernetRequestTitle = "Open the target PC's offline inventory request";
inline constexpr std::string_view kEthernetFolderTitle = "Choose a local or USB folder for the Intel Ethernet kit";

inline constexpr std::string_view kInvalidExclusionText = "The saved update exclusion is invalid.";
inline constexpr std::string_view kEthernetExcludedText =
    "An Ethernet adapter or driver version is excluded on this PC.";
inline constexpr std::string_view kNoEthernetAdapterText =
    "No supported Intel Ethernet adapter needs this driver on the target PC.";
inline constexpr std::string_view kOldRequestText =
    "The offline device request is older than 30 days or has an invalid timestamp. Export a new scan from the target "
    "PC.";
inline constexpr std::string_view kOpenRequestAgainText = "Open the Ethernet device request again.";
inline constexpr std::string_view kEthernetReviewExpiredText =
    "The Ethernet review expired. Open the device request again.";
inline constexpr std::string_view kExtraKitFilesText =
    "The Ethernet kit folder contains extra files. Choose the original kit folder.";

// The answer of the three commands for a review, with the kit folder when one is involved.
EthernetKitResult ethernet_kit_result(const EthernetReview& review, std::optional<std::filesystem::path> directory);

// The adapters of `inventory` that the kit would serve, and the digest of the
// target they make; `settings` only for this PC's own inventory, whose
// exclusions then apply. The answer has no id and no expiry.
Result<EthernetReview> review_ethernet_kit_target(const model::Inventory& inventory, std::uint64_t now,
                                                  const model::Settings* settings, const IntelEthernetKitFacts& facts);

// The review of another PC's device request, good for ten minutes at most.
Result<EthernetReview> check_ethernet_kit_request(std::string_view request, std::uint64_t now, base::UuidSource& uuids,
                                                  const IntelEthernetKitFacts& facts);

// What writing a kit reaches beyond the review and the folder.
struct EthernetKitWriter {
  const downloads::NetworkPolicy& network;
  const std::atomic<bool>& cancel;
  EthernetProgress progress{};
  const IntelEthernetKitFacts& facts;
  base::UuidSource& uuids;
};

// A new kit folder in `folder` with the verified archive and its manifest; a
// failure once that folder exists removes what was made in it and the folder.
Result<EthernetKitResult> write_ethernet_kit(const EthernetReview& review, const std::filesystem::path& folder,
                                             std::uint64_t now, const EthernetKitWriter& writer);

// The kit folder checked against this PC: its members, its manifest, this PC's
// adapters and settings, and the archive. Nothing is written.
Result<EthernetKitResult> verify_ethernet_kit_folder(const std::filesystem::path& folder,
                                                     const model::Inventory& inventory, const model::Settings& settings,
                                                     std::uint64_t now, const IntelEthernetKitFacts& facts);

// What the kit reaches beyond the host of its operations; each must outlive it.
struct EthernetKitServices {
  // The network the archive comes over.
  const downloads::NetworkPolicy& network;
  // This PC's device inventory.
  std::function<Result<model::Inventory>()> collect_inventory;
  offline::FolderPicker pick_folder;
  offline::JsonFilePicker pick_json_file;
  // None: the facts this build pins.
  const IntelEthernetKitFacts* facts = nullptr;
};

// review_ethernet_kit, export_ethernet_kit and verify_ethernet_kit, with the one
// review a kit is written from. Each opens its dialog before it takes the
// operation slot.
class EthernetKitOperations final : public OfflineKitOperations {
 public:
  explicit EthernetKitOperations(EthernetKitServices services) : services_(std::move(services)) {}

  Result<EthernetKitResult> review_ethernet_kit(sources::SourceHost& host);
  Result<EthernetKitResult> export_ethernet_kit(sources::SourceHost& host, std::string_view plan_id);
  Result<EthernetKitResult> verify_ethernet_kit(sources::SourceHost& host);
  // A copy of the review kept for one export when `id` names it.
  std::optional<EthernetReview> kept_review(std::string_view id) const { return review_.find(id); }

  Result<std::string> review_kit_request(sources::SourceHost& host) override;
  Result<std::string> export_kit(sources::SourceHost& host, std::string_view plan_id) override;
  Result<std::string> verify_kit(sources::SourceHost& host) override;

 private:
  const IntelEthernetKitFacts& facts() const;

  EthernetKitServices services_;
  EthernetReviewSlot review_{};
};

}  // namespace quillet::vendors::intel
