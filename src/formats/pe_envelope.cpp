/*
 * Checks a PE image read through a ZipByteSource and reports its machine, where its sections end
 * and where its certificate table lies. Headers are fetched as strings and decoded with two
 * little-endian helpers at literal offsets, so every read must bring in enough bytes before a
 * field is taken from it. Control runs from the DOS header through the PE, optional and section
 * headers to the certificate records, each step relying on ends computed by the one before. Any
 * failure returns at once and discards the partly filled envelope.
 */
#include "formats/pe_envelope.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "formats/package_cursor.h"

namespace quillet::formats {
namespace {

// The bytes "MZ" read as a little-endian number.
constexpr std::uint16_t kDosMagic = 0x5A4D;
constexpr std::string_view kPeSignature{"PE\0\0", 4};
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDynamicLibrary = 0x2000;
constexpr std::uint16_t kMachineX86 = 0x014C;
constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint64_t kPe32Directories = 96;
constexpr std::uint64_t kPe32PlusDirectories = 112;
constexpr std::uint64_t kDataDirectoryBytes = 8;
constexpr std::uint64_t kCertificateDirectory = 4;
constexpr std::uint16_t kCertificateRevision = 0x0200;
constexpr std::uint16_t kPkcsSignedData = 2;

// Does no bounds check: the caller must hold at least at + 2 bytes. Each char passes through
// uint8_t because a signed char of 0x86 would otherwise spread its sign over the upper bits. Bytes
// 64 86 give 0x8664.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                               << 8U);
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  // The upper half is widened before the shift, since shifting a promoted 16-bit value of 0x8000
  // or more by 16 would not fit a signed int. The shift binds tighter than the |, so no brackets
  // are needed.
  return static_cast<std::uint32_t>(u16_at(bytes, at)) | static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16U;
}

// The raw data of one section, [start, end) in the file.
using RawRange = std::pair<std::uint64_t, std::uint64_t>;

// Expects offset to be a multiple of 8, which the caller has checked. Padding is computed from
// each length alone, so every later record starts aligned only because the first one does.
Result<void> check_certificate_records(ZipByteSource& file, std::uint64_t offset, std::uint64_t file_bytes) {
  std::uint64_t position = offset;
  std::size_t records = 0;
  while (position < file_bytes) {
    if (records == kMaxCertificateRecords) return fail(kTooManyCertificatesText);
    ++records;
    // Refuses a tail too short for a record header before trying to read it.
    if (auto fits = checked_package_range(position, kCertificateRecordHeaderBytes, file_bytes); !fits) {
      return fail(fits.error());
    }
    auto header = read_package_range(file, position, kCertificateRecordHeaderBytes);
    if (!header) return fail(header.error());
    const std::uint32_t length = u32_at(*header, 0);
    // Offsets 0, 4 and 6 hold the length, revision and type. The length counts these 8 bytes, so
    // the smallest accepted value is 9.
    if (length <= kCertificateRecordHeaderBytes || u16_at(*header, 4) != kCertificateRevision ||
        u16_at(*header, 6) != kPkcsSignedData) {
      return fail(kCertificateRecordText);
    }
    auto end = checked_package_range(position, length, file_bytes);
    if (!end) return fail(end.error());
    // The outer remainder matters when the length is already a multiple of 8: 16 gives 8 - 0 = 8,
    // then 0, instead of a needless 8 bytes.
    const std::uint64_t padding = (kCertificateAlignment - length % kCertificateAlignment) % kCertificateAlignment;
    auto next = checked_package_range(*end, padding, file_bytes);
    if (!next) return fail(next.error());
    if (auto gap = check_alignment_gap(file, *end, *next); !gap) return fail(gap.error());
    position = *next;
  }
  return {};
}

}  // namespace

