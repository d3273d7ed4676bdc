/*
 * Builds the preflight script's request for a device ID, takes the script's JSON answer in, and
 * judges it against a driver state. Each judging function parses the evidence anew into a tree of
 * Value nodes; text that does not parse becomes a Null value, which fails the first check made on
 * it. The device checks run first, the registry checks follow only when those found nothing, and
 * the blocker list adds the restore point check on top. Taking an answer in checks only its outer
 * frame, so an accepted answer may still raise blockers.
 */
#include "vendors/msi/lan_preflight.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "json/reader.h"
#include "json/writer.h"
#include "vendors/msi/msi_board_source.h"
#include "vendors/msi/msi_scripts.h"
#include "windows_services/preflight_evidence.h"

namespace quillet::vendors::msi {

namespace {

// Kept in upper case because the device ID is upper-cased before the prefix test. The closing
// backslash ends the revision, so REV_051 does not pass as REV_05.
constexpr std::string_view kBoardDeviceIdPrefix = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\";
constexpr std::uint32_t kPreflightSchema = 1;
constexpr std::string_view kNetClassGuid = "{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kNetClassInstaller = "NetCfgx.dll,NetClassInstaller";
constexpr std::string_view kServiceName = "rt640x64";
constexpr std::string_view kNdisGroup = "ndis";
constexpr std::string_view kRestoreAllowed = "notBlockedByObservedPolicy";
// Compared exactly after lower-casing and slash conversion, so an entry with a capital or a
// forward slash would never match.
constexpr std::string_view kDriverBinaryPaths[] = {"%systemroot%\\system32\\drivers\\rt640x64.sys",
                                                   "\\systemroot\\system32\\drivers\\rt640x64.sys",
                                                   "system32\\drivers\\rt640x64.sys"};
constexpr std::string_view kExtensionOwners[] = {"device", "driver", "class"};
constexpr std::string_view kExtensionNames[] = {"upperFilters", "lowerFilters", "coInstallers32", "installer32"};

constexpr std::string_view kPreflightIdentityText = "Unsupported MSI LAN preflight identity";
constexpr std::string_view kPreflightBoundText = "MSI native preflight exceeds its bound";
constexpr std::string_view kPreflightResponseText = "Invalid MSI native preflight response";
constexpr std::string_view kPreflightAuthorityText = "Unexpected MSI preflight authority";
constexpr std::string_view kNotObservedText =
    "Live service, device, registry and restore protection could not be fully inspected.";
constexpr std::string_view kConsumersText =
    "The rt640x64 service has additional or unknown consumers, including disconnected devices.";
constexpr std::string_view kIdentityDiffersText = "The native MSI driver identity differs from the reviewed inventory.";
constexpr std::string_view kAuthorityText = "Unrecognized LAN preflight authority";
constexpr std::string_view kCensusText = "Native LAN all-device census is incomplete";
constexpr std::string_view kFiltersText = "The live LAN device/class has unsupported filters or custom installers";
constexpr std::string_view kClassInstallerText =
    "The LAN class installer is not absent or the reviewed Windows class installer";
constexpr std::string_view kGlobalCoInstallerText = "The LAN class has a global co-installer or its absence is unknown";
constexpr std::string_view kServiceConfigText = "The LAN shared service configuration is unsupported";
constexpr std::string_view kServiceGroupText = "The LAN service group changed";
constexpr std::string_view kBinaryIdentityText = "The LAN service binary identity is incomplete";
constexpr std::string_view kMissingBinaryText = "Missing LAN service binary";
constexpr std::string_view kBinaryPathText = "The LAN service binary is outside the reviewed system path";
constexpr std::string_view kDmaPolicyText =
    "This LAN profile opts out of DMA remapping. An enabled, custom or unknown current DMA policy must not be "
    "silently reduced.";
constexpr std::string_view kRestoreLimitedText =
    "A new restore point is unavailable or limited by the current Windows creation policy. No policy override is "
    "applied.";

// The evidence as far as its checks look: a value of any kind, an object's
// members in written order (a repeated key answers its last value).
struct Value {
  json::ValueKind kind = json::ValueKind::Null;
  bool boolean = false;
  // Only for an integral number within 64 signed bits.
  std::optional<std::int64_t> integer{};
  std::string text{};
  std::vector<std::pair<std::string, Value>> members{};
  std::vector<Value> elements{};

