#pragma once

// The records of the reviewed AMD chipset components' installation, which is
// reviewed and checked but not carried out in this build: the request handed to
// the elevated worker and its checks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quillet::vendors::amd {

// A review may be confirmed for exactly this long.
inline constexpr std::uint64_t kInstallReviewSeconds = 600;
// A request's compact JSON, and the base64 argument that carries it to its worker.
inline constexpr std::size_t kMaxInstallRequestBytes = 4'096;
inline constexpr std::size_t kMaxInstallBrokerValueCharacters = 5'500;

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

// The request checks, at `now`, against the pinned digest of the reviewed package.
Result<void> validate_amd_install_request(const AmdInstallRequest& request, std::uint64_t now,
                                          std::string_view pinned_package_sha256);
Result<void> check_amd_update_key(std::string_view key);

// Request bytes read into a checked request.
Result<AmdInstallRequest> parse_amd_install_request(std::string_view bytes, std::uint64_t now,
                                                    std::string_view pinned_package_sha256);

// The worker's reading of its command-line value.
Result<AmdInstallRequest> read_amd_broker_request(std::string_view value, std::uint64_t now,
                                                  std::string_view pinned_package_sha256);

}  // namespace quillet::vendors::amd
