#pragma once

// The vendor-specific looks inside a verified library package (the NVIDIA and
// AMD graphics installers), which the vendor areas provide. The library hands
// them the file it holds after its publisher and bytes checks and records
// their answers or failure texts; no answer of theirs grants installation.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "downloads/verified_download.h"
#include "formats/package_directory.h"
#include "model/catalog/installer_manifest.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/inventory.h"
#include "platform/shared_read_file.h"

namespace quillet::download::package_library {

inline constexpr std::string_view kInspectionUnavailableText =
    "This package content inspection is not available in this build. The verified file remains inert; no "
    "extraction or installation is authorized.";

// What inspecting a package's archive directory found.
struct InspectedPackage {
  model::PayloadSummary summary{};
  // The directory itself, for the steps that read members by it.
  formats::PackageManifest directory{};
};

class PackageInspections {
 public:
  virtual ~PackageInspections() = default;

  // The PE headers, certificate table and embedded archive header, read without running anything.
  virtual Result<model::PackageInspection> read_envelope(const platform::SharedReadFile& package) = 0;
  virtual Result<InspectedPackage> inspect_package(const platform::SharedReadFile& package,
                                                   const DownloadMonitor& cancel) = 0;
  // `release` and `sha256` are the receipt's.
  virtual Result<model::NvidiaMetadataVerification> verify_nvidia_metadata(
      const platform::SharedReadFile& package, const InspectedPackage& inspected, const model::Inventory& inventory,
      std::string_view release, std::string_view sha256, const std::filesystem::path& work_folder,
      const DownloadMonitor& cancel) = 0;
  virtual Result<std::vector<model::AmdDisplayInfReview>> verify_amd_base_display(
      const platform::SharedReadFile& package, const InspectedPackage& inspected, const model::Inventory& inventory,
      const DownloadMonitor& cancel) = 0;
};

// Answers every inspection with kInspectionUnavailableText, until the vendor
// areas provide theirs.
class UnavailableInspections final : public PackageInspections {
 public:
  Result<model::PackageInspection> read_envelope(const platform::SharedReadFile&) override {
    return fail(ErrorKind::unavailable, kInspectionUnavailableText);
  }
  Result<InspectedPackage> inspect_package(const platform::SharedReadFile&, const DownloadMonitor&) override {
    return fail(ErrorKind::unavailable, kInspectionUnavailableText);
  }
  Result<model::NvidiaMetadataVerification> verify_nvidia_metadata(const platform::SharedReadFile&,
                                                                   const InspectedPackage&, const model::Inventory&,
                                                                   std::string_view, std::string_view,
                                                                   const std::filesystem::path&,
                                                                   const DownloadMonitor&) override {
    return fail(ErrorKind::unavailable, kInspectionUnavailableText);
  }
  Result<std::vector<model::AmdDisplayInfReview>> verify_amd_base_display(const platform::SharedReadFile&,
                                                                          const InspectedPackage&,
                                                                          const model::Inventory&,
                                                                          const DownloadMonitor&) override {
    return fail(ErrorKind::unavailable, kInspectionUnavailableText);
  }
};

}  // namespace quillet::download::package_library
