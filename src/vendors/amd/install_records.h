#pragma once

// The records of the reviewed AMD chipset components' installation, which is
// reviewed and checked but not carried out in this build: the request handed to
// the elevated worker and its checks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/operations/install_request_rules.h"
#include "vendors/amd/amd_chipset.h"

namespace quillet::vendors::amd {

using model::kInstallReviewSeconds;
using model::kMaxInstallBrokerValueCharacters;
using model::kMaxInstallRequestBytes;

inline constexpr std::string_view kAmdInstallUnavailable =
    "AMD native installation has not passed signed Windows lab validation; no driver was changed.";

// Named "InstallRequest" in its reader's refusals.
struct AmdInstallRequest {
  std::string operation_id{};
  std::vector<std::string> update_ids{};
  std::string package_sha256{};
  std::string binding{};
  std::uint64_t reviewed_at{};
  std::uint64_t expires_at{};
  bool accepted{};

  friend bool operator==(const AmdInstallRequest&, const AmdInstallRequest&) = default;
  static const json::RecordTable<AmdInstallRequest> json_table;
};

// The digests of the reviewed release's files are not known here: until the
// release process enters them, every one is this placeholder.
inline constexpr std::string_view kUnreviewedFileSha256 =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct AmdComponentFile {
  std::string_view name;
  std::uint64_t bytes;
  // 64 lower-case hexadecimal digits.
  std::string_view sha256;
};

// The reviewed native installation of one component of the reviewed release.
struct AmdComponentProfile {
  std::string_view key;
  std::string_view title;
  std::string_view version;
  std::string_view device_class;
  std::string_view inf;
  std::string_view catalog;
  // Upper case, as the chipset source's component table names them.
  std::span<const std::string_view> hardware_ids;
  // What the installation changes, for the user.
  std::string_view description;
  std::span<const AmdComponentFile> files;
};

inline constexpr std::array<AmdComponentFile, 3> kGpio2Files{{{"amdgpio2.inf", 1'840, kUnreviewedFileSha256},
                                                              {"amdgpio2.cat", 11'589, kUnreviewedFileSha256},
                                                              {"amdgpio2.sys", 60'264, kUnreviewedFileSha256}}};
inline constexpr std::array<AmdComponentFile, 3> kPtGpioFiles{{{"amdgpio3.inf", 3'856, kUnreviewedFileSha256},
                                                               {"amdgpio3.cat", 11'536, kUnreviewedFileSha256},
                                                               {"amdgpio3.sys", 33'664, kUnreviewedFileSha256}}};
inline constexpr std::array<AmdComponentFile, 2> kSmbusFiles{
    {{"smbusamd.inf", 1'903, kUnreviewedFileSha256}, {"smbusamd.cat", 11'417, kUnreviewedFileSha256}}};
inline constexpr std::array<AmdComponentFile, 5> kPspFiles{{{"amdpsp.inf", 7'204, kUnreviewedFileSha256},
                                                            {"amdpsp.cat", 13'276, kUnreviewedFileSha256},
                                                            {"amdpsp.sys", 62'872, kUnreviewedFileSha256},
                                                            {"amdtee_api32.dll", 397'720, kUnreviewedFileSha256},
                                                            {"amdtee_api64.dll", 526'232, kUnreviewedFileSha256}}};

inline constexpr std::array<AmdComponentProfile, 4> kAmdComponentProfiles{{
    {"gpio2", "AMD GPIO2 Driver", "2.2.0.137", "System", "amdgpio2.inf", "amdgpio2.cat", kGpio2Ids,
     "Updates the AMD GPIO kernel service. Its INF requests a restart; Quillet Driver does not restart Windows "
     "automatically.",
     kGpio2Files},
    {"pt-gpio", "PT GPIO Driver", "3.0.5.0", "System", "amdgpio3.inf", "amdgpio3.cat", kPtGpioIds,
     "Updates the AMD Promontory GPIO kernel service. Windows can require a restart to finish replacing the active "
     "driver.",
     kPtGpioFiles},
    {"smbus", "AMD SMBUS Driver", "5.12.0.44", "System", "smbusamd.inf", "smbusamd.cat", kSmbusIds,
     "Updates the AMD SMBus device INF. This package declares no driver binary or new service.", kSmbusFiles},
    {"psp", "AMD PSP Driver", "5.46.0.0", "SecurityDevices", "amdpsp.inf", "amdpsp.cat", kPspIds,
     "Updates the AMD Platform Security Processor driver and its 32-bit and 64-bit TEE libraries. This does not "
     "update PSP firmware or change Windows security settings.",
     kPspFiles},
}};

// A version-4 UUID in its canonical lower-case form.
Result<void> check_amd_operation_identity(std::string_view text);

// The reviewed profile of an update id of the reviewed release.
Result<const AmdComponentProfile*> check_amd_release_profile(std::string_view update_id);

// The request checks, at `now`, against the pinned digest of the reviewed package.
Result<void> validate_amd_install_request(const AmdInstallRequest& request, std::uint64_t now,
                                          std::string_view pinned_package_sha256);

// Request bytes read into a checked request.
Result<AmdInstallRequest> parse_amd_install_request(std::string_view bytes, std::uint64_t now,
                                                    std::string_view pinned_package_sha256);

// The worker's reading of its command-line value.
Result<AmdInstallRequest> read_amd_broker_request(std::string_view value, std::uint64_t now,
                                                  std::string_view pinned_package_sha256);

}  // namespace quillet::vendors::amd
