#include "model/operations/diagnostics_answers.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "json/writer.h"

namespace quillet::model {
namespace {

// Writes one compact object member by member, placing the commas.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <class T>
  void member(std::string_view key, const T& value) {
    begin(key);
    json::append(out_, value);
  }

  void floating(std::string_view key, std::optional<double> value) {
    begin(key);
    write_floating(out_, value);
  }

  template <class T>
  void list(std::string_view key, const std::vector<T>& values, void (*write)(std::string&, const T&)) {
    begin(key);
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) {
        out_ += ',';
      }
      write(out_, values[i]);
    }
    out_ += ']';
  }

 private:
  void begin(std::string_view key) {
    if (!first_) {
      out_ += ',';
    }
    first_ = false;
    json::append_quoted(out_, key);
    out_ += ':';
  }

  std::string& out_;
  bool first_ = true;
};

std::string answer_buffer() {
  std::string out;
  out.reserve(json::kAnswerReserve);
  return out;
}

}  // namespace

const json::RecordTable<DisplayFinding> DisplayFinding::json_table{"DisplayFinding",
                                                                   json::Strict,
                                                                   json::field("code", &DisplayFinding::code),
                                                                   json::field("severity", &DisplayFinding::severity),
                                                                   json::field("title", &DisplayFinding::title),
                                                                   json::field("detail", &DisplayFinding::detail)};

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

const json::EnumTable<AudioDefaultStatus>& json_texts(AudioDefaultStatus) {
  static const json::EnumTable<AudioDefaultStatus> table{{AudioDefaultStatus::Available, "available"},
                                                         {AudioDefaultStatus::NoDevice, "noDevice"},
                                                         {AudioDefaultStatus::Unknown, "unknown"}};
  return table;
}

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

const json::RecordTable<AudioDefault> AudioDefault::json_table{
    "AudioDefault",
    json::Strict,
    json::field("flow", &AudioDefault::flow),
    json::field("role", &AudioDefault::role),
    json::field("status", &AudioDefault::status),
    json::field("endpointIndex", &AudioDefault::endpoint_index)};

const json::RecordTable<NetworkRouting> NetworkRouting::json_table{
    "NetworkRouting",
    json::Strict,
    json::field("status", &NetworkRouting::status),
    json::field("ipv4DefaultRouteCount", &NetworkRouting::ipv4_default_route_count),
    json::field("ipv6DefaultRouteCount", &NetworkRouting::ipv6_default_route_count),
    json::field("matchedUpAdapterCount", &NetworkRouting::matched_up_adapter_count),
    json::field("detail", &NetworkRouting::detail)};

const json::RecordTable<RestartPlan> RestartPlan::json_table{"RestartPlan",
                                                             json::Strict,
                                                             json::field("id", &RestartPlan::id),
                                                             json::field("createdAt", &RestartPlan::created_at),
                                                             json::field("expiresAt", &RestartPlan::expires_at),
                                                             json::field("warnings", &RestartPlan::warnings)};

const json::RecordTable<RestartResult> RestartResult::json_table{
    "RestartResult", json::Strict, json::field("requestId", &RestartResult::request_id),
    json::field("status", &RestartResult::status), json::field("message", &RestartResult::message)};

const json::RecordTable<CompanionStatus> CompanionStatus::json_table{
    "CompanionStatus",
    json::Strict,
    json::field("protocolVersion", &CompanionStatus::protocol_version),
    json::field("status", &CompanionStatus::status),
    json::field("name", &CompanionStatus::name),
    json::field("message", &CompanionStatus::message),
    json::field("entryRoute", &CompanionStatus::entry_route)};

void write_floating(std::string& out, std::optional<double> value) {
  if (!value || !std::isfinite(*value)) {
    out += "null";
    return;
  }
  // Room for the longest shortest form of a double, such as -2.2250738585072014e-308.
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
  const std::string_view text(digits, static_cast<std::size_t>(end - digits));
  const std::size_t exponent = text.find('e');
  if (exponent == std::string_view::npos) {
    out += text;
    if (text.find('.') == std::string_view::npos) {
      out += ".0";
    }
    return;
  }
  // to_chars pads the exponent as printf does ("1e-05", "1e+16"); the shortest
  // form has neither the plus sign nor the leading zeros.
  out += text.substr(0, exponent + 1);
  std::string_view power = text.substr(exponent + 1);
  if (power.front() == '-') {
    out += '-';
  }
  power.remove_prefix(power.find_first_not_of("+-0"));
  out += power;
}

void write_display_target(std::string& out, const DisplayTarget& target) {
  ObjectWriter object(out);
  object.member("name", target.name);
  object.member("targetAvailable", target.target_available);
  object.member("width", target.width);
  object.member("height", target.height);
  object.floating("refreshHz", target.refresh_hz);
  object.member("hdrSupported", target.hdr_supported);
  object.member("hdrEnabled", target.hdr_enabled);
  object.member("hdrActive", target.hdr_active);
  object.member("advancedColorEnabled", target.advanced_color_enabled);
  object.member("colorEvidence", target.color_evidence);
  object.member("findings", target.findings);
  object.member("limitations", target.limitations);
}

void write_audio_endpoint(std::string& out, const AudioEndpoint& endpoint) {
  ObjectWriter object(out);
  object.member("name", endpoint.name);
  object.member("flow", endpoint.flow);
  object.member("state", endpoint.state);
  object.member("defaultRoles", endpoint.default_roles);
  object.member("muted", endpoint.muted);
  object.floating("volumePercent", endpoint.volume_percent);
  object.member("findings", endpoint.findings);
  object.member("limitations", endpoint.limitations);
}

std::string write_display_diagnostics(DisplayDiagnostics diagnostics) {
  std::string out = answer_buffer();
  {
    ObjectWriter object(out);
    object.member("checkedAt", diagnostics.checked_at);
    object.member("summary", diagnostics.summary);
    object.list("displays", diagnostics.displays, &write_display_target);
    object.member("findings", diagnostics.findings);
    object.member("limitations", diagnostics.limitations);
  }
  return out;
}

std::string write_audio_diagnostics(AudioDiagnostics diagnostics) {
  std::string out = answer_buffer();
  {
    ObjectWriter object(out);
    object.member("checkedAt", diagnostics.checked_at);
    object.member("summary", diagnostics.summary);
    object.list("endpoints", diagnostics.endpoints, &write_audio_endpoint);
    object.member("defaults", diagnostics.defaults);
    object.member("findings", diagnostics.findings);
    object.member("limitations", diagnostics.limitations);
  }
  return out;
}

}  // namespace quillet::model
