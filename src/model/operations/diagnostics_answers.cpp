/*
 * Ties the members of the diagnostics, restart and companion records to their JSON names, and the
 * audio and network enumerators to their JSON texts. A record's table lists its fields, and a
 * field that holds another record or an enum relies on that type's own table, so a name changed in
 * one place shows in every answer that nests it. The strings are what a reader of the answers
 * sees: renaming a C++ member leaves the JSON alone, while editing a string changes it. A member
 * added to a struct needs a field here before it can appear in the answer.
 */
#include "model/operations/diagnostics_answers.h"
#include "json/record.h"

namespace quillet::model {

// Nested in the display and audio answers, both for the whole answer and for its single displays
// and endpoints. The severity is a plain string without an enum table, so its spelling rests with
// the producer.
const json::RecordTable<DiagnosticFinding> DiagnosticFinding::json_table{
    "DiagnosticFinding",
    json::Strict,
    json::field("code", &DiagnosticFinding::code),
    json::field("severity", &DiagnosticFinding::severity),
    json::field("title", &DiagnosticFinding::title),
    json::field("detail", &DiagnosticFinding::detail)};

// The unnamed parameter only selects the overload by its type; its value is not used. The table is
// a local static, built on the first call, so it is ready even when another file's static
// initialization asks for it, and the returned reference stays valid after the call.
const json::EnumTable<AudioFlow>& json_texts(AudioFlow) {
  static const json::EnumTable<AudioFlow> table{{AudioFlow::Render, "render"}, {AudioFlow::Capture, "capture"}};
  return table;
}

const json::EnumTable<AudioRole>& json_texts(AudioRole) {
  static const json::EnumTable<AudioRole> table{{AudioRole::Console, "console"},
                                                {AudioRole::Multimedia, "multimedia"},
                                                {AudioRole::Communications, "communications"}};
  return table;
}

// NoDevice and Unknown have separate texts, so a reader can tell that there is no default device
// from a default that could not be determined.
const json::EnumTable<AudioDefaultStatus>& json_texts(AudioDefaultStatus) {
  static const json::EnumTable<AudioDefaultStatus> table{{AudioDefaultStatus::Available, "available"},
                                                         {AudioDefaultStatus::NoDevice, "noDevice"},
                                                         {AudioDefaultStatus::Unknown, "unknown"}};
  return table;
}

// Unknown needs its row because it is the state an AudioEndpoint starts with: an endpoint whose
// state is left unset is written as "unknown".
const json::EnumTable<AudioEndpointState>& json_texts(AudioEndpointState) {
  static const json::EnumTable<AudioEndpointState> table{{AudioEndpointState::Active, "active"},
                                                         {AudioEndpointState::Disabled, "disabled"},
                                                         {AudioEndpointState::NotPresent, "notPresent"},
                                                         {AudioEndpointState::Unplugged, "unplugged"},
                                                         {AudioEndpointState::Unknown, "unknown"}};
  return table;
}

const json::EnumTable<NetworkRoutingStatus>& json_texts(NetworkRoutingStatus) {
  static const json::EnumTable<NetworkRoutingStatus> table{{NetworkRoutingStatus::Observed, "observed"},
                                                           {NetworkRoutingStatus::Unavailable, "unavailable"}};
  return table;
}

// The flow and the role together say which default is meant, such as "capture" with
// "communications"; the status says what was found for that pair.
const json::RecordTable<AudioDefault> AudioDefault::json_table{
    "AudioDefault",
    json::Strict,
    json::field("flow", &AudioDefault::flow),
    json::field("role", &AudioDefault::role),
    json::field("status", &AudioDefault::status),
    json::field("endpointIndex", &AudioDefault::endpoint_index)};

// The counts are separate optionals, so one can be absent while another is known, and an absent
// count stays distinct from a count of 0.
const json::RecordTable<NetworkRouting> NetworkRouting::json_table{
    "NetworkRouting",
    json::Strict,
    json::field("status", &NetworkRouting::status),
    json::field("ipv4DefaultRouteCount", &NetworkRouting::ipv4_default_route_count),
    json::field("ipv6DefaultRouteCount", &NetworkRouting::ipv6_default_route_count),
    json::field("matchedUpAdapterCount", &NetworkRouting::matched_up_adapter_count),
    json::field("detail", &NetworkRouting::detail)};

// The id and both times go out together, so whoever shows the review can also tell when it ends.
const json::RecordTable<RestartPlan> RestartPlan::json_table{"RestartPlan",
                                                             json::Strict,
                                                             json::field("id", &RestartPlan::id),
                                                             json::field("createdAt", &RestartPlan::created_at),
                                                             json::field("expiresAt", &RestartPlan::expires_at),
                                                             json::field("warnings", &RestartPlan::warnings)};

// The status is a plain string here, unlike the audio and network statuses, so no table limits its
// values.
const json::RecordTable<RestartResult> RestartResult::json_table{
    "RestartResult", json::Strict, json::field("requestId", &RestartResult::request_id),
    json::field("status", &RestartResult::status), json::field("message", &RestartResult::message)};

// The status texts use a hyphen, as in "not-installed", where the enum tables above use forms such
// as "noDevice"; a reader has to match each spelling exactly.
const json::RecordTable<CompanionStatus> CompanionStatus::json_table{
    "CompanionStatus",
    json::Strict,
    json::field("protocolVersion", &CompanionStatus::protocol_version),
    json::field("status", &CompanionStatus::status),
    json::field("name", &CompanionStatus::name),
    json::field("message", &CompanionStatus::message),
    json::field("entryRoute", &CompanionStatus::entry_route)};

// Support, enablement and activity of HDR are separate fields because they can differ: a display
// may support HDR while it is switched off. The findings and limitations here belong to this one
// display.
const json::RecordTable<DisplayTarget> DisplayTarget::json_table{
    "DisplayTarget",
    json::Strict,
    json::field("name", &DisplayTarget::name),
    json::field("targetAvailable", &DisplayTarget::target_available),
    json::field("width", &DisplayTarget::width),
    json::field("height", &DisplayTarget::height),
    json::field("refreshHz", &DisplayTarget::refresh_hz),
    json::field("hdrSupported", &DisplayTarget::hdr_supported),
    json::field("hdrEnabled", &DisplayTarget::hdr_enabled),
    json::field("hdrActive", &DisplayTarget::hdr_active),
    json::field("advancedColorEnabled", &DisplayTarget::advanced_color_enabled),
    json::field("colorEvidence", &DisplayTarget::color_evidence),
    json::field("findings", &DisplayTarget::findings),
    json::field("limitations", &DisplayTarget::limitations)};

// These findings and limitations concern the answer as a whole; those of a single display are
// inside its own entry in displays.
const json::RecordTable<DisplayDiagnostics> DisplayDiagnostics::json_table{
    "DisplayDiagnostics",
    json::Strict,
    json::field("checkedAt", &DisplayDiagnostics::checked_at),
    json::field("summary", &DisplayDiagnostics::summary),
    json::field("displays", &DisplayDiagnostics::displays),
    json::field("findings", &DisplayDiagnostics::findings),
    json::field("limitations", &DisplayDiagnostics::limitations)};

// The roles are written through the AudioRole texts, so an endpoint that is the default for
// Console and Communications lists "console" and "communications". The volume is written as the
// producer set it, with no range check in this table.
const json::RecordTable<AudioEndpoint> AudioEndpoint::json_table{
    "AudioEndpoint",
    json::Strict,
    json::field("name", &AudioEndpoint::name),
    json::field("flow", &AudioEndpoint::flow),
    json::field("state", &AudioEndpoint::state),
    json::field("defaultRoles", &AudioEndpoint::default_roles),
    json::field("muted", &AudioEndpoint::muted),
    json::field("volumePercent", &AudioEndpoint::volume_percent),
    json::field("findings", &AudioEndpoint::findings),
    json::field("limitations", &AudioEndpoint::limitations)};

// Each endpointIndex in defaults refers to a position in endpoints. Sorting or filtering endpoints
// after the defaults are filled would make an index name another device.
const json::RecordTable<AudioDiagnostics> AudioDiagnostics::json_table{
    "AudioDiagnostics",
    json::Strict,
    json::field("checkedAt", &AudioDiagnostics::checked_at),
    json::field("summary", &AudioDiagnostics::summary),
    json::field("endpoints", &AudioDiagnostics::endpoints),
    json::field("defaults", &AudioDiagnostics::defaults),
    json::field("findings", &AudioDiagnostics::findings),
    json::field("limitations", &AudioDiagnostics::limitations)};

}  // namespace quillet::model
