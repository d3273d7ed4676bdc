/*
 * Assembles the read-only context the desktop start-up works from. build_context parses the
 * configured version, merges the command names, and resolves the main window's permissions from
 * them; the first step that fails ends the build with its error. build_context_on_own_thread runs
 * the same work on a thread with a fixed stack size and passes the result back.
 */
#include "context/context.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread_stack.h"

namespace quillet::context {
namespace {

// "0" is accepted but "07" is not. from_chars takes no sign for an unsigned value and reports a
// number too large for it as an error; the end check refuses trailing characters, as in "3a".
std::optional<unsigned> parse_version_part(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::array<unsigned, 3> parts{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t end = i + 1 == parts.size() ? text.size() : text.find('.', start);
    const std::optional<unsigned> part =
        end == std::string_view::npos ? std::nullopt : parse_version_part(text.substr(start, end - start));
    if (!part) return fail("The version " + std::string(text) + " is not a semantic version.");
    parts[i] = *part;
    start = end + 1;
  }
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

// The context keeps the address of `assets`, which must outlive it. The command names are copied
// into the permissions, so `source_commands` is needed only during the call.
Result<ApplicationContext> build_context(const AssetTable& assets, std::span<const std::string_view> source_commands) {
  const Configuration& config = configuration();
  Result<SemanticVersion> version = parse_semantic_version(config.version);
  if (!version) return std::unexpected(version.error());
  // The manifests and the capability must be built from this same list, or a reference in the
  // capability could name a permission that no manifest has.
  const std::vector<std::string_view> own = own_commands(source_commands);
  Result<PermissionAuthority> permissions = resolve_permissions(permission_manifests(own), main_capability(own));
  if (!permissions) return std::unexpected(permissions.error());
  return ApplicationContext{
      .configuration = &config,
      .assets = &assets,
      .package = {.name = config.package.name,
                  .version = *version,
                  .authors = config.package.authors,
                  .description = config.package.description,
                  .package_name = config.package.package_name},
      .permissions = std::move(*permissions),
  };
}

Result<ApplicationContext> build_context_on_own_thread(const AssetTable& assets,
                                                       std::span<const std::string_view> source_commands) {
  // Empty until the thread's function fills it in by reference; reading it below relies on the
  // call returning only after that function has ended.
  std::optional<Result<ApplicationContext>> result;
  if (!platform::run_on_thread_with_stack(kContextThreadStackBytes,
                                          [&] { result = build_context(assets, source_commands); })) {
    // The size is written out by hand and has to follow kContextThreadStackBytes.
    return fail("unable to create thread with 8MiB stack");
  }
  return std::move(*result);
}

}  // namespace quillet::context
