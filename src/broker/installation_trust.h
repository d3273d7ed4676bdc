#pragma once

// The installation checks the elevated workers and their launchers run with:
// the running executable, the protected installation it lies in, its own
// verification, and the maker's timestamped signature, each held until dropped.

#include <string>

#include "broker/broker_host.h"

namespace quillet::broker {

// A failed installation check answers the inner failure; the callers say what it blocked.
class ProtectedInstallationTrust final : public InstallationTrust {
 public:
  // `pinned_thumbprint`: the maker's publisher certificate.
  explicit ProtectedInstallationTrust(std::string pinned_thumbprint)
      : pinned_thumbprint_(std::move(pinned_thumbprint)) {}

  Result<std::filesystem::path> current_executable() override;
  Result<HeldInstallation> require_protected_installation(const std::filesystem::path& executable) override;
  Result<std::shared_ptr<const void>> verify_own_installation() override;
  Result<std::shared_ptr<const void>> verify_publisher(const std::filesystem::path& executable) override;

 private:
  std::string pinned_thumbprint_;
};

}  // namespace quillet::broker
