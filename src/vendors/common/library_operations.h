#pragma once

// The operations through which the user looks after the vendor package library
// ("vendor-packages": every source's library downloads): its listing, a package
// verified again on request, a package's driver files checked by the source that
// offers that check, and the reviewed removal of one package with its receipt. Each runs in the source-operation frame.
// Nothing here runs a file of a package or touches an installed driver; removal deletes library files only.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/inventory.h"
#include "package_library/package_library_actions.h"
#include "sources/source_host.h"
#include "vendors/common/source_operation.h"

namespace quillet::vendors {

inline constexpr SourceOperationRow kListVendorDownloads{
    .kind = "inspect", .label = "Reading the download library", .can_cancel = false, .success_title = ""};
inline constexpr SourceOperationRow kVerifyVendorDownload{
    .kind = "verify-download", .label = "Verifying the downloaded package", .can_cancel = true, .success_title = ""};

// The listing's entries whose package file and receipt agree, in listing order.
std::vector<model::DownloadLibraryEntry> collect_recorded_library_entries(
    const std::vector<model::DownloadLibraryEntry>& entries);

// Whether a staged offer identifier stays after a removal. The identifiers of
// library packages that their source has restaged are dropped here and put back
// from the recorded entries; a bundle's staged component stays while a bundle
// of its version is still recorded; every other identifier is not the
// library's to judge.
bool keep_staged_id(std::string_view staged_id, const std::vector<model::DownloadLibraryEntry>& recorded,
                    const downloads::PackageSources& sources);

// The deeper check of a library package's driver files that a source offers,
// run as its own operation.
struct LibraryFilesCheck {
  SourceOperationRow row{};
  // The package `id` of the library folder checked; the application-data folder
  // holds the check's working folders.
  std::function<Result<model::PackageVerification>(const std::filesystem::path& library_folder,
                                                   const std::filesystem::path& app_data, std::string_view id,
                                                   const std::atomic<bool>& cancel, const model::Inventory& inventory)>
      run{};
};

// What the sources' content checks bring to a verification.
struct LibraryContentChecks {
  // The inspections of one verification over the host's cancel flag; required.
  std::function<std::unique_ptr<package_library::PackageInspections>(const std::atomic<bool>& cancel)>
      open_inspections{};
  // A sibling of the library in the application-data folder, so that nothing
  // a content step unpacks lands inside the library.
  std::string_view work_folder_name{};
  LibraryFilesCheck files_check{};
};

// One source's checks of the library's packages: they read the packages whose offers name one of
// its manufacturers, and its driver files check answers under its identifier.
struct SourceLibraryChecks {
  std::string_view source;
  std::vector<std::string_view> manufacturers{};
  LibraryContentChecks checks{};
};

struct LibraryOperationServices {
  // The sources whose offer rules the library applies.
  const downloads::PackageSources& sources;
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
  // Every source's checks that brings any. A package whose source brings none is read with the
  // first of them, as the sources that add content checks to the others' expect.
  std::vector<SourceLibraryChecks> checks{};
};

class PackageLibraryOperations {
 public:
  explicit PackageLibraryOperations(LibraryOperationServices services) : services_(std::move(services)) {}

  // download_library.
  Result<model::DownloadLibrary> list_vendor_downloads(sources::SourceHost& host);
  // verify_downloaded_package.
  Result<model::PackageVerification> verify_vendor_download(sources::SourceHost& host, std::string_view id);
  // The driver files check that the source `source` offers.
  Result<model::PackageVerification> verify_driver_files(sources::SourceHost& host, std::string_view source,
                                                         std::string_view id);
  // prepare_package_removal: the one review kept, replacing any earlier one.
  Result<model::PackageRemovalPlan> review_package_removal(sources::SourceHost& host, std::string_view id);
  // remove_downloaded_package: takes the kept review once, whatever follows.
  Result<model::PackageRemovalResult> remove_vendor_download(sources::SourceHost& host, std::string_view plan_id,
                                                             bool confirmed);

 private:
  Result<model::PackageVerification> verify(sources::SourceHost& host, std::string_view id);
  Result<model::PackageVerification> verify_files(sources::SourceHost& host, const LibraryFilesCheck& check,
                                                  std::string_view id);
  Result<model::PackageRemovalPlan> review_removal(sources::SourceHost& host, std::string_view id);
  Result<model::PackageRemovalResult> remove(sources::SourceHost& host, std::string_view plan_id, bool confirmed);

  LibraryOperationServices services_;
  // Not tied to the scan results: clearing them leaves a removal review usable.
  std::mutex removal_mutex_{};
  std::optional<package_library::RemovalReview> removal_{};
};

}  // namespace quillet::vendors
