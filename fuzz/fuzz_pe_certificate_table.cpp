// Feeds arbitrary bytes as a file to the PE certificate-table reader and to the
// cabinet signature reader. Whatever they accept must lie inside the file, and
// the digest that leaves the signature out must be computable over the same layout.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/linux/trust/cabinet_image.h"
#include "platform/linux/trust/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace trust = quillet::platform::trust;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const trust::ByteSource source{size, [file](std::uint64_t offset, std::span<char> out) {
                                   if (offset > file.size() || out.size() > file.size() - offset) {
                                     return false;
                                   }
                                   std::memcpy(out.data(), file.data() + offset, out.size());
                                   return true;
                                 }};
  if (auto cabinet = trust::read_cabinet_layout(source)) {
    if (cabinet->signature_offset + cabinet->signature_size != size ||
        cabinet->body_offset > cabinet->signature_offset || !trust::read_cabinet_signature(source, *cabinet) ||
        !trust::cabinet_digest(source, *cabinet, EVP_sha256())) {
      __builtin_trap();
    }
  }
  auto layout = trust::read_pe_layout(source);
  if (!layout) {
    return 0;
  }
  if (auto table = trust::read_certificate_table(source, *layout)) {
    if (table->size() + 8 > layout->table_size || layout->table_offset + layout->table_size > size) {
      __builtin_trap();
    }
    if (!trust::image_digest(source, *layout, EVP_sha256())) {
      __builtin_trap();
    }
  }
  return 0;
}
