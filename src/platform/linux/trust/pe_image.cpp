/*
 * Locates the signature in a PE image and hashes the image around it, reading through the caller's
 * ByteSource instead of a file handle. The header parser fills a PeLayout of absolute file
 * offsets; the table reader and the range builder both take that layout, and each checks it
 * against the source size on its own. Ranges then go to one of two digest loops: one reads just
 * the ranges, the other reads the whole source once and feeds two digests. No state outlives a
 * call, and failures come back as trust result codes, with I/O errors kept apart from malformed
 * input where the two can be told apart.
 */
#include "platform/linux/trust/pe_image.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "base/byte_view.h"
#include "platform/trust.h"

namespace quillet::platform::trust {
namespace {

constexpr std::uint64_t kPeHeaderPointerOffset = 0x3C;
constexpr std::uint64_t kDosHeaderBytes = 0x40;
// Signature "PE\0\0" and the COFF file header.
constexpr std::uint64_t kPeSignatureAndFileHeaderBytes = 24;
// Counted from the PE signature: 4 signature bytes plus 16 into the COFF file header.
constexpr std::uint64_t kOptionalHeaderSizeOffset = 20;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
// Relative to the optional header, and the same for PE32 and PE32+; the fields that differ in
// width come after it.
constexpr std::uint64_t kChecksumOffset = 64;
constexpr std::uint64_t kPe32DirectoryCountOffset = 92;
constexpr std::uint64_t kPe32PlusDirectoryCountOffset = 108;
// Directory entries count from 0, so an image needs at least 5 of them to have this one.
constexpr std::uint32_t kSecurityDirectoryIndex = 4;
constexpr std::uint64_t kDirectoryEntryBytes = 8;
constexpr std::uint64_t kWinCertificateHeaderBytes = 8;
constexpr std::uint16_t kWinCertRevision2 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
constexpr std::uint64_t kTableAlignment = 8;
constexpr std::size_t kDigestChunkBytes = 1024 * 1024;

struct DosHeader {
  static constexpr std::size_t kBytes = kDosHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint32_t> pe_offset{kPeHeaderPointerOffset};
};

struct FileHeader {
  static constexpr std::size_t kBytes = kPeSignatureAndFileHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint16_t> optional_size{kOptionalHeaderSizeOffset};
};

// The fixed front of a WIN_CERTIFICATE entry: 4 + 2 + 2 bytes, with the signature right behind it.
// The length field counts these 8 bytes too.
struct CertificateHeader {
  static constexpr std::size_t kBytes = kWinCertificateHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint32_t> length{0};
  static constexpr base::RecordField<kBytes, std::uint16_t> revision{4};
  static constexpr base::RecordField<kBytes, std::uint16_t> type{6};
};

// Compares by subtraction because offset + size could wrap around. The offset test must come
// first, as it keeps source.size - offset from going below zero.
bool read_exact(const ByteSource& source, std::uint64_t offset, std::span<char> out) {
  return offset <= source.size && out.size() <= source.size - offset && source.read_at(offset, out);
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Feeds [begin, end) of the source into the digest in bounded pieces.
bool digest_range(const ByteSource& source, EVP_MD_CTX* context, std::uint64_t begin, std::uint64_t end,
                  std::vector<char>& chunk) {
  while (begin < end) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, chunk.size()));
    std::span<char> piece(chunk.data(), count);
    if (!read_exact(source, begin, piece) || EVP_DigestUpdate(context, piece.data(), piece.size()) != 1) {
      return false;
    }
    begin += count;
  }
  return true;
}

}  // namespace

Outcome<std::string> digest_ranges(const ByteSource& source, const EVP_MD* digest,
                                   std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges) {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), digest, nullptr) != 1) {
    return std::unexpected(trust_result::kBadAlgorithm);
  }
  // A small source gets a buffer of its own size, a large one is read 1 MiB at a time, so memory
  // use doesn't grow with the file.
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(source.size, kDigestChunkBytes)));
  for (const auto& [begin, end] : ranges) {
    // All ranges feed one context, so the result equals the digest of their bytes joined together.
    // Changing their order changes the digest.
    if (!digest_range(source, context.get(), begin, end, chunk)) {
      return std::unexpected(trust_result::kFileError);
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), value.data(), &length) != 1) {
    return std::unexpected(trust_result::kBadAlgorithm);
  }
  // Raw digest bytes, not hexadecimal; the string may contain zero bytes, so its length matters.
  return std::string(reinterpret_cast<const char*>(value.data()), length);
}

