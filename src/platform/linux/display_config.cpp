// The session's displays are the machine root's "displays.json": the path and
// mode rows as QueryDisplayConfig fills them, and per target its friendly name
// and color state. A missing file is a session without active paths.

#include "platform/display_config.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "json/record.h"
#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {
namespace {

// Answers the display configuration queries from one DisplayMachine, which open_display_config
// parses and moves into a MachineDisplayConfig. Each model struct carries a JSON table that ties
// its keys to its members, and the path and mode models turn themselves into public rows through
// row(). A caller reads the counts from buffer_sizes, passes arrays of at least that size to
// query, and then asks about a target by its adapter and id together. Every query returns 0 on
// success or an error code, and leaves its outputs untouched on an error. Only the growing_queries
// countdown changes after construction.
struct DisplayColorModel {
  std::uint32_t active_color_mode = kAdvancedColorModeSdr;
  bool hdr_supported = false;
  bool hdr_user_enabled = false;
  bool advanced_color_active = false;

  static const json::RecordTable<DisplayColorModel> json_table;
};

// What the device-information queries answer for one target; an absent value
// makes its query fail as on a Windows version or driver without it.
struct DisplayTargetModel {
  std::uint64_t adapter = 0;
  std::uint32_t id = 0;
  // When absent, target_name answers not found, the same code as for a target that is not listed
  // at all.
  std::optional<std::string> friendly_name{};
  // When absent, the query answers not supported, so a caller can tell a missing feature from an
  // unknown target.
  std::optional<DisplayColorModel> advanced_color_2{};
  // The older query answers from this value alone. It is not derived from advanced_color_2, so a
  // machine file that means both queries to agree has to set both.
  std::optional<bool> advanced_color_enabled{};

  static const json::RecordTable<DisplayTargetModel> json_table;
};

// The rows as QueryDisplayConfig fills them.
struct DisplayPathModel {
  std::uint64_t source_adapter = 0;
  std::uint32_t source_id = 0;
  // The default marks a path without a source mode. Another value reaches the caller as written,
  // and because query copies the modes in file order, it has to count positions in that order.
  std::uint32_t source_mode_info = kDisplayPathModeIndexInvalid;
  std::uint64_t target_adapter = 0;
  std::uint32_t target_id = 0;
  // The rate is a fraction, for example 60000 over 1001 for about 59.94 Hz. A path that gives
  // neither number is reported as 0 over 0, so a reader must check the denominator before
  // dividing.
  std::uint32_t refresh_numerator = 0;
  std::uint32_t refresh_denominator = 0;
  bool target_available = true;
  std::uint32_t flags = kDisplayPathActive;

  // Serves as the projection with which query fills the caller's array, so a member added to the
  // model reaches callers only when it is named here as well.
  DisplayPath row() const {
    return {.source_adapter = source_adapter,
            .source_id = source_id,
            .source_mode_info = source_mode_info,
            .target_adapter = target_adapter,
            .target_id = target_id,
            .refresh_numerator = refresh_numerator,
            .refresh_denominator = refresh_denominator,
            .target_available = target_available,
            .flags = flags};
  }
  static const json::RecordTable<DisplayPathModel> json_table;
};

struct DisplayModeModel {
  std::uint32_t info_type = kDisplayModeInfoSource;
  std::uint32_t id = 0;
  std::uint64_t adapter = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  DisplayMode row() const {
    return {.info_type = info_type, .id = id, .adapter = adapter, .width = width, .height = height};
  }
  static const json::RecordTable<DisplayModeModel> json_table;
};

struct DisplayMachine {
  // The error both queries answer, as when the session may not see the configuration.
  std::optional<std::uint32_t> query_error{};
  // How many configuration queries find the configuration grown since its sizes were read.
  std::uint32_t growing_queries = 0;
  // Both row lists stay empty when there is no machine file. The counts are then 0, and query
  // succeeds even with empty spans.
  std::vector<DisplayPathModel> paths{};
  std::vector<DisplayModeModel> modes{};
  // Nothing ties these entries to the paths. A path whose target has no entry here is still
  // listed, but the queries about that target answer not found.
  std::vector<DisplayTargetModel> targets{};

