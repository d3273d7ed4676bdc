/*
 * Decides whether a lifecycle request fits its action and stops at the first broken rule with that
 * rule's text. validate_lifecycle_request checks the operation identity, then the fields the
 * action demands or forbids, and last passes the update keys through read_update_key. The pairs
 * that come back go into a set, so repeats are found by value rather than by spelling.
 */
#include "engine/lifecycle_request_rules.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "hardware_queries/target_matching.h"
#include "model/operations/operation_identity.h"

namespace quillet::engine {
namespace {

using model::LifecycleAction;

constexpr std::string_view kWindowsUpdatePrefix = "wu:";

// The identity of one update key for the repeat check: the UUID in lower case and
// the revision's value.
Result<std::pair<std::string, std::uint32_t>> read_update_key(std::string_view key) {
  // The longest canonical key fills the 50-byte limit exactly: 3 for the prefix, 36 for the UUID,
  // 1 for the colon and 10 for the digits of 4294967295.
  if (!hardware_queries::parse_windows_update_key(key) || key.size() > kMaxUpdateKeyBytes) {
    return fail(std::string(kWindowsUpdateOnlyText));
  }
  const std::string_view rest = key.substr(kWindowsUpdatePrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return fail(std::string(kInvalidUpdateIdentityText));
  const std::string_view revision = rest.substr(colon + 1);
  const bool digits_only =
      !revision.empty() && std::all_of(revision.begin(), revision.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::uint32_t value = 0;
  const std::string_view digits = revision.starts_with('+') ? revision.substr(1) : revision;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    return fail(std::string(kInvalidRevisionText));
  }
  // A revision with a 32-bit value but a second spelling, such as "+5" or "007", gets no further
  // than this. "+", "-1" and "4294967296" already failed above as invalid, and a lone "0" passes.
  if (!digits_only || (revision.size() > 1 && revision.front() == '0')) {
    return fail(std::string(kNonCanonicalRevisionText));
  }
  return std::pair{base::ascii_lower(rest.substr(0, colon)), value};
}

}  // namespace

Result<void> validate_lifecycle_request(const model::LifecycleRequest& request) {
  if (auto identity = model::check_operation_identity(request.operation_id); !identity) return identity;
  const LifecycleAction action = request.action;
  const bool changing = action == LifecycleAction::Download || action == LifecycleAction::Install;
  const bool listing = action == LifecycleAction::RecoveryList || action == LifecycleAction::ReadResult;
  if (changing || action == LifecycleAction::Prepare) {
    if (request.update_ids.empty() || request.update_ids.size() > kMaxRequestUpdates) {
      return fail(std::string(kUpdateCountText));
    }
    if (action == LifecycleAction::Prepare && request.accept_eula) return fail(std::string(kPreviewLicenseText));
    // The hash is optional, so its presence is tested before it is dereferenced; a missing hash
    // and a malformed one give the same text.
    if (changing && !(request.expected_binding_hash &&
                      base::is_lower_hex(*request.expected_binding_hash, kBindingDigestCharacters))) {
      return fail(std::string(kBindingDigestText));
    }
  }
  if (listing && (!request.update_ids.empty() || request.accept_eula)) return fail(std::string(kRecoveryListingText));
  if (!changing && request.expected_binding_hash) return fail(std::string(kReadOnlyAuthorityText));
  std::set<std::pair<std::string, std::uint32_t>> seen;
  for (const std::string& key : request.update_ids) {
    auto identity = read_update_key(key);
    if (!identity) return std::unexpected(identity.error());
    if (!seen.insert(std::move(*identity)).second) return fail(std::string(kRepeatedUpdateText));
  }
  return {};
}

}  // namespace quillet::engine
