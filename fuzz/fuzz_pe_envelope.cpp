// Feeds arbitrary bytes as a whole package file to the reader of the PE image
// around a self-extracting archive. An accepted envelope must describe ranges
// inside the file: the overlay ends where the certificate table starts, and the
// table ends the file within its limits.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/pe/pe_envelope.h"
#include "formats/range_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace formats = quillet::formats;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  formats::MemoryRangeSource source(file);
  auto envelope = formats::pe::read_pe_envelope(source, size);
  if (!envelope) {
    return 0;
  }
  if (envelope->overlay_offset > envelope->certificate_table_offset ||
      envelope->certificate_table_offset + envelope->certificate_table_bytes != size ||
      envelope->certificate_table_bytes < formats::pe::kMinCertificateTableBytes ||
      envelope->certificate_table_bytes > formats::pe::kMaxCertificateTableBytes ||
      envelope->certificate_table_offset % formats::pe::kCertificateAlignment != 0) {
    __builtin_trap();
  }
  return 0;
}