Result<PeEnvelope> read_pe_envelope(ZipByteSource& file, std::uint64_t file_bytes) {
  auto dos = read_package_range(file, 0, kDosHeaderBytes);
  if (!dos) return fail(dos.error());
  // The last four bytes of the 64-byte DOS header give the position of the PE signature.
  const std::uint32_t pe_offset = u32_at(*dos, 60);
  if (u16_at(*dos, 0) != kDosMagic || pe_offset < kMinPeHeaderOffset || pe_offset > kMaxPeHeaderOffset) {
    return fail(kUnsupportedPeHeaderText);
  }
  auto file_header_end = checked_package_range(pe_offset, kPeFileHeaderBytes, file_bytes);
  if (!file_header_end) return fail(file_header_end.error());

  auto file_header = read_package_range(file, pe_offset, kPeFileHeaderBytes);
  if (!file_header) return fail(file_header.error());
  const std::uint16_t characteristics = u16_at(*file_header, 22);
  // The signature is compared as four raw bytes, including its two zeros. The image must be marked
  // executable and must not be a DLL.
  if (file_header->substr(0, 4) != kPeSignature || (characteristics & kExecutableImage) == 0 ||
      (characteristics & kDynamicLibrary) != 0) {
    return fail(kNotExecutableImageText);
  }
  PeEnvelope envelope;
  switch (u16_at(*file_header, 4)) {
    case kMachineX86: envelope.machine = PeMachine::x86; break;
    case kMachineX64: envelope.machine = PeMachine::x64; break;
    default: return fail(kUnsupportedMachineText);
  }
  const std::uint16_t sections = u16_at(*file_header, 6);
  const std::uint16_t optional_bytes = u16_at(*file_header, 20);
  // The lower size bound also protects the unchecked helper calls below: with 136 bytes present,
  // the fields at 0, 60, 92 and 108 can all be read.
  if (sections < kMinPeSections || sections > kMaxPeSections || optional_bytes < kMinOptionalHeaderBytes ||
      optional_bytes > kMaxOptionalHeaderBytes) {
    return fail(kPeHeaderBoundsText);
  }
  auto optional_end = checked_package_range(*file_header_end, optional_bytes, file_bytes);
  if (!optional_end) return fail(optional_end.error());
  // This end covers the full section table, and the declared header size is later required to
  // reach at least this far.
  auto header_end = checked_package_range(*optional_end, sections * kPeSectionHeaderBytes, file_bytes);
  if (!header_end) return fail(header_end.error());

  auto optional = read_package_range(file, *file_header_end, optional_bytes);
  if (!optional) return fail(optional.error());
  const std::uint16_t magic = u16_at(*optional, 0);
  const bool pe32 = envelope.machine == PeMachine::x86;
  if (magic != (pe32 ? kPe32Magic : kPe32PlusMagic)) return fail(kOptionalHeaderMismatchText);
  const std::uint64_t directories = pe32 ? kPe32Directories : kPe32PlusDirectories;
  const std::uint32_t directory_count = u32_at(*optional, directories - 4);
  // Must come before the certificate entry is read. A PE32+ entry ends at byte 152, which a
  // 136-byte header lacks; passing this test proves that at least five entries are present.
  if (directory_count < kMinDataDirectories || directory_count > kMaxDataDirectories ||
      directories + kDataDirectoryBytes * directory_count > optional_bytes) {
    return fail(kDataDirectoryText);
  }

  const std::uint64_t headers_size = u32_at(*optional, 60);
  const std::uint64_t certificate_entry = directories + kDataDirectoryBytes * kCertificateDirectory;
  envelope.certificate_table_offset = u32_at(*optional, certificate_entry);
  envelope.certificate_table_bytes = u32_at(*optional, certificate_entry + 4);
  // The offset must clear the headers and be 8-byte aligned, and the size must be from 8 bytes to
  // 1 MiB. The lower bound means the record walk meets at least one record.
  if (headers_size < *header_end || envelope.certificate_table_offset < headers_size ||
      envelope.certificate_table_offset % kCertificateAlignment != 0 ||
      envelope.certificate_table_bytes < kMinCertificateTableBytes ||
      envelope.certificate_table_bytes > kMaxCertificateTableBytes) {
    return fail(kCertificateEnvelopeText);
  }
  auto certificate_end =
      checked_package_range(envelope.certificate_table_offset, envelope.certificate_table_bytes, file_bytes);
  if (!certificate_end) return fail(certificate_end.error());
  // The table has to finish exactly at the file's end, so appended data is refused.
  if (*certificate_end != file_bytes) return fail(kCertificateEnvelopeText);

  std::vector<RawRange> raw_ranges;
  for (std::uint64_t index = 0; index < sections; ++index) {
    auto section = read_package_range(file, *optional_end + index * kPeSectionHeaderBytes, kPeSectionHeaderBytes);
    if (!section) return fail(section.error());
    const std::uint64_t raw_size = u32_at(*section, 16);
    const std::uint64_t raw_start = u32_at(*section, 20);
    // Skipped before the start is tested, because an empty section may well give a start of 0.
    if (raw_size == 0) continue;
    if (raw_start < headers_size) return fail(kSectionInHeadersText);
    // Raw data must end at or before the certificate table, which keeps the overlay offset from
    // passing the table.
    auto raw_end = checked_package_range(raw_start, raw_size, envelope.certificate_table_offset);
    if (!raw_end) return fail(raw_end.error());
    raw_ranges.emplace_back(raw_start, *raw_end);
  }
  // Pairs sort by start and then by end, so an overlap shows up between neighbours whatever the
  // order of the section headers.
  std::ranges::sort(raw_ranges);
  std::uint64_t running_end = headers_size;
  for (const auto& [start, end] : raw_ranges) {
    if (start < running_end) return fail(kOverlappingSectionsText);
    // Each accepted range is non-empty and starts at or after the previous end, so this is always
    // the furthest end so far.
    running_end = end;
  }
  envelope.overlay_offset = running_end;

  // Runs last, once the table's place and size are known to be in bounds.
  if (auto records = check_certificate_records(file, envelope.certificate_table_offset, file_bytes); !records) {
    return fail(records.error());
  }
  return envelope;
}

}  // namespace quillet::formats
