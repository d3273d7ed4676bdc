#pragma once

// The contents that Authenticode signs: the indirect data of a PE image (the
// image's digest) and the certificate trust list of a catalog (its members and
// their digests). Object identifiers are kept as the content bytes of their DER.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/trust/pe_image.h"

namespace quillet::platform::trust::oid {

using namespace std::string_view_literals;

// 1.3.6.1.4.1.311.2.1.4, SPC_INDIRECT_DATA_OBJID.
inline constexpr std::string_view kIndirectData = "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04"sv;
// 1.3.6.1.4.1.311.2.1.15, SPC_PE_IMAGE_DATA_OBJID.
inline constexpr std::string_view kPeImageData = "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x0F"sv;
// 1.3.6.1.4.1.311.2.1.25, SPC_CAB_DATA_OBJID.
inline constexpr std::string_view kCabinetData = "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x19"sv;
// 1.3.6.1.4.1.311.2.1.28, SPC_LINK_OBJID: the other data type that cabinet
// signing writes, with an SpcLink as its value.
inline constexpr std::string_view kLinkData = "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x1C"sv;
// 1.3.6.1.4.1.311.10.1, szOID_CTL.
inline constexpr std::string_view kCertificateTrustList = "\x2B\x06\x01\x04\x01\x82\x37\x0A\x01"sv;
// 1.3.6.1.4.1.311.12.1.1, szOID_CATALOG_LIST.
inline constexpr std::string_view kCatalogList = "\x2B\x06\x01\x04\x01\x82\x37\x0C\x01\x01"sv;
// 1.2.840.113549.1.9.6, szOID_RSA_counterSign: the PKCS #9 counter-signature.
inline constexpr std::string_view kCounterSignature = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x06"sv;
// 1.3.6.1.4.1.311.3.3.1, szOID_RFC3161_counterSign.
inline constexpr std::string_view kRfc3161CounterSignature = "\x2B\x06\x01\x04\x01\x82\x37\x03\x03\x01"sv;
// 1.2.840.113549.1.9.16.1.4, id-ct-TSTInfo.
inline constexpr std::string_view kTimeStampTokenInfo = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x04"sv;

}  // namespace quillet::platform::trust::oid

namespace quillet::platform::trust {

// SpcIndirectDataContent: what was signed and the digest of it.
struct IndirectData {
  std::string_view type{};
  // The tag of the data's value, when it has one.
  std::optional<std::uint8_t> value_tag{};
  std::string_view digest_algorithm{};
  std::string_view digest{};
};

// From the whole DER SEQUENCE.
std::optional<IndirectData> read_indirect_data(std::string_view sequence);

// Cabinet signing names either of two data types with the same cabinet digest:
// the cabinet type, or the link type whose value is an SpcLink (a URL, a moniker
// or a file). Any other type is not a cabinet's.
bool is_cabinet_data(const IndirectData& data);

// A catalog lists no more members than this; real driver catalogs hold a few
// thousand.
inline constexpr std::size_t kMaxCatalogMembers = 100'000;
// A member tag is a digest in hexadecimal digits; longer tags are refused.
inline constexpr std::size_t kMaxMemberTagUnits = 256;

struct CatalogMember {
  // The tag in ASCII upper case.
  std::string tag{};
  // From the member's indirect-data attribute, when it has one.
  std::optional<std::string> digest_algorithm{};
  std::optional<std::string> digest{};
};

// The members of a certificate trust list (the whole DER SEQUENCE) whose
// subject usage names a catalog list; a malformed signature otherwise.
[[nodiscard]] Outcome<std::vector<CatalogMember>> read_catalog_list(std::string_view list);

// The member with this tag, compared ignoring ASCII case.
const CatalogMember* find_catalog_member(const std::vector<CatalogMember>& members, std::string_view tag);

}  // namespace quillet::platform::trust
