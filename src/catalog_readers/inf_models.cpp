/*
 * Works out which hardware IDs an INF offers the target PC and which present devices they cover.
 * read_inf_models walks the manufacturer entries, lets choose_decoration pick at most one
 * decoration from an entry, and hands the section it names to a single ModelReader, which gathers
 * upper-case IDs from the selected sections into one set. cover_devices then holds that set
 * against the inventory. A failure at any step ends the reading with its text, so the caller gets
 * no partial result. The DMA-remapping review is a separate pass over the raw bytes and needs none
 * of this state.
 */
#include "catalog_readers/inf_models.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/ascii.h"
#include "base/white_space.h"
#include "candidates/provider_words.h"
#include "candidates/text_rules.h"
#include "catalog_readers/inf_models_texts.h"
#include "hardware_queries/hardware_id.h"
#include "hardware_queries/intel_npu.h"
#include "hardware_queries/query_planner.h"
#include "hardware_queries/storage_model_ids.h"

namespace quillet::catalog_readers {

namespace {

using namespace std::string_view_literals;

// Architectures a decoration may name. One that is known but differs from the target is passed
// over, while a name outside this list refuses the INF.
constexpr std::array kModelsArchitectures{"ntx86"sv, "ntarm"sv, "ntia64"sv, "ntamd64"sv, "ntarm64"sv};
// Single characters only, because match_models_decoration turns the first character straight into
// the minor number.
constexpr std::array kLegacyMinors{"0"sv, "1"sv, "2"sv, "3"sv};
constexpr std::size_t kUndecoratedParts = 1;
constexpr std::size_t kVersionParts = 3;
constexpr std::size_t kProductParts = 4;
constexpr std::size_t kBuildParts = 6;
constexpr std::size_t kMonitorIdBytes = 7;
// The generic FTDI port that every FTDI INF lists beside its real products.
constexpr std::string_view kGenericFtdiPort = "FTDIBUS\\COMPORT&VID_0403&PID_0000";
// IDs on these buses need no matching class or parsed identity, but admit still checks their
// length and characters.
constexpr std::array kAlwaysAdmittedBuses{"PCI"sv, "USB"sv, "HID"sv, "ACPI"sv, "HDAUDIO"sv, "BTHENUM"sv};

// Empty parts are kept, so positions stay fixed: "a..b" gives "a", "" and "b". Even empty text
// yields one part, which makes parts[0] valid for the caller. The views point into the text, which
// must outlive them.
std::vector<std::string_view> split_at_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The better of two applicable decorations of one manufacturer entry, or the
// refusal when Windows' own ranking could not be predicted without asking it.
Result<bool> beats(const ModelsSpecificity& candidate, const ModelsSpecificity& best) {
  // An undecorated architecture has major 0, so it loses to 6 and 10 here, before any finer rule
  // is tried.
  if (candidate.os_major != best.os_major) return candidate.os_major > best.os_major;
  if (candidate.os_minor == best.os_minor && candidate.workstation != best.workstation &&
      candidate.minimum_build != best.minimum_build) {
    return fail(kInfMixedSpecificityText);
  }
  // Equal demands leave nothing to choose by except the order of writing, for example
  // "ntamd64.10.0" listed twice.
  if (candidate == best) return fail(kInfAmbiguousModelsText);
  if (candidate.os_minor != best.os_minor) return candidate.os_minor > best.os_minor;
  if (candidate.workstation != best.workstation) return candidate.workstation;
  return candidate.minimum_build > best.minimum_build;
}

bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Three letters and four hex digits, such as "ABC12EF". The size is tested first so that both
// substr calls stay in range; the letters must already be upper case.
bool is_monitor_rest(std::string_view rest) {
  return rest.size() == kMonitorIdBytes && std::ranges::all_of(rest.substr(0, 3), is_upper_letter) &&
         std::ranges::all_of(rest.substr(3), base::is_ascii_hex_digit);
}

// What admit has found out about one ID, shared by the bus and character rules. lower_class is a
// view of the reader's own string.
struct IdFacts {
  std::string_view lower_class;
  bool software_component = false;
  bool elan_collection = false;
};

// Expects bus, rest and id in upper case and the class in lower case. MONITOR passes here without
// a look at the rest, because admit checks that shape itself.
bool bus_admits(std::string_view bus, std::string_view rest, std::string_view id, const IdFacts& facts) {
  if (std::ranges::find(kAlwaysAdmittedBuses, bus) != kAlwaysAdmittedBuses.end() || bus == "MONITOR") return true;
  if (bus == "ROOT" && rest == "AMDLOG") return true;
  if (bus == "BTHLEDEVICE" && facts.lower_class == "hidclass" && hardware_queries::parse_ble_hid_identity(id)) {
    return true;
  }
  if (bus == "FTDIBUS" && facts.lower_class == "ports" && hardware_queries::is_ftdi_serial_id(rest)) return true;
  // A supported software component passes whatever its bus, so the bus rules below no longer
  // matter for it.
  if (facts.software_component) return true;
  if (bus == "SD" && hardware_queries::parse_sd_identity(id)) return true;
  if ((bus == "SCSI" || bus == "USBSTOR") && facts.lower_class == "diskdrive" &&
      hardware_queries::check_storage_model_id(id)) {
    return true;
  }
  if ((bus == "LPTENUM" || bus == "USBPRINT" || bus == "WSDPRINT") && facts.lower_class == "printer" &&
      hardware_queries::parse_vid_pid_rev(id)) {
    return true;
  }
  return bus == "INTELAUDIO" && hardware_queries::rank_audio_hardware_id(id).has_value();
}

// Lower-case letters fail, which is why the ID must be upper-cased first. A backslash is not in
// the list either, so an admitted ID has exactly one, the one after the bus. Dots and asterisks
// pass only for the kinds of ID that need them.
bool rest_characters_allowed(std::string_view bus, std::string_view rest, const IdFacts& facts) {
  const bool dot_allowed = facts.software_component || bus == "SCSI" || bus == "USBSTOR";
  return std::ranges::all_of(rest, [&](char c) {
    if (is_upper_letter(c) || is_digit(c)) return true;
    if (c == '&' || c == '-' || c == '_' || c == '{' || c == '}') return true;
    if (c == '.') return dot_allowed;
    return c == '*' && facts.elan_collection;
  });
}

// Gathers IDs over several sections, so the ID limit holds for the whole INF and repeated IDs
// merge. It keeps a reference to the context, which must outlive the reader.
class ModelReader {
 public:
  explicit ModelReader(const InfModelsContext& context)
      : context_(context), lower_class_(base::ascii_lower(context.setup_class)) {}

