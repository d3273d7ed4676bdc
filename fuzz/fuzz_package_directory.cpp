// Feeds arbitrary bytes to the package directory reader: the first eight bytes
// (little-endian) are the end of the pack area, the rest is read both as a
// header and as an encoded-header descriptor. Every input must end in a
// manifest or one refusal, within the reader's bounds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/sevenzip/archive_directory.h"

namespace {

constexpr std::size_t kPackAreaEndBytes = 8;
constexpr std::uint64_t kArchiveBase = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPackAreaEndBytes) return 0;
  std::uint64_t pack_area_end = 0;
  for (std::size_t i = 0; i < kPackAreaEndBytes; ++i) pack_area_end |= std::uint64_t{data[i]} << (8 * i);
  const std::string_view header(reinterpret_cast<const char*>(data) + kPackAreaEndBytes, size - kPackAreaEndBytes);
  (void)quillet::formats::sevenzip::read_archive_directory(header, pack_area_end, kArchiveBase);
  (void)quillet::formats::sevenzip::read_encoded_header(header);
  return 0;
}
