/*
 * Reads a folder of installed files into a manifest of names, sizes and SHA-256 digests, and
 * compares such a reading with an expected manifest. The folder passes the boundary check first;
 * then the listed names are checked, opened, measured and hashed one at a time, with executables
 * and libraries also handed to the caller's publisher check. require_tree_match builds on
 * scan_and_validate_tree, which builds on scan_application_tree, so a match rests on the whole
 * chain of checks. No state survives a call, and the first failure ends the scan without a partial
 * manifest.
 */
#include "upgrade/tree_scan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "broker/install_location.h"
#include "platform/cache_files.h"
#include "platform/file_reads.h"
#include "platform/object_security.h"
#include "platform/windows_paths.h"
#include "trust/publisher.h"
#include "upgrade/manifests.h"

namespace quillet::upgrade {
namespace {

constexpr std::string_view kUnexpectedEntryText = "Unexpected directory or too many installed files.";

// Adds a separator only where one is lacking: folders "C:\A" and "C:\A\" both give "C:\A\b.dll"
// for "b.dll", and an empty folder gives the bare name.
std::string tree_file_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return path;
}

// Goes by the extension with ASCII case folded, so "X.DLL" counts. Other files are still hashed
// but skip the publisher check.
bool needs_signature(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  return lower.ends_with(".exe") || lower.ends_with(".dll");
}

// A plain file: a directory, a link or anything else is not part of a flat tree.
Result<void> require_plain_file(const std::string& windows_path) {
  auto path = platform::file_path_of(windows_path);
  if (!path) return std::unexpected(path.error());
  // A link is judged as a link here, so one that points at a regular file is refused too.
  auto kind = platform::look_without_following(*path);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != platform::ObjectKind::regular_file) return fail(kUnexpectedEntryText);
  return {};
}

}  // namespace

PublisherCheck pinned_publisher_check(std::string thumbprint) {
  return [thumbprint = std::move(thumbprint)](std::string_view, const platform::FileHandle& handle) -> Result<void> {
    auto verified = trust::verify_held_publisher(handle, thumbprint, {}, true);
    if (!verified) return std::unexpected(verified.error());
    return {};
  };
}

Result<std::string> hash_file_sha256(const platform::FileHandle& handle) {
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::array<std::byte, kHashBlockBytes> block{};
  for (;;) {
    auto read = platform::read_some(handle, block);
    if (!read) return std::unexpected(read.error());
    if (*read == 0) break;
    // A read may fill less than the block. Only the reported bytes are hashed, or leftovers of the
    // previous read would change the digest.
    hasher.update(std::string_view(reinterpret_cast<const char*>(block.data()), *read));
  }
  return hasher.finish_hex();
}

Result<model::upgrade::Manifest> scan_application_tree(const TreeLocation& tree, std::string version,
                                                       const PublisherCheck& publisher) {
  auto folder = broker::check_trusted_boundary(tree.folder, tree.program_files, true);
  if (!folder) return std::unexpected(folder.error());
  // One name past the limit is enough to refuse a tree that is too large.
  auto listing = platform::list_folder_entries(folder->held.back(), kMaxTreeFiles + 1);
  if (!listing) return std::unexpected(listing.error());

  model::upgrade::Manifest manifest{std::move(version), {}};
  std::uint64_t total = 0;
  for (const std::string& name : listing->names) {
    // With 258 files recorded, a 259th name fails here before it is looked at.
    if (manifest.files.size() == kMaxTreeFiles) return fail(kUnexpectedEntryText);
    const std::string path = tree_file_path(tree.folder, name);
    if (auto plain = require_plain_file(path); !plain) return std::unexpected(plain.error());
    if (!base::is_valid_utf8(name)) return fail("Non-Unicode installed filename");
    auto file = broker::check_trusted_boundary(path, tree.program_files, false);
    if (!file) return std::unexpected(file.error());
    // The handle belongs to `file` and lasts for this pass of the loop. Size, digest and signature
    // are all taken from it, so they describe one opened file.
    const platform::FileHandle& handle = file->held.back().handle();
    auto size = platform::file_length(handle);
    if (!size) return std::unexpected(size.error());
    if (*size == 0 || *size > kMaxTreeFileBytes) return fail("Unsupported installed file size.");
    total += *size;
    // Four files of the largest size, 536,870,912 bytes, add up to exactly the limit and pass; one
    // more byte in a fifth fails. The test after each addition also keeps the 64-bit sum far from
    // overflow.
    if (total > kMaxTreeBytes) return fail("Upgrade payload exceeds the total size limit.");
    auto digest = hash_file_sha256(handle);
    if (!digest) return std::unexpected(digest.error());
    if (needs_signature(name)) {
      if (auto signed_file = publisher(name, handle); !signed_file) return std::unexpected(signed_file.error());
    }
    manifest.files.push_back({name, *size, std::move(*digest)});
  }
  // The names that did arrive are checked first, so a bad file among them is reported before this
  // error. Without this line the error would be lost and the manifest returned as if complete.
  if (listing->entry_error) return std::unexpected(*listing->entry_error);
  std::sort(manifest.files.begin(), manifest.files.end(),
            [](const ManifestEntry& left, const ManifestEntry& right) { return left.name < right.name; });
  return manifest;
}

Result<model::upgrade::Manifest> scan_and_validate_tree(const TreeLocation& tree, std::string version,
                                                        const PublisherCheck& publisher) {
  auto manifest = scan_application_tree(tree, std::move(version), publisher);
  if (!manifest) return manifest;
  // Callers that expect a tree with files absent, such as put_image_into, use the plain scan
  // instead of this one.
  if (auto valid = validate_upgrade_manifest(*manifest); !valid) return std::unexpected(valid.error());
  return manifest;
}

Result<void> require_tree_match(const TreeLocation& tree, const model::upgrade::Manifest& manifest,
                                const PublisherCheck& publisher) {
  // The version is copied from the expected manifest, not read from disk, so the comparison below
  // can only tell files apart.
  auto scanned = scan_and_validate_tree(tree, manifest.version, publisher);
  if (!scanned) return std::unexpected(scanned.error());
  if (!manifests_equal(*scanned, manifest)) {
    return fail("Application files no longer match their exact upgrade manifest.");
  }
  return {};
}

}  // namespace quillet::upgrade
