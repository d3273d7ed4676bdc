/*
 * Answers for a source the build lacks with one fixed status row, stamped with the time of the
 * call.
 */
#include "sources/scan_sources.h"

namespace quillet::sources {

// Offers and examined devices stay empty, and `package_identified` stays false.
SourceAnswer UnavailableSource::check(const model::Inventory&, const SourceCheckContext& context) {
  return {.rows = {model::SourceStatus{.id = std::string(row_.row_id),
                                       .name = std::string(row_.name),
                                       .status = std::string(model::source_status::kNotConfigured),
                                       .message = std::string(row_.text),
                                       .checked_at = context.clock.now_unix_seconds()}}};
}

}  // namespace quillet::sources
