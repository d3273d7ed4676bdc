#pragma once

// The elevated modes for native driver installation exist so that a request
// for them is read and judged completely, but in this version they install
// nothing: each path ends in a refusal, and the validation failures come first
// so that the user hears what is wrong with the request itself.

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "broker/launch_result.h"
#include "vendors/amd/install_records.h"
#include "vendors/msi/install_records.h"

namespace quillet::broker {

// The digests of the reviewed Micro-Star LAN archive and AMD package, which
// their sources pin; a request for any other package is refused.
struct NativeInstallPins {
  std::string msi_archive_sha256;
  std::string amd_package_sha256;
};

Result<std::string> encode_msi_lan_broker_request(const vendors::msi::MsiInstallRequest& request,
                                                  base::WallClock& clock, const NativeInstallPins& pins);
Result<vendors::msi::MsiInstallRequest> decode_msi_lan_broker_request(std::string_view argument, base::WallClock& clock,
                                                                      const NativeInstallPins& pins);
// Never asks for elevation: answers the refusal, or the request's own failure,
// always with `launched` false.
LaunchFailure request_msi_lan_install(const vendors::msi::MsiInstallRequest& request, base::WallClock& clock,
                                      const NativeInstallPins& pins);
Result<void> run_msi_install_broker(std::string_view argument, base::WallClock& clock, const NativeInstallPins& pins);

Result<vendors::amd::AmdInstallRequest> decode_amd_broker_request(std::string_view argument, base::WallClock& clock,
                                                                  const NativeInstallPins& pins);
Result<void> run_amd_install_broker(std::string_view argument, base::WallClock& clock, const NativeInstallPins& pins);

}  // namespace quillet::broker
