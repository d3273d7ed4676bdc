#pragma once

// The parts of a PE image that Authenticode reads: where the checksum and the
// certificate-table directory entry sit, the certificate table itself, and the
// image digest that leaves those three out.

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>

namespace quillet::platform::trust {

// A failure is WinTrust's result code.
template <class T>
using Outcome = std::expected<T, std::uint32_t>;

// Bytes read at an offset: false unless all of `out` was filled.
struct ByteSource {
  std::uint64_t size = 0;
  std::function<bool(std::uint64_t offset, std::span<char> out)> read_at{};
};

// A signature block bigger than this is refused before it is read; real ones,
// with nested signatures and their chains, stay far below.
inline constexpr std::uint64_t kMaxCertificateTableBytes = 8 * 1024 * 1024;

struct PeLayout {
  std::uint64_t checksum_offset = 0;
  // The 8 bytes of the certificate-table directory entry.
  std::uint64_t table_entry_offset = 0;
  std::uint64_t table_offset = 0;
  // 0 for an image without a certificate table.
  std::uint64_t table_size = 0;
};

// The subject-form code when the bytes are not a PE image.
[[nodiscard]] Outcome<PeLayout> read_pe_layout(const ByteSource& source);

// The PKCS#7 SignedData of the image's one WIN_CERTIFICATE entry. No table is
// "no signature"; a table that is truncated, too big, outside the file, not
// PKCS#7, or holds more than one entry is a malformed signature.
[[nodiscard]] Outcome<std::string> read_certificate_table(const ByteSource& source, const PeLayout& layout);

// The Authenticode image digest: every byte but the checksum field, the
// certificate-table directory entry and the table.
[[nodiscard]] Outcome<std::string> image_digest(const ByteSource& source, const PeLayout& layout, const EVP_MD* digest);

// The byte ranges [begin, end) the image digest reads, in order; a malformed
// signature when the table overlaps the headers or runs past the end.
[[nodiscard]] Outcome<std::array<std::pair<std::uint64_t, std::uint64_t>, 4>> image_ranges(const ByteSource& source,
                                                                                           const PeLayout& layout);

// The digest of the byte ranges [begin, end) of the source, in order.
[[nodiscard]] Outcome<std::string> digest_ranges(const ByteSource& source, const EVP_MD* digest,
                                                 std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges);

// The digest of every byte of the source.
[[nodiscard]] Outcome<std::string> flat_digest(const ByteSource& source, const EVP_MD* digest);

// The digest of the ranges (ascending, not overlapping) and, from the same
// reads, `whole_digest` of every byte of the source, read once from start to
// end in pieces of `piece_bytes`; `go_on` is asked before each piece, and a
// false answer ends the read as a file error. When the ranges cover the whole
// source under the same algorithm, the two digests are the same one.
struct RangesAndWhole {
  std::string ranges{};
  std::string whole{};
};
[[nodiscard]] Outcome<RangesAndWhole> digest_ranges_and_whole(
    const ByteSource& source, const EVP_MD* digest, std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges,
    const EVP_MD* whole_digest, std::size_t piece_bytes, const std::function<bool()>& go_on);

}  // namespace quillet::platform::trust
