#pragma once

// The review of the Realtek LAN driver's INF before its installation is even
// considered: only the exact INF reviewed for this release is read, with its
// own small reader, and everything its install section can reach is walked and
// compared with the reviewed profile. The answer is the install closure that
// the installation review shows; nothing is installed or changed here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vendors/msi/install_records.h"

namespace quillet::vendors::msi {

// The reviewed package's files, in the order the review lists them.
inline constexpr std::string_view kMsiLanInfName = "rt640x64.inf";
inline constexpr std::string_view kMsiLanCatalogName = "rt640x64.cat";
inline constexpr std::string_view kMsiLanDriverName = "rt640x64.sys";
inline constexpr std::uint64_t kMsiLanInfBytes = 3'289'508;
inline constexpr std::uint64_t kMsiLanCatalogBytes = 1'710'294;
inline constexpr std::uint64_t kMsiLanDriverBytes = 1'467'944;

// The INF's lines: more, or a longer one, and the INF is not the reviewed one.
inline constexpr std::size_t kMaxLanInfLines = 65'536;
inline constexpr std::size_t kMaxLanInfLineBytes = 32'768;
// Sections (with their scopes) the walk from the install section may visit.
inline constexpr std::size_t kMaxLanDependencyNodes = 128;

// The digests of the reviewed release, which only the release process knows:
// the archive's and each package file's, as 64 lower-case hexadecimal digits.
struct MsiLanInstallFacts {
  std::string archive_sha256{};
  std::string inf_sha256{};
  std::string catalog_sha256{};
  std::string driver_sha256{};
};

// This build's pinned digests (placeholders until the release process enters them).
const MsiLanInstallFacts& msi_lan_install_facts();

// The three package files with their sizes and the facts' digests.
std::vector<ReviewedFile> msi_lan_package_files(const MsiLanInstallFacts& facts);

// The install closure of the reviewed INF, or the first way `inf` departs
// from the reviewed profile. Reads only its arguments.
Result<InstallClosure> check_msi_install_package(std::string_view inf,
                                                 const MsiLanInstallFacts& facts = msi_lan_install_facts());

// The reading and walk of an INF already proved to be the reviewed one; only
// `check_msi_install_package` and the fuzzing of the reader call it directly,
// since it reads any length and any digest.
Result<InstallClosure> read_lan_inf_closure(std::string_view inf,
                                            const MsiLanInstallFacts& facts = msi_lan_install_facts());

}  // namespace quillet::vendors::msi
