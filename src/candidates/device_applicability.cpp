/*
 * Judges one driver candidate against the devices of an inventory and gives each device a row of
 * match data and a status. derive_candidate_facts first works out what depends on the candidate
 * and the machine alone, so that this is done once for all devices. map_device then fills a row in
 * a fixed order: exact IDs, class flags, providers, compatible IDs and last the status, since
 * later steps read what earlier ones stored. Both evaluate_catalog_device_applicability and
 * map_device_applicability build their rows through map_device.
 */
#include "candidates/device_applicability.h"

#include <algorithm>

#include "candidates/text_rules.h"
#include "hardware_queries/hardware_id.h"
#include "hardware_queries/npu_models.h"
#include "hardware_queries/query_planner.h"
#include "json/record.h"

namespace quillet::candidates {
namespace {

// An exact ID match reaches the version rules with one of these two problem codes; any other value
// ends in UnsupportedProblem.
constexpr std::uint32_t kApplicabilityProblemNone = 0;
constexpr std::uint32_t kApplicabilityProblemNoDriver = 28;

// Class texts here and in the tables below are lower case because they are compared with the
// output of normalized_class.
constexpr std::string_view kOtherHardware = "otherhardware";
constexpr std::string_view kComputeAccelerator = "computeaccelerator";

// A candidate of the first two classes is refused outright. The last two become acceptable when
// every hardware ID of the candidate passes the software component test.
constexpr std::array<std::string_view, 4> kReviewOnlyClasses{"firmware", "extension", "softwarecomponent",
                                                             "audioprocessingobject"};
constexpr std::array<std::string_view, 2> kSoftwareComponentClasses{"softwarecomponent", "audioprocessingobject"};

// The direction counts: a "networking" candidate pairs with a "net" device, but a "net" candidate
// is not paired with a "networking" device.
struct ClassPair {
  std::string_view candidate;
  std::string_view device;
};
// Classes that name the same kind of hardware under two names: a person must confirm.
constexpr std::array<ClassPair, 4> kReviewedClassPairs{
    {{"networking", "net"}, {"printers", "printer"}, {"sound", "media"}, {"video", "display"}}};

// Applied to the candidate's and the device's class alike, so " Net " and "net" compare equal.
std::string normalized_class(std::string_view text) { return ascii_lower(trim_white_space(text)); }

template <std::size_t N>
bool is_listed_in(const std::array<std::string_view, N>& set, std::string_view text) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

bool all_pass_software_component(const std::vector<std::string>& ids, std::string_view lower_class) {
  // The empty list is refused by hand, because std::all_of is true for an empty range and a
  // candidate without IDs would pass.
  return !ids.empty() && std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
    return hardware_queries::is_supported_software_component(id, lower_class);
  });
}

bool version_lower(const DriverVersion& installed, const DriverVersion& candidate) { return installed < candidate; }

// What map_device derives once for a device and hands to the rule functions. All three values are
// set before the first rule reads them.
struct DeviceFacts {
  bool unknown_without_driver = false;
  std::string device_class{};
  WordsComparison providers = WordsComparison::Invalid;
};

// Lets a review-only device class through. At least one matched ID must pass for the device's
// class, and the candidate must either be a software component of that same class or be
// "otherhardware" with all of its IDs passing for the device's class.
bool qualifies_as_software_component(const CandidateFacts& facts, const DeviceApplicability& row,
                                     const DeviceFacts& device) {
  const bool some_exact_passes =
      std::any_of(row.exact_hardware_ids.begin(), row.exact_hardware_ids.end(), [&](const std::string& id) {
        return hardware_queries::is_supported_software_component(id, device.device_class);
      });
  if (!some_exact_passes) return false;
  if (facts.software_component && facts.driver_class == device.device_class) return true;
  return facts.driver_class == kOtherHardware &&
         all_pass_software_component(facts.candidate->hardware_ids, device.device_class);
}

// Looks at the matched IDs, not at all IDs of the device, so a served ID that the candidate does
// not list leaves the row outside npu_gate.
bool is_npu_row(const DeviceApplicability& row) {
  const auto npu = [](const std::string& id) { return hardware_queries::is_served_npu_id(id); };
  return std::any_of(row.exact_hardware_ids.begin(), row.exact_hardware_ids.end(), npu) ||
         std::any_of(row.compatible_model_ids.begin(), row.compatible_model_ids.end(), npu);
}

