#include "vendors/amd/install_records.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/digest.h"
#include "model/operations/identity_refusals.h"

namespace quillet::vendors::amd {

const json::RecordTable<AmdInstallRequest> AmdInstallRequest::json_table{
    "InstallRequest",
    json::Strict,
    json::field("operationId", &AmdInstallRequest::operation_id),
    json::field("updateIds", &AmdInstallRequest::update_ids),
    json::field("packageSha256", &AmdInstallRequest::package_sha256),
    json::field("binding", &AmdInstallRequest::binding),
    json::field("reviewedAt", &AmdInstallRequest::reviewed_at),
    json::field("expiresAt", &AmdInstallRequest::expires_at),
    json::field("accepted", &AmdInstallRequest::accepted)};

namespace {

constexpr std::string_view kAmdReleasePrefix = "amdchipset:8.08.12.551:";
constexpr std::array<std::string_view, 4> kAmdComponents = {"gpio2", "pt-gpio", "smbus", "psp"};
constexpr std::size_t kMinAmdUpdates = 1;
constexpr std::size_t kMaxAmdUpdates = 4;

constexpr model::IdentityRefusals kAmdIdentity{"Invalid AMD operation identity", "Invalid AMD operation identity."};

bool is_review_window_open(std::uint64_t reviewed_at, std::uint64_t expires_at, std::uint64_t now) {
  return reviewed_at <= now && reviewed_at <= expires_at && expires_at - reviewed_at == kInstallReviewSeconds &&
         now < expires_at;
}

template <class Request>
Result<Request> read_request(std::string_view bytes, std::string_view too_large, std::string_view unsupported) {
  if (bytes.size() > kMaxInstallRequestBytes) {
    return fail(std::string(too_large));
  }
  auto request = json::read<Request>(bytes);
  if (!request) {
    return fail(std::string(unsupported));
  }
  return request;
}

}  // namespace

Result<void> check_amd_update_key(std::string_view key) {
  if (!key.starts_with(kAmdReleasePrefix)) {
    return fail("This AMD release has no reviewed installation profile.");
  }
  const std::string_view component = key.substr(kAmdReleasePrefix.size());
  if (std::find(kAmdComponents.begin(), kAmdComponents.end(), component) == kAmdComponents.end()) {
    return fail(
        "This AMD component has no reviewed native installation profile. PPM provisioning and V-Cache services are "
        "not yet supported by this installer.");
  }
  return {};
}
Result<void> validate_amd_install_request(const AmdInstallRequest& request, std::uint64_t now,
                                          std::string_view pinned_package_sha256) {
  if (auto identity = model::check_identity(request.operation_id, kAmdIdentity); !identity) {
    return identity;
  }
  const auto& keys = request.update_ids;
  bool distinct = true;
  for (auto key = keys.begin(); key != keys.end(); ++key) {
    distinct = distinct && std::find(keys.begin(), key, *key) == key;
  }
  if (!request.accepted || !is_review_window_open(request.reviewed_at, request.expires_at, now) ||
      !base::is_lower_hex(request.package_sha256, base::kSha256HexLength) ||
      request.package_sha256 != pinned_package_sha256 || !base::is_lower_hex(request.binding, base::kSha256HexLength) ||
      keys.size() < kMinAmdUpdates || keys.size() > kMaxAmdUpdates || !distinct) {
    return fail("A current AMD installation review and explicit license acceptance are required.");
  }
  for (const std::string& key : keys) {
    if (auto checked = check_amd_update_key(key); !checked) {
      return checked;
    }
  }
  return {};
}
Result<AmdInstallRequest> parse_amd_install_request(std::string_view bytes, std::uint64_t now,
                                                    std::string_view pinned_package_sha256) {
  auto request = read_request<AmdInstallRequest>(bytes, "AMD installation request limit exceeded.",
                                                 "Unsupported AMD installation request");
  if (!request) {
    return request;
  }
  if (auto valid = validate_amd_install_request(*request, now, pinned_package_sha256); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return request;
}
Result<AmdInstallRequest> read_amd_broker_request(std::string_view value, std::uint64_t now,
                                                  std::string_view pinned_package_sha256) {
  if (value.size() > kMaxInstallBrokerValueCharacters) {
    return fail("AMD broker request exceeded its size limit.");
  }
  auto bytes = base::decode_base64(value);
  if (!bytes) {
    return fail("Invalid AMD broker request encoding");
  }
  return parse_amd_install_request(*bytes, now, pinned_package_sha256);
}
}  // namespace quillet::vendors::amd
