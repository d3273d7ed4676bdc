/*
 * Answers a script by name with the JSON text it would print, computed in C++ from the state files
 * of a machine root. The entry point at the end picks a handler; the handler reads the state it
 * needs, passes on a read error as its own, and builds the document in a local string, so a
 * failure midway returns no partial JSON. Two script names share the update search, where an
 * optional mode decides both the shape of the output and whether a service key is worked out.
 * Nothing is kept between calls.
 */
#include "standin_scripts.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "base/ascii.h"
#include "base/digest.h"
#include "json/writer.h"
#include "model/scan/inventory.h"

namespace quillet::standin {

namespace {

// The limits the Windows Update scripts apply themselves.
inline constexpr std::size_t kMaxDriverOffers = 4'096;
// Counts the entries as listed, repeats included.
inline constexpr std::size_t kMaxSupersededPerUpdate = 16'384;
// Counts distinct ids over all offers, ignoring case. Four updates with 16,384 different ids each
// reach exactly 65,536 and still pass; one more distinct id fails the search.
inline constexpr std::size_t kMaxSupersededTotal = 65'536;
// Applies to each policy tree on its own, not to both together.
inline constexpr std::size_t kMaxPolicyTreeKeys = 64;
inline constexpr std::uint32_t kSearchSucceeded = 2;
inline constexpr std::uint32_t kDriverUpdateType = 2;

// Keep these in lower case: service_key lowers the id before it looks here.
constexpr std::string_view kPublicServices[] = {"9482f4b4-e343-43b6-b170-9a65bc822c77",
                                                "7971f918-a847-4430-9279-4a52d1efe18d"};
// The order is part of the service key, since the entries are hashed in the order they are listed.
constexpr std::string_view kPolicyTrees[] = {
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\Update"};

// A missing text becomes null, while an empty one stays an empty string.
void optional_text(json::Writer& writer, const std::optional<std::string>& text) {
  text ? writer.string(*text) : writer.null();
}
// Both state files are read before anything is written, so either one failing fails the whole
// inventory.
Result<std::string> device_inventory(const platform::MachineRoot& root) {
  auto facts = root.read_machine();
  if (!facts) {
    return std::unexpected(facts.error());
  }
  auto tree = root.read_devices();
  if (!tree) {
    return std::unexpected(tree.error());
  }
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("machine");
  writer.begin_object();
  writer.key("manufacturer");
  writer.string(facts->manufacturer);
  writer.key("model");
  writer.string(facts->model);
  writer.key("baseboardProduct");
  optional_text(writer, facts->baseboard_product);
  writer.key("baseboardManufacturer");
  optional_text(writer, facts->baseboard_manufacturer);
  writer.key("os");
  writer.string(facts->os);
  writer.key("build");
  writer.unsigned_integer(facts->build);
  writer.key("architecture");
  writer.string(model::architecture_text(facts->processor_architecture));
  writer.end_object();
  writer.key("devices");
  writer.begin_array();
  for (const platform::DeviceNode& device : tree->devices) {
    const std::optional<platform::DriverNode>& driver = device.driver;
    writer.begin_object();
    writer.key("id");
    writer.string(device.id);
    writer.key("name");
    // A name in the state wins. Without one, the tree's root node gets its own label and any other
    // device becomes "Unknown device".
    writer.string(!device.name.empty()            ? device.name
                  : device.id == "HTREE\\ROOT\\0" ? std::string("Windows device tree")
                                                  : std::string("Unknown device"));
    writer.key("class");
    writer.string(device.device_class.empty() ? std::string("Other") : device.device_class);
    writer.key("manufacturer");
    writer.string(device.manufacturer);
    // Pairs each JSON key with a pointer into the device, so both lists share one loop without
    // being copied.
    for (const auto& [key, ids] :
         {std::pair{"hardwareIds", &device.hardware_ids}, std::pair{"compatibleIds", &device.compatible_ids}}) {
      writer.key(key);
      writer.begin_array();
      for (const std::string& id : *ids) {
        // Empty ids are dropped; a list with nothing else in it comes out as an empty array, not
        // null.
        if (!id.empty()) {
          writer.string(id);
        }
      }
      writer.end_array();
    }
    writer.key("driverVersion");
    // A device without a driver keeps all the driver keys, each with null.
    optional_text(writer, driver ? driver->version : std::nullopt);
    writer.key("driverDate");
    optional_text(writer, driver ? driver->date : std::nullopt);
    writer.key("provider");
    optional_text(writer, driver ? driver->provider : std::nullopt);
    writer.key("inf");
    optional_text(writer, driver ? driver->inf : std::nullopt);
    writer.key("signed");
    // Three outcomes: true, false, and null when there is no driver or its signing state is not
    // known.
    if (driver && driver->is_signed) {
      writer.boolean(*driver->is_signed);
    } else {
      writer.null();
    }
    writer.key("present");
    // A device whose state does not mention presence counts as present.
    writer.boolean(device.present.value_or(true));
    writer.key("problemCode");
    writer.unsigned_integer(device.problem_code);
    writer.end_object();
  }
  writer.end_array();
  writer.key("scannedAt");
  // Taken from the real clock, so two calls on the same root can differ here.
  writer.unsigned_integer(static_cast<std::uint64_t>(std::time(nullptr)));
  writer.end_object();
  return out;
}

// The policy entries as the script lists them, in its JSON form; nullopt when
// a tree is too large, which leaves the service key empty.
std::optional<std::string> policy_entries_json(const platform::RegistryStore& registry) {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  for (std::string_view tree : kPolicyTrees) {
    std::size_t keys = 0;
    for (const auto& [name, values] : registry.keys) {
      // Matches the tree's own key and those beneath it. The backslash test accepts
      // WindowsUpdate\AU but not a sibling such as WindowsUpdateExtra, and the size test before it
      // keeps the index in range.
      if (name != tree && !(name.starts_with(tree) && name.size() > tree.size() && name[tree.size()] == '\\')) {
        continue;
      }
      // The 64th key passes and the 65th gives up. A key without values counts too, though it adds
      // no entry.
      if (++keys > kMaxPolicyTreeKeys) {
        return std::nullopt;
      }
      for (const auto& [value_name, value] : values) {
        writer.begin_object();
        writer.key("key");
        writer.string(name);
        writer.key("name");
        writer.string(value_name);
        writer.key("kind");
        writer.string(value.kind);
        writer.key("value");
        // Text takes precedence over a number; a value with neither is written as null.
        if (value.text) {
          writer.string(*value.text);
        } else if (value.number) {
          writer.unsigned_integer(*value.number);
        } else {
          writer.null();
        }
        writer.end_object();
      }
    }
  }
  writer.end_array();
  return out;
}

// Builds the key that ties a search to one public service and its current policies: the lower-case
// id, a slash and the upper-case SHA-256 of the policy entries. Any policy value that changes
// changes the key. An empty result means no key can be given, and an unreadable registry ends that
// way too instead of failing the search.
std::string service_key(const platform::MachineRoot& root, const platform::WindowsUpdateState& state) {
  std::vector<const platform::UpdateService*> defaults;
  for (const platform::UpdateService& service : state.services) {
    if (service.is_default_au_service) {
      defaults.push_back(&service);
    }
  }
  // Zero or several defaults are ambiguous. The size is tested first, so front() is not reached on
  // an empty list.
  if (defaults.size() != 1 || defaults.front()->is_managed) {
    return {};
  }
  const std::string id = base::ascii_lower(defaults.front()->id);
  if (std::find(std::begin(kPublicServices), std::end(kPublicServices), id) == std::end(kPublicServices)) {
    return {};
  }
  auto registry = root.read_registry();
  if (!registry) {
    return {};
  }
  auto entries = policy_entries_json(*registry);
  if (!entries) {
    return {};
  }
  return id + "/" + base::ascii_upper(base::sha256_hex(*entries));
}

// Without a mode the result is a bare array of offers. With one, even an empty one, the array sits
// under "updates" in an object that also holds "localDatabase" and "service".
Result<std::string> windows_update_search(const platform::MachineRoot& root, std::optional<std::string_view> mode) {
  auto state = root.read_windows_update();
  if (!state) {
    return std::unexpected(state.error());
  }
  std::string service;
  bool local_database = false;
  if (mode && !mode->empty()) {
    service = service_key(root, *state);
    // Exact, case-sensitive match with the key of the present state. A mode of "online" matches
    // nothing, so it gives false, yet the current key is still returned for the caller to send
    // next time.
    local_database = !service.empty() && service == *mode;
  }
  if (state->result_code != kSearchSucceeded) {
    return fail("Windows Update did not complete its search. Result code: " + std::to_string(state->result_code));
  }
  // The search's own criteria leave out installed and hidden updates and
  // updates of other types; the checks below guard against an agent that does not.
  if (state->offers.size() > kMaxDriverOffers) {
    return fail("Windows Update returned too many driver offers.");
  }
  // Gathered from every offer before any is written, because an offer may supersede one listed
  // before it. Superseded offers contribute as well: if A replaces B and B replaces C, only A
  // remains.
  std::set<std::string> superseded;
  for (const platform::UpdateOffer& offer : state->offers) {
    if (offer.superseded_update_ids.size() > kMaxSupersededPerUpdate) {
      return fail("Update supersedence metadata exceeds its limit.");
    }
    for (const std::string& id : offer.superseded_update_ids) {
      superseded.insert(base::ascii_lower(id));
      if (superseded.size() > kMaxSupersededTotal) {
        return fail("Update supersedence metadata exceeds its limit.");
      }
    }
  }
  std::set<std::string> produced;
  std::string out;
  json::Writer writer(out);
  if (mode) {
    writer.begin_object();
    writer.key("updates");
  }
  writer.begin_array();
  for (const platform::UpdateOffer& offer : state->offers) {
    // Comes before the checks below, so a superseded offer of another type, or one already
    // installed, is skipped and does not fail the search.
    if (superseded.contains(base::ascii_lower(offer.update_id))) {
      continue;
    }
    if (offer.type != kDriverUpdateType || offer.is_installed || offer.is_hidden) {
      return fail("Windows returned an unexpected driver offer.");
    }
    const std::string id = "wu:" + offer.update_id + ":" + std::to_string(offer.revision);
    // Id and revision together must be unique: revisions 1 and 200 of one update are two offers,
    // but the same pair twice fails the search.
    if (!produced.insert(id).second) {
      return fail("Windows returned duplicate driver update identities.");
    }
    writer.begin_object();
    writer.key("id");
    writer.string(id);
    writer.key("title");
    writer.string(offer.title);
    writer.key("provider");
    writer.string(offer.driver_provider);
    // Version and device ids are not filled in for any offer; the keys stay, as null and an empty
    // array.
    writer.key("version");
    writer.null();
    writer.key("sizeBytes");
    writer.unsigned_integer(offer.max_download_size);
    writer.key("deviceIds");
    writer.begin_array();
    writer.end_array();
    writer.key("hardwareId");
    writer.string(offer.driver_hardware_id);
    writer.key("driverClass");
    writer.string(offer.driver_class);
    writer.key("source");
    writer.string("windows-update");
    writer.key("canDownload");
    // An offer with 2 bundled updates, or one that may ask the user something, is listed but
    // marked as not downloadable.
    writer.boolean(offer.bundled_update_count == 0 && !offer.can_request_user_input);
    writer.key("note");
    writer.string("Available from your configured Windows Update service. Installation support is being validated.");
    writer.end_object();
  }
  writer.end_array();
  // Must test the same condition as the opening above, or the object's begin and end no longer
  // pair up.
  if (mode) {
    writer.key("localDatabase");
    writer.boolean(local_database);
    writer.key("service");
    writer.string(service);
    writer.end_object();
  }
  return out;
}

Result<std::string> restart_status(const platform::MachineRoot& root) {
  auto state = root.read_restart();
  if (!state) {
    return std::unexpected(state.error());
  }
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("required");
  writer.boolean(state->reboot_required);
  writer.key("requiredBeforeInstallation");
  writer.boolean(state->reboot_required_before_installation);
  writer.key("installerBusy");
  writer.boolean(state->installer_busy);
  writer.end_object();
  return out;
}

// "metered" is null when the cost is unknown: no profile, or a cost type outside 1 to 3. Type 1 is
// metered only when roaming or over the data limit, types 2 and 3 in every case.
Result<std::string> network_cost(const platform::MachineRoot& root) {
  auto state = root.read_network();
  if (!state) {
    return std::unexpected(state.error());
  }
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("metered");
  if (!state->has_profile) {
    writer.null();
  } else if (state->cost_type == 1) {
    writer.boolean(state->roaming || state->over_data_limit);
  } else if (state->cost_type == 2 || state->cost_type == 3) {
    writer.boolean(true);
  } else {
    writer.null();
  }
  writer.key("networkAvailable");
  // Only level 3 counts as available, and a missing profile makes this false whatever the level.
  writer.boolean(state->has_profile && state->connectivity_level == 3);
  writer.end_object();
  return out;
}

// The first line of the input without its line break, as ReadLine gives it.
std::string_view mode_line(std::string_view input) {
  // Without a line feed the whole input is the line. "online\r\n" gives "online". The result is a
  // view into the input, which must outlive it.
  const std::string_view line = input.substr(0, input.find('\n'));
  return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

// Names are matched exactly, and an unknown one is an error. Only the database search looks at the
// input.
Result<std::string> answer_script(const platform::MachineRoot& root, std::string_view script_name,
                                  std::string_view input) {
  if (script_name == "device_inventory") {
    return device_inventory(root);
  }
  if (script_name == "windows_update_search") {
    return windows_update_search(root, std::nullopt);
  }
  if (script_name == "windows_update_database_search") {
    // The mode is set here even when the input is empty, so this name yields the object form and
    // the plain search above yields the array.
    return windows_update_search(root, mode_line(input));
  }
  if (script_name == "restart_status") {
    return restart_status(root);
  }
  if (script_name == "network_cost") {
    return network_cost(root);
  }
  return fail("The script " + std::string(script_name) + " has no model.");
}

}  // namespace quillet::standin
