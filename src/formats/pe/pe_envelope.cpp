/*
 * Walks the headers of a PE image from the front of the file, using each header's fields to find
 * and bound the next, and ends with the certificate records at the back. Fixed-size headers are
 * decoded through layout structs whose fields carry their byte offsets, while the data directories
 * are read from a plain view because their place depends on the PE form. The certificate table
 * must be located before the sections are read, since its offset is the limit for their raw data.
 * The first failed check ends the walk with its text, so a caller gets either a complete envelope
 * or an error.
 */
#include "formats/pe/pe_envelope.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_view.h"
#include "formats/container_range.h"
#include "formats/pe/pe_envelope_texts.h"

namespace quillet::formats::pe {
namespace {

constexpr std::uint16_t kDosMagic = 0x5A4D;
// The length is given because the literal contains zero bytes: built from the pointer alone, the
// view would stop after "PE" and never equal the four bytes read from the file.
constexpr std::string_view kPeSignature{"PE\0\0", 4};
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDynamicLibrary = 0x2000;
constexpr std::uint16_t kMachineX86 = 0x014C;
constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
// Offsets inside the optional header. The directory count is the four bytes just before the table,
// at 92 for PE32 and 108 for PE32+.
constexpr std::uint64_t kPe32Directories = 96;
constexpr std::uint64_t kPe32PlusDirectories = 112;
constexpr std::uint64_t kDataDirectoryBytes = 8;
// A zero-based index, so the table needs at least five entries to contain it, which is what
// kMinDataDirectories demands.
constexpr std::uint64_t kCertificateDirectory = 4;
constexpr std::uint16_t kCertificateRevision = 0x0200;
constexpr std::uint16_t kPkcsSignedData = 2;

struct DosHeader {
  static constexpr std::size_t kBytes = kDosHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint16_t> magic{0};
  static constexpr base::RecordField<kBytes, std::uint32_t> pe_offset{60};
};

// The "PE\0\0" signature and the COFF file header.
struct FileHeader {
  static constexpr std::size_t kBytes = kPeFileHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint16_t> machine{4};
  static constexpr base::RecordField<kBytes, std::uint16_t> sections{6};
  static constexpr base::RecordField<kBytes, std::uint16_t> optional_bytes{20};
  static constexpr base::RecordField<kBytes, std::uint16_t> characteristics{22};
};

// The fields every optional header has where both PE32 and PE32+ keep them;
// the data directories follow at an offset that depends on the form.
struct OptionalHeader {
  static constexpr std::size_t kBytes = kMinOptionalHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint16_t> magic{0};
  static constexpr base::RecordField<kBytes, std::uint32_t> headers_size{60};
};

struct SectionHeader {
  static constexpr std::size_t kBytes = kPeSectionHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint32_t> raw_size{16};
  static constexpr base::RecordField<kBytes, std::uint32_t> raw_start{20};
};

struct CertificateRecordHeader {
  static constexpr std::size_t kBytes = kCertificateRecordHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint32_t> length{0};
  static constexpr base::RecordField<kBytes, std::uint16_t> revision{4};
  static constexpr base::RecordField<kBytes, std::uint16_t> type{6};
};

// A record read through `read_container_range`, which answers exactly the bytes asked for.
template <typename Layout>
Result<base::FixedRecord<Layout::kBytes>> fields_of(const std::string& bytes) {
  // The record covers the front of the bytes only. An optional header may be longer than its
  // layout, and the rest is then read through a separate view.
  auto record = base::FixedRecord<Layout::kBytes>::at(base::ByteView(bytes));
  if (!record) return fail(kPeHeaderBoundsText);
  return *record;
}

// The raw data of one section, [start, end) in the file.
using RawRange = std::pair<std::uint64_t, std::uint64_t>;

// Steps from record to record until the position reaches the end of the file. The caller has
// already made the table end there, so file_bytes serves as the table's end too.
Result<void> check_certificate_records(RangeSource& file, std::uint64_t offset, std::uint64_t file_bytes) {
  std::uint64_t position = offset;
  std::size_t records = 0;
  while (position < file_bytes) {
    // Tested before counting, so an eighth record is still accepted and a ninth is refused.
    if (records == kMaxCertificateRecords) return fail(kTooManyCertificatesText);
    ++records;
    if (auto fits = checked_container_range(position, kCertificateRecordHeaderBytes, file_bytes); !fits) {
      return fail(fits.error());
    }
    auto bytes = read_container_range(file, position, kCertificateRecordHeaderBytes);
    if (!bytes) return fail(bytes.error());
    const auto header = fields_of<CertificateRecordHeader>(*bytes);
    if (!header) return fail(header.error());
    const std::uint32_t length = (*header)[CertificateRecordHeader::length];
    // The length includes the 8-byte header, so 8 would mean a record without content. Demanding
    // more also guarantees that the loop moves forward.
    if (length <= kCertificateRecordHeaderBytes ||
        (*header)[CertificateRecordHeader::revision] != kCertificateRevision ||
        (*header)[CertificateRecordHeader::type] != kPkcsSignedData) {
      return fail(kCertificateRecordText);
    }
    auto end = checked_container_range(position, length, file_bytes);
    if (!end) return fail(end.error());
    // Rounds the record up to 8 bytes. A length of 1,501 leaves 5 over and needs 3 bytes of
    // padding; for 1,504 the outer remainder turns 8 into 0.
    const std::uint64_t padding = (kCertificateAlignment - length % kCertificateAlignment) % kCertificateAlignment;
    // The padding has to lie inside the file as well, so the last record cannot leave its own out.
    auto next = checked_container_range(*end, padding, file_bytes);
    if (!next) return fail(next.error());
    if (auto gap = check_alignment_gap(file, *end, *next); !gap) return fail(gap.error());
    position = *next;
  }
  return {};
}

}  // namespace

Result<PeEnvelope> read_pe_envelope(RangeSource& file, std::uint64_t file_bytes) {
  auto dos_bytes = read_container_range(file, 0, kDosHeaderBytes);
  if (!dos_bytes) return fail(dos_bytes.error());
  const auto dos = fields_of<DosHeader>(*dos_bytes);
  if (!dos) return fail(dos.error());
  const std::uint32_t pe_offset = (*dos)[DosHeader::pe_offset];
  // The lower bound of 64 keeps the PE header from overlapping the DOS header.
  if ((*dos)[DosHeader::magic] != kDosMagic || pe_offset < kMinPeHeaderOffset || pe_offset > kMaxPeHeaderOffset) {
    return fail(kUnsupportedPeHeaderText);
  }
  auto file_header_end = checked_container_range(pe_offset, kPeFileHeaderBytes, file_bytes);
  if (!file_header_end) return fail(file_header_end.error());

  auto file_header_bytes = read_container_range(file, pe_offset, kPeFileHeaderBytes);
  if (!file_header_bytes) return fail(file_header_bytes.error());
  const auto file_header = fields_of<FileHeader>(*file_header_bytes);
  if (!file_header) return fail(file_header.error());
  const std::uint16_t characteristics = (*file_header)[FileHeader::characteristics];
  // A DLL normally sets the executable bit too, so that bit alone does not settle it: 0x0022
  // passes, 0x2022 is refused.
  if (file_header_bytes->substr(0, 4) != kPeSignature || (characteristics & kExecutableImage) == 0 ||
      (characteristics & kDynamicLibrary) != 0) {
    return fail(kNotExecutableImageText);
  }
  PeEnvelope envelope;
  switch ((*file_header)[FileHeader::machine]) {
    case kMachineX86: envelope.machine = PeMachine::x86; break;
    case kMachineX64: envelope.machine = PeMachine::x64; break;
    default: return fail(kUnsupportedMachineText);
  }
  const std::uint16_t sections = (*file_header)[FileHeader::sections];
  const std::uint16_t optional_bytes = (*file_header)[FileHeader::optional_bytes];
  if (sections < kMinPeSections || sections > kMaxPeSections || optional_bytes < kMinOptionalHeaderBytes ||
      optional_bytes > kMaxOptionalHeaderBytes) {
    return fail(kPeHeaderBoundsText);
  }
  auto optional_end = checked_container_range(*file_header_end, optional_bytes, file_bytes);
  if (!optional_end) return fail(optional_end.error());
  // Bounds the whole section table at once, which is why the section loop below reads its headers
  // without another range check. Three sections take 120 bytes.
  auto header_end = checked_container_range(*optional_end, sections * kPeSectionHeaderBytes, file_bytes);
  if (!header_end) return fail(header_end.error());

  auto optional_bytes_read = read_container_range(file, *file_header_end, optional_bytes);
  if (!optional_bytes_read) return fail(optional_bytes_read.error());
  const auto optional = fields_of<OptionalHeader>(*optional_bytes_read);
  if (!optional) return fail(optional.error());
  const base::ByteView optional_view(*optional_bytes_read);
  const std::uint16_t magic = (*optional)[OptionalHeader::magic];
  const bool pe32 = envelope.machine == PeMachine::x86;
  // The machine field chose the expected form, and the magic must agree before any offset that
  // depends on the form is used.
  if (magic != (pe32 ? kPe32Magic : kPe32PlusMagic)) return fail(kOptionalHeaderMismatchText);
  const std::uint64_t directories = pe32 ? kPe32Directories : kPe32PlusDirectories;
  const auto directory_count = optional_view.u32(directories - 4);
  // The minimum header size alone is not enough for PE32+: five entries need 112 + 40 = 152 bytes,
  // more than the 136 accepted earlier.
  if (!directory_count || *directory_count < kMinDataDirectories || *directory_count > kMaxDataDirectories ||
      directories + kDataDirectoryBytes * *directory_count > optional_bytes) {
    return fail(kDataDirectoryText);
  }

  const std::uint64_t headers_size = (*optional)[OptionalHeader::headers_size];
  // Byte 128 for PE32 and 144 for PE32+. Unlike the other directories, this one holds a file
  // offset and not a virtual address, so it is compared with file positions directly.
  const std::uint64_t certificate_entry = directories + kDataDirectoryBytes * kCertificateDirectory;
  const auto certificate_table_offset = optional_view.u32(certificate_entry);
  const auto certificate_table_bytes = optional_view.u32(certificate_entry + 4);
  if (!certificate_table_offset || !certificate_table_bytes) return fail(kDataDirectoryText);
  envelope.certificate_table_offset = *certificate_table_offset;
  envelope.certificate_table_bytes = *certificate_table_bytes;
  // Together these tests fix the order in the file: section table, end of the declared headers,
  // certificate table.
  if (headers_size < *header_end || envelope.certificate_table_offset < headers_size ||
      envelope.certificate_table_offset % kCertificateAlignment != 0 ||
      envelope.certificate_table_bytes < kMinCertificateTableBytes ||
      envelope.certificate_table_bytes > kMaxCertificateTableBytes) {
    return fail(kCertificateEnvelopeText);
  }
  auto certificate_end =
      checked_container_range(envelope.certificate_table_offset, envelope.certificate_table_bytes, file_bytes);
  if (!certificate_end) return fail(certificate_end.error());
  // Equality leaves no room for bytes after the table.
  if (*certificate_end != file_bytes) return fail(kCertificateEnvelopeText);

  std::vector<RawRange> raw_ranges;
  for (std::uint64_t index = 0; index < sections; ++index) {
    auto section_bytes =
        read_container_range(file, *optional_end + index * kPeSectionHeaderBytes, kPeSectionHeaderBytes);
    if (!section_bytes) return fail(section_bytes.error());
    const auto section = fields_of<SectionHeader>(*section_bytes);
    if (!section) return fail(section.error());
    const std::uint64_t raw_size = (*section)[SectionHeader::raw_size];
    const std::uint64_t raw_start = (*section)[SectionHeader::raw_start];
    // A section without raw data occupies nothing in the file, so its start is ignored rather than
    // checked.
    if (raw_size == 0) continue;
    if (raw_start < headers_size) return fail(kSectionInHeadersText);
    // The limit is the certificate table, not the file's end, so no section can reach into the
    // table.
    auto raw_end = checked_container_range(raw_start, raw_size, envelope.certificate_table_offset);
    if (!raw_end) return fail(raw_end.error());
    raw_ranges.emplace_back(raw_start, *raw_end);
  }
  // Section headers need not follow file order. Sorted by start, each range only has to be
  // compared with the end of the one before.
  std::ranges::sort(raw_ranges);
  std::uint64_t running_end = headers_size;
  for (const auto& [start, end] : raw_ranges) {
    // Touching ranges and gaps are allowed. With headers up to 0x400, [0x400, 0xA00) and [0xA00,
    // 0xC00) pass and leave 0xC00 as the running end.
    if (start < running_end) return fail(kOverlappingSectionsText);
    running_end = end;
  }
  // Equals headers_size when no section has raw data, and the certificate table's offset when
  // there is no overlay.
  envelope.overlay_offset = running_end;

  if (auto records = check_certificate_records(file, envelope.certificate_table_offset, file_bytes); !records) {
    return fail(records.error());
  }
  return envelope;
}

}  // namespace quillet::formats::pe
