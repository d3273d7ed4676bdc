/*
 * Reads and checks the requests for elevated MSI and AMD driver installation, then refuses them.
 * The encode and decode helpers pass the present time and the pinned package digest to the vendor
 * code, so both ends of a request are judged by the same pin. Errors in the request are answered
 * before the general refusal, and no path here starts a process or installs a package.
 */
#include "broker/native_install_workers.h"

namespace quillet::broker {

Result<std::string> encode_msi_lan_broker_request(const vendors::msi::MsiInstallRequest& request,
                                                  base::WallClock& clock, const NativeInstallPins& pins) {
  return vendors::msi::write_msi_lan_broker_request(request, clock.now_unix_seconds(), pins.msi_archive_sha256);
}

Result<vendors::msi::MsiInstallRequest> decode_msi_lan_broker_request(std::string_view argument, base::WallClock& clock,
                                                                      const NativeInstallPins& pins) {
  return vendors::msi::read_msi_lan_broker_request(argument, clock.now_unix_seconds(), pins.msi_archive_sha256);
}

// Returns a failure by its very type, since there is no success to report. A request that cannot
// be encoded or read back gets its own error, and one that passes both steps gets the refusal.
LaunchFailure request_msi_lan_install(const vendors::msi::MsiInstallRequest& request, base::WallClock& clock,
                                      const NativeInstallPins& pins) {
  auto encoded = encode_msi_lan_broker_request(request, clock, pins);
  if (!encoded) return LaunchFailure{.error = encoded.error(), .launched = false};
  // The argument is read back exactly as the worker would read it, so the
  // refusal is only ever given for a request that the worker would accept.
  auto decoded = decode_msi_lan_broker_request(*encoded, clock, pins);
  if (!decoded) return LaunchFailure{.error = decoded.error(), .launched = false};
  return LaunchFailure{.error = vendors::msi::msi_lan_install_unavailable_message(), .launched = false};
}

Result<void> run_msi_install_broker(std::string_view argument, base::WallClock& clock, const NativeInstallPins& pins) {
  auto request = decode_msi_lan_broker_request(argument, clock, pins);
  if (!request) return fail(request.error());
  // The decoded request is judged once more, with the clock read anew, and a fault found here
  // takes precedence over the refusal.
  if (auto valid =
          vendors::msi::validate_msi_install_request(*request, clock.now_unix_seconds(), pins.msi_archive_sha256);
      !valid) {
    return valid;
  }
  return std::unexpected(vendors::msi::msi_lan_install_unavailable_message());
}

Result<vendors::amd::AmdInstallRequest> decode_amd_broker_request(std::string_view argument, base::WallClock& clock,
                                                                  const NativeInstallPins& pins) {
  return vendors::amd::read_amd_broker_request(argument, clock.now_unix_seconds(), pins.amd_package_sha256);
}

Result<void> run_amd_install_broker(std::string_view argument, base::WallClock& clock, const NativeInstallPins& pins) {
  auto request = decode_amd_broker_request(argument, clock, pins);
  if (!request) return fail(request.error());
  if (auto valid =
          vendors::amd::validate_amd_install_request(*request, clock.now_unix_seconds(), pins.amd_package_sha256);
      !valid) {
    return valid;
  }
  // A valid request ends in an error too, so a failure alone does not show that the request was
  // bad; the kind `unavailable` marks this case.
  return fail(ErrorKind::unavailable, vendors::amd::kAmdInstallUnavailable);
}

}  // namespace quillet::broker
