/*
 * Answers both calls with the unavailable error and ignores their arguments, so callers take their
 * ordinary failure path and no report text is written.
 */
#include "engine/protected_operation_services.h"

#include "engine/engine.h"

namespace quillet::engine {

Result<model::LifecycleResponse> UnavailableLifecycleRunner::run_lifecycle_request(const model::LifecycleRequest&) {
  return fail(ErrorKind::unavailable, kServiceUnavailableText);
}

Result<void> UnavailableReportBuilder::write_operation_report(const model::LifecycleResponse&, json::Writer&) {
  return fail(ErrorKind::unavailable, kServiceUnavailableText);
}

}  // namespace quillet::engine