  Result<void> read_section(const std::vector<formats::inf::InfEntry>& entries) {
    for (const formats::inf::InfEntry& entry : entries) {
      if (entry.key.empty()) return fail(kInfMalformedModelsEntryText);
      const auto fields = formats::inf::split_inf_fields(entry.value);
      if (!fields) return fail(fields.error());
      if (fields->size() < kMinModelFields || fields->size() > kMaxModelFields) return fail(kInfModelFieldsText);
      // Only the second field, the primary hardware ID, is read; later fields just count towards
      // the limit. Upper-casing merges IDs that differ only in case and gives the form that
      // contains_any_listed_id looks up.
      if (auto admitted = admit(base::ascii_upper((*fields)[1])); !admitted) return admitted;
    }
    return {};
  }

  // Empties the reader, so call it once, after the last section.
  std::set<std::string> take_ids() { return std::move(ids_); }

 private:
  // Success means that the ID was either collected or deliberately skipped; only a failure refuses
  // the INF.
  Result<void> admit(std::string id) {
    const std::size_t backslash = id.find('\\');
    if (backslash == std::string::npos) return fail(kInfMissingBusText);
    const std::string_view bus = std::string_view(id).substr(0, backslash);
    const std::string_view rest = std::string_view(id).substr(backslash + 1);
    // Skipped before the admission rules, so listing it neither refuses the INF nor makes it a
    // match.
    if (lower_class_ == "ports" && id == kGenericFtdiPort) return {};
    const auto elan_class = hardware_queries::classify_elan_hid_collection(id);
    const IdFacts facts{lower_class_, hardware_queries::is_supported_software_component(id, context_.setup_class),
                        elan_class && base::equal_ignore_ascii_case(*elan_class, context_.setup_class)};
    // In these two classes the ID must be a supported software component; a bus such as PCI is not
    // enough.
    const bool component_class = lower_class_ == "softwarecomponent" || lower_class_ == "audioprocessingobject";
    if (id.size() > kMaxPrimaryHardwareIdBytes || rest.empty() || (component_class && !facts.software_component)) {
      return fail(kInfPrimaryIdText);
    }
    if (!bus_admits(bus, rest, id, facts)) return fail(kInfPrimaryIdText);
    if (bus == "MONITOR" && !is_monitor_rest(rest)) return fail(kInfPrimaryIdText);
    if (!rest_characters_allowed(bus, rest, facts)) return fail(kInfPrimaryIdText);
    // NPUs are served only by Intel's compute-accelerator INFs, and those serve nothing else.
    if (context_.compute_accelerator ? !hardware_queries::is_intel_npu_pci_id(id)
                                     : hardware_queries::intel_npu::base_id_matches(id)) {
      // The ID is left out without a failure. If no other ID remains, read_inf_models refuses the
      // INF in the end.
      return {};
    }
    // bus and rest are views into id, so nothing may use them after this move.
    ids_.insert(std::move(id));
    // Counted after the insertion, so duplicates are free: 16384 distinct IDs pass and the next
    // new one fails.
    if (ids_.size() > kMaxInfModelIds) return fail(kInfIdentityLimitText);
    return {};
  }

