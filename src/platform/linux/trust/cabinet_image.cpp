#include "platform/linux/trust/cabinet_image.h"

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "base/byte_view.h"
#include "platform/trust.h"

namespace quillet::platform::trust {
namespace {

constexpr std::string_view kCabinetSignature = "MSCF";
constexpr std::uint64_t kCabinetHeaderBytes = 36;
// The reserve sizes (per cabinet, per folder, per data block) that follow the header.
constexpr std::uint64_t kReserveSizesBytes = 4;
// The per-cabinet reserve that signing fills: a marker, then the signature's offset and size.
constexpr std::uint16_t kSigningReserveBytes = 20;
// Where the header's flags stand, read before the reserve is known to be there.
constexpr std::size_t kFlagsOffset = 30;
constexpr std::uint16_t kFlagPreviousCabinet = 0x0001;
constexpr std::uint16_t kFlagNextCabinet = 0x0002;
constexpr std::uint16_t kFlagReservePresent = 0x0004;

struct CabinetHeader {
  static constexpr std::size_t kBytes = kCabinetHeaderBytes + kReserveSizesBytes + kSigningReserveBytes;
  static constexpr base::RecordField<kBytes, std::uint32_t> cabinet_bytes{8};
  static constexpr base::RecordField<kBytes, std::uint16_t> header_reserve{36};
  static constexpr base::RecordField<kBytes, std::uint32_t> signature_offset{44};
  static constexpr base::RecordField<kBytes, std::uint32_t> signature_size{48};
};

// Header fields the digest leaves out, besides the reserve: the first reserved
// field and the per-cabinet reserve size.
constexpr std::uint64_t kReserved1Begin = 4;
constexpr std::uint64_t kReserved1End = 8;
constexpr std::uint64_t kHeaderReserveSizeEnd = kCabinetHeaderBytes + 2;

}  // namespace

Outcome<CabinetLayout> read_cabinet_layout(const ByteSource& source) {
  std::array<char, kCabinetHeaderBytes> start{};
  if (source.size < start.size() || !source.read_at(0, start) ||
      std::string_view(start.data(), kCabinetSignature.size()) != kCabinetSignature) {
    return std::unexpected(trust_result::kSubjectFormUnknown);
  }
  const std::uint16_t flags = base::ByteView(std::span<const char>(start)).u16(kFlagsOffset).value_or(0);
  if ((flags & kFlagReservePresent) == 0 || source.size < CabinetHeader::kBytes) {
    return std::unexpected(trust_result::kNoSignature);
  }
  std::array<char, CabinetHeader::kBytes> header{};
  if (!source.read_at(0, header)) return std::unexpected(trust_result::kFileError);
  const base::FixedRecord<CabinetHeader::kBytes> fields(header);
  if (fields[CabinetHeader::header_reserve] < kSigningReserveBytes) return std::unexpected(trust_result::kNoSignature);
  const std::uint64_t offset = fields[CabinetHeader::signature_offset];
  const std::uint64_t size = fields[CabinetHeader::signature_size];
  if (size == 0) return std::unexpected(trust_result::kNoSignature);
  // A signed cabinet names no neighbours, keeps exactly the signing reserve,
  // and ends where its signature begins, the signature ending the file.
  if ((flags & (kFlagPreviousCabinet | kFlagNextCabinet)) != 0 ||
      fields[CabinetHeader::header_reserve] != kSigningReserveBytes || size > kMaxCertificateTableBytes ||
      offset != fields[CabinetHeader::cabinet_bytes] || offset < CabinetHeader::kBytes || offset > source.size ||
      size != source.size - offset) {
    return std::unexpected(trust_result::kMalformedSignature);
  }
  return CabinetLayout{offset, size, CabinetHeader::kBytes};
}

Outcome<std::string> read_cabinet_signature(const ByteSource& source, const CabinetLayout& layout) {
  std::string signature(static_cast<std::size_t>(layout.signature_size), '\0');
  if (!source.read_at(layout.signature_offset, signature)) return std::unexpected(trust_result::kFileError);
  return signature;
}

std::array<std::pair<std::uint64_t, std::uint64_t>, 4> cabinet_ranges(const CabinetLayout& layout) {
  return {{
      {0, kReserved1Begin},
      {kReserved1End, kCabinetHeaderBytes},
      {kHeaderReserveSizeEnd, kCabinetHeaderBytes + kReserveSizesBytes},
      {layout.body_offset, layout.signature_offset},
  }};
}

Outcome<std::string> cabinet_digest(const ByteSource& source, const CabinetLayout& layout, const EVP_MD* digest) {
  return digest_ranges(source, digest, cabinet_ranges(layout));
}

}  // namespace quillet::platform::trust
