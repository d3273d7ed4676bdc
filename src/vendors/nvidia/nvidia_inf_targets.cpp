/*
 * Checks one parsed display-driver INF against one device of an inventory and, when every rule
 * holds, fills a BackupInf that ties the two together. Control runs in one line through
 * check_nvidia_inf_targets: the client and the device's own IDs come first, then the INF's Version
 * section, then the chain from Manufacturer line to Models section to model row to install
 * section, and last the driver version. Each helper hands its result to the next or returns a
 * refusal, which ends the check. The helpers keep no state between calls; the sections, the
 * inventory and the budget are passed in and read. parse_nvidia_inf_for_review puts decoding,
 * parsing and hashing in front of the same path.
 */
#include "vendors/nvidia/nvidia_inf_targets.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/white_space.h"
#include "json/record.h"
#include "vendors/nvidia/install_evidence.h"
#include "vendors/nvidia/nvidia_inf_directives.h"

namespace quillet::vendors::nvidia {

// The argument's value is not read; its type alone picks this overload. The table is built on the
// first call and lives until the program ends, so the returned reference stays valid.
const json::EnumTable<InfVersionRelation>& json_texts(InfVersionRelation) {
  static const json::EnumTable<InfVersionRelation> table{
      {InfVersionRelation::Newer, "newer"}, {InfVersionRelation::Equal, "equal"}, {InfVersionRelation::Older, "older"}};
  return table;
}

const json::RecordTable<BackupInf> BackupInf::json_table{
    "BackupInf",
    json::Strict,
    json::field("infSha256", &BackupInf::inf_sha256),
    json::field("deviceId", &BackupInf::device_id),
    json::field("devicePrestateSha256", &BackupInf::device_prestate_sha256),
    json::field("provider", &BackupInf::provider),
    json::field("class", &BackupInf::device_class),
    json::field("catalog", &BackupInf::catalog),
    json::field("catalogDirective", &BackupInf::catalog_directive),
    json::field("modelsSection", &BackupInf::models_section),
    json::field("installSection", &BackupInf::install_section),
    json::field("deviceDescription", &BackupInf::device_description),
    json::field("primaryId", &BackupInf::primary_id),
    json::field("matchKind", &BackupInf::match_kind),
    json::field("subsystemSpecific", &BackupInf::subsystem_specific),
    json::field("driverVersion", &BackupInf::driver_version),
    json::field("driverDate", &BackupInf::driver_date),
    json::field("versionDirectiveSection", &BackupInf::version_directive_section),
    json::field("installedVersion", &BackupInf::installed_version),
    json::field("versionRelation", &BackupInf::version_relation),
    json::field("catalogMembershipVerified", &BackupInf::catalog_membership_verified),
    json::field("installClosureVerified", &BackupInf::install_closure_verified),
    json::field("canInstall", &BackupInf::can_install)};

namespace {

// Some refusal texts cover more than one cause. kTargetText is returned both when no device has
// the instance ID and when two do, and kVersionIdentityText covers the signature, class, class
// GUID and provider alike.
constexpr std::string_view kClientText = "NVIDIA INF target requires a recognized Windows x64 client";
constexpr std::string_view kTargetText = "NVIDIA INF target instance is missing or ambiguous";
constexpr std::string_view kEvidenceText = "NVIDIA INF target lacks recognized installed NVIDIA device evidence";
constexpr std::string_view kInstanceSyntaxText = "Invalid NVIDIA target instance syntax";
constexpr std::string_view kInstanceIdentityText = "Unsupported NVIDIA target PCI identity";
constexpr std::string_view kInstanceDisagreesText = "NVIDIA instance and hardware IDs disagree";
constexpr std::string_view kSubsystemMissingText = "NVIDIA target subsystem is missing";
constexpr std::string_view kHardwareIdsText = "NVIDIA hardware IDs disagree on device or subsystem";
constexpr std::string_view kCompatibleIdsText = "NVIDIA compatible IDs disagree with the target device";
constexpr std::string_view kVersionIdentityText = "NVIDIA INF provider or Display class does not match";
constexpr std::string_view kManufacturerMissingText = "NVIDIA INF Manufacturer is missing";
constexpr std::string_view kManufacturerCountText = "NVIDIA INF Manufacturer count is unsupported";
constexpr std::string_view kManufacturerIdentityText = "Unexpected NVIDIA INF manufacturer identity";
constexpr std::string_view kUndecoratedModelsText = "Undecorated NVIDIA Models are unsupported";
constexpr std::string_view kEquallySpecificText = "Equally specific NVIDIA Models are ambiguous";
constexpr std::string_view kModelsMissingText = "Selected NVIDIA Models are missing or repeated";
constexpr std::string_view kModelsRowsText = "NVIDIA Models row bound exceeded";
constexpr std::string_view kPrimaryIdText = "Unsupported NVIDIA Models primary hardware ID";
constexpr std::string_view kNoModelText = "The selected NVIDIA Models do not match this device instance";
constexpr std::string_view kAmbiguousModelText = "NVIDIA primary model selection is ambiguous";
constexpr std::string_view kExcludedText = "NVIDIA DDInstall excludes this device or uses unsupported exclusion tokens";
constexpr std::string_view kBranchText = "Unrecognized NVIDIA selected INF version branch";
constexpr std::string_view kReviewedBranchText =
    "NVIDIA selected INF DriverVer differs from the reviewed release branch";
constexpr std::string_view kPrestateText = "Cannot bind NVIDIA device prestate";

constexpr std::string_view kNvidia = "NVIDIA";
constexpr std::string_view kInfDisplayClass = "Display";
constexpr std::string_view kDisplayClassGuidText = "{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kWindowsNtSignature = "$windows nt$";
constexpr std::string_view kX64 = "x64";
constexpr std::string_view kServerWord = "server";
constexpr std::string_view kWindows10Caption = "windows 10";
constexpr std::string_view kWindows11Caption = "windows 11";
// Windows 10 builds are accepted as a closed range, so 19,041 and 19,045 both pass. Windows 11
// builds are accepted from a list plus a closed preview range: 22,631 passes, 22,632 does not, and
// 26,399 does.
constexpr std::uint32_t kFirstWindows10Build = 19'041;
constexpr std::uint32_t kLastWindows10Build = 19'045;
constexpr std::uint32_t kWindows11Builds[] = {22'000, 22'621, 22'631, 26'100, 26'200};
constexpr std::uint32_t kFirstWindows11PreviewBuild = 26'300;
constexpr std::uint32_t kLastWindows11PreviewBuild = 26'399;
constexpr std::string_view kOemInfPrefix = "oem";
constexpr std::string_view kInfSuffix = ".inf";
constexpr std::size_t kMaxOemInfDigits = 10;
constexpr std::size_t kInstanceParts = 3;
constexpr std::string_view kSubsysMarker = "&SUBSYS_";
constexpr std::string_view kDeviceMarker = "&DEV_";
constexpr std::string_view kExcludeKey = "ExcludeID";

// Accepts the bytes 0x20 to 0x7E, space included. Bytes from 0x80 up fail whether char is signed
// or not, being either negative or above 0x7E. Empty text passes, so callers that need content
// test for that themselves.
bool is_visible_ascii_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool contains_ignoring_case(std::span<const std::string> ids, std::string_view id) {
  return std::ranges::any_of(ids, [&](const std::string& each) { return base::equal_ignore_ascii_case(each, id); });
}

// Returns the first match. The index is more than a location: choose_model_row uses it as a rank
// in which a lower number is better.
std::optional<std::size_t> position_ignoring_case(std::span<const std::string> ids, std::string_view id) {
  for (std::size_t at = 0; at < ids.size(); ++at) {
    if (base::equal_ignore_ascii_case(ids[at], id)) return at;
  }
  return std::nullopt;
}

// The caption and the build must agree: a "Windows 11" caption with build 19,045 is refused, and
// so is a "Windows 10" caption with build 22,631. The word "server" anywhere in the caption
// refuses the client whatever its build.
bool is_recognized_client(const model::Inventory& inventory) {
  const model::Machine& machine = inventory.machine;
  // The caption length is bounded before ascii_lower copies it below.
  if (inventory.devices.size() > model::kMaxInventoryDevices ||
      !base::equal_ignore_ascii_case(machine.architecture, kX64) || machine.os.empty() ||
      machine.os.size() > kMaxClientCaptionBytes) {
    return false;
  }
  const std::string caption = base::ascii_lower(machine.os);
  if (caption.contains(kServerWord)) return false;
  const std::uint32_t build = machine.build;
  const bool windows10 =
      caption.contains(kWindows10Caption) && build >= kFirstWindows10Build && build <= kLastWindows10Build;
  const bool windows11 = caption.contains(kWindows11Caption) &&
                         (std::ranges::find(kWindows11Builds, build) != std::end(kWindows11Builds) ||
                          (build >= kFirstWindows11PreviewBuild && build <= kLastWindows11PreviewBuild));
  return windows10 || windows11;
}

// "oem", 1 to 10 digits and ".inf": the name Windows gives a published third-party INF.
bool is_published_oem_inf(std::string_view inf) {
  const std::string lower = base::ascii_lower(inf);
  // The size test demands at least one character between prefix and suffix, and keeps the
  // subtraction below from wrapping. "oem.inf" has 7 characters, equal to 3 + 4, and is refused;
  // "oem12.inf" has 9, which leaves the 2 digits "12".
  if (lower.size() <= kOemInfPrefix.size() + kInfSuffix.size() || !lower.starts_with(kOemInfPrefix) ||
      !lower.ends_with(kInfSuffix)) {
    return false;
  }
  const std::string_view digits =
      std::string_view(lower).substr(kOemInfPrefix.size(), lower.size() - kOemInfPrefix.size() - kInfSuffix.size());
  return digits.size() <= kMaxOemInfDigits && is_ascii_decimal_text(digits);
}

bool is_sound_device_id(const std::string& id) {
  return !id.empty() && id.size() <= kMaxTargetDeviceIdBytes && is_visible_ascii_text(id);
}

// The order of the conditions matters: inf and driver_version are tested for presence before they
// are dereferenced, and the lists are bounded before their IDs are scanned. Hardware IDs must
// exist, while the compatible list may be empty. The provider must match "NVIDIA" exactly, but the
// class may differ in case. check_nvidia_inf_targets relies on the last condition when it later
// parses the installed version and dereferences the result without another test.
bool has_installed_nvidia_evidence(const model::Device& device, std::string_view target) {
  return !target.empty() && target.size() <= kMaxTargetInstanceIdBytes && is_visible_ascii_text(target) &&
         device.present && device.problem_code == 0 && device.is_signed == true &&
         base::equal_ignore_ascii_case(device.device_class, kInfDisplayClass) && device.provider == kNvidia &&
         device.inf && is_published_oem_inf(*device.inf) && !device.hardware_ids.empty() &&
         device.hardware_ids.size() <= kMaxTargetDeviceIds && device.compatible_ids.size() <= kMaxTargetDeviceIds &&
         has_subsystem_specific_nvidia_id(device.hardware_ids) &&
         std::ranges::all_of(device.hardware_ids, is_sound_device_id) &&
         std::ranges::all_of(device.compatible_ids, is_sound_device_id) && device.driver_version &&
         parse_nvidia_branch_version(*device.driver_version).has_value();
}

// The device prefix (PCI\VEN_10DE&DEV_xxxx) and subsystem component the target instance names.
struct TargetIdentity {
  // Upper case and without a trailing "&"; ids_agree and compatible_ids_agree append one before
  // comparing.
  std::string prefix;
  // Taken from the upper-cased ID, so IDs compared with it must be upper-cased first.
  std::string subsystem;
};

// Splits the instance ID at its backslashes into bus, device and instance parts, and rebuilds the
// hardware ID from the first two. That ID must have a valid form and stand in the device's own
// hardware ID list before its prefix and subsystem are used as the reference for the other IDs.
Result<TargetIdentity> check_instance_identity(const model::Device& device, std::string_view target) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    // A trailing backslash still yields a part, an empty one. "PCI\X\" therefore splits into three
    // parts and is refused by the test for an empty third part, not by the count.
    const std::size_t end = target.find('\\', start);
    parts.push_back(target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != kInstanceParts || parts[2].empty()) return fail(kInstanceSyntaxText);
  const std::string instance_id = base::ascii_upper(std::string(parts[0]) + "\\" + std::string(parts[1]));
  if (!is_valid_pci_hardware_id(instance_id)) return fail(kInstanceIdentityText);
  if (!contains_ignoring_case(device.hardware_ids, instance_id)) return fail(kInstanceDisagreesText);
  // The prefix ends before the second "&". In PCI\VEN_10DE&DEV_1234&SUBSYS_..., the first "&" is
  // at index 12 and the second at 21, so the prefix is the 21 characters PCI\VEN_10DE&DEV_1234.
  // With no second "&" the whole ID becomes the prefix, and the subsystem test below then refuses
  // it.
  const std::size_t first = instance_id.find('&');
  const std::size_t second = instance_id.find('&', first + 1);
  TargetIdentity identity{instance_id.substr(0, second), {}};
  const auto subsystem = next_subsys_component(instance_id);
  if (!subsystem) return fail(kSubsystemMissingText);
  identity.subsystem = std::string(*subsystem);
  return identity;
}

// Each hardware ID must continue past the target's device prefix, so the bare prefix alone does
// not pass here. An ID without a subsystem is accepted, but one that names a subsystem must name
// the target's. The appended "&" stops a longer device number from matching on its first digits.
bool ids_agree(const model::Device& device, const TargetIdentity& target) {
  const std::string prefix = target.prefix + "&";
  const bool hardware = std::ranges::all_of(device.hardware_ids, [&](const std::string& id) {
    const std::string upper = base::ascii_upper(id);
    if (!upper.starts_with(prefix)) return false;
    const auto subsystem = next_subsys_component(upper);
    return !subsystem || *subsystem == target.subsystem;
  });
  return hardware;
}

// Looser than the hardware check. An ID without "&DEV_", such as PCI\VEN_10DE&CC_0300, names no
// device and cannot contradict the target, and the bare device prefix is accepted too. Subsystems
// are not compared.
bool compatible_ids_agree(const model::Device& device, const TargetIdentity& target) {
  const std::string prefix = target.prefix + "&";
  return std::ranges::all_of(device.compatible_ids, [&](const std::string& id) {
    const std::string upper = base::ascii_upper(id);
    return !upper.contains(kDeviceMarker) || upper == target.prefix || upper.starts_with(prefix);
  });
}

Result<std::string> read_version_value(const NvidiaInfSections& sections, std::string_view key) {
  auto raw = require_version_directive(sections, key);
  if (!raw) return fail(raw.error());
  return parse_inf_field_value(*raw);
}

// Signature, class and class GUID are read as plain field values and compared without regard to
// case. The provider goes through resolve_inf_identity_string, which is given the sections to
// resolve it with, and must then equal "NVIDIA" exactly.
Result<void> check_version_identity(const NvidiaInfSections& sections) {
  auto signature = read_version_value(sections, "signature");
  if (!signature) return fail(signature.error());
  if (!base::equal_ignore_ascii_case(*signature, kWindowsNtSignature)) return fail(kVersionIdentityText);
  auto device_class = read_version_value(sections, "class");
  if (!device_class) return fail(device_class.error());
  if (!base::equal_ignore_ascii_case(*device_class, kInfDisplayClass)) return fail(kVersionIdentityText);
  auto class_guid = read_version_value(sections, "classguid");
  if (!class_guid) return fail(class_guid.error());
  if (!base::equal_ignore_ascii_case(*class_guid, kDisplayClassGuidText)) return fail(kVersionIdentityText);
  auto provider_field = require_version_directive(sections, "provider");
  if (!provider_field) return fail(provider_field.error());
  auto provider = resolve_inf_identity_string(sections, *provider_field);
  if (!provider) return fail(provider.error());
  if (*provider != kNvidia) return fail(kVersionIdentityText);
  return {};
}

// Tuples compare from left to right, so major decides before minor and minor before build: (10, 0,
// 22000) beats (10, 0, 19041). Decorations that agree on these three numbers count as equal,
// whatever else they contain.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> specificity(const ModelsDecoration& decoration) {
  return {decoration.major, decoration.minor, decoration.build};
}

// The Models section one Manufacturer line chooses for this client, if any.
Result<std::optional<std::string>> choose_models_section(const NvidiaInfSections& sections, std::string_view line,
                                                         std::uint32_t client_build) {
  auto assignment = split_inf_assignment(line);
  if (!assignment) return fail(assignment.error());
  auto manufacturer = resolve_inf_identity_string(sections, assignment->key);
  if (!manufacturer) return fail(manufacturer.error());
  if (*manufacturer != kNvidia) return fail(kManufacturerIdentityText);
  auto fields = split_inf_fields(assignment->value);
  if (!fields) return fail(fields.error());
  // The first field is the base name of the Models section and the ones after it are decorations.
  // A line with a base name alone is refused rather than read as an undecorated section.
  if (fields->size() < 2 || !is_nvidia_inf_name((*fields)[0])) return fail(kUndecoratedModelsText);
  struct Applicable {
    ModelsDecoration decoration;
    // Index into the line's fields, 1 or higher, so that the section name can be rebuilt from the
    // decoration as it was written.
    std::size_t field;
  };
  std::vector<Applicable> applicable;
  for (std::size_t at = 1; at < fields->size(); ++at) {
    // Each decoration must parse, even one that turns out not to apply: a single unreadable one
    // refuses the INF. Those that parse but do not apply to this build are passed over.
    auto decoration = parse_models_decoration((*fields)[at], client_build);
    if (!decoration) return fail(decoration.error());
    if (!decoration->applicable) continue;
    // Refusing ties here is what makes the maximum below unique. Without it, max_element would
    // quietly take the first of two equal decorations.
    const bool repeated = std::ranges::any_of(
        applicable, [&](const Applicable& seen) { return specificity(seen.decoration) == specificity(*decoration); });
    if (repeated) return fail(kEquallySpecificText);
    applicable.push_back({*decoration, at});
  }
  // No applicable decoration is not an error for the line. The empty optional tells
  // select_models_sections to go on to the next line.
  if (applicable.empty()) return std::optional<std::string>{};
  const auto winner =
      std::ranges::max_element(applicable, {}, [](const Applicable& each) { return specificity(each.decoration); });
  // Fields "Nv_Models" and "NTamd64.10.0" become "nv_models.ntamd64.10.0", the lower-case form in
  // which the section is then looked up.
  return std::optional<std::string>{base::ascii_lower((*fields)[0] + "." + (*fields)[winner->field])};
}

// The lower-case Models sections the Manufacturer lines choose.
Result<std::set<std::string>> select_models_sections(const NvidiaInfSections& sections, std::uint32_t client_build,
                                                     const InfInspectionBudget& budget) {
  const auto manufacturer = sections.find(std::string_view("manufacturer"));
  if (manufacturer == sections.end()) return fail(kManufacturerMissingText);
  if (manufacturer->second.empty() || manufacturer->second.size() > kMaxManufacturerLines) {
    return fail(kManufacturerCountText);
  }
  std::set<std::string> chosen;
  for (const std::string& line : manufacturer->second) {
    if (auto within = check_inf_inspection_budget(budget); !within) return fail(within.error());
    auto models = choose_models_section(sections, line, client_build);
    if (!models) return fail(models.error());
    if (!*models) continue;
    // Refuses a chosen section that does not exist as well as one that two lines both choose.
    // choose_model_row depends on the existence test, because it dereferences its lookup of these
    // names without checking.
    if (!sections.contains(**models) || !chosen.insert(**models).second) return fail(kModelsMissingText);
  }
  // The set may be empty when no line applies to this build. choose_model_row then gathers no
  // candidates and refuses with kNoModelText.
  return chosen;
}

// One model row whose primary ID the device carries. The position is an index into the hardware
// IDs or the compatible IDs, depending on match_kind, so two positions can be compared only
// between candidates of the same kind.
struct ModelCandidate {
  std::string models_section;
  std::string install_section;
  std::string device_description;
  std::string primary_id;
  candidates::MatchKind match_kind = candidates::MatchKind::HardwareId;
  std::size_t position = 0;
};

// Collects the matching rows from all chosen sections, ranks them together and returns the best
// one, provided that nothing ties with it. The names in chosen must be keys of sections.
Result<ModelCandidate> choose_model_row(const NvidiaInfSections& sections, const std::set<std::string>& chosen,
                                        const model::Device& device, const InfInspectionBudget& budget) {
  std::vector<ModelCandidate> candidates;
  for (const std::string& models : chosen) {
    const std::vector<std::string>& rows = sections.find(models)->second;
    if (rows.size() > kMaxModelsRows) return fail(kModelsRowsText);
    for (const std::string& row : rows) {
      if (auto within = check_inf_inspection_budget(budget); !within) return fail(within.error());
      auto assignment = split_inf_assignment(row);
      if (!assignment) return fail(assignment.error());
      auto fields = split_inf_fields(assignment->value);
      if (!fields) return fail(fields.error());
      // Field 0 is the install section and field 1 the primary ID. The ID's form is checked on
      // each row before matching, so a malformed row refuses the INF even if it was meant for
      // another device.
      if (fields->size() < 2 || !is_valid_pci_hardware_id((*fields)[1])) return fail(kPrimaryIdText);
      std::string primary = base::ascii_upper((*fields)[1]);
      auto kind = candidates::MatchKind::HardwareId;
      auto position = position_ignoring_case(device.hardware_ids, primary);
      // The compatible IDs are searched only when the hardware list has no match, so an ID found
      // in both lists counts as a hardware match.
      if (!position) {
        kind = candidates::MatchKind::CompatibleId;
        position = position_ignoring_case(device.compatible_ids, primary);
      }
      // Rows for other devices drop out before their description is resolved, so an unresolvable
      // string in such a row does not refuse the INF.
      if (!position) continue;
      auto description = resolve_inf_identity_string(sections, assignment->key);
      if (!description) return fail(description.error());
      candidates.push_back({models, (*fields)[0], std::move(*description), std::move(primary), kind, *position});
    }
  }
  // A lower rank is better. The kind is compared before the position, so the order of the
  // MatchKind enumerators decides which kind wins, and changing that order would change the
  // selection.
  const auto rank = [](const ModelCandidate& each) { return std::pair(each.match_kind, each.position); };
  std::ranges::stable_sort(candidates, {}, rank);
  if (candidates.empty()) return fail(kNoModelText);
  // After sorting, a tie for the best place must show in the first two entries. Positions 1 and 1
  // of the same kind are refused, while 0, 1 and 1 return the first row, since a tie further down
  // does not affect the choice.
  if (candidates.size() > 1 && rank(candidates[0]) == rank(candidates[1])) return fail(kAmbiguousModelText);
  return std::move(candidates.front());
}

// Reads each ExcludeID line of the install section and refuses when a listed ID is among the
// device's hardware or compatible IDs. The install section must be a key of sections, because the
// lookup is dereferenced directly.
Result<void> check_exclusions(const NvidiaInfSections& sections, std::string_view install_section,
                              const model::Device& device) {
  for (const std::string& line : sections.find(install_section)->second) {
    auto stripped = strip_inf_comment(line);
    if (!stripped) return fail(stripped.error());
    const std::size_t equals = stripped->find('=');
    if (equals == std::string_view::npos) continue;
    if (!base::equal_ignore_ascii_case(base::trim_white_space(stripped->substr(0, equals)), kExcludeKey)) continue;
    auto fields = split_inf_fields(base::trim_white_space(stripped->substr(equals + 1)));
    if (!fields) return fail(fields.error());
    for (const std::string& field : *fields) {
      // Fields are compared as literal text. A field containing "%" may stand for a string that
      // this comparison would not see, so it is treated as an exclusion.
      if (field.contains('%') || contains_ignoring_case(device.hardware_ids, field) ||
          contains_ignoring_case(device.compatible_ids, field)) {
        return fail(kExcludedText);
      }
    }
  }
  return {};
}

// A release is compared as display text, such as "581.57", derived from the selected version. A
// full version is compared after parsing, and expected text that does not parse equals nothing and
// gives false.
bool matches_expected(const DriverVersion4& selected, const ExpectedNvidiaVersion& expected,
                      std::string_view selected_text) {
  if (expected.kind == ExpectedNvidiaVersion::Kind::Release) {
    return nvidia_display_version(selected_text) == expected.text;
  }
  return parse_nvidia_branch_version(expected.text) == selected;
}

// The result is told from the INF's side: Newer means that the INF is ahead of the installed
// driver, and Older that using it would go back.
InfVersionRelation relation(const DriverVersion4& inf, const DriverVersion4& installed) {
  if (inf > installed) return InfVersionRelation::Newer;
  if (inf < installed) return InfVersionRelation::Older;
  return InfVersionRelation::Equal;
}

// Replaces whatever error the digest reports with one fixed text, so the caller does not see the
// underlying cause.
Result<std::string> prestate_digest(const model::Machine& machine, const model::Device& device) {
  auto digest = device_prestate_sha256(machine, device);
  if (!digest) return fail(kPrestateText);
  return digest;
}

}  // namespace

