/*
 * Names, writes, reads and judges the receipt kept beside a downloaded vendor package. Reading and
 * judging are separate: read_receipt only shows that the bytes parse, and check_receipt must
 * follow before the content is relied on. That check goes from identity to policy to fields, each
 * step using what the one before has settled. File names are built from the package identifier
 * alone, so the identifier's spelling has to be exact. The caller supplies the time and the offer
 * policy, and does the file work.
 */
#include "model/catalog/download_receipt.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "json/record.h"

namespace quillet::model {

const json::RecordTable<FileIdentity> FileIdentity::json_table{"FileIdentity",
                                                               json::Strict,
                                                               json::field("volume", &FileIdentity::volume),
                                                               json::field("indexHigh", &FileIdentity::index_high),
                                                               json::field("indexLow", &FileIdentity::index_low),
                                                               json::field("createdHigh", &FileIdentity::created_high),
                                                               json::field("createdLow", &FileIdentity::created_low)};

const json::RecordTable<PublisherIdentity> PublisherIdentity::json_table{
    "PublisherIdentity",
    json::Strict,
    json::field("subject", &PublisherIdentity::subject),
    json::field("name", &PublisherIdentity::name),
    json::field("thumbprint", &PublisherIdentity::thumbprint),
    json::field("timestamped", &PublisherIdentity::timestamped),
    json::field("issuer", &PublisherIdentity::issuer, json::defaulted)};

namespace package_library {

const json::RecordTable<Receipt> Receipt::json_table{"Receipt",
                                                     json::Strict,
                                                     json::field("schema", &Receipt::schema),
                                                     json::field("id", &Receipt::id),
                                                     json::field("offerId", &Receipt::offer_id),
                                                     json::field("version", &Receipt::version),
                                                     json::field("fileName", &Receipt::file_name),
                                                     json::field("sizeBytes", &Receipt::size_bytes),
                                                     json::field("sha256", &Receipt::sha256),
                                                     json::field("publisher", &Receipt::publisher),
                                                     json::field("verifiedAt", &Receipt::verified_at),
                                                     json::field("fileIdentity", &Receipt::file_identity)};

namespace {

// Shared by the identifier mismatch and by every failed field check, so the message does not tell
// which rule was broken.
constexpr std::string_view kInvalidReceipt =
    "The download receipt is invalid or has unsupported metadata; it grants no trust.";

// 32 hexadecimal digits of either case, bare or with hyphens in the 8-4-4-4-12 places.
bool is_uuid_body(std::string_view text) {
  // Without hyphens the text is 32 digits long. With four hyphens it is 36, and any other length
  // is refused before a character is read.
  if (text.size() == 32) {
    return std::all_of(text.begin(), text.end(), base::is_ascii_hex_digit);
  }
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, counted from
    // zero. A hyphen elsewhere fails the digit test.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !base::is_ascii_hex_digit(text[i])) {
      return false;
    }
  }
  return true;
}

// Any of the usual spellings of a UUID (bare, hyphenated, braced, URN), so that a
// non-canonical one is told apart from text that is no identity at all.
bool is_any_uuid_form(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  // Taking the two braces from 38 characters leaves the 36 of the hyphenated body. Bare digits in
  // braces make 34 characters, which no branch accepts.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return is_uuid_body(text.substr(1, 36)) && text[9] == '-';
  }
  if (text.starts_with(kUrnPrefix)) {
    // The prefix must be followed by the hyphenated body, 45 characters in all. It is matched in
    // lower case only.
    return text.size() == kUrnPrefix.size() + 36 && is_uuid_body(text.substr(kUrnPrefix.size()));
  }
  return is_uuid_body(text);
}

// The canonical lower-case hyphenated text of a version-4 UUID. Unlike
// base::parse_v4_uuid it leaves the variant bits alone: the identity only names
// files, so its spelling and version are what must be exact.
bool is_canonical_v4_text(std::string_view text) { return base::has_canonical_uuid_form(text) && text[14] == '4'; }

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // for C0 controls.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool is_display_text(std::string_view text) {
  // The limit counts bytes, not characters. UTF-8 validity is settled before the control scan,
  // which relies on well-formed sequences.
  return !text.empty() && text.size() <= kMaxPublisherSubjectBytes && base::is_valid_utf8(text) &&
         !holds_control_character(text);
}

