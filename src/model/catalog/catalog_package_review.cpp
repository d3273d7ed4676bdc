#include "model/catalog/catalog_package_review.h"

namespace quillet::model {

const json::RecordTable<CatalogPackageItem> CatalogPackageItem::json_table{"CatalogPackageItem", json::Strict,
    json::field("updateId", &CatalogPackageItem::update_id),
    json::field("title", &CatalogPackageItem::title),
    json::field("version", &CatalogPackageItem::version),
    json::field("bytes", &CatalogPackageItem::bytes),
    json::field("deviceNames", &CatalogPackageItem::device_names),
    json::field("sha256", &CatalogPackageItem::sha256)};

const json::RecordTable<SkippedPackage> SkippedPackage::json_table{"SkippedPackage", json::Strict,
    json::field("title", &SkippedPackage::title),
    json::field("message", &SkippedPackage::message)};

const json::RecordTable<CatalogPackageReview> CatalogPackageReview::json_table{"CatalogPackageReview", json::Strict,
    json::field("id", &CatalogPackageReview::id),
    json::field("expiresAt", &CatalogPackageReview::expires_at),
    json::field("totalBytes", &CatalogPackageReview::total_bytes),
    json::field("packages", &CatalogPackageReview::packages),
    json::field("skipped", &CatalogPackageReview::skipped)};

const json::RecordTable<CatalogPackageResults> CatalogPackageResults::json_table{"CatalogPackageResults",
    json::Strict,
    json::field("cancelled", &CatalogPackageResults::cancelled),
    json::field("packages", &CatalogPackageResults::packages)};

}  // namespace quillet::model