  // A missing key, or a key asked of something that is no object, answers the shared Null value.
  // Chained lookups such as evidence["service"]["start"] therefore need no checks between them,
  // and the reference stays valid because that value is static.
  const Value& operator[](std::string_view key) const {
    static const Value null_value{};
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      if (member->first == key) return member->second;
    }
    return null_value;
  }
  // Not the opposite of is_false(): a missing or non-boolean value fails both, which lets the
  // checks tell "unknown" from a plain yes or no.
  bool is_true() const { return kind == json::ValueKind::Boolean && boolean; }
  bool is_false() const { return kind == json::ValueKind::Boolean && !boolean; }
  bool is_text() const { return kind == json::ValueKind::String; }
  // An empty optional equals no number, so text, null and fractions fail here.
  bool is_integer(std::int64_t expected) const { return integer == expected; }
};

// Recursion stays within the reader's nesting budget.
Result<void> read_value(json::Reader& reader, Value& out) {
  out.kind = reader.peek();
  switch (out.kind) {
    case json::ValueKind::Object: {
      if (auto open = reader.begin_object(); !open) return open;
      for (;;) {
        auto key = reader.next_key();
        if (!key) return fail(key.error());
        if (!*key) return {};
        // The member is added first and filled in place. The recursion appends only to the child's
        // own vectors, so the reference to back() holds while it runs.
        out.members.emplace_back(std::string(**key), Value{});
        if (auto read = read_value(reader, out.members.back().second); !read) return read;
      }
    }
    case json::ValueKind::Array: {
      if (auto open = reader.begin_array(); !open) return open;
      for (;;) {
        auto more = reader.next_element();
        if (!more) return fail(more.error());
        if (!*more) return {};
        if (auto read = read_value(reader, out.elements.emplace_back()); !read) return read;
      }
    }
    case json::ValueKind::String: return reader.read_string(out.text);
    case json::ValueKind::Number: {
      auto number = reader.read_number();
      if (!number) return fail(number.error());
      std::int64_t integer = 0;
      const char* end = number->text.data() + number->text.size();
      const auto parsed = std::from_chars(number->text.data(), end, integer);
      // A number that does not fit is still accepted as a Number, but without an integer:
      // 9223372036854775808 is one above the signed maximum, so from_chars reports a range error
      // and every later is_integer() on it fails.
      if (number->integral && parsed.ec == std::errc{} && parsed.ptr == end) out.integer = integer;
      return {};
    }
    case json::ValueKind::Boolean: {
      auto boolean = reader.read_bool();
      if (!boolean) return fail(boolean.error());
      out.boolean = *boolean;
      return {};
    }
    case json::ValueKind::Null: {
      auto null = reader.consume_null();
      if (!null) return fail(null.error());
      return {};
    }
    default: return fail(reader.type_error("a JSON value"));
  }
}

Result<Value> parse_evidence(std::string_view text) {
  json::Reader reader(text);
  Value value;
  if (auto read = read_value(reader, value); !read) return fail(read.error());
  if (auto finished = reader.finish(); !finished) return fail(finished.error());
  return value;
}

// An observation of one registry value.
bool absent(const Value& observation) { return observation["present"].is_false(); }

// An observation without a boolean "present" is neither absent() nor present_as() anything, so a
// value the script could not read satisfies neither test. The kind compares case-sensitively.
bool present_as(const Value& observation, std::string_view kind) {
  return observation["present"].is_true() && observation["kind"].is_text() && observation["kind"].text == kind;
}

bool dword(const Value& observation, std::int64_t expected) {
  return present_as(observation, "DWord") && observation["value"].is_integer(expected);
}

bool text_ignoring_case(const Value& value, std::string_view expected) {
  return value.is_text() && base::equal_ignore_ascii_case(value.text, expected);
}

// The evidence's text field agrees with the target's: both the same text, or both absent.
bool same_optional_text(const Value& evidence, const std::optional<std::string>& target) {
  // Null, a number or a missing key all count as absent. Text must match exactly, unlike the
  // device ID, where case is ignored.
  if (evidence.is_text()) return target && *target == evidence.text;
  return !target;
}

std::vector<std::string> evaluate_device(const Value& evidence, const model::DriverState& target) {
  // Without a true "observed" no other field may be relied on, so this problem stands alone. Past
  // this point both checks run and up to two problems come back.
  if (!evidence["observed"].is_true()) return {std::string(kNotObservedText)};
  std::vector<std::string> problems;
  const Value& consumers = evidence["consumers"];
  // The list must hold one entry and that entry must be the target itself, present; a second entry
  // fails even if it repeats the same device ID.
  const bool single_consumer = consumers.kind == json::ValueKind::Array && consumers.elements.size() == 1 &&
                               consumers.elements[0].kind == json::ValueKind::Object &&
                               text_ignoring_case(consumers.elements[0]["deviceId"], target.device_id) &&
                               consumers.elements[0]["present"].is_true();
  if (!single_consumer) problems.emplace_back(kConsumersText);
  const Value& selected = evidence["selected"];
  const bool same_driver =
      selected.kind == json::ValueKind::Object && text_ignoring_case(selected["deviceId"], target.device_id) &&
      selected["present"].is_true() && selected["problemCode"].is_integer(0) &&
      text_ignoring_case(selected["service"], kServiceName) && same_optional_text(selected["inf"], target.inf) &&
      same_optional_text(selected["version"], target.version) &&
      same_optional_text(selected["provider"], target.provider);
  if (!same_driver) problems.emplace_back(kIdentityDiffersText);
  return problems;
}

// Case and slash direction are the only differences forgiven:
// "/SystemRoot/System32/drivers/RT640x64.sys" becomes the second listed form and passes, while a
// path starting with a drive letter, or one followed by arguments, does not.
bool is_reviewed_binary_path(std::string path) {
  path = base::ascii_lower(path);
  std::replace(path.begin(), path.end(), '/', '\\');
  return std::find(std::begin(kDriverBinaryPaths), std::end(kDriverBinaryPaths), path) != std::end(kDriverBinaryPaths);
}

Result<void> check_evidence(const Value& evidence, const model::DriverState& target) {
  // "mutationAuthorized" must be an explicit false; leaving it out is refused like true.
  if (evidence.kind != json::ValueKind::Object || !evidence["schema"].is_integer(kPreflightSchema) ||
      !evidence["mutationAuthorized"].is_false()) {
    return fail(kAuthorityText);
  }
  if (const auto problems = evaluate_device(evidence, target); !problems.empty()) {
    std::string joined;
    for (const std::string& problem : problems) joined += (joined.empty() ? "" : " ") + problem;
    return fail(std::move(joined));
  }
  const Value& class_guid = evidence["selected"]["classGuid"];
  // The single-consumer result above counts only if the script also listed devices that are not
  // present, hence the demand for "includesNonPresent".
  if (!evidence["includesNonPresent"].is_true() || !class_guid.is_text() || class_guid.text.size() != 38 ||
      !base::equal_ignore_ascii_case(class_guid.text, kNetClassGuid)) {
    return fail(kCensusText);
  }
  const Value& extensions = evidence["extensions"];
  for (std::string_view owner : kExtensionOwners) {
    for (std::string_view name : kExtensionNames) {
      const Value& entry = extensions[owner][name];
      // Only an explicit "present": false skips an entry. One left out of the evidence goes on to
      // the refusals below, so all twelve owner and name pairs must be reported.
      if (absent(entry)) continue;
      // The class's installer32 is the one entry that may exist, and then only with the expected
      // text.
      if (owner != "class" || name != "installer32") return fail(kFiltersText);
      if (!present_as(entry, "String") || !text_ignoring_case(entry["value"], kNetClassInstaller)) {
        return fail(kClassInstallerText);
      }
    }
  }
  if (!extensions["globalCoInstallers"]["present"].is_false()) return fail(kGlobalCoInstallerText);
  const Value& service = evidence["service"];
  const Value& hardware = evidence["hardwareParameters"];
  // The value must exist as a DWord of 0 already; a missing one is an unknown policy and is
  // refused too.
  if (!dword(service["parameters"]["dmaRemappingCompatible"], 0)) return fail(kDmaPolicyText);
  if (!dword(service["start"], 3) || !dword(service["type"], 1)) return fail(kServiceConfigText);
  if (!present_as(service["group"], "String") || !text_ignoring_case(service["group"]["value"], kNdisGroup)) {
    return fail(kServiceGroupText);
  }
  const Value& image_path = service["imagePath"];
  // Either string kind will do because the path is compared as written, with %systemroot% left
  // unexpanded.
  if (!present_as(image_path, "ExpandString") && !present_as(image_path, "String")) return fail(kBinaryIdentityText);
  // The flags value must be absent altogether; even a stored 0 is refused.
  if (!dword(hardware["dmaRemappingSupported"], 0) || !absent(hardware["dmaRemappingFlags"])) {
    return fail(kDmaPolicyText);
  }
  // The kind test above does not look at the value itself, which may still be missing or no text.
  if (!image_path["value"].is_text()) return fail(kMissingBinaryText);
  if (!is_reviewed_binary_path(image_path["value"].text)) return fail(kBinaryPathText);
  return {};
}

}  // namespace

