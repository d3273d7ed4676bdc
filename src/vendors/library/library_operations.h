#pragma once

// The operations through which the user looks after the vendor package library
// ("vendor-packages": the NVIDIA, AMD and Intel downloads): its listing, a
// package verified again on request, an NVIDIA package's driver files checked
// against their catalogs, and the reviewed removal of one package with its
// receipt. Each runs in the source-operation frame. Nothing here runs a file
// of a package or touches an installed driver; removal deletes library files only.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/inventory.h"
#include "package_library/package_library_actions.h"
#include "vendors/common/source_operation.h"

namespace quillet::vendors::nvidia {
struct NvidiaVerificationContext;
}  // namespace quillet::vendors::nvidia

namespace quillet::vendors::library {

inline constexpr SourceOperationRow kListVendorDownloads{
    .kind = "inspect", .label = "Reading the download library", .can_cancel = false, .success_title = ""};
inline constexpr SourceOperationRow kVerifyVendorDownload{
    .kind = "verify-download", .label = "Verifying the downloaded package", .can_cancel = true, .success_title = ""};
inline constexpr SourceOperationRow kVerifyNvidiaDriverFiles{
    .kind = "verify-download", .label = "Verifying NVIDIA driver files", .can_cancel = true, .success_title = ""};

// The library and the two working folders of the NVIDIA checks, siblings in the
// application-data folder, so that nothing unpacked lands inside the library.
inline constexpr std::string_view kLibraryFolderName = "vendor-packages";
inline constexpr std::string_view kMetadataAuthFolderName = "nvidia-metadata-auth";
inline constexpr std::string_view kPayloadAuthFolderName = "nvidia-payload-auth";

// The listing's entries whose package file and receipt agree, in listing order.
std::vector<model::DownloadLibraryEntry> collect_recorded_library_entries(
    const std::vector<model::DownloadLibraryEntry>& entries);

// Whether a staged offer identifier stays after a removal. The identifiers of
// library packages are dropped here and put back from the recorded entries; an
// AMD chipset component stays while its bundle's version is still recorded;
// every other source's identifier is not the library's to judge.
bool keep_staged_id(std::string_view staged_id, const std::vector<model::DownloadLibraryEntry>& recorded);

struct LibraryOperationServices {
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
  // The NVIDIA checks' steps, with each install profile's preflight; must outlive the operations.
  const nvidia::NvidiaVerificationContext* verification = nullptr;
};

class PackageLibraryOperations {
 public:
  explicit PackageLibraryOperations(LibraryOperationServices services) : services_(std::move(services)) {}

  // download_library.
  Result<model::DownloadLibrary> list_vendor_downloads(engine::Engine& engine);
  // verify_downloaded_package.
  Result<model::PackageVerification> verify_vendor_download(engine::Engine& engine, std::string_view id);
  // verify_nvidia_driver_files.
  Result<model::PackageVerification> verify_nvidia_driver_files_op(engine::Engine& engine, std::string_view id);
  // prepare_package_removal: the one review kept, replacing any earlier one.
  Result<model::PackageRemovalPlan> review_package_removal(engine::Engine& engine, std::string_view id);
  // remove_downloaded_package: takes the kept review once, whatever follows.
  Result<model::PackageRemovalResult> remove_vendor_download(engine::Engine& engine, std::string_view plan_id,
                                                             bool confirmed);

 private:
  Result<model::PackageVerification> verify(engine::Engine& engine, std::string_view id);
  Result<model::PackageVerification> verify_files(engine::Engine& engine, std::string_view id);
  Result<model::PackageRemovalPlan> review_removal(engine::Engine& engine, std::string_view id);
  Result<model::PackageRemovalResult> remove(engine::Engine& engine, std::string_view plan_id, bool confirmed);

  LibraryOperationServices services_;
  // Not tied to the scan results: clearing them leaves a removal review usable.
  std::mutex removal_mutex_{};
  std::optional<download::package_library::RemovalReview> removal_{};
};

}  // namespace quillet::vendors::library
