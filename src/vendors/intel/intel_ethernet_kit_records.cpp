/*
 * Defines the JSON form of the kit's records and the two gates a manifest passes: read_receipt
 * turns bounded bytes into a KitReceipt, then check_receipt compares it with values the caller
 * supplies. Each record's single table names its fields for JSON.
 */
#include "vendors/intel/intel_ethernet_kit_records.h"
#include "json/record.h"

namespace quillet::vendors::intel {

const json::RecordTable<EthernetAdapterModel> EthernetAdapterModel::json_table{
    "EthernetAdapterModel", json::Strict, json::field("model", &EthernetAdapterModel::model),
    json::field("version", &EthernetAdapterModel::version), json::field("infPath", &EthernetAdapterModel::inf_path)};

const json::RecordTable<EthernetKitResult> EthernetKitResult::json_table{
    "EthernetKitResult",
    json::Strict,
    json::field("id", &EthernetKitResult::id),
    json::field("model", &EthernetKitResult::model),
    json::field("adapters", &EthernetKitResult::adapters),
    json::field("sizeBytes", &EthernetKitResult::size_bytes),
    json::field("fileName", &EthernetKitResult::file_name),
    json::field("directory", &EthernetKitResult::directory)};

// These names are stored in the manifest of each kit, so changing one stops kits already written
// from being read.
const json::RecordTable<KitReceipt> KitReceipt::json_table{"KitReceipt", json::Strict,
                                                           json::field("kind", &KitReceipt::kind),
                                                           json::field("configuration", &KitReceipt::configuration),
                                                           json::field("archiveSha512", &KitReceipt::archive_sha512)};

namespace {

// 512 bits at 4 bits a digit: 512 / 4 = 128.
constexpr std::size_t kSha512HexDigits = 128;

}  // namespace

// The size is tested before parsing, and exactly kMaxReceiptBytes still passes. Any parse error
// becomes one text that tells the user which file to pick.
Result<KitReceipt> read_receipt(std::string_view bytes) {
  if (bytes.size() > kMaxReceiptBytes) {
    return fail("An offline metadata file exceeds its size limit.");
  }
  auto receipt = json::read<KitReceipt>(bytes);
  if (!receipt) {
    return fail("Select manifest.json from an Intel Ethernet kit.");
  }
  return receipt;
}

Result<void> check_receipt(const KitReceipt& receipt, std::string_view expected_configuration,
                           std::string_view pinned_archive_sha512) {
  // The comparison is exact, letter case included. The length test refuses a shortened digest even
  // if the pinned one were equally short.
  if (receipt.kind != kEthernetKitKind || receipt.configuration != expected_configuration ||
      receipt.archive_sha512.size() != kSha512HexDigits || receipt.archive_sha512 != pinned_archive_sha512) {
    return fail("This Ethernet kit does not match the current PC and supported driver package.");
  }
  return {};
}

}  // namespace quillet::vendors::intel
