/*
 * Keeps a bounded list of package results, each tied to the inventory it was made for, and
 * converts it to and from JSON bytes. read_library and add_library_records both pass their outcome
 * through check_library, which checks each record's texts, identity and file receipt and refuses
 * duplicates. A record is identified by its inventory binding together with its update id.
 * write_library checks only the encoding and the size, so a library changed by other means than
 * add_library_records needs check_library first.
 */
#include "model/catalog/catalog_library.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "json/record.h"

namespace quillet::model {

const json::RecordTable<PayloadCheck> PayloadCheck::json_table{"PayloadCheck",
                                                               json::Strict,
                                                               json::field("status", &PayloadCheck::status),
                                                               json::field("fileCount", &PayloadCheck::file_count),
                                                               json::field("bytes", &PayloadCheck::bytes),
                                                               json::field("message", &PayloadCheck::message)};

const json::RecordTable<DeviceResult> DeviceResult::json_table{
    "DeviceResult",
    json::Strict,
    json::field("name", &DeviceResult::name),
    json::field("installedVersion", &DeviceResult::installed_version),
    json::field("packageVersion", &DeviceResult::package_version),
    json::field("newer", &DeviceResult::newer),
    json::field("missing", &DeviceResult::missing),
    json::field("replacement", &DeviceResult::replacement)};

const json::RecordTable<PackageResult> PackageResult::json_table{
    "PackageResult",
    json::Strict,
    json::field("dmaRemappingReviewRequired", &PackageResult::dma_remapping_review_required, json::defaulted),
    json::field("updateId", &PackageResult::update_id),
    json::field("title", &PackageResult::title),
    json::field("status", &PackageResult::status),
    json::field("fileName", &PackageResult::file_name),
    json::field("message", &PackageResult::message),
    json::field("devices", &PackageResult::devices),
    json::field("publisher", &PackageResult::publisher),
    json::field("payloadVerification", &PackageResult::payload_verification)};

const json::RecordTable<LibraryRecord> LibraryRecord::json_table{
    "LibraryRecord",
    json::Strict,
    json::field("inventoryBinding", &LibraryRecord::inventory_binding),
    json::field("savedAt", &LibraryRecord::saved_at),
    json::field("fileName", &LibraryRecord::file_name),
    json::field("sha256", &LibraryRecord::sha256),
    json::field("sizeBytes", &LibraryRecord::size_bytes),
    json::field("result", &LibraryRecord::result)};

const json::RecordTable<Library> Library::json_table{"Library", json::Strict, json::field("schema", &Library::schema),
                                                     json::field("records", &Library::records)};

namespace {

// A saved CAB is at least a CAB header and at most what the package cache accepts.
constexpr std::uint64_t kSavedCabMinBytes = 36;
constexpr std::uint64_t kSavedCabMaxBytes = 536'870'912;
constexpr std::string_view kSavedCabExtension = ".cab";

// These limits count UTF-8 bytes, not characters: a 64-byte status holds 64 ASCII letters but only
// 21 characters of three bytes each.
constexpr std::size_t kTitleMaxBytes = 1'024;
constexpr std::size_t kStatusMaxBytes = 64;
constexpr std::size_t kResultPathMaxBytes = 4'096;
constexpr std::size_t kMessageMaxBytes = 8'192;
constexpr std::size_t kPublisherMaxBytes = 512;
constexpr std::size_t kDeviceResultsMax = 8'192;
constexpr std::size_t kDeviceNameMaxBytes = 512;
constexpr std::size_t kVersionMaxBytes = 64;
constexpr std::uint64_t kPayloadFilesMax = 4'096;
constexpr std::uint64_t kPayloadBytesMax = 2'147'483'648;

// Beyond these the binding is not worth computing for a library.
constexpr std::size_t kBindingMaxDevices = 8'192;
constexpr std::size_t kBindingMaxFormBytes = 16'777'216;

// C0 and C1 controls other than tab, line feed and carriage return. The text
// is valid UTF-8, so a C1 control is 0xC2 followed by 0x80..0x9F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for one below 0x20, so
    // without the cast every non-ASCII text would be refused.
    const auto byte = static_cast<unsigned char>(text[i]);
    // DEL (0x7F) is refused too, although it lies in neither control range.
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
      return true;
    }
    // U+0085 is C2 85 and is refused, while U+00A9 is C2 A9 and passes. The length test keeps the
    // look-ahead inside the text.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return true;
      }
    }
  }
  return false;
}

