#include "vendors/common/vendor_transfer_services.h"

#include "downloads/package_library.h"
#include "downloads/package_sources.h"
#include "package_library/vendor_response.h"
#include "vendors/common/vendor_download_request.h"

namespace quillet::vendors {

Result<download::PackageUrl> check_vendor_download_address(const model::VendorUpdateOffer& offer,
                                                           std::string_view address) {
  auto publisher = download::package_library::check_vendor_offer(offer.id, offer.available_version);
  if (!publisher) return fail(publisher.error());
  const download::PackageSource* source = download::package_sources().find(offer.vendor);
  if (source == nullptr || download::package_sources().offer_rule(offer.id).first != source || !source->offer_address) {
    return fail(download::kPublisherPolicyText);
  }
  return source->offer_address(offer, address);
}

Result<void> OfficialVendorServices::check_vendor_download_address(const model::VendorUpdateOffer& offer) {
  for (const auto& checks : checks_) {
    if (auto checked = checks->before_transfer(offer); !checked) return checked;
  }
  auto address = vendors::check_vendor_download_address(offer, offer.package_url);
  if (!address) return fail(address.error());
  return {};
}

Result<std::unique_ptr<download::VendorResponse>> OfficialVendorServices::open_vendor_download_response(
    const model::VendorUpdateOffer& offer, const download::DownloadMonitor& monitor) {
  return vendors::open_vendor_download_response(
      offer.package_url,
      [&offer](std::string_view address) { return vendors::check_vendor_download_address(offer, address); },
      [this](const download::PackageUrl& address, const download::DownloadMonitor& watch) {
        return download::open_https_vendor_answer(address, network_, watch);
      },
      monitor);
}

Result<void> OfficialVendorServices::check_bundle_members(const model::VendorUpdateOffer& offer,
                                                          const platform::SharedReadFile& package,
                                                          const download::TransferResult& transferred,
                                                          const std::filesystem::path& library_folder,
                                                          const download::DownloadMonitor& monitor) {
  for (const auto& checks : checks_) {
    if (auto checked = checks->check_members(offer, package, transferred, library_folder, monitor); !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace quillet::vendors
