#pragma once

// The sibling application as the operation lease needs it: found through its
// App Paths registration, trusted only as a protected installation signed by
// the maker, and read through a handle that keeps its executable unchanged.

#include <string>

#include "broker/operation_lease.h"

namespace quillet::broker {

class RegisteredSibling final : public SiblingInstallation {
 public:
  // `pinned_thumbprint`: the maker's publisher certificate the sibling must carry.
  explicit RegisteredSibling(std::string pinned_thumbprint) : pinned_thumbprint_(std::move(pinned_thumbprint)) {}

  Result<std::optional<std::filesystem::path>> registered_sibling() override;
  Result<std::shared_ptr<const void>> assert_protected_installation(const std::filesystem::path& path) override;
  Result<std::unique_ptr<ImageReader>> open_executable(const std::filesystem::path& path) override;

 private:
  std::string pinned_thumbprint_;
};

}  // namespace quillet::broker