// Extra conditions for rows matched through a served NPU ID. An empty result means either that the
// row is no such row or that it met every condition; in both cases decide_status carries on with
// its general rules, so passing here settles nothing yet.
std::optional<VersionRelation> npu_gate(const CandidateFacts& facts, const model::Inventory& inventory,
                                        const model::Device& device, const DeviceFacts& device_facts,
                                        const DeviceApplicability& row) {
  if (!is_npu_row(row)) return std::nullopt;
  if (!device.present) return VersionRelation::NotPresent;
  if (!hardware_queries::is_served_npu_provider(facts.candidate->provider)) return VersionRelation::UnknownComparison;
  const bool candidate_class_fits = facts.driver_class == kComputeAccelerator || facts.driver_class == kOtherHardware;
  // A device that is unknown without a driver fits whatever its class text says; otherwise the
  // class must be exact.
  const bool device_fits = device_facts.unknown_without_driver || device_facts.device_class == kComputeAccelerator;
  if (!candidate_class_fits || !device_fits) return VersionRelation::ClassMismatch;
  if (!hardware_queries::served_npu_release_applies(inventory.machine, facts.candidate->products)) {
    return VersionRelation::TargetMismatch;
  }
  return std::nullopt;
}

// The first rule that applies names the status, so the order of the tests decides what is reported
// when several apply. An absent device with the wrong architecture, for example, is NotPresent and
// not ArchitectureMismatch.
VersionRelation decide_status(const CandidateFacts& facts, const model::Inventory& inventory,
                              const model::Device& device, const DeviceFacts& device_facts,
                              const DeviceApplicability& row) {
  if (const auto gated = npu_gate(facts, inventory, device, device_facts, row)) return *gated;
  if (!device.present) return VersionRelation::NotPresent;
  // IDs are found here only after find_compatible_model_ids has checked architecture and class
  // and, for a device with a driver, equal providers and a lower installed version. That is why
  // this branch returns without repeating those tests.
  if (!row.compatible_model_ids.empty()) {
    if (!device_facts.unknown_without_driver) return VersionRelation::NativeReviewRequired;
    // For a device without a driver the search does not look at the candidate's version, so an
    // unreadable one is caught here.
    return facts.version ? VersionRelation::Missing : VersionRelation::UnknownVersion;
  }
  if (row.exact_hardware_ids.empty()) return VersionRelation::NotMatched;
  if (!facts.architecture_overlap) return VersionRelation::ArchitectureMismatch;
  if (!facts.class_acceptable) return VersionRelation::UnsupportedClass;
  // The test before this one judged the candidate's class; this one judges the device's. An
  // "otherhardware" candidate passes the former but still has to qualify when the device is a
  // "softwarecomponent".
  if (is_review_only_class(device_facts.device_class) && !qualifies_as_software_component(facts, row, device_facts)) {
    return VersionRelation::UnsupportedClass;
  }
  if (!row.class_matches && !row.class_review_required) return VersionRelation::ClassMismatch;
  if (device.problem_code != kApplicabilityProblemNone && device.problem_code != kApplicabilityProblemNoDriver) {
    return VersionRelation::UnsupportedProblem;
  }
  if (!facts.version) return VersionRelation::UnknownVersion;
  // Both conditions are needed: if a driver version is still recorded, the device goes on to the
  // provider and version rules like one without a problem.
  if (device.problem_code == kApplicabilityProblemNoDriver && !device.driver_version) return VersionRelation::Missing;
  // Returns before the installed version is read, so ProviderReplacement says nothing about which
  // version number is higher.
  if (device_facts.providers == WordsComparison::Different) return VersionRelation::ProviderReplacement;
  if (device_facts.providers == WordsComparison::Invalid) return VersionRelation::UnknownComparison;
  if (!device.driver_version) return VersionRelation::UnknownVersion;
  const auto installed = parse_driver_version(*device.driver_version);
  if (!installed) return VersionRelation::UnknownVersion;
  return version_lower(*installed, *facts.version) ? VersionRelation::Newer : VersionRelation::CurrentOrOlder;
}

