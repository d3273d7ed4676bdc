/*
 * Checks a staged package through one open handle, so the bytes that are hashed and the bytes
 * parsed as a cabinet come from the same held file. The handle's file position is shared state:
 * hashing runs it to the end, and it must return to zero before the inspection. One deadline, set
 * once, covers both phases and reaches the cabinet reader as a callback.
 */
#include "catalog_packages/catalog_package.h"

#include <string>
#include <utility>

#include "base/digest.h"
#include "downloads/cache_files.h"
#include "platform/file_cursor.h"

namespace quillet::catalog_packages {
namespace {

// The cabinet reader's view of a held cache file, moved and read through its descriptor.
class HeldCabinetFile final : public formats::ByteSource {
 public:
  explicit HeldCabinetFile(const platform::ExclusiveFile& file) : file_(&file) {}

  Result<std::uint64_t> seek_to_end() override { return platform::set_file_position_to_end(file_->handle()); }
  Result<void> seek(std::uint64_t offset) override { return platform::set_file_position(file_->handle(), offset); }
  Result<std::uint64_t> position() override { return platform::file_position(file_->handle()); }
  Result<std::size_t> read(std::span<char> out) override { return platform::read_at_position(file_->handle(), out); }

 private:
  // Borrowed, not owned, so the held file must outlive this adapter.
  const platform::ExclusiveFile* file_;
};

// Reads the whole file in chunks and proves it is exactly the package the cache recorded.
Result<void> prove_size_and_digest(const platform::ExclusiveFile& file, const StagedCatalogPackage& package,
                                   const PackageDeadline& deadline) {
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::string chunk(kCatalogPackageChunkBytes, '\0');
  std::uint64_t count = 0;
  while (true) {
    if (auto checked = check_catalog_package_deadline(deadline); !checked) return checked;
    const auto got = platform::read_at_position(file.handle(), chunk);
    if (!got) return fail(ErrorKind::io, kCannotReadPackageText, got.error().code);
    if (*got == 0) break;
    count += *got;
    // Fails on the first read past the declared size, before hashing it. With 100,000 bytes
    // declared, full reads bring the count to 65,536 and then 131,072, which stops here.
    if (count > package.size_bytes) return fail(kPackageExceedsSizeText);
    // A read may fill only part of the chunk; the rest can still hold bytes of an earlier read, so
    // just the first *got bytes are hashed.
    hasher.update(std::string_view(chunk.data(), *got));
    if (auto checked = check_catalog_package_deadline(deadline); !checked) return checked;
  }
  // The loop has already refused a longer file, so the count differs here only when the file is
  // too short.
  if (count != package.size_bytes || hasher.finish_hex() != package.sha256) return fail(kPackageMismatchText);
  return {};
}

}  // namespace

Result<void> check_catalog_package_deadline(const PackageDeadline& deadline) {
  if (deadline.cancel->load()) return fail(ErrorKind::cancelled, kCatalogCancelledText);
  if (deadline.clock->now() >= deadline.at) return fail(ErrorKind::timed_out, kCatalogTimeLimitText);
  return {};
}

Result<std::vector<CabMember>> verify_staged_catalog_package(const StagedCatalogPackage& package,
                                                             const std::atomic<bool>& cancel, CabInspectionMode mode,
                                                             base::MonotonicClock& clock) {
  if (!package.path.has_parent_path() || !package.path.has_filename()) return fail(kMissingPackageDirectoryText);
  const auto folder = downloads::open_cache_directory(package.path.parent_path(), false);
  if (!folder) return fail(folder.error());
  auto file = downloads::open_cache_file_exclusive(*folder, package.path.filename().string(), false, false);
  if (!file) return fail(file.error());
  if (auto regular = downloads::require_regular_file(*file); !regular) return fail(regular.error());
  // Bounding the declared size before hashing also bounds the work, since the loop stops once it
  // reads past that size.
  if (package.size_bytes < formats::kMinCabFileBytes || package.size_bytes > formats::kMaxCabFileBytes) {
    return fail(kInvalidStagedSizeText);
  }
  // The limit starts here, so time spent opening the file does not count against it.
  const PackageDeadline deadline{&cancel, &clock, clock.now() + kCatalogVerificationLimit};
  if (auto proved = prove_size_and_digest(*file, package, deadline); !proved) return fail(proved.error());
  // The last check inside the loop comes before the final empty read and the digest's completion;
  // this one catches a cancel or timeout during those.
  if (auto checked = check_catalog_package_deadline(deadline); !checked) return fail(checked.error());
  if (!platform::set_file_position(file->handle(), 0)) return fail(ErrorKind::io, formats::kCabRewindText);
  return inspect_catalog_cab(std::move(*file), package.size_bytes, deadline, mode);
}

Result<std::vector<CabMember>> inspect_catalog_cab(platform::ExclusiveFile file, std::uint64_t declared_size,
                                                   const PackageDeadline& deadline, CabInspectionMode mode) {
  HeldCabinetFile cabinet(file);
  // The callback holds the deadline by reference, which is enough because the caller's deadline
  // outlives this call.
  return formats::inspect_cabinet(cabinet, declared_size, mode,
                                  [&deadline] { return check_catalog_package_deadline(deadline); });
}

}  // namespace quillet::catalog_packages
