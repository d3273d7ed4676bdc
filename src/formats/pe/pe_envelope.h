#pragma once

// The PE image around an embedded archive, read as data and never run: the
// headers, the sections' raw data, and the Authenticode certificate table that
// must end the file. What lies between the last section and the certificate
// table is the overlay, where a self-extracting package keeps its archive.
// Only a narrow shape is accepted, and every range is checked before it is read.

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "formats/range_source.h"

namespace quillet::formats::pe {

inline constexpr std::uint64_t kDosHeaderBytes = 64;
inline constexpr std::uint64_t kPeFileHeaderBytes = 24;
inline constexpr std::uint32_t kMinPeHeaderOffset = 64;
inline constexpr std::uint32_t kMaxPeHeaderOffset = 1'048'576;
inline constexpr std::uint16_t kMinPeSections = 1;
inline constexpr std::uint16_t kMaxPeSections = 96;
inline constexpr std::uint16_t kMinOptionalHeaderBytes = 136;
inline constexpr std::uint16_t kMaxOptionalHeaderBytes = 4'096;
inline constexpr std::uint64_t kPeSectionHeaderBytes = 40;
inline constexpr std::uint32_t kMinDataDirectories = 5;
inline constexpr std::uint32_t kMaxDataDirectories = 16;
inline constexpr std::uint32_t kMinCertificateTableBytes = 8;
inline constexpr std::uint32_t kMaxCertificateTableBytes = 1'048'576;
inline constexpr std::uint64_t kCertificateAlignment = 8;
inline constexpr std::uint64_t kCertificateRecordHeaderBytes = 8;
inline constexpr std::size_t kMaxCertificateRecords = 8;

enum class PeMachine { x86, x64 };

struct PeEnvelope {
  PeMachine machine = PeMachine::x64;
  // Where the sections' raw data ends: the first byte that belongs to no section.
  std::uint64_t overlay_offset = 0;
  std::uint64_t certificate_table_offset = 0;
  std::uint64_t certificate_table_bytes = 0;
};

// Reads an executable x86 or x64 image of `file_bytes` bytes whose certificate
// table of 1 to 8 PKCS#7 records ends the file.
Result<PeEnvelope> read_pe_envelope(RangeSource& file, std::uint64_t file_bytes);

}  // namespace quillet::formats::pe
