#pragma once

// NVIDIA-style packages made at test time: a small PE image whose overlay is a
// 7z archive written by 7zz, ended by a certificate table that is either a real
// Authenticode signature (osslsigncode) or hand-made records for the cases a
// signer never writes.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/package_fixture.h"
#include "support/trust_fixtures.h"
#include "support/zip_fixture.h"

namespace quillet::test {

// Where make_test_pe puts the fields the envelope tests edit.
inline constexpr std::size_t kPeFileHeaderAt = 0x44;
inline constexpr std::size_t kOptionalHeaderAt = 0x58;
inline constexpr std::size_t kSectionTableAt = kOptionalHeaderAt + 240;
inline constexpr std::size_t kPe32PlusCertificateEntryAt = kOptionalHeaderAt + 112 + 32;
// The unsigned image's overlay starts here.
inline constexpr std::size_t kOverlayAt = 0x400;

inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline void put_u64(std::string& bytes, std::size_t at, std::uint64_t value) {
  put_u32(bytes, at, static_cast<std::uint32_t>(value));
  put_u32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// Sets the start-header CRC after an edit of the signature header.
inline void seal_signature_header(std::string& archive) {
  put_u32(archive, 8, crc_of(std::string_view(archive).substr(12, 20)));
}

// The archive with its next header (the last thing in it) replaced, sizes and CRCs fixed.
inline std::string with_next_header(std::string_view archive, std::string_view next_header) {
  const NextHeader next = next_header_of(archive);
  std::string out(archive.substr(0, kSevenZipSignatureBytes + next.offset));
  out += next_header;
  put_u64(out, 20, next_header.size());
  put_u32(out, 28, crc_of(next_header));
  seal_signature_header(out);
  return out;
}

// One certificate record of `length` bytes (header included), padded to 8.
inline std::string certificate_record(std::uint32_t length, std::uint16_t revision = 0x0200, std::uint16_t type = 2) {
  std::string record(8, '\0');
  put_u32(record, 0, length);
  put_u16(record, 4, revision);
  put_u16(record, 6, type);
  record.append(length > 8 ? length - 8 : 0, '\x5A');
  record.append((8 - record.size() % 8) % 8, '\0');
  return record;
}

// `image` + zero padding to 8 bytes + `table`, the certificate directory pointing at the table.
inline std::string with_certificate_table(std::string image, std::string_view table,
                                          std::size_t entry_at = kPe32PlusCertificateEntryAt) {
  image.append((8 - image.size() % 8) % 8, '\0');
  put_u32(image, entry_at, static_cast<std::uint32_t>(image.size()));
  put_u32(image, entry_at + 4, static_cast<std::uint32_t>(table.size()));
  return image + std::string(table);
}

// The unsigned image with the archive as its overlay, and one hand-made record.
inline std::string unsigned_envelope(std::string_view archive) {
  return with_certificate_table(make_test_pe("") + std::string(archive), certificate_record(64));
}

// The image with the archive as its overlay, signed by a test publisher.
inline std::string signed_envelope(std::string_view archive) {
  static const Signer signer = TestPki::shared().publisher({"NVIDIA Corporation", "NVIDIA Corporation"});
  return sign_pe(make_test_pe("") + std::string(archive), signer);
}

}  // namespace quillet::test
