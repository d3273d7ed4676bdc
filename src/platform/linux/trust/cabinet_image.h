#pragma once

// The parts of a Microsoft cabinet that Authenticode reads: the signature that
// signing appends after the cabinet, found through the 20-byte per-cabinet
// reserve, and the cabinet digest that leaves out the header's first reserved
// field, the per-cabinet reserve size and the reserve itself.

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/linux/trust/pe_image.h"

namespace quillet::platform::trust {

struct CabinetLayout {
  // Where the signature starts: the cabinet's own end.
  std::uint64_t signature_offset = 0;
  std::uint64_t signature_size = 0;
  // Where the cabinet's folders begin, after the header and its reserve.
  std::uint64_t body_offset = 0;
};

// The subject-form code when the bytes are not a cabinet; "no signature" for a
// cabinet without a signing reserve or with an empty one; a malformed signature
// when the reserve points anywhere but a signature that ends the file.
[[nodiscard]] Outcome<CabinetLayout> read_cabinet_layout(const ByteSource& source);

// The signature's PKCS#7 SignedData.
[[nodiscard]] Outcome<std::string> read_cabinet_signature(const ByteSource& source, const CabinetLayout& layout);

// The byte ranges [begin, end) the cabinet digest reads, in order.
std::array<std::pair<std::uint64_t, std::uint64_t>, 4> cabinet_ranges(const CabinetLayout& layout);

[[nodiscard]] Outcome<std::string> cabinet_digest(const ByteSource& source, const CabinetLayout& layout,
                                                  const EVP_MD* digest);

}  // namespace quillet::platform::trust