std::optional<FourPartVersion> parse_four_part_version(std::string_view text) {
  // The longest version without leading zeros, 65535.65535.65535.65535, has 23 characters, so the
  // bound leaves a little room for such zeros.
  if (text.size() > kMaxFourPartVersionBytes) return std::nullopt;
  FourPartVersion version{};
  for (std::size_t part = 0; part < version.size(); ++part) {
    const std::size_t dot = text.find('.');
    // The first three parts need a dot after them and the fourth must have none. "1.2.3" fails at
    // its third part, where no dot is left, and "1.2.3.4.5" at its fourth, where one remains.
    if ((part + 1 < version.size()) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view digits = text.substr(0, dot);
    const char* end = digits.data() + digits.size();
    // The 16-bit target makes 65536 a range error. Signs and spaces are no digits to from_chars
    // and fail as well, while leading zeros pass: "0050" reads as 50.
    const auto parsed = std::from_chars(digits.data(), end, version[part]);
    if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != end) {
      return std::nullopt;
    }
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return version;
}

// Whole IDs are compared, so a longer one that also names a subsystem does not match even for the
// same chip and revision.
bool any_id_is_rtl8125_rev05(std::span<const std::string> compatible_ids, std::span<const std::string> hardware_ids) {
  for (const auto ids : {compatible_ids, hardware_ids}) {
    for (const std::string& id : ids) {
      if (base::equal_ignore_ascii_case(id, kRtl8125Rev05Id)) return true;
    }
  }
  return false;
}

Result<std::string> msi_preflight_request(std::string_view device_id) {
  // The length is tested first, so only a bounded ID is copied for upper-casing. The request below
  // carries the ID as given, not the upper-cased copy.
  if (device_id.size() > kMaxMsiDeviceIdBytes || !base::ascii_upper(device_id).starts_with(kBoardDeviceIdPrefix)) {
    return fail(kPreflightIdentityText);
  }
  std::string request;
  json::Writer writer(request);
  writer.begin_object();
  writer.key("deviceId");
  writer.string(device_id);
  writer.key("schema");
  writer.unsigned_integer(kPreflightSchema);
  writer.end_object();
  return request;
}

Result<json::WrittenJson> read_msi_preflight_evidence(std::string_view output) {
  if (output.size() > kMaxMsiPreflightOutputBytes) return fail(kPreflightBoundText);
  const auto evidence = parse_evidence(output);
  if (!evidence) return fail(kPreflightResponseText);
  // "observed" has to be a boolean but may be false: such an answer is still taken as evidence,
  // and evaluate_device later turns it into a problem.
  if (evidence->kind != json::ValueKind::Object || !(*evidence)["schema"].is_integer(kPreflightSchema) ||
      (*evidence)["observed"].kind != json::ValueKind::Boolean || !(*evidence)["mutationAuthorized"].is_false()) {
    return fail(kPreflightAuthorityText);
  }
  auto written = json::WrittenJson::from_text(std::string(output), json::KeyOrder::Ascending);
  if (!written) return fail(kPreflightResponseText);
  return written;
}

std::vector<std::string> evaluate_msi_lan_preflight(std::string_view evidence, const model::DriverState& target) {
  const auto parsed = parse_evidence(evidence);
  // Unreadable evidence thus yields the "could not be fully inspected" problem, never an empty
  // list.
  return evaluate_device(parsed ? *parsed : Value{}, target);
}

Result<void> check_lan_preflight_evidence(std::string_view evidence, const model::DriverState& target) {
  const auto parsed = parse_evidence(evidence);
  // Here unreadable evidence fails on the authority check, the first one made.
  return check_evidence(parsed ? *parsed : Value{}, target);
}

std::vector<std::string> msi_lan_preflight_blockers(std::string_view evidence, const model::DriverState& target) {
  const auto parsed = parse_evidence(evidence);
  // The conditional yields a temporary, whose life this reference extends to the end of the
  // function.
  const Value& value = parsed ? *parsed : Value{};
  std::vector<std::string> blockers;
  if (auto checked = check_evidence(value, target); !checked) blockers.push_back(checked.error().text);
  // Tested even when the check above failed, so up to two blockers result. A missing state counts
  // as limited.
  const Value& restore_state = value["restore"]["state"];
  if (!restore_state.is_text() || restore_state.text != kRestoreAllowed) blockers.emplace_back(kRestoreLimitedText);
  return blockers;
}

Result<std::string> run_msi_install_preflight(std::string_view request_json,
                                              windows_services::OperationCoordination& coordination) {
  // The answer comes back raw; read_msi_preflight_evidence is what bounds and parses it.
  return windows_services::run_service_preflight(
      {.script = msi_install_preflight_script(), .request_too_long_text = kMsiPreflightRequestTooLongText},
      request_json, coordination);
}

}  // namespace quillet::vendors::msi
