#pragma once

// The receipt that the vendor package library keeps beside every verified
// download, with the file and publisher identities it records.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::model {

// The identity of a file on its volume, in the fields GetFileInformationByHandle
// reports; a file replaced under the same name gets another identity.
struct FileIdentity {
  std::uint32_t volume = 0;
  std::uint32_t index_high = 0;
  std::uint32_t index_low = 0;
  std::uint32_t created_high = 0;
  std::uint32_t created_low = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  static const json::RecordTable<FileIdentity> json_table;
};

// The Authenticode signer that the publisher check found on a file.
struct PublisherIdentity {
  std::string subject{};
  std::string name{};
  // 40 upper-case hexadecimal digits as written; older receipts may hold lower case.
  std::string thumbprint{};
  bool timestamped = false;
  // Receipts written before the issuer was recorded lack it; it then reads as "".
  std::string issuer{};

  friend bool operator==(const PublisherIdentity&, const PublisherIdentity&) = default;
  static const json::RecordTable<PublisherIdentity> json_table;
};

namespace package_library {

// The folder of the vendor package library in the application-data folder.
inline constexpr std::string_view kPackageFolderName = "vendor-packages";

// The receipt file of one package. The offline kits have a record of the same
// name; the namespace keeps them apart.
struct Receipt {
  std::uint32_t schema = 0;
  std::string id{};
  std::string offer_id{};
  std::string version{};
  std::string file_name{};
  std::uint64_t size_bytes = 0;
  std::string sha256{};
  PublisherIdentity publisher{};
  std::uint64_t verified_at = 0;
  FileIdentity file_identity{};

  friend bool operator==(const Receipt&, const Receipt&) = default;
  static const json::RecordTable<Receipt> json_table;
};

// The format number that this library writes and accepts.
inline constexpr std::uint32_t kReceiptSchema = 1;

// A written receipt must stay below this many bytes, on writing and on reading.
inline constexpr std::size_t kReceiptByteLimit = 16'385;

// "vendor-<id>.exe", "vendor-<id>.receipt.json" and the temporary name a receipt
// is written under before it is published.
std::string package_file_name(std::string_view id);
std::string receipt_file_name(std::string_view id);
std::string receipt_temporary_file_name(std::string_view id, std::string_view fresh_uuid);

// The compact form that is stored, or a refusal when it reaches the size limit.
Result<std::string> write_receipt(const Receipt& receipt);

// The receipt held by a file's bytes, with the library's texts for an oversized
// or unreadable record.
Result<Receipt> read_receipt(std::string_view bytes);

// The offer policy of the library: the publisher name that a vendor offer's
// packages must carry, or the policy's refusal of the offer identity and version.
using VendorOfferPolicy = std::function<Result<std::string>(std::string_view offer_id, std::string_view version)>;

// A package identity: the canonical lower-case hyphenated text of a version-4
// UUID. Any other spelling of a UUID is refused rather than normalized.
Result<void> check_package_id(std::string_view text);

// 1 to 4,096 bytes of UTF-8 without C0 controls, DEL or C1 controls.
bool is_display_text(std::string_view text);

// Bounds of a package that a receipt may describe.
inline constexpr std::uint64_t kMaxPackageBytes = 2'147'483'648;
// How far a receipt's time may lie ahead of the clock (a clock set back since registration).
inline constexpr std::uint64_t kMaxReceiptClockSkewSeconds = 300;
inline constexpr std::size_t kMaxPublisherSubjectBytes = 4'096;

// What a receipt that was read must satisfy before it grants any trust: the
// identity the caller asked for, the vendor's offer policy, and the rules of the
// stored fields. `now` is the current Unix time.
Result<void> check_receipt(const Receipt& receipt, std::string_view requested_id, const VendorOfferPolicy& offer_policy,
                           std::uint64_t now);

}  // namespace package_library
}  // namespace quillet::model