  const InfModelsContext& context_;
  std::string lower_class_;
  std::set<std::string> ids_{};
};

// The chosen decoration of one manufacturer entry as written, or nothing when none applies.
Result<std::optional<std::string_view>> choose_decoration(std::span<const std::string> decorations,
                                                          std::string_view target, std::uint32_t build) {
  // The views refer to the caller's strings, which must outlive the returned decoration.
  std::vector<std::pair<std::string_view, ModelsSpecificity>> applicable;
  for (const std::string& decoration : decorations) {
    const auto match = match_models_decoration(decoration, target, build);
    // A malformed decoration refuses the whole entry, even when another one beside it would apply.
    if (!match) return fail(match.error());
    if (const auto* specificity = std::get_if<ModelsSpecificity>(&*match)) {
      applicable.emplace_back(decoration, *specificity);
    }
  }
  if (applicable.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < applicable.size(); ++i) {
    // Takes the lead only if strictly better; a tie or an unpredictable ranking comes back as a
    // failure, not as false.
    const auto better = beats(applicable[i].second, applicable[best].second);
    if (!better) return fail(better.error());
    if (*better) best = i;
  }
  return applicable[best].first;
}

void cover_devices(const InfModelsContext& context, const model::Inventory& inventory, const std::set<std::string>& ids,
                   InfModelsResult& result) {
  // Sets keyed by device ID make the result lists sorted and free of repeats.
  std::set<std::string> covered;
  std::set<std::string> older;
  std::set<std::string> other;
  for (const model::Device& device : inventory.devices) {
    if (!device.present || (device.problem_code != 0 && device.problem_code != 28)) continue;
    const bool unknown = hardware_queries::device_is_unknown_without_driver(device);
    // A device without a driver may not have a usable class yet, so an unknown one is let through
    // whatever its class.
    if (!base::equal_ignore_ascii_case(device.device_class, context.setup_class) && !unknown) continue;
    bool is_covered = contains_any_listed_id(device.hardware_ids, ids);
    if (!is_covered && unknown) {
      // Second chance for unknown devices. These identities are looked up as given, without
      // upper-casing.
      const auto identities = hardware_queries::device_search_eligibility(device);
      is_covered = std::ranges::any_of(identities, [&](const std::string& identity) { return ids.contains(identity); });
    }
    if (!is_covered) continue;
    covered.insert(device.id);
    // A covered device joins at most one further list. With the same provider it counts as older
    // only if its version can be read and is lower than the INF's; an invalid comparison leaves it
    // merely covered.
    switch (candidates::words_equal_ignore_case(device.provider, context.provider)) {
      case candidates::WordsComparison::Equal: {
        const auto installed =
            device.driver_version ? candidates::parse_driver_version(*device.driver_version) : std::nullopt;
        if (installed && *installed < context.version) older.insert(device.id);
        break;
      }
      case candidates::WordsComparison::Different: other.insert(device.id); break;
      case candidates::WordsComparison::Invalid: break;
    }
  }
  result.covered_devices.assign(covered.begin(), covered.end());
  result.older_same_provider_devices.assign(older.begin(), older.end());
  result.other_provider_devices.assign(other.begin(), other.end());
}

}  // namespace

Result<DecorationMatch> match_models_decoration(std::string_view decoration, std::string_view target,
                                                std::uint32_t target_build) {
  const std::string lower = base::ascii_lower(decoration);
  // The parts are views into lower, so it has to stay alive to the end. "NTamd64.10.0...22000"
  // demands major 10 and build 22000: it applies to build 22631, but not to build 19045.
  const std::vector<std::string_view> parts = split_at_dots(lower);
  if (std::ranges::find(kModelsArchitectures, parts[0]) == kModelsArchitectures.end()) {
    return fail(kInfModelsArchitectureText);
  }
  // Decided before the remaining parts are read, so an unsupported version for another
  // architecture does not refuse the INF.
  if (parts[0] != target) return NotApplicable{};
  ModelsSpecificity specificity;
  if (parts.size() == kUndecoratedParts) return specificity;
  if (parts.size() < kVersionParts) return fail(kInfModelsOsVersionText);
  if (parts[1] == "10" && parts[2] == "0") {
    specificity.os_major = 10;
  } else if (parts[1] == "6" && std::ranges::find(kLegacyMinors, parts[2]) != kLegacyMinors.end()) {
    // Windows 6.x decorations still apply to the target, but beats ranks them below 10.0.
    specificity.os_major = 6;
    specificity.os_minor = static_cast<std::uint8_t>(parts[2][0] - '0');
  } else {
    return fail(kInfModelsOsVersionText);
  }
  if (parts.size() == kVersionParts) return specificity;
  // The product type may be "1" or left empty; an empty one demands nothing.
  if (parts[3] == "1") {
    specificity.workstation = true;
  } else if (!parts[3].empty()) {
    return fail(kInfModelsProductTypeText);
  }
  if (parts.size() == kProductParts) return specificity;
  // Five parts are refused, as are a filled suite part and a build under a 6.x version.
  if (parts.size() != kBuildParts || specificity.os_major != 10 || !parts[4].empty() ||
      !candidates::is_ascii_digits(parts[5])) {
    return fail(kInfModelsSuiteBuildText);
  }
  std::uint32_t build = 0;
  const auto [end, error] = std::from_chars(parts[5].data(), parts[5].data() + parts[5].size(), build);
  // from_chars reports a number beyond 32 bits as an error. A build of 14309 is refused as
  // invalid, not treated as a low demand.
  if (error != std::errc{} || end != parts[5].data() + parts[5].size() || build < kMinModelsBuild) {
    return fail(kInfModelsMinimumBuildText);
  }
  // Comes after the validity checks, so a malformed build is refused whatever the target is.
  if (build > target_build) return NotApplicable{};
  specificity.minimum_build = build;
  return specificity;
}

bool contains_any_listed_id(std::span<const std::string> hardware_ids, const std::set<std::string>& model_ids) {
  // Only the device side is upper-cased here; the model IDs must already be.
  return std::ranges::any_of(hardware_ids,
                             [&](const std::string& id) { return model_ids.contains(base::ascii_upper(id)); });
}

std::optional<std::uint32_t> parse_inf_integer(std::string_view text) {
  text = base::trim_white_space(text);
  int radix = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    radix = 16;
    text.remove_prefix(2);
  }
  // The sign is looked for after the prefix, so "0x+10" gives 16 while "+0x10" fails on its "x".
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no plus sign itself; this refuses a second sign, and also a prefix with
  // nothing behind it.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  // Trailing characters and overflow are refused alike. "0x00010001" passes and gives 65537.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<std::optional<std::string_view>> review_inf_dma_remapping(std::string_view bytes) {
  const auto text = formats::inf::decode_inf_text(bytes);
  if (!text) return fail(text.error());
  bool found = false;
  const formats::inf::InfLineLimits review_limits{kInfPolicyReviewLimitText, kInfPolicyReviewLimitText};
  auto lines = formats::inf::for_each_inf_line(
      *text,
      [&](std::string_view line) -> Result<void> {
        // Once a match is found, later lines are not split here, so they can neither undo it nor
        // fail in this callback.
        if (found) return {};
        const auto content = formats::inf::strip_inf_comment(line);
        if (!content) return fail(content.error());
        const auto fields = formats::inf::split_inf_fields(*content);
        if (!fields) return fail(fields.error());
        // The shape of an AddReg line: root, subkey, value name, flags, value. The section is not
        // looked at, so such a line counts wherever it stands, for example
        // HKR,Parameters,DmaRemappingCompatible,0x00010001,0.
        if (fields->size() != 5) return {};
        const auto& f = *fields;
        const bool parameters = base::equal_ignore_ascii_case(f[1], "parameters") &&
                                base::equal_ignore_ascii_case(f[2], "DmaRemappingCompatible");
        const bool management = base::equal_ignore_ascii_case(f[1], "dma management") &&
                                base::equal_ignore_ascii_case(f[2], "RemappingSupported");
        // An unreadable number is an empty optional, which equals neither the flag nor zero, so
        // the line is simply no match.
        found = base::equal_ignore_ascii_case(f[0], "hkr") && (parameters || management) &&
                parse_inf_integer(f[3]) == kRegistryDwordFlag && parse_inf_integer(f[4]) == 0u;
        return {};
      },
      review_limits);
  if (!lines) return fail(lines.error());
  if (!found) return std::nullopt;
  return kInfDmaOptOutFinding;
}

