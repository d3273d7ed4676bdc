#pragma once

// The services the package library's transfer asks of the download sources
// over the real network: the address rule that the source which registered
// an offer's identity gives it (applied to the package address and to every
// redirect target), the redirecting request under that rule, and the checks a
// source adds around the transfer of its own offers.

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/package_hosts.h"
#include "model/scan/vendor_offer.h"
#include "package_library/vendor_transfer.h"

namespace quillet::vendors {

// The rule of the source that registered this offer's identity and names its
// vendor, applied to `address` (its package address or a redirect target).
Result<downloads::PackageUrl> check_vendor_download_address(const downloads::PackageSources& sources,
                                                            const model::VendorUpdateOffer& offer,
                                                            std::string_view address);

// A source's own checks around a library transfer; each passes over the offers it does not review.
class TransferChecks {
 public:
  virtual ~TransferChecks() = default;
  // Asked before anything else of a transfer, so that a package that could
  // only be refused after its transfer is not fetched.
  virtual Result<void> before_transfer(const model::VendorUpdateOffer& offer) = 0;
  // On the locked file whose transfer gave `transferred`; `library_folder`
  // holds the checks' own working folders.
  virtual Result<void> check_members(const model::VendorUpdateOffer& offer, const platform::SharedReadFile& package,
                                     const package_library::TransferResult& transferred,
                                     const std::filesystem::path& library_folder,
                                     const downloads::DownloadMonitor& monitor) = 0;
};

class OfficialVendorServices final : public package_library::VendorServices {
 public:
  OfficialVendorServices(const downloads::NetworkPolicy& network, const downloads::PackageSources& sources,
                         std::vector<std::unique_ptr<TransferChecks>> checks = {})
      : network_(network), sources_(sources), checks_(std::move(checks)) {}

  const downloads::PackageSources& package_sources() const override { return sources_; }
  Result<void> check_vendor_download_address(const model::VendorUpdateOffer& offer) override;
  Result<std::unique_ptr<package_library::VendorResponse>> open_vendor_download_response(
      const model::VendorUpdateOffer& offer, const downloads::DownloadMonitor& monitor) override;
  Result<void> check_bundle_members(const model::VendorUpdateOffer& offer, const platform::SharedReadFile& package,
                                    const package_library::TransferResult& transferred,
                                    const std::filesystem::path& library_folder,
                                    const downloads::DownloadMonitor& monitor) override;

 private:
  const downloads::NetworkPolicy& network_;
  const downloads::PackageSources& sources_;
  std::vector<std::unique_ptr<TransferChecks>> checks_;
};

}  // namespace quillet::vendors
