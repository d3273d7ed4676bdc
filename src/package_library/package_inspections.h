#pragma once

// The looks inside a verified library package that the sources provide. The
// library hands them the file it holds after its publisher and bytes checks and
// records their answers or failure texts; no answer of theirs grants
// installation. Each source's own check after the manifest is added by the
// composition root under the name the source's offers carry, so this layer
// decides by that name alone.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "downloads/verified_download.h"
#include "formats/sevenzip/archive_directory.h"
#include "model/catalog/package_envelope.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/inventory.h"
#include "platform/shared_read_file.h"

namespace quillet::package_library {

// What inspecting a package's archive directory found.
struct InspectedPackage {
  model::PayloadSummary summary{};
  // The directory itself, for the steps that read members by it.
  formats::sevenzip::ArchiveDirectory directory{};
};

// A library package whose envelope and manifest were read, as a source's own
// content check is given it.
struct InspectedLibraryPackage {
  const platform::SharedReadFile& package;
  const InspectedPackage& inspected;
  // The receipt's version and SHA-256.
  std::string_view version;
  std::string_view sha256;
  const model::Inventory& inventory;
  // Where the check may unpack what it authenticates.
  const std::filesystem::path& work_folder;
  const downloads::DownloadMonitor& cancel;
};

// Records the check's answer or its failure text in `result`; a cancellation
// is seen by the caller after it.
using ContentCheck = std::function<void(model::PackageVerification& result, const InspectedLibraryPackage& package)>;

class PackageInspections {
 public:
  virtual ~PackageInspections() = default;

  // The PE headers, certificate table and embedded archive header, read without running anything.
  virtual Result<model::PackageInspection> read_envelope(const platform::SharedReadFile& package) = 0;
  virtual Result<InspectedPackage> inspect_package(const platform::SharedReadFile& package,
                                                   const downloads::DownloadMonitor& cancel) = 0;

  // `source` is the manufacturer its offers name; a check added again for the
  // same source replaces the one before.
  void add_content_check(std::string_view source, ContentCheck check) {
    for (auto& [name, held] : content_checks_) {
      if (name == source) {
        held = std::move(check);
        return;
      }
    }
    content_checks_.emplace_back(std::string(source), std::move(check));
  }
  // Nothing when the source brings no check of its own.
  const ContentCheck* content_check(std::string_view source) const {
    for (const auto& [name, check] : content_checks_) {
      if (name == source) return &check;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::string, ContentCheck>> content_checks_{};
};

}  // namespace quillet::package_library
