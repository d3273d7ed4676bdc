#pragma once

// The Micro-Star LAN installation as the elevated worker of its switch runs it: its request read
// from the worker's value and checked against the reviewed archive the build pins, then refused,
// for this build installs nothing natively.

#include <string>
#include <string_view>
#include <utility>

#include "broker/protected_install_step.h"

namespace quillet::vendors::msi {

inline constexpr std::string_view kMsiLanInstallRole = "--msi-install-broker";

class MsiLanInstallStep final : public broker::ProtectedInstallStep {
 public:
  // `pinned_archive_sha256`: the reviewed archive's digest; a request for any other is refused.
  explicit MsiLanInstallStep(std::string pinned_archive_sha256) : pinned_(std::move(pinned_archive_sha256)) {}

  std::string_view role() const override { return kMsiLanInstallRole; }
  Result<void> check_request(std::string_view argument, std::uint64_t now) const override;
  Error refusal() const override;

 private:
  std::string pinned_;
};

}  // namespace quillet::vendors::msi
