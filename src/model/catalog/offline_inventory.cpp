/*
 * Maps the offline inventory records to JSON, writes the finished document, computes its
 * configuration digest and turns its devices back into inventory devices. The tables give the JSON
 * member name for each field. The digest has to be computed and stored in the request before
 * writing, since the writer takes the request as it stands. No state is shared: each function
 * works only from its arguments.
 */
#include "model/catalog/offline_inventory.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/digest.h"
#include "json/record.h"
#include "json/writer.h"

namespace quillet::model::offline_inventory {

const json::RecordTable<Target> Target::json_table{"Target",
                                                   json::Strict,
                                                   json::field("manufacturer", &Target::manufacturer),
                                                   json::field("model", &Target::model),
                                                   json::field("os", &Target::os),
                                                   json::field("build", &Target::build),
                                                   json::field("architecture", &Target::architecture)};

// `class` is a C++ keyword, so the field is device_class while the document calls it "class".
const json::RecordTable<TargetDevice> TargetDevice::json_table{
    "TargetDevice",
    json::Strict,
    json::field("name", &TargetDevice::name),
    json::field("class", &TargetDevice::device_class),
    json::field("manufacturer", &TargetDevice::manufacturer),
    json::field("hardwareIds", &TargetDevice::hardware_ids),
    json::field("installedVersion", &TargetDevice::installed_version),
    json::field("installedProvider", &TargetDevice::installed_provider),
    json::field("problemCode", &TargetDevice::problem_code)};

// A default Request has version 0 and empty texts; kSchemaVersion, kKind and the notice texts get
// in only if the caller assigns them.
const json::RecordTable<Request> Request::json_table{
    "Request",
    json::Strict,
    json::field("schemaVersion", &Request::schema_version),
    json::field("kind", &Request::kind),
    json::field("applicationVersion", &Request::application_version),
    json::field("exportedAt", &Request::exported_at),
    json::field("inventoryScannedAt", &Request::inventory_scanned_at),
    json::field("purpose", &Request::purpose),
    json::field("authority", &Request::authority),
    json::field("privacyNotice", &Request::privacy_notice),
    json::field("targetConfigurationSha256", &Request::target_configuration_sha256),
    json::field("target", &Request::target),
    json::field("devices", &Request::devices)};

namespace {

// First element of the hashed array. Changing this text changes every digest, so digests already
// exported would no longer match.
constexpr std::string_view kDigestDomain = "harnelOfflineInventory:targetConfiguration:v1";

}  // namespace

std::string write_request(const Request& request) {
  std::string bytes = json::write_indented(request);
  bytes += '\n';
  return bytes;
}

// Only the manufacturer, model and OS are folded to upper case; a case change in the architecture
// or in a hardware ID gives another digest. Device names, versions and problem codes don't enter
// it. A device without IDs still counts, as an empty array, and duplicates are kept.
std::string target_configuration_sha256(const Target& target, const std::vector<TargetDevice>& devices) {
  std::vector<std::vector<std::string>> configuration;
  configuration.reserve(devices.size());
  for (const TargetDevice& device : devices) {
    std::vector<std::string> ids = device.hardware_ids;
    // Has to come before the outer sort, which compares these lists element by element and would
    // otherwise depend on the order of IDs within a device.
    std::sort(ids.begin(), ids.end());
    configuration.push_back(std::move(ids));
  }
  // Element by element, each ID by its bytes; an array that is a prefix of a
  // longer one comes first. Sorting the written JSON texts instead would order
  // ["A"] after ["A","B"], since `]` follows `,`.
  std::sort(configuration.begin(), configuration.end());

  // JSON quoting keeps neighbouring values apart, so "AB","C" and "A","BC" hash differently.
  // Devices with IDs {C} and {B,A} end the text with [["A","B"],["C"]].
  std::string text;
  json::Writer writer(text);
  writer.begin_array();
  writer.string(kDigestDomain);
  writer.string(base::ascii_upper(target.manufacturer));
  writer.string(base::ascii_upper(target.model));
  writer.string(base::ascii_upper(target.os));
  writer.unsigned_integer(target.build);
  writer.string(target.architecture);
  writer.begin_array();
  for (const auto& ids : configuration) {
    writer.begin_array();
    for (const std::string& id : ids) {
      writer.string(id);
    }
    writer.end_array();
  }
  writer.end_array();
  writer.end_array();
  return base::sha256_hex(text);
}

// The ID comes from the position alone, so it identifies a device only as long as the list keeps
// its order.
std::vector<Device> read_offline_inventory(const std::vector<TargetDevice>& targets) {
  std::vector<Device> devices;
  devices.reserve(targets.size());
  for (std::size_t position = 0; position < targets.size(); ++position) {
    const TargetDevice& target = targets[position];
    devices.push_back(Device{.id = std::string(kOfflineDeviceIdPrefix) + std::to_string(position),
                             .name = target.name,
                             .device_class = target.device_class,
                             .manufacturer = target.manufacturer,
                             .hardware_ids = target.hardware_ids,
                             .compatible_ids = {},
                             .driver_version = target.installed_version,
                             .driver_date = std::nullopt,
                             .provider = target.installed_provider,
                             .inf = std::nullopt,
                             .is_signed = std::nullopt,
                             .present = true,
                             .problem_code = target.problem_code});
  }
  return devices;
}

}  // namespace quillet::model::offline_inventory
