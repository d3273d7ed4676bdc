/*
 * Finds the single 7z archive in the overlay of a PE installer, checks its framing against the
 * file and parses its directory. read_installer_envelope reads the PE layout, searches for the
 * signature, then checks the signature header and the next header by range and CRC.
 * read_installer_archive runs that first, then read_directory, which reads the same headers again
 * and decodes the next header if it is encoded, and hands the bytes to read_archive_directory.
 * read_directory does not repeat all the checks, so the envelope must come first. Both entry
 * points put the source's position back.
 */
#include "formats/sevenzip/installer_archive.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/byte_view.h"
#include "formats/range_source.h"
#include "formats/sevenzip/encoded_header.h"
#include "formats/sevenzip/header_cursor.h"

namespace quillet::formats::sevenzip {
namespace {

constexpr std::string_view kArchiveSignature{"7z\xBC\xAF\x27\x1C", 6};
constexpr std::uint8_t kMajorVersion = 0;
constexpr std::uint8_t kMinorVersion = 4;
constexpr std::uint8_t kPlainHeader = 0x01;
constexpr std::uint8_t kEncodedHeader = 0x17;
constexpr std::uint8_t kHeaderEnd = 0x00;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The 7z signature header: the signature, the version, the CRC of the rest and where the next header lies.
struct SignatureHeaderLayout {
  static constexpr std::size_t kBytes = kSignatureHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint8_t> major_version{6};
  static constexpr base::RecordField<kBytes, std::uint8_t> minor_version{7};
  static constexpr base::RecordField<kBytes, std::uint32_t> start_crc{8};
  // start_crc covers the bytes from 12 to the end of the header. The signature and version lie
  // before that, so they are compared on their own.
  static constexpr std::size_t kCoveredByStartCrc = 12;
  static constexpr base::RecordField<kBytes, std::uint64_t> next_header_offset{12};
  static constexpr base::RecordField<kBytes, std::uint64_t> next_header_bytes{20};
  static constexpr base::RecordField<kBytes, std::uint32_t> next_header_crc{28};
};

struct SignatureHeader {
  std::uint64_t next_header_offset = 0;
  std::uint64_t next_header_bytes = 0;
  std::uint32_t next_header_crc = 0;
};

// The one archive signature in the overlay's search window, as a file offset.
Result<std::uint64_t> find_archive(RangeSource& source, const pe::PeEnvelope& pe) {
  // The search stops at the certificate table even when the search limit reaches further, so
  // signature bytes inside the certificates are not found.
  const std::uint64_t window_bytes = std::min(pe.certificate_table_offset - pe.overlay_offset, kArchiveSearchBytes);
  if (window_bytes < kArchiveSignature.size()) return fail(kNoArchiveText);
  auto window = read_container_range(source, pe.overlay_offset, window_bytes);
  if (!window) return fail(window.error());
  const std::size_t first = window->find(kArchiveSignature);
  if (first == std::string::npos) return fail(kNoArchiveText);
  // A second match in the window is refused, even one inside the first archive's packed data,
  // because nothing here could tell which of them begins the archive.
  if (window->find(kArchiveSignature, first + 1) != std::string::npos) return fail(kAmbiguousArchiveText);
  return pe.overlay_offset + first;
}

// The encoded header's packed stream must sit between the base and the next
// header, ending exactly where the next header starts.
Result<void> check_packed_directory(RangeSource& source, const EncodedHeaderDescriptor& descriptor, std::uint64_t base,
                                    std::uint64_t next_header_start) {
  // The descriptor's positions count from base, the end of the signature header. With base 1000,
  // pack position 200 and pack size 50, the stream runs from 1200 to 1250, so the next header must
  // start at 1250.
  auto start = checked_container_range(base, descriptor.pack_position, next_header_start);
  if (!start) return fail(start.error());
  auto end = checked_container_range(*start, descriptor.pack_size, next_header_start);
  if (!end) return fail(end.error());
  if (*end != next_header_start) return fail(kDirectoryNotAdjacentText);
  if (descriptor.pack_crc) {
    auto packed = read_container_range(source, *start, descriptor.pack_size);
    if (!packed) return fail(packed.error());
    if (digest_crc32(*packed) != *descriptor.pack_crc) return fail(kPackedDirectoryCrcText);
  }
  return {};
}

Result<InstallerEnvelope> read_envelope_at(RangeSource& source, std::uint64_t file_bytes) {
  if (file_bytes < kMinInstallerBytes || file_bytes > kMaxInstallerBytes) return fail(kInstallerLengthText);
  auto pe = pe::read_pe_envelope(source, file_bytes);
  if (!pe) return fail(pe.error());
  InstallerEnvelope inspection{};
  inspection.file_bytes = file_bytes;
  inspection.machine = pe->machine;
  inspection.certificate_table_offset = pe->certificate_table_offset;
  inspection.certificate_table_bytes = pe->certificate_table_bytes;

  auto archive = find_archive(source, *pe);
  if (!archive) return fail(archive.error());
  inspection.archive_offset = *archive;
  auto base = checked_container_range(*archive, kSignatureHeaderBytes, pe->certificate_table_offset);
  if (!base) return fail(base.error());
  auto header_bytes = read_container_range(source, *archive, kSignatureHeaderBytes);
  if (!header_bytes) return fail(header_bytes.error());
  const auto fields = base::FixedRecord<SignatureHeaderLayout::kBytes>::at(base::ByteView(*header_bytes));
  // The field reads rely on the null test coming first. The next header's offset and size are not
  // used until the CRC matches, so damage to them is reported here and not as a range error later.
  if (!fields || (*fields)[SignatureHeaderLayout::major_version] != kMajorVersion ||
      (*fields)[SignatureHeaderLayout::minor_version] != kMinorVersion ||
      digest_crc32(std::string_view(*header_bytes).substr(SignatureHeaderLayout::kCoveredByStartCrc)) !=
          (*fields)[SignatureHeaderLayout::start_crc]) {
    return fail(kArchiveVersionText);
  }
  const SignatureHeader header{(*fields)[SignatureHeaderLayout::next_header_offset],
                               (*fields)[SignatureHeaderLayout::next_header_bytes],
                               (*fields)[SignatureHeaderLayout::next_header_crc]};
  inspection.next_header_bytes = header.next_header_bytes;

  auto next_start = checked_container_range(*base, header.next_header_offset, pe->certificate_table_offset);
  if (!next_start) return fail(next_start.error());
  if (header.next_header_bytes < kMinNextHeaderBytes || header.next_header_bytes > kMaxNextHeaderBytes) {
    return fail(kNextHeaderLimitText);
  }
  auto next_end = checked_container_range(*next_start, header.next_header_bytes, pe->certificate_table_offset);
  if (!next_end) return fail(next_end.error());
  if (auto gap = check_alignment_gap(source, *next_end, pe->certificate_table_offset); !gap) {
    return fail(gap.error());
  }
  auto next_header = read_container_range(source, *next_start, header.next_header_bytes);
  if (!next_header) return fail(next_header.error());
  if (digest_crc32(*next_header) != header.next_header_crc) return fail(kNextHeaderCrcText);

  const auto kind = static_cast<std::uint8_t>(next_header->front());
  // A plain header must also end in its end marker: one that starts with 0x01 but ends otherwise
  // matches neither branch and is refused as an unknown kind. An empty header_encoding stands for
  // plain.
  if (kind == kPlainHeader && static_cast<std::uint8_t>(next_header->back()) == kHeaderEnd) {
    inspection.header_encoding.reset();
  } else if (kind == kEncodedHeader) {
    auto descriptor = read_encoded_header(*next_header);
    if (!descriptor) return fail(descriptor.error());
    if (auto packed = check_packed_directory(source, *descriptor, *base, *next_start); !packed) {
      return fail(packed.error());
    }
    // The method and sizes are recorded as declared. Nothing is decoded here and the method is not
    // tested; read_directory is the one that accepts only Lzma.
    inspection.header_encoding = descriptor->method;
    inspection.declared_decoded_header_bytes = descriptor->unpack_size;
    inspection.declared_dictionary_bytes = descriptor->dictionary_size;
  } else {
    return fail(kHeaderKindText);
  }
  // Counts the signature header, the pack area and the next header, but not the gap before the
  // certificate table.
  inspection.archive_bytes = *next_end - *archive;
  return inspection;
}

// The directory bytes behind the next header: the header itself when plain,
// its decoded packed stream when encoded; with the end of the pack area.
struct Directory {
  std::string bytes{};
  // Relative to the end of the signature header, not a file offset.
  std::uint64_t pack_area_end = 0;
};

// Expects next_header_bytes from an envelope already read from the same source: the size bounds,
// the CRCs of both headers and the adjacency of the packed directory are not tested again. The
// sums before the next header is read are guarded only against wrapping.
Result<Directory> read_directory(RangeSource& source, std::uint64_t archive_offset, std::uint64_t next_header_bytes) {
  if (archive_offset > kMaxU64 - kSignatureHeaderBytes) return fail(kDataOffsetOverflowText);
  const std::uint64_t base = archive_offset + kSignatureHeaderBytes;
  auto header_bytes = read_container_range(source, archive_offset, kSignatureHeaderBytes);
  if (!header_bytes) return fail(header_bytes.error());
  const auto fields = base::FixedRecord<SignatureHeaderLayout::kBytes>::at(base::ByteView(*header_bytes));
  if (!fields) return fail(kArchiveVersionText);
  const std::uint64_t next_offset = (*fields)[SignatureHeaderLayout::next_header_offset];
  if (next_offset > kMaxU64 - base) return fail(kHeaderOffsetOverflowText);
  const std::uint64_t next_start = base + next_offset;
  auto next_header = read_container_range(source, next_start, next_header_bytes);
  if (!next_header) return fail(next_header.error());
  if (static_cast<std::uint8_t>(next_header->front()) != kEncodedHeader) {
    return Directory{std::move(*next_header), next_offset};
  }

  auto descriptor = read_encoded_header(*next_header);
  if (!descriptor) return fail(descriptor.error());
  if (descriptor->method != DirectoryCoding::Lzma) return fail(kNoDirectoryDecoderText);
  // Without a CRC the decoded bytes could not be verified, so the header is refused before its
  // packed stream is read.
  if (!descriptor->unpack_crc) return fail(kDecodedCrcRequiredText);
  auto packed_start = checked_container_range(base, descriptor->pack_position, next_start);
  if (!packed_start) return fail(packed_start.error());
  auto packed = read_container_range(source, *packed_start, descriptor->pack_size);
  if (!packed) return fail(packed.error());
  auto decoded = decode_packed_directory(descriptor->properties + *packed, descriptor->unpack_size);
  if (!decoded) return fail(decoded.error());
  if (decoded->size() != descriptor->unpack_size || digest_crc32(*decoded) != *descriptor->unpack_crc) {
    return fail(kDecodedDirectoryText);
  }
  // The packed directory itself lies between the pack area and the next header, so its start is
  // where the area ends: with pack position 5000 the end is 5000, although the next header starts
  // later.
  return Directory{std::move(*decoded), descriptor->pack_position};
}

// Puts the position back; a failure to do so replaces whatever came before.
template <class T>
Result<T> restoring(ByteSource& archive, std::uint64_t saved, Result<T> outcome) {
  // The outcome is an argument, so all reading has finished before this seek runs. If the seek
  // fails, even a successful result is dropped, since the caller could no longer rely on the
  // position.
  if (!archive.seek(saved)) return fail(ErrorKind::io, kRestorePositionText);
  return outcome;
}

}  // namespace

Result<InstallerEnvelope> read_installer_envelope(ByteSource& archive) {
  auto saved = archive.position();
  if (!saved) return fail(ErrorKind::io, kInspectionPositionText);
  auto source = FileRangeSource::open(archive);
  if (!source) return restoring<InstallerEnvelope>(archive, *saved, fail(ErrorKind::io, kInstallerLengthUnknownText));
  return restoring(archive, *saved, read_envelope_at(*source, source->size()));
}

Result<ArchiveDirectory> read_installer_archive(ByteSource& archive, const std::atomic<bool>& cancel) {
  auto saved = archive.position();
  if (!saved) return fail(saved.error());
  // The lambda gathers the early returns into one outcome, so a single call to restoring covers
  // them all.
  auto inspect = [&]() -> Result<ArchiveDirectory> {
    if (cancel.load()) return fail(ErrorKind::cancelled, kInspectionCancelledText);
    auto envelope = read_installer_envelope(archive);
    if (!envelope) return fail(envelope.error());
    auto source = FileRangeSource::open(archive);
    if (!source) return fail(ErrorKind::io, kInstallerLengthUnknownText);
    auto directory = read_directory(*source, envelope->archive_offset, envelope->next_header_bytes);
    if (!directory) return fail(directory.error());
    auto manifest = read_archive_directory(directory->bytes, directory->pack_area_end,
                                           envelope->archive_offset + kSignatureHeaderBytes);
    if (!manifest) return fail(manifest.error());
    // Cancellation is looked at only before and after the work, so a request made in between is
    // seen here and discards a finished directory.
    if (cancel.load()) return fail(ErrorKind::cancelled, kInspectionCancelledText);
    return manifest;
  };
  return restoring(archive, *saved, inspect());
}

}  // namespace quillet::formats::sevenzip