Outcome<PeLayout> read_pe_layout(const ByteSource& source) {
  std::array<char, kDosHeaderBytes> dos{};
  if (!read_exact(source, 0, dos) || dos[0] != 'M' || dos[1] != 'Z') {
    return std::unexpected(trust_result::kSubjectFormUnknown);
  }
  // The offset comes from the file and may be any 32-bit value. Held in 64 bits, the sums below
  // cannot wrap, and read_exact refuses one that points past the end.
  const std::uint64_t pe_offset = base::FixedRecord<DosHeader::kBytes>(dos)[DosHeader::pe_offset];
  std::array<char, kPeSignatureAndFileHeaderBytes> file_header{};
  if (!read_exact(source, pe_offset, file_header) ||
      std::string_view(file_header.data(), 4) != std::string_view("PE\0\0", 4)) {
    return std::unexpected(trust_result::kSubjectFormUnknown);
  }
  const std::uint64_t optional_offset = pe_offset + kPeSignatureAndFileHeaderBytes;
  const std::size_t optional_size = base::FixedRecord<FileHeader::kBytes>(file_header)[FileHeader::optional_size];
  std::vector<char> optional(optional_size);
  // The size is a 16-bit field, so this buffer stays under 64 KiB whatever the file claims. Two
  // bytes are the least that can hold the magic.
  if (optional.size() < 2 || !read_exact(source, optional_offset, optional)) {
    return std::unexpected(trust_result::kSubjectFormUnknown);
  }
  const base::ByteView fields(optional);
  const auto magic = fields.u16(0);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) {
    return std::unexpected(trust_result::kSubjectFormUnknown);
  }
  // PE32+ has wider fields ahead of the count, which moves it by 16 bytes. The directory array
  // starts right after the 4-byte count: at 96 for PE32 and 112 for PE32+, which puts the security
  // entry at 128 or 144.
  const std::uint64_t count_offset = magic == kPe32Magic ? kPe32DirectoryCountOffset : kPe32PlusDirectoryCountOffset;
  const std::uint64_t directories_offset = count_offset + 4;
  PeLayout layout{};
  // Layout offsets count from the start of the file, while `entry` below counts from the start of
  // the optional header, as `fields` does.
  layout.checksum_offset = optional_offset + kChecksumOffset;
  layout.table_entry_offset = optional_offset + directories_offset + kSecurityDirectoryIndex * kDirectoryEntryBytes;
  // An image too short to hold the security entry cannot carry a signature.
  const std::size_t entry = directories_offset + kSecurityDirectoryIndex * kDirectoryEntryBytes;
  const auto count = fields.u32(count_offset);
  const auto table_offset = fields.u32(entry);
  const auto table_size = fields.u32(entry + 4);
  if (!count || *count <= kSecurityDirectoryIndex || !table_offset || !table_size) {
    return std::unexpected(trust_result::kNoSignature);
  }
  // Copied unchecked: the offset and size may still point outside the file, and a size of 0 is a
  // valid layout. Users of the layout must test them first.
  layout.table_offset = *table_offset;
  layout.table_size = *table_size;
  return layout;
}

Outcome<std::string> read_certificate_table(const ByteSource& source, const PeLayout& layout) {
  if (layout.table_size == 0) {
    return std::unexpected(trust_result::kNoSignature);
  }
  const std::uint64_t headers_end = layout.table_entry_offset + kDirectoryEntryBytes;
  // These tests come before the allocation, so a false size in the header cannot make it large.
  // The table has to start after its own directory entry, and testing the offset before the size
  // keeps the subtraction from wrapping.
  if (layout.table_size < kWinCertificateHeaderBytes || layout.table_size > kMaxCertificateTableBytes ||
      layout.table_offset < headers_end || layout.table_offset > source.size ||
      layout.table_size > source.size - layout.table_offset) {
    return std::unexpected(trust_result::kMalformedSignature);
  }
  std::string table(static_cast<std::size_t>(layout.table_size), '\0');
  if (!read_exact(source, layout.table_offset, table)) {
    return std::unexpected(trust_result::kFileError);
  }
  const auto header = base::FixedRecord<CertificateHeader::kBytes>::at(base::ByteView(table));
  if (!header) return std::unexpected(trust_result::kMalformedSignature);
  const std::uint64_t length = (*header)[CertificateHeader::length];
  // Rounds up to a multiple of 8: a length of 1001 gives 1008. The table may then be 1008 bytes,
  // or exactly 1001 when the padding was left out; 1016 is refused. The 64-bit type keeps the
  // addition from wrapping.
  const std::uint64_t padded = (length + kTableAlignment - 1) / kTableAlignment * kTableAlignment;
  // One entry fills the table, up to its alignment padding; a second entry is refused.
  if (length <= kWinCertificateHeaderBytes || length > table.size() ||
      (padded != table.size() && length != table.size()) ||
      (*header)[CertificateHeader::revision] != kWinCertRevision2 ||
      (*header)[CertificateHeader::type] != kWinCertTypePkcsSignedData) {
    return std::unexpected(trust_result::kMalformedSignature);
  }
  // Cuts by the entry's length, not the table's size, so alignment padding is left off.
  return table.substr(kWinCertificateHeaderBytes, static_cast<std::size_t>(length - kWinCertificateHeaderBytes));
}