// The weaker match, tried when no exact ID was found. The row must already hold its exact IDs and
// class flags. When nothing is found, decide_status reports a present device as NotMatched.
std::vector<std::string> find_compatible_model_ids(const CandidateFacts& facts, const model::Inventory& inventory,
                                                   const model::Device& device, const DeviceFacts& device_facts,
                                                   const DeviceApplicability& row) {
  // The machine must normalize to "x64", so "AMD64" qualifies and "arm64" does not, even if the
  // architectures overlap.
  const bool eligible = row.exact_hardware_ids.empty() && facts.architecture_overlap &&
                        normalize_architecture(inventory.machine.architecture) == "x64" && facts.class_acceptable &&
                        (row.class_matches || row.class_review_required) &&
                        !is_review_only_class(device_facts.device_class);
  if (!eligible) return {};
  // A device that has a driver needs an equal provider and a strictly newer candidate; any value
  // that is absent or cannot be parsed ends the search.
  if (!device_facts.unknown_without_driver) {
    if (device_facts.providers != WordsComparison::Equal || !device.driver_version || !facts.version) return {};
    const auto installed = parse_driver_version(*device.driver_version);
    if (!installed || !version_lower(*installed, *facts.version)) return {};
  }
  std::vector<std::string> found;
  for (std::string& id : hardware_queries::device_search_eligibility(device)) {
    // The ID is upper-cased for the lookup alone; the row keeps the spelling it was given in.
    if (facts.ids.contains(ascii_upper(id))) found.push_back(std::move(id));
  }
  return found;
}

DeviceApplicability map_device(const CandidateFacts& facts, const model::Inventory& inventory,
                               const model::Device& device) {
  DeviceApplicability row;
  row.device_id = device.id;
  row.name = device.name;
  // The set drops IDs that differ only in ASCII case and leaves the row's list sorted, whatever
  // order the device reports them in.
  std::set<std::string> exact;
  for (const std::string& id : device.hardware_ids) {
    std::string upper = ascii_upper(id);
    if (facts.ids.contains(upper)) exact.insert(std::move(upper));
  }
  row.exact_hardware_ids.assign(exact.begin(), exact.end());

  DeviceFacts device_facts;
  device_facts.unknown_without_driver = hardware_queries::device_is_unknown_without_driver(device);
  device_facts.device_class = normalized_class(device.device_class);
  const bool paired = std::any_of(kReviewedClassPairs.begin(), kReviewedClassPairs.end(), [&](const ClassPair& pair) {
    return pair.candidate == facts.driver_class && pair.device == device_facts.device_class;
  });
  // Review takes precedence over a match, so the two flags are never both true: an "otherhardware"
  // candidate on an "otherhardware" device still asks for review.
  if (facts.driver_class == kOtherHardware || device_facts.unknown_without_driver || paired) {
    row.class_review_required = true;
  } else {
    row.class_matches = !facts.driver_class.empty() && facts.driver_class == device_facts.device_class;
  }

  device_facts.providers = words_equal_ignore_case(device.provider, facts.candidate->provider);
  if (device_facts.providers != WordsComparison::Invalid) {
    row.provider_matches = device_facts.providers == WordsComparison::Equal;
  }
  row.installed_version = device.driver_version;
  row.candidate_version = facts.candidate->version;
  row.installed_provider = device.provider;
  row.candidate_provider = facts.candidate->provider;
  // This call reads the exact IDs and class flags set above, and decide_status reads its result,
  // so neither line can move up.
  row.compatible_model_ids = find_compatible_model_ids(facts, inventory, device, device_facts, row);
  row.status = decide_status(facts, inventory, device, device_facts, row);
  return row;
}

}  // namespace

// The unnamed parameter only selects the overload by type. The table is built on the first call
// and shared afterwards.
const json::EnumTable<VersionRelation>& json_texts(VersionRelation) {
  static const json::EnumTable<VersionRelation> table{{VersionRelation::Newer, "newer"},
                                                      {VersionRelation::Missing, "missing"},
                                                      {VersionRelation::ProviderReplacement, "providerReplacement"},
                                                      {VersionRelation::NativeReviewRequired, "nativeReviewRequired"},
                                                      {VersionRelation::UnknownComparison, "unknownComparison"},
                                                      {VersionRelation::CurrentOrOlder, "currentOrOlder"},
                                                      {VersionRelation::UnknownVersion, "unknownVersion"},
                                                      {VersionRelation::UnsupportedProblem, "unsupportedProblem"},
                                                      {VersionRelation::NotMatched, "notMatched"},
                                                      {VersionRelation::NotPresent, "notPresent"},
                                                      {VersionRelation::ArchitectureMismatch, "architectureMismatch"},
                                                      {VersionRelation::TargetMismatch, "targetMismatch"},
                                                      {VersionRelation::UnsupportedClass, "unsupportedClass"},
                                                      {VersionRelation::ClassMismatch, "classMismatch"}};
  return table;
}