bool is_clean_text(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && !has_control_character(text);
}

// An absent text is valid, and so is an empty one.
bool is_clean_optional(const std::optional<std::string>& text, std::size_t max_bytes) {
  return !text || is_clean_text(*text, max_bytes);
}

bool has_valid_fields(const PackageResult& result) {
  // A result may carry a file name here, within a length limit, because
  // check_library_record_fields can judge a result by itself; check_record then refuses one that
  // still has it. The device count is tested before the loop below walks the devices.
  if (!is_clean_text(result.title, kTitleMaxBytes) || !is_clean_text(result.status, kStatusMaxBytes) ||
      !is_clean_text(result.message, kMessageMaxBytes) || !is_clean_optional(result.publisher, kPublisherMaxBytes) ||
      (result.file_name && result.file_name->size() > kResultPathMaxBytes) ||
      result.devices.size() > kDeviceResultsMax) {
    return false;
  }
  for (const DeviceResult& device : result.devices) {
    if (!is_clean_text(device.name, kDeviceNameMaxBytes) ||
        !is_clean_optional(device.installed_version, kVersionMaxBytes) ||
        !is_clean_text(device.package_version, kVersionMaxBytes)) {
      return false;
    }
  }
  if (const auto& payload = result.payload_verification) {
    return is_clean_text(payload->status, kStatusMaxBytes) && payload->file_count <= kPayloadFilesMax &&
           payload->bytes <= kPayloadBytesMax && is_clean_text(payload->message, kMessageMaxBytes);
  }
  return true;
}

// The file name, digest and size come together or not at all. A record with none of them is valid
// and has no saved file; one with only a digest is refused.
Result<void> check_receipt(const LibraryRecord& record) {
  const bool any = record.file_name || record.sha256 || record.size_bytes;
  const bool all = record.file_name && record.sha256 && record.size_bytes;
  if (!any) {
    return {};
  }
  // The test of `all` stands first, so the optionals are dereferenced only when all three hold a
  // value.
  if (!all || !base::is_lower_hex(*record.sha256, base::kSha256HexLength) || *record.size_bytes < kSavedCabMinBytes ||
      *record.size_bytes > kSavedCabMaxBytes) {
    return fail("Incomplete catalog file receipt");
  }
  return check_cached_cab_name(*record.file_name);
}

Result<void> check_record(const LibraryRecord& record) {
  if (auto fields = check_library_record_fields(record.result); !fields) {
    return fields;
  }
  // Upper-case hex digits are refused, so equal digests have equal texts, which is what
  // same_identity compares. The file name belongs in the record's receipt, so the result's own
  // must be empty.
  if (!base::is_lower_hex(record.inventory_binding, base::kSha256HexLength) || record.result.file_name) {
    return fail("Invalid catalog library identity");
  }
  return check_receipt(record);
}

bool same_identity(const LibraryRecord& a, const LibraryRecord& b) {
  return a.inventory_binding == b.inventory_binding && a.result.update_id == b.result.update_id;
}

}  // namespace

Result<void> check_library(const Library& library) {
  // The size is tested first because the duplicate search below compares each record with all
  // those before it, and its cost grows with the square of the count.
  if (library.schema != kCatalogLibrarySchema || library.records.size() > kCatalogLibraryMaxRecords) {
    return fail("Unsupported catalog library schema or size");
  }
  for (auto record = library.records.begin(); record != library.records.end(); ++record) {
    if (auto checked = check_record(*record); !checked) {
      return checked;
    }
    if (std::any_of(library.records.begin(), record,
                    [&](const LibraryRecord& earlier) { return same_identity(earlier, *record); })) {
      return fail("Invalid catalog library identity");
    }
  }
  return {};
}