Outcome<std::array<std::pair<std::uint64_t, std::uint64_t>, 4>> image_ranges(const ByteSource& source,
                                                                             const PeLayout& layout) {
  const std::uint64_t after_entry = layout.table_entry_offset + kDirectoryEntryBytes;
  // Without a table both bounds are the source size, so the third range runs to the end and the
  // fourth is empty.
  const std::uint64_t table_end = layout.table_size == 0 ? source.size : layout.table_offset + layout.table_size;
  const std::uint64_t table_begin = layout.table_size == 0 ? source.size : layout.table_offset;
  if (after_entry > table_begin || table_end > source.size) {
    return std::unexpected(trust_result::kMalformedSignature);
  }
  // With the PE header at 128 in a 1000-byte PE32+ image, the checksum is at 216 and the directory
  // entry at 296. A table of 100 bytes at 900 then gives [0,216), [220,296), [304,900) and
  // [1000,1000). Bytes after a table are not skipped: they fall in the last range and change the
  // digest.
  return std::array<std::pair<std::uint64_t, std::uint64_t>, 4>{{
      {0, layout.checksum_offset},
      {layout.checksum_offset + 4, layout.table_entry_offset},
      {after_entry, table_begin},
      {table_end, source.size},
  }};
}

Outcome<std::string> image_digest(const ByteSource& source, const PeLayout& layout, const EVP_MD* digest) {
  auto ranges = image_ranges(source, layout);
  if (!ranges) {
    return std::unexpected(ranges.error());
  }
  return digest_ranges(source, digest, *ranges);
}

Outcome<std::string> flat_digest(const ByteSource& source, const EVP_MD* digest) {
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 1> whole{{{0, source.size}}};
  return digest_ranges(source, digest, whole);
}

Outcome<RangesAndWhole> digest_ranges_and_whole(const ByteSource& source, const EVP_MD* digest,
                                                std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges,
                                                const EVP_MD* whole_digest, std::size_t piece_bytes,
                                                const std::function<bool()>& go_on) {
  std::uint64_t previous_end = 0;
  // The source is read forward only once, so a range that steps back could not be served. Empty
  // ranges and ranges that touch are accepted.
  for (const auto& [begin, end] : ranges) {
    if (begin < previous_end || end < begin || end > source.size) {
      return std::unexpected(trust_result::kFileError);
    }
    previous_end = end;
  }
  // Lets the common whole-file case hash each byte once instead of twice.
  const bool one_digest = ranges.size() == 1 && ranges.front().first == 0 && ranges.front().second == source.size &&
                          EVP_MD_get_type(digest) == EVP_MD_get_type(whole_digest);
  DigestContext ranged(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  DigestContext whole(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // A piece size of 0 is refused here too, since an empty buffer would keep the loop below from
  // advancing.
  if (!ranged || !whole || EVP_DigestInit_ex(ranged.get(), digest, nullptr) != 1 ||
      EVP_DigestInit_ex(whole.get(), whole_digest, nullptr) != 1 || piece_bytes == 0) {
    return std::unexpected(trust_result::kBadAlgorithm);
  }
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(source.size, piece_bytes)));
  std::size_t next_range = 0;
  for (std::uint64_t at = 0; at < source.size;) {
    if (!go_on()) {
      return std::unexpected(trust_result::kFileError);
    }
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(source.size - at, chunk.size()));
    std::span<char> piece(chunk.data(), count);
    if (!read_exact(source, at, piece) || EVP_DigestUpdate(whole.get(), piece.data(), piece.size()) != 1) {
      return std::unexpected(trust_result::kFileError);
    }
    const std::uint64_t piece_end = at + count;
    // The ranges ascend, so each piece feeds the ranged digest the parts of it they cover, in order.
    for (std::size_t index = next_range; !one_digest && index < ranges.size() && ranges[index].first < piece_end;
         ++index) {
      // Clips the range to this piece. For a piece [100,200) and a range [150,220), bytes 150 to
      // 200 are fed from index 50 of the buffer; the next piece supplies 200 to 220.
      const std::uint64_t from = std::max(at, ranges[index].first);
      const std::uint64_t to = std::min(piece_end, ranges[index].second);
      if (from < to && EVP_DigestUpdate(ranged.get(), piece.data() + (from - at), to - from) != 1) {
        return std::unexpected(trust_result::kFileError);
      }
      // Moves on only past ranges that end within this piece. One that runs further stays first in
      // line for the next piece.
      if (ranges[index].second <= piece_end) next_range = index + 1;
    }
    at = piece_end;
  }
  const auto finish = [](EVP_MD_CTX* context) -> Outcome<std::string> {
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, value.data(), &length) != 1) {
      return std::unexpected(trust_result::kBadAlgorithm);
    }
    return std::string(reinterpret_cast<const char*>(value.data()), length);
  };
  auto whole_value = finish(whole.get());
  if (!whole_value) {
    return std::unexpected(whole_value.error());
  }
  // The ranged context was fed nothing in this case, so finishing it would give the digest of
  // empty input; the whole value serves as both.
  if (one_digest) {
    return RangesAndWhole{*whole_value, *whole_value};
  }
  auto ranged_value = finish(ranged.get());
  if (!ranged_value) {
    return std::unexpected(ranged_value.error());
  }
  return RangesAndWhole{std::move(*ranged_value), std::move(*whole_value)};
}

}  // namespace quillet::platform::trust
