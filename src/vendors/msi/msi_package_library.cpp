#include "vendors/msi/msi_package_library.h"

#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "json/record.h"
#include "vendors/common/source_operation.h"

namespace quillet::vendors::msi {

const json::RecordTable<StagedMsiPackage> StagedMsiPackage::json_table{
    "StagedMsiPackage",
    json::Strict,
    json::field("offerId", &StagedMsiPackage::offer_id),
    json::field("title", &StagedMsiPackage::title),
    json::field("version", &StagedMsiPackage::version),
    json::field("fileName", &StagedMsiPackage::file_name),
    json::field("sizeBytes", &StagedMsiPackage::size_bytes),
    json::field("sha256", &StagedMsiPackage::sha256),
    json::field("catalogSigner", &StagedMsiPackage::catalog_signer),
    json::field("infSha256", &StagedMsiPackage::inf_sha256),
    json::field("catalogSha256", &StagedMsiPackage::catalog_sha256),
    json::field("verifiedAt", &StagedMsiPackage::verified_at),
    json::field("canInstall", &StagedMsiPackage::can_install),
    json::field("verificationScope", &StagedMsiPackage::verification_scope)};

const json::RecordTable<MsiReceiptCheck> MsiReceiptCheck::json_table{
    "MsiReceiptCheck", json::Strict, json::field("receipt", &MsiReceiptCheck::receipt),
    json::field("integrityVerified", &MsiReceiptCheck::integrity_verified),
    json::field("message", &MsiReceiptCheck::message)};

const json::RecordTable<MsiRemovalPlan> MsiRemovalPlan::json_table{
    "MsiRemovalPlan",
    json::Strict,
    json::field("id", &MsiRemovalPlan::id),
    json::field("createdAt", &MsiRemovalPlan::created_at),
    json::field("expiresAt", &MsiRemovalPlan::expires_at),
    json::field("fileName", &MsiRemovalPlan::file_name),
    json::field("sha256", &MsiRemovalPlan::sha256),
    json::field("version", &MsiRemovalPlan::version),
    json::field("sizeBytes", &MsiRemovalPlan::size_bytes)};

const json::RecordTable<MsiRemovalResult> MsiRemovalResult::json_table{
    "MsiRemovalResult", json::Strict, json::field("message", &MsiRemovalResult::message)};

namespace {

constexpr std::size_t kMsiTitleMaxBytes = 256;
constexpr std::size_t kMsiVersionMaxBytes = 27;
constexpr std::size_t kMsiScopeMaxBytes = 1'024;

}  // namespace

Result<std::string> msi_archive_name_of_receipt(std::string_view receipt_file_name) {
  if (!receipt_file_name.ends_with(kMsiReceiptSuffix)) {
    return fail("Select a generated MSI download");
  }
  const std::string_view archive = receipt_file_name.substr(0, receipt_file_name.size() - kMsiReceiptSuffix.size());
  if (!archive.ends_with(kMsiArchiveExtension)) {
    return fail("Select a generated MSI download");
  }
  if (!base::parse_v4_uuid(archive.substr(0, archive.size() - kMsiArchiveExtension.size()))) {
    return fail("Invalid MSI download identity");
  }
  return std::string(archive);
}

Result<void> check_msi_receipt(const StagedMsiPackage& receipt, std::string_view archive_name) {
  const bool valid =
      receipt.file_name == archive_name && !receipt.can_install && receipt.size_bytes >= 1 &&
      receipt.size_bytes <= kMsiArchiveMaxBytes && receipt.title.size() <= kMsiTitleMaxBytes &&
      receipt.version.size() <= kMsiVersionMaxBytes && receipt.verification_scope.size() <= kMsiScopeMaxBytes &&
      receipt.catalog_signer == kMsiCatalogSigner && base::is_hex_any_case(receipt.sha256, base::kSha256HexLength) &&
      base::is_hex_any_case(receipt.inf_sha256, base::kSha256HexLength) &&
      base::is_hex_any_case(receipt.catalog_sha256, base::kSha256HexLength);
  if (!valid) {
    return fail("MSI download receipt fields are invalid");
  }
  return {};
}

Result<StagedMsiPackage> read_msi_receipt(std::string_view bytes, std::string_view archive_name) {
  if (bytes.size() > kMsiReceiptFileBound) {
    return fail("MSI receipt exceeds its size limit");
  }
  auto receipt = json::read<StagedMsiPackage>(bytes);
  if (!receipt) {
    return fail("Invalid MSI download receipt");
  }
  if (auto checked = check_msi_receipt(*receipt, archive_name); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return receipt;
}

MsiRemovalPlan make_msi_removal_plan(const StagedMsiPackage& receipt, std::string id, std::uint64_t created_at) {
  return MsiRemovalPlan{.id = std::move(id),
                        .created_at = created_at,
                        .expires_at = created_at + kMsiRemovalReviewSeconds,
                        .file_name = receipt.file_name,
                        .sha256 = receipt.sha256,
                        .version = receipt.version,
                        .size_bytes = receipt.size_bytes};
}

MsiRemovalResult msi_removal_result(bool activity_saved) {
  std::string message = "The reviewed MSI archive and its receipt were removed.";
  if (!activity_saved) {
    message += kRemovalActivityNotSavedSuffix;
  }
  return MsiRemovalResult{.message = std::move(message)};
}

Result<void> check_msi_removal(const std::optional<MsiRemovalPlan>& held, std::string_view plan_id, bool confirmed,
                               std::uint64_t now) {
  if (!held || held->id != plan_id) {
    return fail(kRemovalReviewUnavailableText);
  }
  if (!confirmed || now < held->created_at || now >= held->expires_at) {
    return fail("Review the current download and confirm removal before the review expires.");
  }
  return {};
}

}  // namespace quillet::vendors::msi
