#pragma once

// Whether every restoration this application started is settled, so that a
// driver change or a restart may follow. This build keeps no reconciliation of
// a restoration's observed state, so any restoration whose receipt is not
// settled, or whose attempt is still logged, refuses until it is inspected.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/operations/restoration_records.h"

namespace quillet::recovery {

std::string unread_attempt_text(std::string_view operation_id);
std::string unresolved_restoration_text(std::string_view operation_id);

// `census` is the protected receipts' census, whose failure is passed on.
Result<void> reconcile_protected_restoration(const std::filesystem::path& app_data_dir,
                                             const Result<model::PendingOperations>& census);

}  // namespace quillet::recovery