Result<void> check_package_id(std::string_view text) {
  // The wide test comes first so that the two messages differ. The text "abc" is no identity at
  // all, while an upper-case, braced or version-1 UUID is one but is not canonical.
  if (!is_any_uuid_form(text)) {
    return fail("Invalid downloaded package identity.");
  }
  if (!is_canonical_v4_text(text)) {
    return fail("Select a canonical downloaded package identity.");
  }
  return {};
}

namespace {

// Tests the receipt's fields against fixed limits, the clock and the publisher name that the offer
// policy gave. It does not look at file_identity.
bool fields_are_sound(const Receipt& receipt, std::string_view publisher_name, std::uint64_t now) {
  const PublisherIdentity& publisher = receipt.publisher;
  // The stored file name must equal the one derived from the identifier, so a receipt cannot point
  // at another file. A verification time ahead of now is allowed up to the clock skew, and the
  // subtraction runs only when verified_at is larger, so it cannot wrap. The SHA-256 must be lower
  // case, but the thumbprint may be 40 hexadecimal digits of either case.
  return receipt.schema == kReceiptSchema && receipt.file_name == package_file_name(receipt.id) &&
         receipt.size_bytes >= 1 && receipt.size_bytes <= kMaxPackageBytes &&
         base::is_lower_hex(receipt.sha256, base::kSha256HexLength) && receipt.verified_at != 0 &&
         (receipt.verified_at <= now || receipt.verified_at - now <= kMaxReceiptClockSkewSeconds) &&
         base::equal_ignore_ascii_case(publisher.name, publisher_name) && publisher.timestamped &&
         is_display_text(publisher.subject) && base::is_hex_any_case(publisher.thumbprint, 40);
}

}  // namespace

// The identifier goes into the name as it stands, so it should have passed check_package_id, which
// leaves no room for path separators.
std::string package_file_name(std::string_view id) { return "vendor-" + std::string(id) + ".exe"; }

std::string receipt_file_name(std::string_view id) { return "vendor-" + std::string(id) + ".receipt.json"; }

// The extra UUID keeps two attempts at writing the same receipt apart, provided the caller passes
// a new one each time.
std::string receipt_temporary_file_name(std::string_view id, std::string_view fresh_uuid) {
  return "receipt-" + std::string(id) + "-" + std::string(fresh_uuid) + ".partial";
}

Result<std::string> write_receipt(const Receipt& receipt) {
  auto bytes = json::write_checked(receipt);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  // Size is known only after serializing. The limit itself is already too large, here and in
  // read_receipt, so a receipt that is written also passes the size test on reading.
  if (bytes->size() >= kReceiptByteLimit) {
    return fail("Download receipt exceeds its size limit.");
  }
  return bytes;
}

Result<Receipt> read_receipt(std::string_view bytes) {
  if (bytes.size() >= kReceiptByteLimit) {
    return fail("The download receipt exceeds its size limit.");
  }
  // The parser's own error is replaced by one fixed message. Success says nothing yet about the
  // values.
  auto receipt = json::read<Receipt>(bytes);
  if (!receipt) {
    return fail("The download receipt is corrupt or unsupported.");
  }
  return receipt;
}

Result<void> check_receipt(const Receipt& receipt, std::string_view requested_id, const VendorOfferPolicy& offer_policy,
                           std::uint64_t now) {
  // The identifier is checked before anything is derived from it, and its more specific error is
  // passed on unchanged.
  if (auto id = check_package_id(receipt.id); !id) {
    return id;
  }
  // An exact comparison is enough because the receipt's identifier is canonical by now. A
  // requested identifier in another spelling never matches.
  if (receipt.id != requested_id) {
    return fail(std::string(kInvalidReceipt));
  }
  // The policy decides from offer and version which publisher name to expect. Its refusal is
  // returned as it is, before the remaining fields are looked at.
  auto publisher_name = offer_policy(receipt.offer_id, receipt.version);
  if (!publisher_name) {
    return std::unexpected(std::move(publisher_name.error()));
  }
  if (!fields_are_sound(receipt, *publisher_name, now)) {
    return fail(std::string(kInvalidReceipt));
  }
  return {};
}

}  // namespace package_library
}  // namespace quillet::model
