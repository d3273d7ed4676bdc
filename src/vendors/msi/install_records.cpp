/*
 * Builds the review of a Realtek LAN driver installation, checks the request that follows from it,
 * and later judges the recorded result. A request passes one validator both when it is encoded for
 * the broker and when it is decoded, each time against the caller's clock and pinned archive
 * digest. A result is first matched to its operation and archive, then settled from its status,
 * its change flags, the boot identifiers and the driver state. The functions keep no state between
 * calls, so the clock, digest, boot identifier and current state come from the caller.
 */
#include "vendors/msi/install_records.h"

#include <algorithm>
#include <limits>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/digest.h"
#include "candidates/update_identity.h"
#include "model/operations/identity_refusals.h"
#include "model/operations/operation_identity.h"
#include "vendors/msi/lan_preflight.h"

namespace quillet::vendors::msi {

// These keys are the broker's text form: write_msi_lan_broker_request produces it and
// parse_msi_install_request reads it back, so a renamed key has to change on both sides at once.
const json::RecordTable<MsiInstallRequest> MsiInstallRequest::json_table{
    "InstallRequest",
    json::Strict,
    json::field("operationId", &MsiInstallRequest::operation_id),
    json::field("offerId", &MsiInstallRequest::offer_id),
    json::field("archiveSha256", &MsiInstallRequest::archive_sha256),
    json::field("binding", &MsiInstallRequest::binding),
    json::field("reviewedAt", &MsiInstallRequest::reviewed_at),
    json::field("expiresAt", &MsiInstallRequest::expires_at),
    json::field("accepted", &MsiInstallRequest::accepted)};

// The receipt that check_msi_result_receipt judges. beforeState names the device a later state
// must match, afterState counts for an installed result, and bootId tells whether Windows has
// restarted since.
const json::RecordTable<InstallResult> InstallResult::json_table{
    "InstallResult",
    json::Strict,
    json::field("operationId", &InstallResult::operation_id),
    json::field("offerId", &InstallResult::offer_id),
    json::field("archiveSha256", &InstallResult::archive_sha256),
    json::field("createdAt", &InstallResult::created_at),
    json::field("status", &InstallResult::status),
    json::field("message", &InstallResult::message),
    json::field("beforeState", &InstallResult::before_state),
    json::field("afterState", &InstallResult::after_state),
    json::field("stagedInf", &InstallResult::staged_inf),
    json::field("stagePreexisted", &InstallResult::stage_preexisted),
    json::field("windowsError", &InstallResult::windows_error),
    json::field("restorePointId", &InstallResult::restore_point_id),
    json::field("rebootRequired", &InstallResult::reboot_required),
    json::field("mayHaveChangedDriverStore", &InstallResult::may_have_changed_driver_store),
    json::field("mayHaveChangedDevice", &InstallResult::may_have_changed_device),
    json::field("bootId", &InstallResult::boot_id)};

const json::RecordTable<ReviewedFile> ReviewedFile::json_table{
    "ReviewedFile", json::Strict, json::field("name", &ReviewedFile::name), json::field("bytes", &ReviewedFile::bytes),
    json::field("sha256", &ReviewedFile::sha256)};

const json::RecordTable<ClosureDependency> ClosureDependency::json_table{
    "ClosureDependency", json::Strict, json::field("section", &ClosureDependency::section),
    json::field("scope", &ClosureDependency::scope), json::field("sha256", &ClosureDependency::sha256)};

const json::RecordTable<InstallClosure> InstallClosure::json_table{
    "InstallClosure",
    json::Strict,
    json::field("selectedSection", &InstallClosure::selected_section),
    json::field("files", &InstallClosure::files),
    json::field("dependencies", &InstallClosure::dependencies),
    json::field("effects", &InstallClosure::effects)};

const json::RecordTable<MsiInstallReview> MsiInstallReview::json_table{
    "MsiInstallReview",
    json::Strict,
    json::field("id", &MsiInstallReview::id),
    json::field("createdAt", &MsiInstallReview::created_at),
    json::field("expiresAt", &MsiInstallReview::expires_at),
    json::field("offerId", &MsiInstallReview::offer_id),
    json::field("title", &MsiInstallReview::title),
    json::field("version", &MsiInstallReview::version),
    json::field("archiveSha256", &MsiInstallReview::archive_sha256),
    json::field("archiveBytes", &MsiInstallReview::archive_bytes),
    json::field("device", &MsiInstallReview::device),
    json::field("hardwareIds", &MsiInstallReview::hardware_ids),
    json::field("compatibleIds", &MsiInstallReview::compatible_ids),
    json::field("files", &MsiInstallReview::files),
    json::field("dependencyGraph", &MsiInstallReview::dependency_graph),
    json::field("preflight", &MsiInstallReview::preflight),
    json::field("canInstall", &MsiInstallReview::can_install),
    json::field("blockers", &MsiInstallReview::blockers),
    json::field("warnings", &MsiInstallReview::warnings),
    json::field("licenseStatus", &MsiInstallReview::license_status)};

namespace {

constexpr std::string_view kMsiOfferPrefix = "msi-realtek:lan:";

constexpr std::string_view kOemInfPrefix = "oem";
constexpr std::string_view kInfSuffix = ".inf";
// The prefix and suffix take seven characters, so eight leaves room for at least one digit. With
// seven, "oem.inf" would pass, because all_of is true for an empty range.
constexpr std::size_t kMinOemInfLength = 8;
constexpr std::size_t kMaxOemInfLength = 32;
constexpr std::string_view kReviewedProvider = "Realtek";
constexpr std::string_view kNetDriverClass = "Net";
constexpr std::string_view kMsiLanSource = "msi-realtek-official";

// These go into every review ahead of the blockers found on the machine, so a review is blocked
// while this list has entries.
constexpr std::string_view kFixedBlockers[] = {
    "Signed Windows installation, interrupted-operation, restart and recovery validation is pending.",
    "The applicable Realtek license text and acceptance flow require verification; download confirmation is not "
    "license acceptance."};
// Shown with the review only; unlike blockers, they have no influence on can_install.
constexpr std::string_view kWarnings[] = {
    "This LAN package opts out of DMA remapping. Installation is blocked when the current DMA protection is enabled, "
    "custom or unknown.",
    "Ethernet connectivity may be interrupted; the complete package and recovery data are prepared before driver "
    "changes.",
    "Windows is never restarted automatically. A pending restart stops installation and remains visible in the "
    "result.",
    "The current OEM driver is exported and a newly verified restore point is required. One-click MSI LAN "
    "restoration and restoration of custom network preferences still require validation."};
constexpr std::string_view kUnverifiedLicense = "unverified";

// Shared by requests, operation names and results, so all three are held to the same identity
// rule.
constexpr model::IdentityRefusals kMsiIdentity{"Invalid MSI install operation", "Invalid MSI install identity"};

// Accepts ASCII digits only, whatever the locale, and is defined for negative char values, which
// std::isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The prefix test runs first, so substr cannot start past the end of the text. The rest must be a
// lowercase digest; uppercase hex is refused.
bool is_msi_offer_id(std::string_view text) {
  return text.starts_with(kMsiOfferPrefix) &&
         base::is_lower_hex(text.substr(kMsiOfferPrefix.size()), base::kSha256HexLength);
}

}  // namespace

// Accepts names such as "oem12.inf" in any letter case. A path fails, since only digits may stand
// between the prefix and the suffix.
bool is_oem_inf_name(std::string_view name) {
  // The length test must stay first: for a name shorter than the suffix, the subtraction below
  // would wrap and substr would throw.
  if (name.size() < kMinOemInfLength || name.size() > kMaxOemInfLength ||
      !base::equal_ignore_ascii_case(name.substr(0, kOemInfPrefix.size()), kOemInfPrefix) ||
      !base::equal_ignore_ascii_case(name.substr(name.size() - kInfSuffix.size()), kInfSuffix)) {
    return false;
  }
  // For "oem12.inf" this takes 9 - 3 - 4 = 2 characters from position 3, giving "12".
  const std::string_view digits =
      name.substr(kOemInfPrefix.size(), name.size() - kOemInfPrefix.size() - kInfSuffix.size());
  return std::all_of(digits.begin(), digits.end(), is_digit);
}

// Takes its inputs by value and moves them into the review. The version and archive size come from
// constants, so the review describes the one supported package whatever the caller passes.
MsiInstallReview make_msi_install_review(MsiReviewInputs inputs) {
  std::vector<std::string> blockers(std::begin(kFixedBlockers), std::end(kFixedBlockers));
  blockers.insert(blockers.end(), std::make_move_iterator(inputs.found_blockers.begin()),
                  std::make_move_iterator(inputs.found_blockers.end()));
  // Computed after both groups of blockers are joined, and before the list is moved into the
  // review.
  const bool can_install = blockers.empty();
  // Saturates instead of wrapping. If now were one second past the maximum minus the window, a
  // plain sum would be 0 and the review would expire before it was created.
  const std::uint64_t expires_at = inputs.now > std::numeric_limits<std::uint64_t>::max() - kInstallReviewSeconds
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : inputs.now + kInstallReviewSeconds;
  return MsiInstallReview{.id = std::move(inputs.id),
                          .created_at = inputs.now,
                          .expires_at = expires_at,
                          .offer_id = std::move(inputs.offer_id),
                          .title = std::move(inputs.title),
                          .version = std::string(kMsiLanVersion),
                          .archive_sha256 = std::move(inputs.archive_sha256),
                          .archive_bytes = kMsiLanArchiveBytes,
                          .device = std::move(inputs.device),
                          .hardware_ids = std::move(inputs.hardware_ids),
                          .compatible_ids = std::move(inputs.compatible_ids),
                          .files = std::move(inputs.files),
                          .dependency_graph = std::move(inputs.dependency_graph),
                          .preflight = std::move(inputs.preflight),
                          .can_install = can_install,
                          .blockers = std::move(blockers),
                          .warnings = {std::begin(kWarnings), std::end(kWarnings)},
                          .license_status = std::string(kUnverifiedLicense)};
}
// Runs on both sides of the broker. The window is measured against each caller's own time, so a
// request written in time can still be refused if it is read too late.
Result<void> validate_msi_install_request(const MsiInstallRequest& request, std::uint64_t now,
                                          std::string_view pinned_archive_sha256) {
  if (auto identity = model::check_identity(request.operation_id, kMsiIdentity); !identity) {
    return identity;
  }
  // The digest must be well formed and also equal the pinned one, so a malformed pinned value
  // matches nothing. The binding has no expected value here, so only its form is tested. All these
  // failures share one message.
  if (!is_msi_offer_id(request.offer_id) || !base::is_lower_hex(request.archive_sha256, base::kSha256HexLength) ||
      request.archive_sha256 != pinned_archive_sha256 || !base::is_lower_hex(request.binding, base::kSha256HexLength) ||
      !request.accepted || !model::is_review_window_open(request.reviewed_at, request.expires_at, now)) {
    return fail("A fresh MSI LAN installation review and separate explicit acceptance are required.");
  }
  return {};
}
Result<MsiInstallRequest> parse_msi_install_request(std::string_view bytes, std::uint64_t now,
                                                    std::string_view pinned_archive_sha256) {
  auto request = model::read_install_request<MsiInstallRequest>(bytes, "MSI install request exceeds its bound",
                                                                "Unsupported MSI install request");
  if (!request) {
    return request;
  }
  // Well-formed JSON is not enough: callers get a request only after its identity, digest,
  // acceptance and time window have passed too.
  if (auto valid = validate_msi_install_request(*request, now, pinned_archive_sha256); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return request;
}
Result<std::string> write_msi_lan_broker_request(const MsiInstallRequest& request, std::uint64_t now,
                                                 std::string_view pinned_archive_sha256) {
  // Validated before encoding, so an expired or unaccepted request never becomes broker text.
  if (auto valid = validate_msi_install_request(request, now, pinned_archive_sha256); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto text = json::write_checked(request);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // This limit counts JSON bytes before encoding. Base64 then adds a third, 300 bytes becoming 400
  // characters, which is why the reader has a separate limit in characters.
  if (text->size() > kMaxInstallRequestBytes) {
    return fail("MSI LAN broker request exceeded its size limit.");
  }
  return base::encode_base64(*text);
}
Result<MsiInstallRequest> read_msi_lan_broker_request(std::string_view value, std::uint64_t now,
                                                      std::string_view pinned_archive_sha256) {
  // Checked before decoding, so an oversized value costs no decoding work.
  if (value.size() > kMaxInstallBrokerValueCharacters) {
    return fail("MSI LAN broker request exceeded its size limit.");
  }
  auto bytes = base::decode_base64(value);
  if (!bytes) {
    return fail("Invalid MSI LAN broker request encoding");
  }
  return parse_msi_install_request(*bytes, now, pinned_archive_sha256);
}

// Rebuilds the reviewed package as an update, so that the user's exclusion settings are applied by
// the same rule as for other candidates. Success means only that the settings do not exclude it.
Result<void> select_msi_lan_target(const MsiInstallReview& review, const model::Settings& settings) {
  // The review has no provider, class or source of its own for the package, so these come from
  // constants. The provider inside review.device belongs to the driver state and is not used.
  const model::Update target{.id = review.offer_id,
                             .title = review.title,
                             .provider = std::string(kReviewedProvider),
                             .version = review.version,
                             .device_ids = {review.device.device_id},
                             .driver_class = std::string(kNetDriverClass),
                             .source = std::string(kMsiLanSource),
                             .package_sha256 = review.archive_sha256};
  if (candidates::excluded_by_settings(target, settings)) return fail(kMsiLanTargetExcludedText);
  return {};
}

Error msi_lan_install_unavailable_message() {
  return Error{std::string(kMsiLanInstallUnavailable), ErrorKind::unavailable};
}

Result<void> parse_msi_operation_identity(std::string_view name) { return model::check_identity(name, kMsiIdentity); }

// Ties a receipt to the operation and archive the caller expects. Its creation time is not
// examined, so an old receipt remains readable.
Result<void> parse_msi_result(const InstallResult& result, std::string_view operation_id,
                              std::string_view pinned_archive_sha256) {
  const bool known_status = std::find(kInstallResultStatuses.begin(), kInstallResultStatuses.end(), result.status) !=
                            kInstallResultStatuses.end();
  // The staged INF name and boot identifier are optional: absence is accepted here, but a present
  // value must be well formed. Whether a status needs them is decided in check_msi_result_receipt.
  if (!model::check_identity(result.operation_id, kMsiIdentity) || result.operation_id != operation_id ||
      result.archive_sha256 != pinned_archive_sha256 || !is_msi_offer_id(result.offer_id) || !known_status ||
      (result.staged_inf && !is_oem_inf_name(*result.staged_inf)) ||
      (result.boot_id && !model::is_canonical_boot_id(*result.boot_id))) {
    return fail("MSI result identity/status is invalid");
  }
  return {};
}

// Healthy means the same device as before the installation, with no problem code, now running the
// staged INF at the reviewed version from the reviewed provider. A missing value counts as
// unhealthy.
bool is_healthy_msi_lan_driver(const InstallResult& result, const DriverState& state) {
  // Parsed once, on the first call. The dereference requires kMsiLanVersion to be a valid
  // four-part version, so keep that when changing it.
  static const FourPartVersion reviewed_version = *parse_four_part_version(kMsiLanVersion);
  if (!result.staged_inf || !is_oem_inf_name(*result.staged_inf) || !state.inf || !state.version || !state.provider) {
    return false;
  }
  // Device identifiers and INF names are compared without case, as Windows treats them. Versions
  // are compared in parsed form; text that does not parse yields no value and so equals no
  // version.
  return base::equal_ignore_ascii_case(state.device_id, result.before_state.device_id) && state.problem_code == 0 &&
         base::equal_ignore_ascii_case(*state.inf, *result.staged_inf) &&
         parse_four_part_version(*state.version) == reviewed_version &&
         base::equal_ignore_ascii_case(*state.provider, kReviewedProvider);
}

// The current state matters only for a pending restart; an installed result is judged by the state
// recorded in its receipt. Whatever cannot be confirmed is Unresolved.
MsiSettlement check_msi_result_receipt(const InstallResult& result, std::string_view operation_id,
                                       std::string_view pinned_archive_sha256,
                                       const std::optional<std::string>& current_boot_id,
                                       const std::optional<DriverState>& current_state) {
  if (!parse_msi_result(result, operation_id, pinned_archive_sha256)) {
    return MsiSettlement::Unresolved;
  }
  const auto settled_if = [](bool condition) { return condition ? MsiSettlement::Settled : MsiSettlement::Unresolved; };
  if (result.status == "failed") {
    // A failure is settled only if the receipt shows that nothing was staged or possibly changed.
    // One that came after staging stays unresolved, since the driver store may differ.
    return settled_if(!result.staged_inf && !result.reboot_required && !result.may_have_changed_driver_store &&
                      !result.may_have_changed_device);
  }
  if (result.status == "installed") {
    return settled_if(!result.reboot_required && result.after_state &&
                      is_healthy_msi_lan_driver(result, *result.after_state));
  }
  if (result.status == "pendingRestart") {
    // A pending restart without the restart flag or a staged INF contradicts itself, and no later
    // boot could confirm it.
    if (!result.reboot_required || !result.staged_inf) {
      return MsiSettlement::Unresolved;
    }
    // Both identifiers must be canonical, because they are compared as text: another spelling of
    // the same boot would look like a restart.
    const bool boot_known = result.boot_id && current_boot_id && model::is_canonical_boot_id(*result.boot_id) &&
                            model::is_canonical_boot_id(*current_boot_id);
    // An unknown boot is treated like an unchanged one. With receipt boot A and current boot A the
    // answer is AwaitingRestart; with current boot B the driver is examined below.
    if (!boot_known || *current_boot_id == *result.boot_id) {
      return MsiSettlement::AwaitingRestart;
    }
    // After the restart only the live driver counts. If its state could not be read, the result
    // stays unresolved.
    return settled_if(current_state && is_healthy_msi_lan_driver(result, *current_state));
  }
  // Reached by a listed status that has no branch above, so a newly added status stays unresolved
  // until it gets its own rule.
  return MsiSettlement::Unresolved;
}

}  // namespace quillet::vendors::msi