// The order of the steps carries guarantees forward: the evidence check makes the installed
// version parseable, and the Models selection makes the section lookups valid. Moving a step ahead
// of the one it leans on would dereference something not yet proved.
Result<BackupInf> check_nvidia_inf_targets(const NvidiaInfSections& sections, std::string_view inf_sha256,
                                           const model::Inventory& inventory, std::string_view target_instance_id,
                                           const ExpectedNvidiaVersion& expected, const InfInspectionBudget& budget) {
  if (auto within = check_inf_inspection_budget(budget); !within) return fail(within.error());
  if (!is_recognized_client(inventory)) return fail(kClientText);

  const model::Device* device = nullptr;
  // The scan goes on after a match so that a second device with the same ID is noticed. Stopping
  // at the first would bind the record to whichever device came first in the list.
  for (const model::Device& each : inventory.devices) {
    if (!base::equal_ignore_ascii_case(each.id, target_instance_id)) continue;
    if (device != nullptr) return fail(kTargetText);
    device = &each;
  }
  if (device == nullptr) return fail(kTargetText);
  if (!has_installed_nvidia_evidence(*device, target_instance_id)) return fail(kEvidenceText);

  auto target = check_instance_identity(*device, target_instance_id);
  if (!target) return fail(target.error());
  if (!ids_agree(*device, *target)) return fail(kHardwareIdsText);
  if (!compatible_ids_agree(*device, *target)) return fail(kCompatibleIdsText);

  if (auto identity = check_version_identity(sections); !identity) return fail(identity.error());
  auto catalog = select_inf_catalog(sections);
  if (!catalog) return fail(catalog.error());
  // The Version section must hold a readable DriverVer even if the install section supplies its
  // own, which replaces this one further down.
  auto default_driver_ver_text = require_version_directive(sections, "driverver");
  if (!default_driver_ver_text) return fail(default_driver_ver_text.error());
  auto driver_ver = parse_nvidia_driver_ver(*default_driver_ver_text);
  if (!driver_ver) return fail(driver_ver.error());

  auto chosen = select_models_sections(sections, inventory.machine.build, budget);
  if (!chosen) return fail(chosen.error());
  auto row = choose_model_row(sections, *chosen, *device, budget);
  if (!row) return fail(row.error());

  // The resolved name, not the one written in the model row, is used from here on: for the
  // exclusions, for the section's own DriverVer and in the record.
  auto install_section = resolve_ddinstall_section(sections, row->install_section);
  if (!install_section) return fail(install_section.error());
  if (auto included = check_exclusions(sections, *install_section, *device); !included) {
    return fail(included.error());
  }
  std::string version_directive_section = "version";
  auto own_driver_ver = find_inf_directive(sections, *install_section, "driverver");
  // Two levels of absence are kept apart: an empty result here is a failed lookup and refuses the
  // INF, while an empty optional inside it means that the section has no DriverVer and the Version
  // section's value stands.
  if (!own_driver_ver) return fail(own_driver_ver.error());
  if (*own_driver_ver) {
    // The install section's DriverVer wins over the default, and its date comes with it. If
    // Version gives A and the section gives B, the record holds B and names the section as its
    // source.
    driver_ver = parse_nvidia_driver_ver(**own_driver_ver);
    if (!driver_ver) return fail(driver_ver.error());
    version_directive_section = *install_section;
  }

  const auto selected = parse_nvidia_branch_version(driver_ver->version);
  if (!selected) return fail(kBranchText);
  if (!matches_expected(*selected, expected, driver_ver->version)) return fail(kReviewedBranchText);
  // Step 4 proved the installed version has the NVIDIA form.
  const auto installed = parse_nvidia_branch_version(*device->driver_version);

  auto prestate = prestate_digest(inventory.machine, *device);
  if (!prestate) return fail(prestate.error());

  BackupInf backup;
  backup.inf_sha256 = std::string(inf_sha256);
  backup.device_id = device->id;
  backup.device_prestate_sha256 = std::move(*prestate);
  backup.provider = std::string(kNvidia);
  backup.device_class = std::string(kInfDisplayClass);
  backup.catalog = std::move(catalog->file_name);
  backup.catalog_directive = std::move(catalog->directive);
  backup.models_section = std::move(row->models_section);
  backup.install_section = std::move(*install_section);
  backup.device_description = std::move(row->device_description);
  // Must be read before the next statement moves primary_id away. The upper-case marker is enough
  // because choose_model_row upper-cased the ID.
  backup.subsystem_specific = row->primary_id.contains(kSubsysMarker);
  backup.primary_id = std::move(row->primary_id);
  backup.match_kind = row->match_kind;
  backup.driver_version = std::move(driver_ver->version);
  backup.driver_date = std::move(driver_ver->date);
  backup.version_directive_section = std::move(version_directive_section);
  backup.installed_version = *device->driver_version;
  backup.version_relation = relation(*selected, *installed);
  return backup;
}

Result<BackupInf> parse_nvidia_inf_for_review(std::string_view inf_bytes, const model::Inventory& inventory,
                                              std::string_view target_instance_id, std::string_view reviewed_version,
                                              base::MonotonicClock& clock) {
  // The budget starts before decoding and is then handed to both the parser and the check, so the
  // stages draw on one allowance instead of each getting a new one.
  const InfInspectionBudget budget = InfInspectionBudget::start(clock, nullptr);
  auto text = decode_nvidia_inf_text(inf_bytes);
  if (!text) return fail(text.error());
  auto sections = parse_nvidia_inf_sections(std::move(*text), budget);
  if (!sections) return fail(sections.error());
  // The digest is taken over the bytes as given, not over the decoded text, so it identifies the
  // INF exactly as it was supplied.
  return check_nvidia_inf_targets(*sections, base::sha256_hex(inf_bytes), inventory, target_instance_id,
                                  {ExpectedNvidiaVersion::Kind::FullVersion, reviewed_version}, budget);
}

}  // namespace quillet::vendors::nvidia
