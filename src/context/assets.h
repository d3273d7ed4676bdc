#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::context {

// One file of the built front-end, stored Brotli-compressed in the executable.
struct EmbeddedFile {
  std::string_view path;  // absolute, beginning with "/"
  std::span<const unsigned char> compressed;
  std::size_t served_size;
  std::string_view content_type;
  // Content-security sources ('sha256-...') of a page's own inline scripts and styles.
  std::span<const std::string_view> page_hashes;
};

struct AssetTable {
  std::span<const EmbeddedFile> files;
  // Content-security sources of every script file, admitted by the served pages' policy.
  std::span<const std::string_view> script_hashes;
};

// The table generated from frontend/dist when the program is built.
const AssetTable& embedded_assets();

struct ServedAsset {
  std::string path;  // the table entry that answered
  std::string bytes;
  std::string_view content_type;
  std::string content_security_policy;  // set for pages only
};

// Answers one request of the page. Unknown paths are answered with the page itself, so that the
// front-end's own navigation never meets an error.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The file's bytes as served.
Result<std::string> decompress(const EmbeddedFile& file);

}  // namespace quillet::context
