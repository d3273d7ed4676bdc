#pragma once

// The four operations through which the user downloads a manufacturer driver
// pack and manages the downloads a pause or an interruption left behind, each
// in the per-source operation frame. A pack is only downloaded and checked; it
// stays an inert file in "provider-packages".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "downloads/network_policy.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/inventory.h"
#include "model/scan/vendor_offer.h"
#include "sources/scan_sources.h"
#include "sources/source_host.h"
#include "vendors/oem/pack_requests.h"

namespace quillet::vendors::oem {

inline constexpr std::size_t kMaxPackIdBytes = 128;

// What the operations reach beyond the source host.
struct PackOperationServices {
  PackAddressPolicy policy{};
  const downloads::NetworkPolicy* network = nullptr;
  base::MonotonicClock* monotonic = nullptr;
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
  // The manufacturer catalogs rechecked for this machine with the "metadata"
  // folder: the fresh offers (discover_oem_catalogs).
  std::function<Result<std::vector<model::VendorOffer>>(const model::Inventory& inventory,
                                                        const std::filesystem::path& metadata_folder)>
      discover_oem_catalogs{};
};

class PackOperations {
 public:
  explicit PackOperations(PackOperationServices services) : services_(std::move(services)) {}

  // get_pending_downloads.
  Result<std::vector<DownloadProgress>> list_pending_downloads(sources::SourceHost& host);
  // stage_provider_pack: the message of the verified download.
  Result<std::string> download_manufacturer_pack(sources::SourceHost& host, std::string_view id);
  // discard_download: whether an interrupted download was found and removed.
  Result<bool> discard_download(sources::SourceHost& host, std::string_view id);
  // discard_all_downloads: the number of files removed.
  Result<std::uint64_t> discard_all_downloads(sources::SourceHost& host);

 private:
  Result<std::string> download(sources::SourceHost& host, std::string_view id);

  PackOperationServices services_;
};

// The transfer's progress on the running operation: its bytes and its total, 0
// when unknown. A broken state lock changes nothing; it never fails.
void update_pack_download_progress(sources::SourceHost& host, std::uint64_t completed,
                                   std::optional<std::uint64_t> total);

}  // namespace quillet::vendors::oem
