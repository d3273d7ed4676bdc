#pragma once

// The one procedure that brings a vendor driver package into the package
// library: the body written straight into a new library file and hashed on the
// way, the publisher checked with the file locked, the locked file proven to be
// the one written and hashed again, and only then registered with a durable
// receipt. A file that fails any step is removed; nothing runs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/package_sources.h"
#include "downloads/verified_download.h"
#include "model/scan/vendor_offer.h"
#include "package_library/package_library.h"
#include "platform/cache_files.h"
#include "platform/shared_read_file.h"

namespace quillet::package_library {

inline constexpr std::uint64_t kMaxVendorPackageBytes = 2'147'483'648;
// The library's bytes plus the new package, leaving room for its receipt.
inline constexpr std::uint64_t kMaxLibraryBytesWithPackage = 6'442'434'560;
inline constexpr std::size_t kVendorCopyBufferBytes = 65'536;

inline constexpr std::string_view kOfferStateText =
    "Only a confirmed newer or missing-driver, download-only vendor offer can enter this transfer.";
inline constexpr std::string_view kVendorCancelledText = "Vendor download cancelled; no driver was installed.";
inline constexpr std::string_view kMissingLengthText = "Missing package length";
inline constexpr std::string_view kInsufficientQuotaText = "The vendor cache has insufficient quota for this package.";
inline constexpr std::string_view kLengthPolicyText = "The vendor package length is outside the 2 GiB download policy.";
inline constexpr std::string_view kStalledText =
    "Vendor transfer stalled or was interrupted; no verified package was produced";
inline constexpr std::string_view kMoreThanDeclaredText = "The vendor sent more data than declared";
inline constexpr std::string_view kCannotWriteText = "Cannot write the vendor package";
inline constexpr std::string_view kTruncatedText = "The vendor returned a truncated package";
inline constexpr std::string_view kCannotFlushText = "Cannot flush the downloaded package";
inline constexpr std::string_view kObjectChangedText = "The vendor cache object changed before verification.";
inline constexpr std::string_view kCannotRewindText = "Cannot rewind verified package";
inline constexpr std::string_view kChangedAfterTransferText =
    "The vendor package changed after transfer; it was not accepted.";
inline constexpr std::string_view kVendorIdentityText = "Vendor cache file identity is unavailable or linked.";

// A vendor's answer to the package request, as the transfer reads it.
class VendorResponse {
 public:
  virtual ~VendorResponse() = default;
  // The exact body length the response announced, if it announced one.
  virtual std::optional<std::uint64_t> declared_length() const = 0;
  // The next bytes of the body, at most into.size(); 0 once the body has ended.
  virtual Result<std::size_t> read(std::span<std::byte> into) = 0;
};

// What a transfer wrote: its byte count and SHA-256 (64 lower-case hexadecimal digits).
struct TransferResult {
  std::uint64_t bytes = 0;
  std::string sha256{};
};

// What the vendor sources provide to the transfer: their address policy, their
// way of asking for the package, and the member checks of the bundles they
// review.
class VendorServices {
 public:
  virtual ~VendorServices() = default;
  // The registered sources whose offer rules the transfer and the library apply.
  virtual const downloads::PackageSources& package_sources() const = 0;
  virtual Result<void> check_vendor_download_address(const model::VendorUpdateOffer& offer) = 0;
  virtual Result<std::unique_ptr<VendorResponse>> open_vendor_download_response(
      const model::VendorUpdateOffer& offer, const downloads::DownloadMonitor& monitor) = 0;
  // The member checks that apply to this offer's bundle (none for most), on the
  // locked file whose transfer gave `transferred`, each with a fresh device
  // inventory; `library_folder` holds the checks' own working folders.
  virtual Result<void> check_bundle_members(const model::VendorUpdateOffer& offer,
                                            const platform::SharedReadFile& package, const TransferResult& transferred,
                                            const std::filesystem::path& library_folder,
                                            const downloads::DownloadMonitor& monitor) = 0;
};

// The size and SHA-1 a source publishes for the package, with the texts its
// checks fail with.
struct PublishedDigests {
  std::uint64_t size = 0;
  std::string sha1{};
  downloads::PublishedDigestTexts texts{};
};

struct VendorTransferContext {
  VendorServices& services;
  LibraryContext library;
};

// The transfer reached from the reviewed graphics downloads.
Result<VerifiedVendorPackage> vendor_download_body(const model::VendorUpdateOffer& offer,
                                                   const std::filesystem::path& library_folder,
                                                   downloads::DownloadMonitor& monitor, VendorTransferContext context);

// The download of a bundle offer.
Result<VerifiedVendorPackage> download_vendor_offer(const model::VendorUpdateOffer& offer,
                                                    const std::filesystem::path& library_folder,
                                                    downloads::DownloadMonitor& monitor, VendorTransferContext context);

// The download of a package held to the size and SHA-1 its source publishes.
Result<VerifiedVendorPackage> download_vendor_package(const model::VendorUpdateOffer& offer,
                                                      const std::filesystem::path& library_folder,
                                                      downloads::DownloadMonitor& monitor,
                                                      VendorTransferContext context, const PublishedDigests& digests);

namespace vendor_download {

// Copies the body into the file, hashing and reporting progress on the way.
Result<TransferResult> copy_body_hashed(std::unique_ptr<VendorResponse> response, platform::ExclusiveFile& file,
                                        std::uint64_t declared_length, downloads::DownloadMonitor& monitor);

// Hashes the open file from its position, held to the declared length.
Result<TransferResult> copy_reader_hashed(const platform::SharedReadFile& file, std::uint64_t declared_length,
                                          const downloads::DownloadMonitor& monitor);

}  // namespace vendor_download

// The name a verified package is moved to when its receipt could not be
// written, so that no sweep of interrupted downloads takes it.
std::string preserved_package_name(std::string_view id);

}  // namespace quillet::package_library
