#include "offline/offline_kit.h"

namespace quillet::offline {

const json::RecordTable<KitPackage> KitPackage::json_table{
    "KitPackage",
    json::Strict,
    json::field("packageId", &KitPackage::package_id),
    json::field("name", &KitPackage::name),
    json::field("vendor", &KitPackage::vendor),
    json::field("version", &KitPackage::version),
    json::field("sizeBytes", &KitPackage::size_bytes),
    json::field("deviceNames", &KitPackage::device_names),
    json::field("hardwareMatchRanks", &KitPackage::hardware_match_ranks)};

const json::RecordTable<KitCheck> KitCheck::json_table{
    "KitCheck",
    json::Strict,
    json::field("directory", &KitCheck::directory),
    json::field("checkedAt", &KitCheck::checked_at),
    json::field("targetModel", &KitCheck::target_model),
    json::field("targetConfigurationSha256", &KitCheck::target_configuration_sha256),
    json::field("catalogSequence", &KitCheck::catalog_sequence),
    json::field("catalogExpiresAt", &KitCheck::catalog_expires_at),
    json::field("packages", &KitCheck::packages),
    json::field("totalBytes", &KitCheck::total_bytes),
    json::field("status", &KitCheck::status),
    json::field("canInstall", &KitCheck::can_install),
    json::field("warnings", &KitCheck::warnings)};

const json::RecordTable<OfflineKitReview> OfflineKitReview::json_table{
    "OfflineKitReview",
    json::Strict,
    json::field("id", &OfflineKitReview::id),
    json::field("createdAt", &OfflineKitReview::created_at),
    json::field("expiresAt", &OfflineKitReview::expires_at),
    json::field("targetModel", &OfflineKitReview::target_model),
    json::field("targetOs", &OfflineKitReview::target_os),
    json::field("architecture", &OfflineKitReview::architecture),
    json::field("targetConfigurationSha256", &OfflineKitReview::target_configuration_sha256),
    json::field("catalogSequence", &OfflineKitReview::catalog_sequence),
    json::field("catalogExpiresAt", &OfflineKitReview::catalog_expires_at),
    json::field("deviceCount", &OfflineKitReview::device_count),
    json::field("matchedDeviceCount", &OfflineKitReview::matched_device_count),
    json::field("candidates", &OfflineKitReview::candidates),
    json::field("warnings", &OfflineKitReview::warnings)};

const json::RecordTable<OfflineKitInspection> OfflineKitInspection::json_table{
    "OfflineKitInspection", json::Strict, json::field("id", &OfflineKitInspection::id),
    json::field("report", &OfflineKitInspection::report)};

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

const json::RecordTable<KitReceipt> KitReceipt::json_table{"KitReceipt", json::Strict,
                                                           json::field("kind", &KitReceipt::kind),
                                                           json::field("configuration", &KitReceipt::configuration),
                                                           json::field("archiveSha512", &KitReceipt::archive_sha512)};

namespace {

constexpr std::size_t kSha512HexDigits = 128;

}  // namespace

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
  if (receipt.kind != kEthernetKitKind || receipt.configuration != expected_configuration ||
      receipt.archive_sha512.size() != kSha512HexDigits || receipt.archive_sha512 != pinned_archive_sha512) {
    return fail("This Ethernet kit does not match the current PC and supported driver package.");
  }
  return {};
}

}  // namespace quillet::offline
