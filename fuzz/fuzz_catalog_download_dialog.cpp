// Feeds arbitrary bytes to the download dialog parser for one fixed update. A
// dialog that reads must list 1 to 32 files, each on the verified route under
// its own name and with at least one digest of the right length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog_readers/microsoft_catalog_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet::catalog_readers;
  constexpr std::string_view kUpdateId = "00000009-5e1f-4c2a-9b3d-00000009c0de";
  const auto metadata =
      parse_catalog_download_dialog(std::string_view(reinterpret_cast<const char*>(data), size), kUpdateId);
  if (!metadata) return 0;
  if (metadata->update_id != kUpdateId || metadata->files.empty() ||
      metadata->files.size() > kMaxCatalogDownloadFileIndex + 1) {
    std::abort();
  }
  for (const auto& file : metadata->files) {
    if (!check_catalog_download_url(file.url, file.file_name) || (!file.sha1 && !file.sha256) ||
        (file.sha1 && file.sha1->size() != 2 * kCatalogSha1Bytes) ||
        (file.sha256 && file.sha256->size() != 2 * kCatalogSha256Bytes)) {
      std::abort();
    }
  }
  return 0;
}
