/*
 * Offers the pack cache's listing, discarding and downloading as operations of the host, each run
 * inside a frame that begins with a fixed row and finishes with the body's result. The maintenance
 * calls pass straight to the cache functions on one folder under the host's data directory. A
 * download first finds the offer among those shown, then collects the inventory and runs catalog
 * discovery again, and fetches only what that second look returns. After verification it stages
 * the identity and records the success, in that order.
 */
#include "vendors/oem/pack_operations.h"

#include <algorithm>
#include <utility>

#include "vendors/common/source_operation.h"
#include "vendors/oem/pack_cache.h"
#include "vendors/oem/provider_pack.h"

namespace quillet::vendors::oem {
namespace {

constexpr SourceOperationRow kPendingDownloads{
    .kind = "pending-downloads", .label = "Reading incomplete downloads", .can_cancel = false, .success_title = ""};
// The only row that can be cancelled: its body hands the host's cancel flag to the transfer, while
// the other bodies pass none.
constexpr SourceOperationRow kStagePack{.kind = "download",
                                        .label = "Rechecking the manufacturer pack",
                                        .can_cancel = true,
                                        .success_title = "Manufacturer pack signature verified"};
constexpr SourceOperationRow kDiscardDownload{
    .kind = "discard-download", .label = "Discarding an incomplete download", .can_cancel = false, .success_title = ""};
constexpr SourceOperationRow kDiscardDownloads{.kind = "discard-downloads",
                                               .label = "Removing incomplete download files",
                                               .can_cancel = false,
                                               .success_title = ""};

constexpr std::string_view kSelectPackText = "Select a downloadable pack from the current manufacturer results.";
constexpr std::string_view kNoLongerOfferedText =
    "The manufacturer pack is no longer available for this machine and Windows release.";

// The first offer of `offers` with this identity that may be downloaded.
const model::VendorOffer* downloadable(const std::vector<model::VendorOffer>& offers, std::string_view id) {
  const auto found = std::ranges::find_if(
      offers, [id](const model::VendorOffer& offer) { return offer.id == id && offer.can_download; });
  // The pointer refers into the caller's vector, so that vector must outlive it and stay
  // unmodified while it is used. Null means that no offer with this identity may be downloaded.
  return found == offers.end() ? nullptr : &*found;
}

std::filesystem::path pack_folder(const sources::SourceHost& host) {
  return host.app_data_dir() / std::string(oem::kCacheFolderName);
}

// Runs `body` in the row's frame, which records a failure as the last error and a failed entry.
template <class T, class Body>
Result<T> in_frame(sources::SourceHost& host, const SourceOperationRow& row, Body body) {
  // When the frame cannot be opened, its error is returned and the body never runs, so the cache
  // is not touched.
  auto running = begin_source_operation(host, row);
  if (!running) return fail(running.error());
  return running->finish(body());
}

}  // namespace

void update_pack_download_progress(sources::SourceHost& host, std::uint64_t completed,
                                   std::optional<std::uint64_t> total) {
  // An unknown total is passed on as 0, so the receiver cannot tell it from a stated total of
  // zero.
  update_vendor_download_progress(host, completed, total.value_or(0));
}

Result<std::vector<DownloadProgress>> PackOperations::list_pending_downloads(sources::SourceHost& host) {
  return in_frame<std::vector<DownloadProgress>>(
      host, kPendingDownloads, [&] { return oem::list_pending_downloads(pack_folder(host), services_.policy); });
}

Result<bool> PackOperations::discard_download(sources::SourceHost& host, std::string_view id) {
  return in_frame<bool>(host, kDiscardDownload,
                        [&] { return oem::discard_download(pack_folder(host), id, services_.policy); });
}

Result<std::uint64_t> PackOperations::discard_all_downloads(sources::SourceHost& host) {
  return in_frame<std::uint64_t>(host, kDiscardDownloads,
                                 [&] { return oem::discard_all_downloads(pack_folder(host)); });
}

Result<std::string> PackOperations::download_manufacturer_pack(sources::SourceHost& host, std::string_view id) {
  return in_frame<std::string>(host, kStagePack, [&] { return download(host, id); });
}

// Runs inside the frame that download_manufacturer_pack opens, so each early return here reaches
// that frame's finish.
Result<std::string> PackOperations::download(sources::SourceHost& host, std::string_view id) {
  // An overlong identity is refused before the offers are fetched, with the same text as one that
  // is not among them.
  if (id.size() > kMaxPackIdBytes) return fail(kSelectPackText);
  auto shown = host.provider_offers();
  if (!shown) return fail(shown.error());
  // The shown offers serve only as a gate: an identity the user could not have selected ends here,
  // before the inventory and catalog work.
  if (downloadable(*shown, id) == nullptr) return fail(kSelectPackText);
  auto inventory = services_.collect_inventory();
  if (!inventory) return fail(inventory.error());
  // Without a discovery service nothing can confirm the offer, so the answer is the same as for a
  // pack that has been withdrawn.
  if (!services_.discover_oem_catalogs) return fail(kNoLongerOfferedText);
  auto rechecked = services_.discover_oem_catalogs(*inventory, host.app_data_dir() / sources::kMetadataFolder);
  if (!rechecked) return fail(rechecked.error());
  // The offer used from here on points into the rechecked list, which must stay alive until the
  // message is built. Its address, digest and title may therefore differ from those shown earlier.
  const model::VendorOffer* offer = downloadable(*rechecked, id);
  if (offer == nullptr) return fail(kNoLongerOfferedText);
  // The title comes from the rechecked offer, so the row's own label stands until the recheck has
  // succeeded.
  host.relabel_operation("Downloading " + offer->title);
  // The network and the monotonic clock are dereferenced here, so both must be set before a
  // download starts.
  const oem::PackDownloadContext context{services_.policy, *services_.network, host.clock(), *services_.monotonic,
                                         host.uuids()};
  // The progress callback holds the host by reference, and reports through the same function that
  // turns a missing total into 0.
  auto verified = oem::download_oem_provider_pack(
      *offer, pack_folder(host), host.cancel_token().flag(),
      [&host](std::uint64_t done, std::optional<std::uint64_t> total) {
        update_pack_download_progress(host, done, total);
      },
      context);
  if (!verified) return fail(verified.error());
  std::string message = "Pack downloaded and verified: " + offer->title + ". Publisher: " + verified->publisher.name +
                        ". " + std::to_string(verified->size) +
                        " bytes. Stored as an inert file; nothing was installed.";
  // Staging comes after verification, so an identity whose pack failed is not staged by this call.
  // If staging itself fails, the operation fails and no success is recorded.
  if (auto staged = add_staged_id(host, id); !staged) return fail(staged.error());
  // The verified pack is stored whatever the history does: a success entry that
  // cannot be saved is said in the answer, which stays the download's own.
  return record_source_success(host, kStagePack, std::move(message)).message;
}

}  // namespace quillet::vendors::oem
