#pragma once

// An application tree on disk read into its exact manifest: every file inside
// native Program Files' trusted boundary, hashed whole, and every executable
// and library signed by the maker. Nothing here changes a file.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/operations/upgrade_records.h"
#include "platform/file_handle.h"

namespace quillet::upgrade {

// A tree's bounds: those of a valid manifest, so that a scan's work is bounded
// before anything is compared.
inline constexpr std::size_t kMaxTreeFiles = 258;
inline constexpr std::uint64_t kMaxTreeFileBytes = 536'870'912;
inline constexpr std::uint64_t kMaxTreeBytes = 2'147'483'648;
// Files are streamed through the digest, never held whole.
inline constexpr std::size_t kHashBlockBytes = 8'192;

// The publisher check of one held executable or library of a tree, given its
// name and handle; the self-upgrade requires the maker's pinned identity.
using PublisherCheck = std::function<Result<void>(std::string_view name, const platform::FileHandle& handle)>;
PublisherCheck pinned_publisher_check(std::string thumbprint);

// The SHA-256 of the file from its current position to its end, lower-case hexadecimal.
Result<std::string> hash_file_sha256(const platform::FileHandle& handle);

// Where a tree lies: native Program Files as a Windows path (the boundary of
// every check) and the tree's folder below it.
struct TreeLocation {
  std::string program_files{};
  std::string folder{};
};

Result<model::upgrade::Manifest> scan_application_tree(const TreeLocation& tree, std::string version,
                                                       const PublisherCheck& publisher);
Result<model::upgrade::Manifest> scan_and_validate_tree(const TreeLocation& tree, std::string version,
                                                        const PublisherCheck& publisher);
// The tree on disk equals the manifest exactly, entry by entry.
Result<void> require_tree_match(const TreeLocation& tree, const model::upgrade::Manifest& manifest,
                                const PublisherCheck& publisher);

}  // namespace quillet::upgrade
