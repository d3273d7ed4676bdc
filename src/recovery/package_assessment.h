#pragma once

// The one assessment of an exact package that Windows keeps in its Driver
// Store, which a restoration re-selects (the previous package) or exports
// first (the current one): every file of the package folder held open with its
// size and SHA-256, the install effects of its INF reviewed, and every file
// authenticated as a member of the package's signed catalog under the Windows
// driver policy. A package that cannot be inventoried safely is refused; one
// whose INF cannot be analysed, or whose catalog does not vouch for it, is
// still answered, with the reason in the assessment for the caller to judge.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_devices/restoration_inspection.h"
#include "platform/file_handle.h"
#include "platform/object_security.h"

namespace quillet::recovery {

inline constexpr std::size_t kMaxPackageDepth = 8;
inline constexpr std::size_t kMaxPackageFolders = 64;
inline constexpr std::size_t kMaxPendingPackageFolders = 64;
inline constexpr std::size_t kMaxPackageFiles = 256;
inline constexpr std::uint64_t kMaxPackageFileBytes = 536'870'912;
inline constexpr std::uint64_t kMaxPackageBytes = 2'147'483'648;
inline constexpr std::size_t kPackageReadBytes = 65'536;
inline constexpr std::uint64_t kMaxStagedInfBytes = 2'097'152;
inline constexpr std::size_t kMaxRecordedSectionBytes = 254;
inline constexpr std::size_t kDecoratedSectionUnits = 256;
inline constexpr std::uint32_t kMaxInfSections = 512;
inline constexpr std::uint32_t kMaxSectionLines = 4'096;
inline constexpr std::uint32_t kMaxReadInfLines = 8'192;
inline constexpr std::uint32_t kMaxInfLineFields = 64;
inline constexpr std::size_t kMaxInfFieldUnits = 4'096;
inline constexpr std::size_t kMaxReadInfTextBytes = 2'097'152;
inline constexpr std::size_t kMaxPackageFileNameBytes = 240;
inline constexpr std::uint64_t kCatalogMemberPhaseSeconds = 120;
// GetSystemWindowsDirectoryW's buffer, MAX_PATH units.
inline constexpr std::size_t kWindowsFolderUnits = 260;

inline constexpr std::string_view kNoDriverStoreText = "Cannot resolve Windows Driver Store";
inline constexpr std::string_view kNoPackageFolderText = "The staged INF has no package directory";
inline constexpr std::string_view kNotDriverStorePackageText =
    "Only an exact existing native Driver Store package can be assessed.";
inline constexpr std::string_view kPackageFolderLimitText = "Driver package directory limit exceeded.";
inline constexpr std::string_view kCannotEnumeratePackageText = "Cannot enumerate protected package";
inline constexpr std::string_view kCannotEnumerateEntryText = "Cannot enumerate protected package entry";
inline constexpr std::string_view kUnsupportedPackageNameText = "Unsupported package filename.";
inline constexpr std::string_view kPackageFileLimitText = "Driver package file limit exceeded.";
inline constexpr std::string_view kCannotSizePackageFileText = "Cannot inspect protected package size";
inline constexpr std::string_view kPackageSizeOverflowText = "Package size overflow";
inline constexpr std::string_view kPackageByteLimitText = "Driver package byte limit exceeded.";
inline constexpr std::string_view kInventoryEscapedText = "Package inventory escaped its root";
inline constexpr std::string_view kInvalidPackageNameText = "Invalid package name";
inline constexpr std::string_view kDuplicatePackageNameText = "Duplicate case-insensitive package filename.";
inline constexpr std::string_view kStagedInfAbsentText = "The exact staged INF is absent from the locked inventory";
inline constexpr std::string_view kStagedInfTooLargeText = "Staged INF exceeds its parsing limit.";
inline constexpr std::string_view kInvalidRecordedSectionText = "Invalid recorded install section.";
inline constexpr std::string_view kCannotOpenStagedInfText = "Cannot open the locked staged INF";
inline constexpr std::string_view kCannotResolveSectionText = "Cannot resolve the native decorated INF section";
inline constexpr std::string_view kCannotEnumerateSectionsText = "Cannot enumerate native INF sections";
inline constexpr std::string_view kSectionLimitText = "INF section limit exceeded.";
inline constexpr std::string_view kDuplicateSectionText = "Ambiguous duplicate INF section.";
inline constexpr std::string_view kSectionLineLimitText = "INF line limit exceeded or section is unreadable.";
inline constexpr std::string_view kTotalLineLimitText = "INF total line limit exceeded.";
inline constexpr std::string_view kCannotReadLineText = "Cannot read a native INF line";
inline constexpr std::string_view kFieldLimitText = "INF field limit exceeded.";
inline constexpr std::string_view kCannotParseFieldText = "Cannot parse a native INF field";
inline constexpr std::string_view kInfTextLimitText = "Expanded INF text limit exceeded.";
inline constexpr std::string_view kCannotVerifyInfText = "Windows could not verify the staged INF against its catalog";
inline constexpr std::string_view kOmittedCatalogNameText = "Windows omitted the verified catalog name";
inline constexpr std::string_view kUnsupportedCatalogNameText = "Windows returned an unsupported catalog name.";
inline constexpr std::string_view kCatalogNotUniqueText =
    "The INF catalog is not uniquely present in the protected package.";
inline constexpr std::string_view kCannotInitCatalogText = "Cannot initialize SHA-256 catalog verification";
inline constexpr std::string_view kMemberDeadlineText =
    "Package assessment exceeded its between-file verification deadline.";
inline constexpr std::string_view kCannotRewindMemberText = "Cannot rewind catalog member";
inline constexpr std::string_view kCannotHashMemberText = "Cannot compute SHA-256 catalog member identity";
inline constexpr std::string_view kCannotRewindPackageFileText = "Cannot rewind protected package file";
inline constexpr std::string_view kCannotReadPackageFileText = "Cannot read protected package file";
inline constexpr std::string_view kPackageFileGrewText = "The protected package file changed or exceeded its limit.";
inline constexpr std::string_view kPackageFileSizeChangedText = "The protected package file size changed.";
inline constexpr std::string_view kInfNotAuthenticatedText = "The selected Driver Store INF was not authenticated.";
inline constexpr std::string_view kAuthenticatedInfMissingText = "The exact authenticated Driver Store INF is missing";
inline constexpr std::string_view kCannotInspectPublishedInfText = "Cannot inspect the published INF";
inline constexpr std::string_view kPublishedInfDiffersText =
    "The published INF differs from its authenticated Driver Store copy. Restoration is blocked.";
inline constexpr std::string_view kUnterminatedNativeFieldText = "Unterminated native package field";
inline constexpr std::string_view kInvalidNativeTextText = "Invalid native package text";

// "Windows driver-policy catalog verification failed (0x…); …" for a WinVerifyTrust result.
std::string catalog_policy_refusal(std::uint32_t result);

// 1 to 240 bytes of ASCII letters, digits, space, "-", "." and "_"; not "." or
// "..", not ending in a space or full stop, and no device name.
bool is_package_file_name(std::string_view name);

// The staged INF's package in the Driver Store, assessed with every file held.
Result<native_devices::StagedPackageInspection> resolve_driver_store_inf(const std::filesystem::path& staged_inf,
                                                                         std::string_view install_section);

// The lower-case hexadecimal SHA-256 of the whole file, which must hold exactly `size` bytes.
Result<std::string> read_protected_package_file(const platform::FileHandle& file, std::uint64_t size);

// How a held file's single hashing pass refuses, in its caller's words; a read
// failure without a text of its own passes on the system's text.
struct HeldFileRefusals {
  std::optional<std::string_view> read_failure{};
  std::string_view grew{};
  std::string_view size_changed{};
};

// Reads a held file from its current offset to its end in kPackageReadBytes
// reads, hashing with SHA-256, and requires exactly `size` bytes.
Result<std::string> hash_held_file(const platform::FileHandle& file, std::uint64_t size,
                                   const HeldFileRefusals& refusals);

// The published INF (held by `hold`) equals the authenticated Driver Store copy
// `driver_store_inf` of the assessment.
Result<void> verify_published_inf_copy(const native_devices::StagedPackageInspection& assessment,
                                       const native_devices::InfHold& hold,
                                       const std::filesystem::path& driver_store_inf);

// The package checks and trusted-boundary locks of a restoration, as the
// native inspection asks for them.
native_devices::RestorationServices make_restoration_services();

}  // namespace quillet::recovery
