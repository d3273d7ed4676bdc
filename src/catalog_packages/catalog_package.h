#pragma once

// A catalog package that the download left in the catalog package cache, read
// again before anything else may look inside it: the file held exclusively,
// its size and SHA-256 proved once more, and only then its cabinet inspected
// (formats/cabinet.h) for the members the caller asked for, held in memory.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/cabinet.h"
#include "platform/cache_files.h"

namespace quillet::catalog_packages {

using formats::CabInspectionMode;
using formats::CabMember;

inline constexpr std::chrono::seconds kCatalogVerificationLimit{60};
inline constexpr std::size_t kCatalogPackageChunkBytes = 65'536;

inline constexpr std::string_view kCatalogCancelledText = "Catalog package operation cancelled";
inline constexpr std::string_view kCatalogTimeLimitText = "Catalog package operation exceeded its time limit";
inline constexpr std::string_view kMissingPackageDirectoryText = "Missing package directory";
inline constexpr std::string_view kInvalidStagedSizeText = "Invalid staged CAB size";
inline constexpr std::string_view kCannotReadPackageText = "Cannot read Catalog package";
inline constexpr std::string_view kPackageExceedsSizeText = "Catalog package exceeds declared size";
inline constexpr std::string_view kPackageMismatchText = "Catalog package size or SHA-256 mismatch";

// A package in the cache: the file has exactly `size_bytes` bytes with this SHA-256.
struct StagedCatalogPackage {
  std::filesystem::path path{};
  // 64 lower-case hexadecimal digits.
  std::string sha256{};
  std::uint64_t size_bytes = 0;

  friend bool operator==(const StagedCatalogPackage&, const StagedCatalogPackage&) = default;
};

// The cancel flag a job shares with the engine and the point on the monotonic
// clock its steps must finish by.
struct PackageDeadline {
  const std::atomic<bool>* cancel;
  base::MonotonicClock* clock;
  std::chrono::nanoseconds at;
};

// Cancel first, then the time: reaching the deadline exactly is already too late.
Result<void> check_catalog_package_deadline(const PackageDeadline& deadline);

// Holds the cached file exclusively, proves its size and digest, then inspects
// its cabinet within a minute of starting. The file is never changed.
Result<std::vector<CabMember>> verify_staged_catalog_package(const StagedCatalogPackage& package,
                                                             const std::atomic<bool>& cancel, CabInspectionMode mode,
                                                             base::MonotonicClock& clock);

// The inspection of a file already held at its start; the file is closed in every case.
Result<std::vector<CabMember>> inspect_catalog_cab(platform::ExclusiveFile file, std::uint64_t declared_size,
                                                   const PackageDeadline& deadline, CabInspectionMode mode);

}  // namespace quillet::catalog_packages
