// Feeds arbitrary bytes to the readers of the state files the engine loads:
// `settings.json`, `history.json`, `operations.json` and `schedule.json`.
// Whatever a reader accepts must survive a write and a second read unchanged,
// by the plain record reader and by the file's own reader, in both the compact
// and the indented form.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "model/operations/job_queue.h"
#include "model/scan/history.h"
#include "model/scan/schedule.h"
#include "model/scan/settings.h"

namespace {

using namespace quillet;

template <class T>
void check_written_forms(const T& accepted, const std::string& compact) {
  auto again = json::read<T>(compact);
  auto indented = json::read<T>(json::write_indented(accepted));
  if (!again || !(*again == accepted) || json::write(*again) != compact || !indented || !(*indented == accepted)) {
    __builtin_trap();
  }
}

void check_settings(std::string_view text) {
  auto settings = json::read<model::Settings>(text);
  if (!settings) {
    return;
  }
  const std::string compact = json::write(*settings);
  if (compact != json::write(*settings)) {
    __builtin_trap();
  }
  check_written_forms(*settings, compact);
  auto again = json::read<model::Settings>(compact);
  if (!again || !(*again == *settings) ||
      model::settings_fingerprint(*again) != model::settings_fingerprint(*settings)) {
    __builtin_trap();
  }
  // What the engine would save must be exactly the compact form, when within the limits.
  if (auto bounded = model::write_settings_within_limits(*settings); bounded && *bounded != compact) {
    __builtin_trap();
  }
}

void check_history(std::string_view text) {
  auto entries = json::read<std::vector<model::HistoryEntry>>(text);
  if (!entries) {
    return;
  }
  const std::string compact = json::write(*entries);
  check_written_forms(*entries, compact);

  auto file = model::read_history_file(text);
  if (!file || file->size() > model::kMaxHistoryEntries || !std::equal(file->begin(), file->end(), entries->begin())) {
    __builtin_trap();
  }
  auto file_again = model::read_history_file(json::write(*file));
  if (!file_again || !(*file_again == *file)) {
    __builtin_trap();
  }
}

void check_queue(std::string_view text) {
  auto queue = json::read<model::Queue>(text);
  if (!queue) {
    return;
  }
  const std::string compact = json::write(*queue);
  check_written_forms(*queue, compact);
  auto again = json::read<model::Queue>(compact);
  if (!again || !(*again == *queue)) {
    __builtin_trap();
  }
  // Each saved job on its own, as the saved-job list holds them.
  for (const model::Job& job : queue->jobs) {
    auto saved = json::read<model::Job>(json::write(job));
    if (!saved || !(*saved == job)) {
      __builtin_trap();
    }
  }
}

void check_schedule(std::string_view text) {
  auto schedule = model::read_schedule_file(text);
  if (!schedule) {
    return;
  }
  // The file reader leaves no running record behind.
  if (schedule->running || schedule->status == model::schedule_status::kRunning) {
    __builtin_trap();
  }
  const std::string compact = json::write(*schedule);
  check_written_forms(*schedule, compact);
  // What it accepted, saved again, loads as the same record, as long as the
  // saved bytes stay within the file's bound (an array form may be shorter
  // than the object form it is written in).
  if (compact.size() <= model::kMaxScheduleBytes) {
    auto again = model::read_schedule_file(compact);
    if (!again || !(*again == *schedule)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_settings(text);
  check_history(text);
  check_queue(text);
  check_schedule(text);
  return 0;
}
