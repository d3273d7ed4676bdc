/*
 * Turns a request path into the bytes, content type and policy of one embedded file. serve_asset
 * has resolve decode the path and pick a table entry, unpacks that entry with decompress, and for
 * an HTML page joins the configured policy with the table's hashes. No result is kept between
 * calls, so asking for the same file twice unpacks it twice.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "context/configuration.h"

namespace quillet::context {
namespace {

constexpr std::string_view kPagePath = "/index.html";

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// A "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digits inside the text, so a cut-off "%4" at the end is copied as it
    // stands. "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded text is not scanned again: "%252F"
    // ends as "%2F".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

const EmbeddedFile* find_file(const AssetTable& table, std::string_view path) {
  const auto found = std::ranges::find(table.files, path, &EmbeddedFile::path);
  return found == table.files.end() ? nullptr : &*found;
}

// The request's file, else the same path as a page or as a folder's page, else the page itself.
const EmbeddedFile* resolve(const AssetTable& table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // Done after decoding, so a final "%2F" counts as a slash too. "/about/" becomes "/about" and is
  // then tried as "/about", "/about.html" and "/about/index.html".
  if (path.ends_with('/')) path.pop_back();
  if (path.empty()) return find_file(table, kPagePath);
  if (!path.starts_with('/')) path.insert(0, 1, '/');
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const EmbeddedFile* file = find_file(table, candidate)) return file;
  }
  return find_file(table, kPagePath);
}

}  // namespace

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string bytes(file.served_size, '\0');
  std::size_t decoded_size = bytes.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      file.compressed.size(), file.compressed.data(), &decoded_size, reinterpret_cast<std::uint8_t*>(bytes.data()));
  // decoded_size goes in as the buffer's capacity and comes back as the bytes written. Longer data
  // already fails in the decoder for want of room; the size comparison catches data that unpacks
  // to fewer bytes than the table states.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.served_size) {
    return fail("The embedded front-end file " + std::string(file.path) + " could not be decompressed.");
  }
  return bytes;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  const EmbeddedFile* file = resolve(table, request_path);
  // resolve falls back to kPagePath, so null means that the table lacks even that entry.
  if (file == nullptr) return fail("The embedded front-end has no page.");
  Result<std::string> bytes = decompress(*file);
  if (!bytes) return std::unexpected(bytes.error());

  ServedAsset served{.path = std::string(file->path),
                     .bytes = std::move(*bytes),
                     .content_type = file->content_type,
                     .content_security_policy = {}};
  // The comparison is exact: a table entry whose type carried a charset suffix would be served
  // without a policy.
  if (file->content_type == "text/html") {
    std::vector<std::string_view> sources(table.script_hashes.begin(), table.script_hashes.end());
    sources.insert(sources.end(), file->page_hashes.begin(), file->page_hashes.end());
    served.content_security_policy = format_policy(configuration().csp, "script-src", sources);
  }
  return served;
}

}  // namespace quillet::context
