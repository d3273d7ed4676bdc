/*
 * Ties the catalog status records to their JSON member names and builds the two values used where
 * no catalog is configured. failed_feed_check makes the record of a refresh attempt, and
 * unconfigured_catalog_status takes such a record, if there is one, into an otherwise fixed
 * answer.
 */
#include "model/catalog/catalog_feed_status.h"
#include "json/record.h"

#include <utility>

namespace quillet::model {

// The unnamed parameter only selects the overload by enumeration type. The table is built on the
// first call, so it is ready even for a caller that runs during static initialization.
const json::EnumTable<FeedStatus>& json_texts(FeedStatus) {
  static const json::EnumTable<FeedStatus> table{{FeedStatus::Configured, "configured"},
                                                 {FeedStatus::Unavailable, "unavailable"}};
  return table;
}

const json::RecordTable<FeedState> FeedState::json_table{
    "FeedState", json::Strict, json::field("status", &FeedState::status), json::field("message", &FeedState::message)};

const json::RecordTable<FeedCheck> FeedCheck::json_table{
    "FeedCheck", json::Strict, json::field("checkedAt", &FeedCheck::checked_at),
    json::field("outcome", &FeedCheck::outcome), json::field("message", &FeedCheck::message)};

const json::RecordTable<CatalogFeedStatus> CatalogFeedStatus::json_table{
    "CatalogFeedStatus",
    json::Strict,
    json::field("status", &CatalogFeedStatus::status),
    json::field("message", &CatalogFeedStatus::message),
    json::field("packageCount", &CatalogFeedStatus::package_count),
    json::field("expiresAt", &CatalogFeedStatus::expires_at),
    json::field("sequence", &CatalogFeedStatus::sequence),
    json::field("keyConfigured", &CatalogFeedStatus::key_configured),
    json::field("canRefresh", &CatalogFeedStatus::can_refresh),
    json::field("feed", &CatalogFeedStatus::feed),
    json::field("lastFeedCheck", &CatalogFeedStatus::last_feed_check)};

// The outer status is free text and the feed's an enumeration, so "not-configured" needs no entry
// in the FeedStatus table. An empty last_feed_check stays empty in the answer.
CatalogFeedStatus unconfigured_catalog_status(std::optional<FeedCheck> last_feed_check) {
  return CatalogFeedStatus{
      .status = "not-configured",
      .message = std::string(kCatalogNotAvailable),
      .package_count = 0,
      .expires_at = std::nullopt,
      .sequence = std::nullopt,
      .key_configured = false,
      .can_refresh = false,
      .feed = FeedState{.status = FeedStatus::Unavailable,
                        .message = "Catalog refresh is unavailable: this build has no configured catalog endpoint."},
      .last_feed_check = std::move(last_feed_check)};
}

FeedCheck failed_feed_check(std::uint64_t checked_at) {
  // The shared sentence is a string_view, so it is copied into a string before more can be
  // appended; the added text begins with a space to keep the sentences apart.
  std::string message(kCatalogNotAvailable);
  message += " This attempt does not refresh the catalog's online evidence.";
  return FeedCheck{.checked_at = checked_at, .outcome = "failed", .message = std::move(message)};
}

}  // namespace quillet::model
