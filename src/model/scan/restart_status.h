#pragma once

// The Windows restart observation: written only, by every answer that carries it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"

namespace quillet::model {

enum class RestartState { NotRequired, Required, Unknown };
const json::EnumTable<RestartState>& json_texts(RestartState);

// What an observation covers: Windows Update alone, or also this application's recovery and the
// installations the sources record themselves. The latter's text names the one source that
// recorded installations when the page learned it, and stays as the page and saved answers read it.
enum class RestartScope { WindowsUpdate, WindowsUpdateAndSourceInstallations };
const json::EnumTable<RestartScope>& json_texts(RestartScope);

// The code of an observation that is no longer current.
inline constexpr std::string_view kRestartNotCurrent = "notCurrent";

struct RestartStatus {
  RestartState state = RestartState::Unknown;
  // Null when no observation was made.
  std::optional<std::uint64_t> checked_at{};
  std::string message{};
  RestartScope scope = RestartScope::WindowsUpdate;
  std::vector<std::string> operation_ids{};
  // Null when not observed.
  std::optional<bool> installer_busy{};
  // What the page decides by when the status snapshot replaced the observation: kRestartNotCurrent
  // once it is too old to vouch for. Absent, and not written, for the observation as made.
  std::optional<std::string> code{};

  friend bool operator==(const RestartStatus&, const RestartStatus&) = default;
  static const json::RecordTable<RestartStatus> json_table;
};

}  // namespace quillet::model
