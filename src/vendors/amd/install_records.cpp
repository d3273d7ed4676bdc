/*
 * Turns the value handed to the elevated worker into a checked AMD install request, or a refusal.
 * `read_amd_broker_request` bounds and decodes the value, `parse_amd_install_request` reads the
 * record from the bytes, and `validate_amd_install_request` applies the rules on identity,
 * consent, time, digests and update ids. The first failing stage ends the chain, so a caller that
 * receives a request holds one that passed them all. Nothing is kept between calls; the time and
 * the pinned digest come from the caller.
 */
#include "vendors/amd/install_records.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/digest.h"
#include "model/operations/identity_refusals.h"

namespace quillet::vendors::amd {

// These names are the request's wire form, so whatever writes the request must change together
// with them.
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
constexpr std::size_t kMinAmdUpdates = 1;
// Equals the number of component profiles; as ids must be distinct and each must name a profile,
// no valid request could hold more.
constexpr std::size_t kMaxAmdUpdates = 4;

constexpr model::IdentityRefusals kAmdIdentity{"Invalid AMD operation identity", "Invalid AMD operation identity."};

}  // namespace

Result<void> check_amd_operation_identity(std::string_view text) { return model::check_identity(text, kAmdIdentity); }

Result<const AmdComponentProfile*> check_amd_release_profile(std::string_view update_id) {
  if (!update_id.starts_with(kAmdReleasePrefix)) {
    return fail("This AMD release has no reviewed installation profile.");
  }
  const std::string_view component = update_id.substr(kAmdReleasePrefix.size());
  // The key must match exactly, including case. The result points into the constant profile table,
  // so it stays valid for the whole run.
  const auto* profile = std::ranges::find(kAmdComponentProfiles, component, &AmdComponentProfile::key);
  if (profile == kAmdComponentProfiles.end()) {
    return fail(
        "This AMD component has no reviewed native installation profile. PPM provisioning and V-Cache services are "
        "not yet supported by this installer.");
  }
  return profile;
}

Result<void> validate_amd_install_request(const AmdInstallRequest& request, std::uint64_t now,
                                          std::string_view pinned_package_sha256) {
  if (auto identity = check_amd_operation_identity(request.operation_id); !identity) {
    return identity;
  }
  const auto& keys = request.update_ids;
  bool distinct = true;
  for (auto key = keys.begin(); key != keys.end(); ++key) {
    // Searches only the entries before this one, and gets `key` back when none is equal. For ids
    // a, b, a the third search stops at the first a, so the list is not distinct.
    distinct = distinct && std::find(keys.begin(), key, *key) == key;
  }
  // These conditions share one message, so the caller cannot tell which failed. The package digest
  // must be well formed and also equal the pinned one.
  if (!request.accepted || !model::is_review_window_open(request.reviewed_at, request.expires_at, now) ||
      !base::is_lower_hex(request.package_sha256, base::kSha256HexLength) ||
      request.package_sha256 != pinned_package_sha256 || !base::is_lower_hex(request.binding, base::kSha256HexLength) ||
      keys.size() < kMinAmdUpdates || keys.size() > kMaxAmdUpdates || !distinct) {
    return fail("A current AMD installation review and explicit license acceptance are required.");
  }
  // Runs after the count check, so at most four ids are looked up, and the first one without a
  // profile gives its own reason.
  for (const std::string& key : keys) {
    if (auto profile = check_amd_release_profile(key); !profile) {
      return fail(profile.error());
    }
  }
  return {};
}
Result<AmdInstallRequest> parse_amd_install_request(std::string_view bytes, std::uint64_t now,
                                                    std::string_view pinned_package_sha256) {
  auto request = model::read_install_request<AmdInstallRequest>(bytes, "AMD installation request limit exceeded.",
                                                                "Unsupported AMD installation request");
  if (!request) {
    return request;
  }
  // Well-formed JSON is not enough: the values are checked before the request leaves this
  // function.
  if (auto valid = validate_amd_install_request(*request, now, pinned_package_sha256); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return request;
}
Result<AmdInstallRequest> read_amd_broker_request(std::string_view value, std::uint64_t now,
                                                  std::string_view pinned_package_sha256) {
  // Measured on the encoded text, before decoding, so an oversized value costs no decoding work.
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
