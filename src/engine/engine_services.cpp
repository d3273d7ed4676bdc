#include "engine/engine_services.h"

#include <condition_variable>
#include <mutex>

namespace quillet::engine {

bool InterruptibleWaiter::wait(std::stop_token stop, std::chrono::seconds duration) {
  std::mutex mutex;
  std::condition_variable_any woken;
  // The mutex guards no data; the wait needs a lock to release, and nothing notifies the local
  // condition variable.
  std::unique_lock lock(mutex);
  // The predicate is the stop request itself, so a stop wakes the wait at once.
  woken.wait_for(lock, stop, duration, [] { return false; });
  // The predicate is constantly false, so the wait's own result cannot tell a timeout from a stop;
  // the token is asked instead.
  return !stop.stop_requested();
}

Result<model::LifecycleResponse> UnavailableLifecycleRunner::run_lifecycle_request(const model::LifecycleRequest&) {
  return fail(std::string(kServiceUnavailableText));
}

Result<nlohmann::json> UnavailableReportBuilder::write_operation_report(const model::LifecycleResponse&) {
  return fail(std::string(kServiceUnavailableText));
}

Result<nlohmann::json> UnavailableActivityExporter::build_activity_export(const std::vector<model::HistoryEntry>&,
                                                                          std::size_t, std::uint64_t) {
  return fail(std::string(kServiceUnavailableText));
}

Result<std::string> UnavailableActivityExporter::save_activity_export(const nlohmann::json&, std::string_view) {
  return fail(std::string(kServiceUnavailableText));
}

Result<void> UnavailableScheduleServices::migrate_schedule_task() { return fail(std::string(kServiceUnavailableText)); }

Result<void> UnavailableScheduleServices::run_scheduled_scan(Engine&) {
  return fail(std::string(kServiceUnavailableText));
}

}  // namespace quillet::engine
