/*
 * Decides whether an executable of the suite may be used, and keeps it held for as long as the
 * answer is needed. The installation is checked first, then each level of its path is opened and
 * held from the drive root down, and finally the signature is verified through the held file's own
 * handle. The holds travel back in the result, so dropping it ends the protection.
 */
#include "broker/suite_trust.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "base/ascii.h"
#include "broker/companion_registration.h"
#include "platform/console.h"
#include "platform/trust.h"
#include "platform/windows_paths.h"

namespace quillet::broker {
namespace {

inline constexpr std::size_t kThumbprintBytes = 20;

// Eight hexadecimal digits and the terminating null fill the nine characters; a result of 5 prints
// as 00000005.
std::string signature_error(std::uint32_t result) {
  std::array<char, 9> digits{};
  std::snprintf(digits.data(), digits.size(), "%08X", result);
  return "The companion requires a valid, timestamped Velmora publisher signature (Windows result 0x" +
         std::string(digits.data()) + ").";
}

// Whether the verification names the maker's pinned certificate and a time stamp.
bool is_pinned_signature(const platform::TrustState& state, std::string_view pinned_thumbprint) {
  // A signer without a counter-signature is refused, since only that shows the time stamp.
  const platform::TrustCertificate* signer = state.signer_certificate();
  if (signer == nullptr || state.counter_signer_count() == 0 || state.counter_signer_certificate(0) == nullptr) {
    return false;
  }
  std::array<std::uint8_t, kThumbprintBytes> hash{};
  std::uint32_t size = 0;
  if (!platform::certificate_sha1_hash(*signer, hash, size) || size != kThumbprintBytes) {
    return false;
  }
  std::string thumbprint;
  // Writes the high half of each byte first, so 0xAF becomes "AF". The comparison is exact, and a
  // pin in lower case would never match.
  for (const std::uint8_t byte : hash) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    thumbprint += kDigits[byte >> 4];
    thumbprint += kDigits[byte & 0x0F];
  }
  return thumbprint == pinned_thumbprint;
}

}  // namespace

Result<HeldCompanionFile> verify_companion_file(std::string_view path, std::string_view pinned_thumbprint) {
  std::vector<std::string> levels;
  // For C:\Apps\a.exe the levels are C:\, C:\Apps and the whole path. The root keeps its
  // backslash, because C: alone means the current folder of that drive.
  for (std::size_t at = 2; at < path.size(); ++at) {
    if (path[at] == '\\') {
      levels.emplace_back(path.substr(0, at == 2 ? 3 : at));
    }
  }
  if (levels.empty() || levels.back() != path) {
    levels.emplace_back(path);
  }
  HeldCompanionFile held;
  for (const std::string& level : levels) {
    const bool is_file = level == path;
    auto object = platform::hold_object(level, !is_file);
    if (!object) {
      return fail(with_context("Cannot lock the companion location: ", object.error()));
    }
    // Attributes come from the held object and not from its path, so what is checked is what stays
    // held. An early return releases every level held so far.
    auto attributes = platform::read_object_attributes(*object);
    if (!attributes) {
      return fail(attributes.error());
    }
    if ((*attributes & platform::kFileAttributeReparsePoint) != 0 ||
        (is_file && (*attributes & platform::kFileAttributeDirectory) != 0)) {
      return fail(kCompanionLinkText);
    }
    held.push_back(std::move(*object));
  }
  if (held.empty()) {
    return fail("Missing companion file handle");
  }
  const platform::TrustVerification verification = platform::verify_file_trust(held.back().handle());
  if (verification.result != platform::trust_result::kSuccess) {
    return fail(signature_error(verification.result));
  }
  if (!is_pinned_signature(verification.state, pinned_thumbprint)) {
    // The signature itself is valid here, but the signer or time stamp is not acceptable, so the
    // message carries the success code.
    return fail(signature_error(platform::trust_result::kSuccess));
  }
  return held;
}

Result<TrustedInstallation> assert_protected_installation(std::string_view executable_path,
                                                          std::string_view pinned_thumbprint) {
  auto installation = require_protected_installation(executable_path);
  if (!installation) {
    return fail(installation.error());
  }
  // Uses the path that the installation check returned, not the caller's spelling, so both checks
  // concern the same file.
  auto file = verify_companion_file(installation->path, pinned_thumbprint);
  if (!file) {
    return fail(file.error());
  }
  return TrustedInstallation{std::move(*installation), std::move(*file)};
}

Result<TrustedInstallation> verify_own_installation(std::string_view pinned_thumbprint) {
  auto running = platform::current_executable();
  if (!running) {
    return fail(running.error());
  }
  auto windows_path = platform::full_windows_path(*running);
  if (!windows_path) {
    return fail(windows_path.error());
  }
  // The running executable must also pass the path rules for this product before the general
  // checks begin.
  auto checked = check_companion_path(*windows_path, CompanionApp::ThisProduct);
  if (!checked) {
    return fail(checked.error());
  }
  return assert_protected_installation(*checked, pinned_thumbprint);
}

}  // namespace quillet::broker