Result<InfModelsResult> read_inf_models(const InfModelsContext& context, const model::Inventory& inventory) {
  // The pointer is used unchecked; the caller must set sections.
  const formats::inf::InfSections& sections = *context.sections;
  const auto manufacturer = sections.find("manufacturer");
  if (manufacturer == sections.end()) return fail(kInfMissingManufacturerText);
  if (manufacturer->second.size() > kMaxInfManufacturers) return fail(kInfManufacturerCountText);
  ModelReader reader(context);
  std::set<std::string> selected;
  for (const formats::inf::InfEntry& entry : manufacturer->second) {
    if (entry.key.empty()) return fail(kInfMalformedManufacturerText);
    const auto fields = formats::inf::split_inf_fields(entry.value);
    if (!fields) return fail(fields.error());
    if (fields->size() < kMinManufacturerFields || fields->size() > kMaxManufacturerFields) {
      return fail(kInfUndecoratedText);
    }
    // Field 0 is the base name of the Models section; the decorations start at field 1.
    const auto chosen =
        choose_decoration(std::span(*fields).subspan(1), context.target_decoration, inventory.machine.build);
    if (!chosen) return fail(chosen.error());
    // No decoration of this manufacturer fits the target, which is normal as long as another one
    // supplies IDs.
    if (!*chosen) continue;
    // "Models" with "NTamd64.10.0" becomes "models.ntamd64.10.0"; the section table is searched in
    // lower case.
    std::string name = base::ascii_lower(fields->front() + "." + std::string(**chosen));
    // Two manufacturer entries that lead to the same section are refused instead of being read
    // twice.
    if (selected.size() == kMaxSelectedModelsSections || !selected.insert(name).second) {
      return fail(kInfRepeatedSelectionText);
    }
    const auto models = sections.find(name);
    if (models == sections.end()) return fail(kInfMissingModelsText);
    if (auto read = reader.read_section(models->second); !read) return fail(read.error());
  }
  std::set<std::string> ids = reader.take_ids();
  // Catches both an INF with no section for this target and one whose IDs were all skipped.
  if (selected.empty() || ids.empty()) return fail(kInfNoModelsText);
  InfModelsResult result;
  cover_devices(context, inventory, ids, result);
  result.model_ids.assign(ids.begin(), ids.end());
  return result;
}

}  // namespace quillet::catalog_readers
