#pragma once

// The PE image around an embedded archive, read as data and never run: the
// headers, the sections' raw data, and the Authenticode certificate table that
// must end the file. What lies between the last section and the certificate
// table is the overlay, where a self-extracting package keeps its archive.
// Only a narrow shape is accepted, and every range is checked before it is read.

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "formats/zip_reader.h"

namespace quillet::formats {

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

inline constexpr std::string_view kUnsupportedPeHeaderText = "The package does not have a supported PE header.";
inline constexpr std::string_view kNotExecutableImageText = "The package is not a supported executable PE image.";
inline constexpr std::string_view kUnsupportedMachineText = "The package extractor architecture is unsupported.";
inline constexpr std::string_view kPeHeaderBoundsText = "The PE headers exceed the supported bounds.";
inline constexpr std::string_view kOptionalHeaderMismatchText = "The PE machine and optional header disagree.";
inline constexpr std::string_view kDataDirectoryText = "The PE data-directory table is unsupported or truncated.";
inline constexpr std::string_view kCertificateEnvelopeText = "The package certificate-table envelope is unsupported.";
inline constexpr std::string_view kSectionInHeadersText = "A PE section overlaps the image headers.";
inline constexpr std::string_view kOverlappingSectionsText = "The package has overlapping PE sections.";
inline constexpr std::string_view kTooManyCertificatesText = "The package has too many certificate records.";
inline constexpr std::string_view kCertificateRecordText = "The package certificate record is unsupported.";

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
Result<PeEnvelope> read_pe_envelope(ZipByteSource& file, std::uint64_t file_bytes);

}  // namespace quillet::formats
