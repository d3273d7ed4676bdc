/*
 * Answers what a package transfer asks of the download sources: whether an offer may be fetched,
 * the opened response, and whether the received file passes. The same address rule serves the
 * early check and the opening, where it also judges redirect targets. The sources' own checks run
 * in the order they were given, and the first failure is returned at once.
 */
#include "vendors/common/vendor_transfer_services.h"

#include "downloads/package_sources.h"
#include "package_library/package_library.h"
#include "package_library/vendor_response.h"
#include "vendors/common/vendor_download_request.h"

namespace quillet::vendors {

Result<downloads::PackageUrl> check_vendor_download_address(const downloads::PackageSources& sources,
                                                            const model::VendorUpdateOffer& offer,
                                                            std::string_view address) {
  auto publisher = package_library::check_vendor_offer(sources, offer.id, offer.available_version);
  if (!publisher) return fail(publisher.error());
  const downloads::PackageSource* source = sources.find(offer.vendor);
  // The source found by vendor must be the very object that registered the offer's id, so an id
  // from one source under another's vendor name is refused. The null test comes first because the
  // later tests rely on a found source.
  if (source == nullptr || sources.offer_rule(offer.id).first != source || !source->offer_address) {
    return fail(downloads::kPublisherPolicyText);
  }
  return source->offer_address(offer, address);
}

Result<void> OfficialVendorServices::check_vendor_download_address(const model::VendorUpdateOffer& offer) {
  for (const auto& checks : checks_) {
    if (auto checked = checks->before_transfer(offer); !checked) return checked;
  }
  // The qualifier is needed: inside the class the bare name finds the member function, which hides
  // the free one.
  auto address = vendors::check_vendor_download_address(sources_, offer, offer.package_url);
  if (!address) return fail(address.error());
  return {};
}

Result<std::unique_ptr<package_library::VendorResponse>> OfficialVendorServices::open_vendor_download_response(
    const model::VendorUpdateOffer& offer, const downloads::DownloadMonitor& monitor) {
  return vendors::open_vendor_download_response(
      offer.package_url,
      [this, &offer](std::string_view address) {
        // Borrowing the offer is enough, since the policy is called only until the opening
        // returns.
        return vendors::check_vendor_download_address(sources_, offer, address);
      },
      [this](const downloads::PackageUrl& address, const downloads::DownloadMonitor& watch) {
        return package_library::open_https_vendor_answer(address, network_, sources_, watch);
      },
      monitor);
}

Result<void> OfficialVendorServices::check_bundle_members(const model::VendorUpdateOffer& offer,
                                                          const platform::SharedReadFile& package,
                                                          const package_library::TransferResult& transferred,
                                                          const std::filesystem::path& library_folder,
                                                          const downloads::DownloadMonitor& monitor) {
  for (const auto& checks : checks_) {
    if (auto checked = checks->check_members(offer, package, transferred, library_folder, monitor); !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace quillet::vendors