const json::EnumTable<MatchKind>& json_texts(MatchKind) {
  static const json::EnumTable<MatchKind> table{{MatchKind::HardwareId, "hardwareId"},
                                                {MatchKind::CompatibleId, "compatibleId"}};
  return table;
}

// Members are paired with their JSON names by hand, so a new member needs an entry here, while the
// defaulted comparison takes it in by itself.
const json::RecordTable<DeviceApplicability> DeviceApplicability::json_table{
    "DeviceApplicability",
    json::Strict,
    json::field("deviceId", &DeviceApplicability::device_id),
    json::field("name", &DeviceApplicability::name),
    json::field("exactHardwareIds", &DeviceApplicability::exact_hardware_ids),
    json::field("compatibleModelIds", &DeviceApplicability::compatible_model_ids),
    json::field("classMatches", &DeviceApplicability::class_matches),
    json::field("classReviewRequired", &DeviceApplicability::class_review_required),
    json::field("installedVersion", &DeviceApplicability::installed_version),
    json::field("candidateVersion", &DeviceApplicability::candidate_version),
    json::field("installedProvider", &DeviceApplicability::installed_provider),
    json::field("candidateProvider", &DeviceApplicability::candidate_provider),
    json::field("providerMatches", &DeviceApplicability::provider_matches),
    json::field("status", &DeviceApplicability::status)};

std::optional<std::string> normalize_architecture(std::string_view text) {
  const std::string lower = ascii_lower(trim_white_space(text));
  if (lower == "x64" || lower == "amd64") return "x64";
  if (lower == "x86" || lower == "arm64") return lower;
  // Unknown text gives no value, which compares unequal to "x64" and so closes the compatible ID
  // search.
  return std::nullopt;
}

bool is_review_only_class(std::string_view lower_class) { return is_listed_in(kReviewOnlyClasses, lower_class); }

// The order matters: software_component needs the normalized class, and class_acceptable needs
// both. The service must hold a callable, because calling an empty std::function throws.
CandidateFacts derive_candidate_facts(const model::CandidateMetadata& candidate, const model::Machine& machine,
                                      const ApplicabilityServices& services) {
  CandidateFacts facts;
  facts.candidate = &candidate;
  for (const std::string& id : candidate.hardware_ids) {
    // Empty IDs are left out, so an empty ID on a device cannot count as a match.
    if (!id.empty()) facts.ids.insert(ascii_upper(id));
  }
  facts.driver_class = normalized_class(candidate.driver_class);
  facts.architecture_overlap = services.catalog_architectures_overlap(candidate.architecture, machine.architecture);
  facts.software_component = is_listed_in(kSoftwareComponentClasses, facts.driver_class) &&
                             all_pass_software_component(candidate.hardware_ids, facts.driver_class);
  // An empty class is refused, "net" is accepted, and "softwarecomponent" depends on the IDs
  // having passed.
  facts.class_acceptable =
      !facts.driver_class.empty() && (facts.software_component || !is_review_only_class(facts.driver_class));
  facts.version = parse_driver_version(candidate.version);
  return facts;
}

// Keeps a row for every device in inventory order, including those that do not match.
CatalogApplicability evaluate_catalog_device_applicability(const model::Inventory& inventory,
                                                           const model::CandidateMetadata& candidate,
                                                           const ApplicabilityServices& services) {
  const CandidateFacts facts = derive_candidate_facts(candidate, inventory.machine, services);
  CatalogApplicability result;
  for (const model::Device& device : inventory.devices) result.rows.push_back(map_device(facts, inventory, device));
  result.candidate_version = facts.version;
  result.architecture_overlap = facts.architecture_overlap;
  result.class_acceptable = facts.class_acceptable;
  return result;
}

Result<std::vector<DeviceApplicability>> map_device_applicability(const CandidateFacts& facts,
                                                                  const model::Inventory& inventory,
                                                                  const std::set<std::size_t>& device_positions) {
  // The set is sorted, so checking its last position covers them all before any row is built. An
  // empty set has no last element; it skips the check and gives an empty list.
  if (!device_positions.empty() && *device_positions.rbegin() >= inventory.devices.size()) {
    return fail(std::string(kDevicePositionOutOfRangeText));
  }
  std::vector<DeviceApplicability> rows;
  for (const std::size_t position : device_positions) {
    rows.push_back(map_device(facts, inventory, inventory.devices[position]));
  }
  return rows;
}

}  // namespace quillet::candidates