  static const json::RecordTable<DisplayMachine> json_table;
};

// The defaults that are spelled out here repeat the member initialisers of the struct, so a change
// to one has to be made to the other.
const json::RecordTable<DisplayPathModel> DisplayPathModel::json_table{
    "DisplayPathModel",
    json::Strict,
    json::field("sourceAdapter", &DisplayPathModel::source_adapter, json::defaulted),
    json::field("sourceId", &DisplayPathModel::source_id, json::defaulted),
    json::field("sourceModeInfo", &DisplayPathModel::source_mode_info, json::defaults_to(kDisplayPathModeIndexInvalid)),
    json::field("targetAdapter", &DisplayPathModel::target_adapter, json::defaulted),
    json::field("targetId", &DisplayPathModel::target_id, json::defaulted),
    json::field("refreshNumerator", &DisplayPathModel::refresh_numerator, json::defaulted),
    json::field("refreshDenominator", &DisplayPathModel::refresh_denominator, json::defaulted),
    json::field("targetAvailable", &DisplayPathModel::target_available, json::defaults_to(true)),
    json::field("flags", &DisplayPathModel::flags, json::defaults_to(kDisplayPathActive))};

const json::RecordTable<DisplayModeModel> DisplayModeModel::json_table{
    "DisplayModeModel",
    json::Strict,
    json::field("infoType", &DisplayModeModel::info_type, json::defaults_to(kDisplayModeInfoSource)),
    json::field("id", &DisplayModeModel::id, json::defaulted),
    json::field("adapter", &DisplayModeModel::adapter, json::defaulted),
    json::field("width", &DisplayModeModel::width, json::defaulted),
    json::field("height", &DisplayModeModel::height, json::defaulted)};

const json::RecordTable<DisplayColorModel> DisplayColorModel::json_table{
    "DisplayColorModel",
    json::Strict,
    json::field("activeColorMode", &DisplayColorModel::active_color_mode, json::defaulted),
    json::field("hdrSupported", &DisplayColorModel::hdr_supported, json::defaulted),
    json::field("hdrUserEnabled", &DisplayColorModel::hdr_user_enabled, json::defaulted),
    json::field("advancedColorActive", &DisplayColorModel::advanced_color_active, json::defaulted)};

// The last three fields carry no default, because their absence has a meaning of its own: it
// selects the error that the matching query returns.
const json::RecordTable<DisplayTargetModel> DisplayTargetModel::json_table{
    "DisplayTargetModel",
    json::Strict,
    json::field("adapter", &DisplayTargetModel::adapter, json::defaulted),
    json::field("id", &DisplayTargetModel::id, json::defaulted),
    json::field("friendlyName", &DisplayTargetModel::friendly_name),
    json::field("advancedColor2", &DisplayTargetModel::advanced_color_2),
    json::field("advancedColorEnabled", &DisplayTargetModel::advanced_color_enabled)};

const json::RecordTable<DisplayMachine> DisplayMachine::json_table{
    "DisplayMachine",
    json::Strict,
    json::field("queryError", &DisplayMachine::query_error),
    json::field("growingQueries", &DisplayMachine::growing_queries, json::defaulted),
    json::field("paths", &DisplayMachine::paths, json::defaulted),
    json::field("modes", &DisplayMachine::modes, json::defaulted),
    json::field("targets", &DisplayMachine::targets, json::defaulted)};

// Query counts growing_queries down without a lock, so threads that share one instance have to
// take turns.
class MachineDisplayConfig final : public DisplayConfig {
 public:
  explicit MachineDisplayConfig(DisplayMachine machine) : machine_(std::move(machine)) {}

  // Reports the true counts even while growing_queries is above 0, and does not use up the
  // countdown. With growing_queries at 2, a caller that repeats sizes and query fails twice and
  // succeeds in the third round.
  std::uint32_t buffer_sizes(std::uint32_t& path_count, std::uint32_t& mode_count) override {
    if (machine_.query_error) return *machine_.query_error;
    path_count = static_cast<std::uint32_t>(machine_.paths.size());
    mode_count = static_cast<std::uint32_t>(machine_.modes.size());
    return 0;
  }

