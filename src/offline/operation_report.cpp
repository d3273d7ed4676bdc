/*
 * Writes an operation's result as a JSON report that leaves out identifying text. The whole report
 * is written first, then one entry per update, then the device states before and after it. Each
 * update builds its own sorted list of lower-cased device ids, and a state is written with its
 * position in that list instead of the id. Statuses, INF names and versions pass through filters
 * that replace what they do not recognise with "unknown" or null. Keys are emitted in alphabetical
 * order, which is why "after" precedes "before".
 */
#include "offline/operation_report.h"

#include <algorithm>
#include <array>

#include "base/application_version.h"
#include "base/ascii.h"
#include "candidates/job_outcomes.h"
#include "json/record.h"

namespace quillet::offline::reports {
namespace {

// Matching is exact in letter case. The size must equal the number of words: a larger one would
// add empty entries, and an empty status would then count as known.
constexpr std::array<std::string_view, 15> kKnownStatuses = {
    "failed",     "success",    "partial",      "pending",        "skipped",
    "prepared",   "completed",  "uncertain",    "installed",      "available",
    "downloaded", "notStarted", "notAttempted", "pendingRestart", "verificationRequired"};

// Unlike std::isdigit, this ignores the locale and is defined for negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A driver-store name such as oem12.inf, letter case aside.
bool is_published_inf(std::string_view name) {
  // The minimum of 8 is the length of oem1.inf. It keeps the prefix and suffix from overlapping
  // and the subtraction below from wrapping.
  if (name.size() < kMinPublishedInfBytes || name.size() > kMaxPublishedInfBytes) return false;
  const std::string lower = base::ascii_lower(name);
  if (!lower.starts_with("oem") || !lower.ends_with(".inf")) return false;
  // Seven bytes go to "oem" and ".inf": oem12.inf has 9, so 2 remain from offset 3, giving "12".
  // The view points into lower, which must stay a named variable.
  const std::string_view digits = std::string_view(lower).substr(3, lower.size() - 7);
  return !digits.empty() && std::ranges::all_of(digits, is_digit);
}

// Groups of digits joined by single full stops.
bool is_numeric_version(std::string_view version) {
  if (version.empty() || version.size() > kMaxReportVersionBytes) return false;
  bool group_open = false;
  for (const char c : version) {
    if (is_digit(c)) {
      // A full stop is accepted only after a digit and closes the group, so ".1" and "1..2" fail
      // at the stop.
      group_open = true;
    } else if (c == '.' && group_open) {
      group_open = false;
    } else {
      return false;
    }
  }
  // An open group means the text ended in a digit: "10.0" passes and "10." does not.
  return group_open;
}

// A missing or rejected text becomes null, so a key already written still gets its value.
void optional_text(json::Writer& report, const std::optional<std::string>& text, bool keep) {
  if (text && keep) {
    report.string(*text);
  } else {
    report.null();
  }
}

void optional_code(json::Writer& report, const std::optional<std::int32_t>& code) {
  if (code) {
    report.signed_integer(*code);
  } else {
    report.null();
  }
}

// The action's wire word, without the quotes of its JSON form.
std::string action_word(model::LifecycleAction action) {
  const std::string quoted = candidates::job_action_label(action);
  // A five-byte label, three letters in quotes, gives substr(1, 3). Anything shorter than two
  // bytes is returned whole because size() - 2 would wrap.
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
}

}  // namespace

std::string_view report_status(std::string_view status) {
  const auto known = std::ranges::find(kKnownStatuses, status);
  // Both results view constant text and not the argument, so they outlive it.
  return known == kKnownStatuses.end() ? kUnknownStatus : *known;
}

std::uint64_t device_index(std::span<const std::string> sorted_ids, std::string_view device_id) {
  const std::string lower = base::ascii_lower(device_id);
  // The search needs sorted, lower-cased ids that contain this one. An absent id would get the
  // position where it would be inserted, not an error.
  const auto found = std::ranges::lower_bound(sorted_ids, lower);
  // With ids "a" and "b", "B" is found at offset 1 and becomes index 2.
  return static_cast<std::uint64_t>(found - sorted_ids.begin()) + 1;
}

void device_state(json::Writer& report, const model::DriverState& state, std::uint64_t index) {
  report.begin_object();
  report.key("deviceIndex");
  report.unsigned_integer(index);
  report.key("problemCode");
  report.unsigned_integer(state.problem_code);
  report.key("publishedOemInf");
  // The presence test comes first so that an empty optional is not dereferenced. The name is
  // written in its original letter case.
  optional_text(report, state.inf, state.inf && is_published_inf(*state.inf));
  report.key("version");
  optional_text(report, state.version, state.version && is_numeric_version(*state.version));
  report.end_object();
}

void write_update_entries(json::Writer& report, std::span<const model::LifecycleUpdate> updates) {
  report.begin_array();
  for (const model::LifecycleUpdate& update : updates) {
    std::vector<std::string> ids;
    // Ids come from both lists, so a device present only before or only after the update still has
    // an index.
    for (const auto* states : {&update.before_state, &update.after_state}) {
      for (const model::DriverState& state : *states) ids.push_back(base::ascii_lower(state.device_id));
    }
    std::ranges::sort(ids);
    // Without this step a device in both lists would be held twice and the numbering would skip:
    // "a", "a", "b" would make "b" 3 instead of 2.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto states = [&](const std::vector<model::DriverState>& list) {
      report.begin_array();
      for (const model::DriverState& state : list) device_state(report, state, device_index(ids, state.device_id));
      report.end_array();
    };
    report.begin_object();
    report.key("after");
    states(update.after_state);
    report.key("before");
    states(update.before_state);
    report.key("downloaded");
    report.boolean(update.downloaded);
    report.key("hresult");
    optional_code(report, update.h_result);
    report.key("rebootRequired");
    report.boolean(update.reboot_required);
    report.key("resultCode");
    optional_code(report, update.result_code);
    report.key("status");
    report.string(report_status(update.status));
    report.key("updateId");
    report.string(update.id);
    report.end_object();
  }
  report.end_array();
}

void write_operation_report(json::Writer& report, const model::LifecycleResponse& response, std::uint64_t now) {
  report.begin_object();
  report.key("action");
  report.string(action_word(response.action));
  report.key("applicationVersion");
  report.string(base::kApplicationVersion);
  report.key("curatedCatalogUsed");
  report.boolean(false);
  report.key("exportedAt");
  report.unsigned_integer(now);
  report.key("operationId");
  report.string(response.operation_id);
  report.key("rebootRequired");
  report.boolean(response.reboot_required);
  report.key("redaction");
  report.string(kRedactionText);
  report.key("schemaVersion");
  report.unsigned_integer(kReportSchemaVersion);
  report.key("source");
  report.string(kReportSource);
  report.key("status");
  report.string(report_status(response.status));
  report.key("updates");
  write_update_entries(report, response.updates);
  report.end_object();
}

Result<void> OperationReports::write_operation_report(const model::LifecycleResponse& response, json::Writer& report) {
  // The qualification is needed because the member of the same name hides the free function.
  reports::write_operation_report(report, response, clock_.now_unix_seconds());
  return {};
}

}  // namespace quillet::offline::reports
