#include "broker/native_install_workers.h"

namespace quillet::broker {

Result<std::string> encode_msi_lan_broker_request(const model::MsiInstallRequest& request, base::WallClock& clock,
                                                  const NativeInstallPins& pins) {
  return model::write_msi_lan_broker_request(request, clock.now_unix_seconds(), pins.msi_archive_sha256);
}

Result<model::MsiInstallRequest> decode_msi_lan_broker_request(std::string_view argument, base::WallClock& clock,
                                                               const NativeInstallPins& pins) {
  return model::read_msi_lan_broker_request(argument, clock.now_unix_seconds(), pins.msi_archive_sha256);
}

LaunchFailure request_msi_lan_install(const model::MsiInstallRequest& request, base::WallClock& clock,
                                      const NativeInstallPins& pins) {
  auto encoded = encode_msi_lan_broker_request(request, clock, pins);
  if (!encoded) return LaunchFailure{.error = encoded.error(), .launched = false};
  // The argument is read back exactly as the worker would read it, so the
  // refusal is only ever given for a request that the worker would accept.
  auto decoded = decode_msi_lan_broker_request(*encoded, clock, pins);
  if (!decoded) return LaunchFailure{.error = decoded.error(), .launched = false};
  return LaunchFailure{.error = Error{std::string(model::kMsiLanInstallUnavailable), ErrorKind::unavailable},
                       .launched = false};
}

Result<void> run_msi_install_broker(std::string_view argument, base::WallClock& clock, const NativeInstallPins& pins) {
  auto request = decode_msi_lan_broker_request(argument, clock, pins);
  if (!request) return fail(request.error());
  if (auto valid = model::validate_msi_install_request(*request, clock.now_unix_seconds(), pins.msi_archive_sha256);
      !valid) {
    return valid;
  }
  return fail(ErrorKind::unavailable, model::kMsiLanInstallUnavailable);
}

Result<model::AmdInstallRequest> decode_amd_broker_request(std::string_view argument, base::WallClock& clock,
                                                           const NativeInstallPins& pins) {
  return model::read_amd_broker_request(argument, clock.now_unix_seconds(), pins.amd_package_sha256);
}

Result<void> run_amd_install_broker(std::string_view argument, base::WallClock& clock, const NativeInstallPins& pins) {
  auto request = decode_amd_broker_request(argument, clock, pins);
  if (!request) return fail(request.error());
  if (auto valid = model::validate_amd_install_request(*request, clock.now_unix_seconds(), pins.amd_package_sha256);
      !valid) {
    return valid;
  }
  return fail(ErrorKind::unavailable, model::kAmdInstallUnavailable);
}

}  // namespace quillet::broker
