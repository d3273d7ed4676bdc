#pragma once

// The signed manufacturer catalog's status as get_catalog_status answers it.
// This configuration has no catalog endpoint and no verification key, so all
// but the last feed check is fixed. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record_fwd.h"

namespace quillet::model {

inline constexpr std::string_view kCatalogNotAvailable =
    "The manufacturer catalog is not available in this version of Quillet Driver.";

enum class FeedStatus { Configured, Unavailable };
const json::EnumTable<FeedStatus>& json_texts(FeedStatus);

struct FeedState {
  FeedStatus status = FeedStatus::Unavailable;
  std::string message{};

  static const json::RecordTable<FeedState> json_table;
};

struct FeedCheck {
  std::uint64_t checked_at = 0;
  std::string outcome{};
  std::string message{};

  friend bool operator==(const FeedCheck&, const FeedCheck&) = default;
  static const json::RecordTable<FeedCheck> json_table;
};

struct CatalogFeedStatus {
  std::string status{};
  std::string message{};
  std::uint64_t package_count = 0;
  std::optional<std::uint64_t> expires_at{};
  std::optional<std::uint64_t> sequence{};
  bool key_configured = false;
  bool can_refresh = false;
  FeedState feed{};
  std::optional<FeedCheck> last_feed_check{};

  static const json::RecordTable<CatalogFeedStatus> json_table;
};

// The status of this configuration, with the engine's last feed check.
CatalogFeedStatus unconfigured_catalog_status(std::optional<FeedCheck> last_feed_check);

// The check a refresh attempt leaves in this configuration.
FeedCheck failed_feed_check(std::uint64_t checked_at);

}  // namespace quillet::model
