#pragma once

// The reviewed AMD chipset components' installation as the elevated worker of its switch runs it:
// its request read from the worker's value and checked against the reviewed package the build
// pins, then refused, for this build installs nothing natively.

#include <string>
#include <string_view>
#include <utility>

#include "broker/protected_install_step.h"

namespace quillet::vendors::amd {

inline constexpr std::string_view kAmdInstallRole = "--amd-install-broker";

class AmdInstallStep final : public broker::ProtectedInstallStep {
 public:
  // `pinned_package_sha256`: the reviewed package's digest; a request for any other is refused.
  explicit AmdInstallStep(std::string pinned_package_sha256) : pinned_(std::move(pinned_package_sha256)) {}

  std::string_view role() const override { return kAmdInstallRole; }
  Result<void> check_request(std::string_view argument, std::uint64_t now) const override;
  Error refusal() const override;

 private:
  std::string pinned_;
};

}  // namespace quillet::vendors::amd
