/*
 * Holds plain records that a producer fills and the JSON tables then write out. The display and
 * audio answers nest their devices and the shared finding record, while the network, restart and
 * companion answers are flat. Optional members keep a value that could not be obtained apart from
 * a real zero or false, and the status enums start at their unknown or unavailable value, so an
 * unfilled record does not claim a successful reading.
 */
#pragma once

// The answers of the read-only display, audio and network diagnostics, of the
// restart review and request, and of the sibling-application status. Written
// only; the producers choose every value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.h"

namespace quillet::model {

// One finding of the display, audio and network diagnostics.
struct DiagnosticFinding {
  std::string code{};
  // "info" or "attention".
  std::string severity{};
  std::string title{};
  std::string detail{};

  // Compares member by member, so two findings with the same code but another detail are not
  // equal.
  friend bool operator==(const DiagnosticFinding&, const DiagnosticFinding&) = default;
  static const json::RecordTable<DiagnosticFinding> json_table;
};

struct DisplayTarget {
  std::string name{};
  // Starts as false, so a target counts as available only once a producer says so.
  bool target_available = false;
  // Empty is not the same as 0: it leaves the size unstated.
  std::optional<std::uint32_t> width{};
  std::optional<std::uint32_t> height{};
  std::optional<double> refresh_hz{};
  // Three answers each: true, false, or empty for not known. Testing only whether the optional
  // holds a value would take a known false for true.
  std::optional<bool> hdr_supported{};
  std::optional<bool> hdr_enabled{};
  std::optional<bool> hdr_active{};
  std::optional<bool> advanced_color_enabled{};
  std::string color_evidence{};
  std::vector<DiagnosticFinding> findings{};
  std::vector<std::string> limitations{};

  static const json::RecordTable<DisplayTarget> json_table;
};

struct DisplayDiagnostics {
  std::uint64_t checked_at = 0;
  std::string summary{};
  std::vector<DisplayTarget> displays{};
  std::vector<DiagnosticFinding> findings{};
  std::vector<std::string> limitations{};

  static const json::RecordTable<DisplayDiagnostics> json_table;
};

enum class AudioFlow { Render, Capture };
// Callers pass a value only to pick the overload. A new enumerator also needs a row in the table,
// or it has no JSON text.
const json::EnumTable<AudioFlow>& json_texts(AudioFlow);

enum class AudioRole { Console, Multimedia, Communications };
const json::EnumTable<AudioRole>& json_texts(AudioRole);

enum class AudioDefaultStatus { Available, NoDevice, Unknown };
const json::EnumTable<AudioDefaultStatus>& json_texts(AudioDefaultStatus);

enum class AudioEndpointState { Active, Disabled, NotPresent, Unplugged, Unknown };
const json::EnumTable<AudioEndpointState>& json_texts(AudioEndpointState);

struct AudioEndpoint {
  std::string name{};
  // AudioFlow has no unknown value, so an endpoint whose flow is never set reads as a render
  // device; a producer has to set it for capture.
  AudioFlow flow = AudioFlow::Render;
  AudioEndpointState state = AudioEndpointState::Unknown;
  // One endpoint can hold several roles at once; the list is empty when it is the default for
  // none.
  std::vector<AudioRole> default_roles{};
  // Empty when the mute state is not known, which differs from a known false.
  std::optional<bool> muted{};
  std::optional<double> volume_percent{};
  std::vector<DiagnosticFinding> findings{};
  std::vector<std::string> limitations{};

  static const json::RecordTable<AudioEndpoint> json_table;
};

struct AudioDefault {
  AudioFlow flow = AudioFlow::Render;
  AudioRole role = AudioRole::Console;
  // Stays Unknown until a lookup has an outcome, so a skipped lookup is not reported as NoDevice.
  AudioDefaultStatus status = AudioDefaultStatus::Unknown;
  // Position in the answer's endpoint list; none when Windows has no default or it is not listed.
  std::optional<std::uint64_t> endpoint_index{};

  friend bool operator==(const AudioDefault&, const AudioDefault&) = default;
  static const json::RecordTable<AudioDefault> json_table;
};

struct AudioDiagnostics {
  std::uint64_t checked_at = 0;
  std::string summary{};
  std::vector<AudioEndpoint> endpoints{};
  // Filled against the final order of endpoints, since its entries refer to positions in that
  // list.
  std::vector<AudioDefault> defaults{};
  std::vector<DiagnosticFinding> findings{};
  std::vector<std::string> limitations{};

  static const json::RecordTable<AudioDiagnostics> json_table;
};

enum class NetworkRoutingStatus { Observed, Unavailable };
const json::EnumTable<NetworkRoutingStatus>& json_texts(NetworkRoutingStatus);

struct NetworkRouting {
  // Starts as Unavailable, with the counts empty, so a record left untouched reports no
  // observation rather than zero routes.
  NetworkRoutingStatus status = NetworkRoutingStatus::Unavailable;
  std::optional<std::uint32_t> ipv4_default_route_count{};
  std::optional<std::uint32_t> ipv6_default_route_count{};
  std::optional<std::uint32_t> matched_up_adapter_count{};
  std::string detail{};

  friend bool operator==(const NetworkRouting&, const NetworkRouting&) = default;
  static const json::RecordTable<NetworkRouting> json_table;
};

struct RestartPlan {
  // The `planId` that restart_windows takes.
  std::string id{};
  std::uint64_t created_at = 0;
  // Only carried here: this record does not compare the expiry with the current time, so the code
  // that accepts the plan has to.
  std::uint64_t expires_at = 0;
  std::vector<std::string> warnings{};

  friend bool operator==(const RestartPlan&, const RestartPlan&) = default;
  static const json::RecordTable<RestartPlan> json_table;
};

struct RestartResult {
  std::string request_id{};
  std::string status{};
  std::string message{};

  friend bool operator==(const RestartResult&, const RestartResult&) = default;
  static const json::RecordTable<RestartResult> json_table;
};

struct CompanionStatus {
  // 0 until the producer sets it.
  std::uint32_t protocol_version = 0;
  // "available", "not-installed", "unavailable" or "untrusted".
  std::string status{};
  std::string name{};
  std::string message{};
  // Empty when there is no route to give, which keeps that case apart from an empty string.
  std::optional<std::string> entry_route{};

  friend bool operator==(const CompanionStatus&, const CompanionStatus&) = default;
  static const json::RecordTable<CompanionStatus> json_table;
};

}  // namespace quillet::model