Result<Library> read_library(std::string_view bytes) {
  auto library = json::read<Library>(bytes);
  // The parser's error is replaced by a fixed message, while an error from check_library is passed
  // on as it is.
  if (!library) {
    return fail("Catalog library is malformed");
  }
  if (auto checked = check_library(*library); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return library;
}

Result<std::string> write_library(const Library& library) {
  auto bytes = json::write_checked(library);
  if (!bytes) {
    return fail("Cannot encode catalog library");
  }
  // The record limit counts entries, not bytes, so the encoded text needs a bound of its own.
  if (bytes->size() > kCatalogLibraryFileBound) {
    return fail("Catalog library exceeds size limit");
  }
  return bytes;
}

Result<void> check_library_record_fields(const PackageResult& result) {
  if (!base::has_canonical_uuid_form(result.update_id) || !has_valid_fields(result)) {
    return fail("Invalid catalog library result fields");
  }
  return {};
}

// Accepts a version 4 UUID followed by lower-case ".cab" and nothing else, which also keeps out
// directory parts. The extension is tested first so that the subtraction below cannot wrap: a name
// shorter than four bytes has already been refused, and ".cab" alone leaves an empty stem that is
// no UUID.
Result<void> check_cached_cab_name(std::string_view name) {
  if (!name.ends_with(kSavedCabExtension)) {
    return fail("Invalid cached catalog basename");
  }
  if (!base::parse_v4_uuid(name.substr(0, name.size() - kSavedCabExtension.size()))) {
    return fail("Invalid generated catalog filename");
  }
  return {};
}

Result<std::string> bind_library_to_inventory(const Inventory& inventory) {
  // Tested before the copy and the trial write, so that an inventory with too many devices costs
  // neither.
  if (inventory.devices.size() > kBindingMaxDevices) {
    return fail("Inventory exceeds library binding limits");
  }
  // Reordering the devices does not change the length of the digested form.
  Inventory undated = inventory;
  // With the scan time at 0 its digits do not count towards the size limit; 1700000000 would make
  // the form nine bytes longer.
  undated.scanned_at = 0;
  // A text the writer refuses would be digested in its stand-in's place, binding
  // results to an inventory other than the one they were made for.
  const auto form = json::write_checked(undated);
  if (!form) {
    return fail("Cannot bind catalog library to this inventory");
  }
  // The form serves only to test the texts and the length; the fingerprint is made from the
  // caller's inventory, not from this copy.
  if (form->size() > kBindingMaxFormBytes) {
    return fail("Inventory binding exceeds size limits");
  }
  // Its texts were written above, so the fingerprint is made.
  return inventory_fingerprint(inventory);
}

// All changes are made on a copy that replaces the library only at the end, so after a failure the
// caller's library is as it was.
Result<void> add_library_records(Library& library, std::vector<LibraryRecord> records) {
  // With no more new records than the library can hold, the trimming below removes only records
  // that were stored before.
  if (records.size() > kCatalogLibraryMaxRecords) {
    return fail("Too many catalog results to save");
  }
  Library updated = library;
  for (LibraryRecord& record : records) {
    // Erasing before appending moves a replaced record to the end: stored A, B with new A', C
    // becomes B, A', C. If the new records repeat an identity, the last of them stays.
    std::erase_if(updated.records, [&](const LibraryRecord& stored) { return same_identity(stored, record); });
    updated.records.push_back(std::move(record));
  }
  // The front holds the records saved longest ago, so a list two over the limit loses its first
  // two.
  if (updated.records.size() > kCatalogLibraryMaxRecords) {
    const auto excess = static_cast<std::ptrdiff_t>(updated.records.size() - kCatalogLibraryMaxRecords);
    updated.records.erase(updated.records.begin(), updated.records.begin() + excess);
  }
  // The check covers the kept records as well as the new ones, and one invalid record refuses the
  // whole batch.
  if (auto checked = check_library(updated); !checked) {
    return checked;
  }
  library = std::move(updated);
  return {};
}

}  // namespace quillet::model
