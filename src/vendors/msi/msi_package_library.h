#pragma once

// The Micro-Star download library: one receipt beside each downloaded archive,
// the library listing built from them, and the single-use removal review.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::vendors::msi {

inline constexpr std::string_view kMsiArchiveExtension = ".zip";
inline constexpr std::string_view kMsiReceiptSuffix = ".receipt.json";

inline constexpr std::string_view kMsiCatalogSigner = "Microsoft Windows Hardware Compatibility Publisher";
inline constexpr std::string_view kMsiVerificationScope =
    "Whole archive transfer complete and SHA-256 recorded; selected base INF authenticated against its "
    "Microsoft-signed catalog. Other payload members have not been approved for installation.";

// The receipt of one downloaded archive.
struct StagedMsiPackage {
  std::string offer_id{};
  std::string title{};
  std::string version{};
  std::string file_name{};
  std::uint64_t size_bytes = 0;
  std::string sha256{};
  std::string catalog_signer{};
  std::string inf_sha256{};
  std::string catalog_sha256{};
  std::uint64_t verified_at = 0;
  bool can_install = false;
  std::string verification_scope{};

  friend bool operator==(const StagedMsiPackage&, const StagedMsiPackage&) = default;
  static const json::RecordTable<StagedMsiPackage> json_table;
};

// One entry of the library listing.
struct MsiReceiptCheck {
  StagedMsiPackage receipt{};
  bool integrity_verified = false;
  std::string message{};

  static const json::RecordTable<MsiReceiptCheck> json_table;
};

// The review of removing one downloaded archive.
struct MsiRemovalPlan {
  std::string id{};
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  std::string file_name{};
  std::string sha256{};
  std::string version{};
  std::uint64_t size_bytes = 0;

  friend bool operator==(const MsiRemovalPlan&, const MsiRemovalPlan&) = default;
  static const json::RecordTable<MsiRemovalPlan> json_table;
};

struct MsiRemovalResult {
  std::string message{};

  static const json::RecordTable<MsiRemovalResult> json_table;
};

// An archive larger than any Micro-Star driver package is not one the download made.
inline constexpr std::uint64_t kMsiArchiveMaxBytes = 268'435'456;

// How long a removal review may be confirmed.
inline constexpr std::uint64_t kMsiRemovalReviewSeconds = 600;

// A receipt file above this size is refused before it is parsed.
inline constexpr std::uint64_t kMsiReceiptFileBound = 16'384;

// The archive name a receipt file belongs to: "<v4 uuid>.zip" before ".receipt.json".
Result<std::string> msi_archive_name_of_receipt(std::string_view receipt_file_name);

// The checks a receipt read from the library must pass; archive_name is the
// name of the archive the receipt file belongs to.
Result<void> check_msi_receipt(const StagedMsiPackage& receipt, std::string_view archive_name);

// Parses the bytes of a receipt file and checks them as above.
Result<StagedMsiPackage> read_msi_receipt(std::string_view bytes, std::string_view archive_name);

MsiRemovalPlan make_msi_removal_plan(const StagedMsiPackage& receipt, std::string id, std::uint64_t created_at);

MsiRemovalResult msi_removal_result(bool activity_saved);

// Whether the held review lets remove_msi_download run at `now`; the engine
// gives the review up before asking, so a refused attempt needs a new review.
Result<void> check_msi_removal(const std::optional<MsiRemovalPlan>& held, std::string_view plan_id, bool confirmed,
                               std::uint64_t now);

}  // namespace quillet::vendors::msi
