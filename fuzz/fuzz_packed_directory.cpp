// Feeds arbitrary bytes to the decoder of an encoded 7z header: the first four
// bytes (little-endian) are the decoded size the descriptor declares, the rest
// the five LZMA property bytes and the packed stream. A decoded header has
// exactly the declared size and goes on to the directory reader, as the
// package inspection hands it over.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/encoded_header.h"

namespace {

constexpr std::size_t kDeclaredSizeBytes = 4;
// Below the reader's own bound, so that each run stays quick; the decoder does
// not treat a larger size differently.
constexpr std::uint64_t kFuzzMaxDecodedBytes = 1'048'576;
constexpr std::uint64_t kPackAreaEnd = 1'048'576;
constexpr std::uint64_t kArchiveBase = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace formats = quillet::formats;
  if (size < kDeclaredSizeBytes) {
    return 0;
  }
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < kDeclaredSizeBytes; ++i) {
    declared |= std::uint64_t{data[i]} << (8 * i);
  }
  // The descriptor's reader refuses any other size before the decoder runs.
  if (declared < formats::sevenzip::kMinDecodedDirectoryBytes ||
      declared > formats::sevenzip::kMaxDecodedDirectoryBytes || declared > kFuzzMaxDecodedBytes) {
    return 0;
  }
  const std::string_view packed(reinterpret_cast<const char*>(data) + kDeclaredSizeBytes, size - kDeclaredSizeBytes);
  auto decoded = formats::sevenzip::decode_packed_directory(packed, declared);
  if (!decoded) {
    return 0;
  }
  if (decoded->size() != declared) {
    __builtin_trap();
  }
  (void)formats::sevenzip::read_archive_directory(*decoded, kPackAreaEnd, kArchiveBase);
  return 0;
}
