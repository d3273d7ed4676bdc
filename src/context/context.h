#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"
#include "context/assets.h"
#include "context/configuration.h"
#include "context/permissions.h"

namespace quillet::context {

struct SemanticVersion {
  unsigned major, minor, patch;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "major.minor.patch", each part decimal digits without a leading zero.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string_view name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Everything the desktop framework needs that is fixed when the program is built. Read-only.
struct ApplicationContext {
  const Configuration* configuration;
  const AssetTable* assets;
  PackageInfo package;
  PermissionAuthority permissions;
};

// The permissions allow the window's own commands and `source_commands`, those the registered
// driver sources answer.
Result<ApplicationContext> build_context(const AssetTable& assets, std::span<const std::string_view> source_commands);

// Stack of the thread that builds the context, so that building it never depends on how much
// stack the starting thread happens to have.
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// Builds the context on a thread of its own with kContextThreadStackBytes of stack and waits for it.
Result<ApplicationContext> build_context_on_own_thread(const AssetTable& assets,
                                                       std::span<const std::string_view> source_commands);

}  // namespace quillet::context