  std::uint32_t query(std::uint32_t& path_count, std::span<DisplayPath> paths, std::uint32_t& mode_count,
                      std::span<DisplayMode> modes) override {
    // Tested ahead of the countdown, so a fixed error does not consume any of the growing queries.
    if (machine_.query_error) return *machine_.query_error;
    // Comes before the size check, so the call fails even when the buffers are large enough. That
    // is what forces a caller through its retry path.
    if (machine_.growing_queries > 0) {
      --machine_.growing_queries;
      return kDisplayErrorInsufficientBuffer;
    }
    // The counts come in as the capacity the caller claims. The claim must cover the rows, and the
    // spans must cover the claim. With 2 paths, a count of 3 and a span of 3 pass, while a count
    // of 3 with a span of 2 fails. The copies below have no bounds check of their own and rely on
    // this one.
    if (path_count < machine_.paths.size() || mode_count < machine_.modes.size() || paths.size() < path_count ||
        modes.size() < mode_count) {
      return kDisplayErrorInsufficientBuffer;
    }
    std::ranges::transform(machine_.paths, paths.begin(), &DisplayPathModel::row);
    std::ranges::transform(machine_.modes, modes.begin(), &DisplayModeModel::row);
    // The counts go out as the number of rows written, so a claimed 3 becomes 2 when there are 2
    // paths. Elements past that number keep what the caller had in them.
    path_count = static_cast<std::uint32_t>(machine_.paths.size());
    mode_count = static_cast<std::uint32_t>(machine_.modes.size());
    return 0;
  }

  std::uint32_t target_name(std::uint64_t adapter, std::uint32_t target_id, MonitorName& name) override {
    const DisplayTargetModel* target = find(adapter, target_id);
    if (target == nullptr || !target->friendly_name) return kDisplayErrorNotFound;
    const std::u16string units = base::encode_utf16(*target->friendly_name);
    // Clearing the whole field first ends a shorter name with zeros and removes what an earlier,
    // longer name left behind.
    name.fill(u'\0');
    // A name that fills the whole field keeps no terminating zero, as Windows leaves it.
    std::copy_n(units.begin(), std::min(units.size(), kMonitorNameUnits), name.begin());
    return 0;
  }

  std::uint32_t advanced_color_2(std::uint64_t adapter, std::uint32_t target_id, AdvancedColorInfo2& info) override {
    const DisplayTargetModel* target = find(adapter, target_id);
    // The unknown target has to be ruled out first, since the next test reads through the pointer.
    if (target == nullptr) return kDisplayErrorNotFound;
    if (!target->advanced_color_2) return kDisplayErrorNotSupported;
    info = AdvancedColorInfo2{.active_color_mode = target->advanced_color_2->active_color_mode,
                              .hdr_supported = target->advanced_color_2->hdr_supported,
                              .hdr_user_enabled = target->advanced_color_2->hdr_user_enabled,
                              .advanced_color_active = target->advanced_color_2->advanced_color_active};
    return 0;
  }

  std::uint32_t advanced_color(std::uint64_t adapter, std::uint32_t target_id, AdvancedColorInfo& info) override {
    const DisplayTargetModel* target = find(adapter, target_id);
    if (target == nullptr) return kDisplayErrorNotFound;
    if (!target->advanced_color_enabled) return kDisplayErrorNotSupported;
    info.advanced_color_enabled = *target->advanced_color_enabled;
    return 0;
  }

 private:
  // Both values are compared because a target id is unique only within its adapter. When entries
  // repeat, the first one in the file wins. The pointer leads into machine_.targets, which does
  // not change after construction.
  const DisplayTargetModel* find(std::uint64_t adapter, std::uint32_t target_id) const {
    const auto found = std::ranges::find_if(machine_.targets, [&](const DisplayTargetModel& target) {
      return target.adapter == adapter && target.id == target_id;
    });
    return found == machine_.targets.end() ? nullptr : &*found;
  }

  DisplayMachine machine_;
};

}  // namespace

// Each call reads the file again and returns an independent object, so the growing_queries
// countdown starts over with every open.
Result<std::unique_ptr<DisplayConfig>> open_display_config() {
  auto root = current_machine_root();
  if (!root) return std::unexpected(root.error());
  // The result has two layers: an error when the read failed, and an empty optional when the file
  // is missing. Only the first is a failure here.
  auto bytes = root->read_optional_file(kDisplaysFile);
  if (!bytes) return std::unexpected(bytes.error());
  DisplayMachine machine;
  if (*bytes) {
    auto read = json::read<DisplayMachine>(**bytes);
    if (!read) {
      // The path is put in front of the parser's message so that a failing test shows which file
      // has to be corrected.
      return std::unexpected(
          with_context("Invalid machine file " + root->file(kDisplaysFile).string() + ": ", read.error()));
    }
    machine = std::move(*read);
  }
  return std::unique_ptr<DisplayConfig>(std::make_unique<MachineDisplayConfig>(std::move(machine)));
}

}  // namespace quillet::platform
