/*
 * Turns the raw bytes of an INF into a summary for one target PC, or into the text of the first
 * refusal. The target is checked first, because the decoration it yields steers both the choice of
 * the catalog key and the later Models selection. The bytes are then decoded and split into
 * sections, the version section is checked and read into VersionFacts, and read_inf_models works
 * on views of those facts. Only after that are the strings moved into the summary.
 */
#include "catalog_readers/inf_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "base/ascii.h"
#include "base/device_names.h"
#include "candidates/driver_version.h"
#include "candidates/text_rules.h"
#include "catalog_readers/inf_models.h"
#include "catalog_readers/inf_reader_texts.h"
#include "formats/inf/inf_lexer.h"
#include "hardware_queries/intel_npu.h"

namespace quillet::catalog_readers {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kVersionSection = "version";
// An INF of this class must also carry the provider and class GUID below, all compared without
// regard to case.
constexpr std::string_view kComputeAcceleratorClass = "computeaccelerator";
constexpr std::string_view kComputeAcceleratorProvider = "Intel Corporation";
constexpr std::string_view kComputeAcceleratorGuid = "{F01A9D53-3FF6-48D2-9F97-C8A7004BE10C}";

// The setup classes that are accepted, in lower case, because the class is lower-cased before the
// lookup. Any other class refuses the INF.
constexpr std::array kBaseClasses{
    "net"sv,
    "hdc"sv,
    "usb"sv,
    "media"sv,
    "mouse"sv,
    "image"sv,
    "ports"sv,
    "system"sv,
    "camera"sv,
    "sensor"sv,
    "sdhost"sv,
    "display"sv,
    "monitor"sv,
    "printer"sv,
    "hidclass"sv,
    "keyboard"sv,
    "bluetooth"sv,
    "biometric"sv,
    "diskdrive"sv,
    "scsiadapter"sv,
    "securitydevices"sv,
    "softwarecomponent"sv,
    "computeaccelerator"sv,
    "audioprocessingobject"sv,
};

// Decorated catalog keys that may appear. Those for other architectures are tolerated but not
// used; an unlisted suffix refuses the INF.
constexpr std::array kCatalogKeys{"catalogfile.nt"sv,     "catalogfile.ntx86"sv,   "catalogfile.ntarm"sv,
                                  "catalogfile.ntia64"sv, "catalogfile.ntamd64"sv, "catalogfile.ntarm64"sv};

// Maps the names an architecture may have in the inventory to the decoration used in INF keys and
// section names.
struct ArchitectureDecoration {
  std::string_view architecture;
  std::string_view decoration;
};
constexpr std::array kArchitectures{
    ArchitectureDecoration{"x64", "ntamd64"},     ArchitectureDecoration{"amd64", "ntamd64"},
    ArchitectureDecoration{"x86_64", "ntamd64"},  ArchitectureDecoration{"arm64", "ntarm64"},
    ArchitectureDecoration{"aarch64", "ntarm64"}, ArchitectureDecoration{"x86", "ntx86"},
    ArchitectureDecoration{"i386", "ntx86"},
};

// Compares exactly, so the value must already be in lower case.
bool contains(auto const& list, std::string_view value) { return std::ranges::find(list, value) != list.end(); }

// Gives the decoration for this PC, or refuses a PC for which no INF can be judged. The returned
// view points to a constant, not to the inventory.
Result<std::string_view> check_target(const model::Inventory& inventory) {
  std::set<std::string> present_ids;
  for (const model::Device& device : inventory.devices) {
    if (!device.present) continue;
    // The coverage lists name devices by ID alone, so two present devices whose IDs differ only in
    // case could not be told apart. Absent devices are exempt.
    if (device.id.empty() || !present_ids.insert(base::ascii_upper(device.id)).second) {
      return fail(kInfAmbiguousDeviceText);
    }
  }
  const std::string os = base::ascii_lower(inventory.machine.os);
  // The server test is separate because it must win even if the name also contains a client
  // version.
  if ((!os.contains("windows 10") && !os.contains("windows 11")) || os.contains("server") ||
      inventory.machine.build < kMinInfTargetBuild) {
    return fail(kInfTargetOsText);
  }
  const std::string architecture = base::ascii_lower(inventory.machine.architecture);
  for (const ArchitectureDecoration& known : kArchitectures) {
    if (known.architecture == architecture) return known.decoration;
  }
  return fail(kInfTargetArchitectureText);
}

// Accepts a plain file name only: the permitted characters leave out slashes, backslashes and
// colons, so the name cannot hold a path.
bool is_safe_catalog_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxInfCatalogNameBytes || name.front() == '.' || name.contains("..")) {
    return false;
  }
  // The size is tested first, because size() - 4 would wrap around for a shorter name.
  if (name.size() < 4 || !base::equal_ignore_ascii_case(name.substr(name.size() - 4), ".cat")) return false;
  const bool allowed = std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
  // A reserved device name can consist of permitted characters only, so it needs its own test.
  return allowed && !base::is_reserved_device_name(name);
}

// A date part: an optional plus sign and decimal digits. Whether the sign may
// stand there is the calendar rule's question, not this one's.
std::optional<unsigned> parse_date_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || !candidates::is_ascii_digits(part)) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A run of digits too long for unsigned is reported as an error and gives nothing, not a wrapped
  // value.
  if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Expects a month from 1 to 12; other values would get 31. By the leap rule February has 29 days
// in 2000, but 28 in 1900.
unsigned days_in_month(unsigned month, unsigned year) {
  if (month == 2) return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  return 31;
}

// For values from 0 to 99: 7 gives "07". The braces build a string of two characters, not a count
// and a fill character.
std::string two_digits(unsigned value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// Turns month/day/year into year-month-day: "3/7/2024" becomes "2024-03-07".
Result<std::string> read_driver_date(std::string_view date) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = date.find('/', start);
    // Stops a fourth part before it is written past the end of the array, so "3/7/2024/" is
    // refused.
    if (count == parts.size()) return fail(kInfDriverVerDateText);
    parts[count++] = date.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (count != parts.size()) return fail(kInfDriverVerDateText);
  const auto month = parse_date_part(parts[0]);
  const auto day = parse_date_part(parts[1]);
  const auto year = parse_date_part(parts[2]);
  // The month must be known to be in range before days_in_month is asked below.
  if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *year < kMinDriverVerYear ||
      *year > kMaxDriverVerYear) {
    return fail(kInfDriverVerDateText);
  }
  // "2/30/2024" passes the range test and fails here. So does "+3/7/2024", since parse_date_part
  // lets the sign through; both get the calendar text.
  if (*day > days_in_month(*month, *year) ||
      !std::ranges::all_of(parts, [](std::string_view part) { return candidates::is_ascii_digits(part); })) {
    return fail(kInfCalendarDateText);
  }
  return std::string(parts[2]) + "-" + two_digits(*month) + "-" + two_digits(*day);
}

// Owns the strings that the Models stage sees through views, so it must stay in place until that
// stage is done.
struct VersionFacts {
  std::string provider;
  std::string setup_class;
  bool compute_accelerator = false;
  std::string catalog_file;
  std::string driver_version;
  candidates::DriverVersion parsed_version{};
  std::string driver_date;
};

Result<VersionFacts> read_version_section(const formats::inf::InfSections& sections, const model::Machine& machine,
                                          std::string_view target_decoration) {
  VersionFacts facts;
  const auto signature = formats::inf::lookup_inf_field(sections, kVersionSection, "signature");
  if (!signature) return fail(signature.error());
  if (!base::equal_ignore_ascii_case(formats::inf::trim_inf_quotes(*signature), "$windows nt$")) {
    return fail(kInfSignatureText);
  }

  const auto raw_provider = formats::inf::lookup_inf_field(sections, kVersionSection, "provider");
  if (!raw_provider) return fail(raw_provider.error());
  auto provider = formats::inf::substitute_inf_string(sections, *raw_provider);
  if (!provider) return fail(provider.error());
  // A percent sign that survives the substitution is refused, so an unreplaced string token cannot
  // pass as a provider name.
  if (provider->empty() || provider->size() > kMaxInfProviderBytes || provider->contains('%')) {
    return fail(kInfProviderText);
  }
  facts.provider = std::move(*provider);

  const auto raw_class = formats::inf::lookup_inf_field(sections, kVersionSection, "class");
  if (!raw_class) return fail(raw_class.error());
  auto setup_class = formats::inf::substitute_inf_string(sections, *raw_class);
  if (!setup_class) return fail(setup_class.error());
  facts.setup_class = std::move(*setup_class);
  const std::string lower_class = base::ascii_lower(facts.setup_class);
  facts.compute_accelerator = lower_class == kComputeAcceleratorClass;
  if (facts.compute_accelerator) {
    // Kept as a result of its own so that a missing GUID is refused with the compute-accelerator
    // text, not with the lookup's error.
    const auto guid = [&]() -> Result<std::string> {
      const auto raw = formats::inf::lookup_inf_field(sections, kVersionSection, "classguid");
      if (!raw) return fail(raw.error());
      return formats::inf::substitute_inf_string(sections, *raw);
    }();
    if (!hardware_queries::is_windows11_x64_client(machine) ||
        !base::equal_ignore_ascii_case(facts.provider, kComputeAcceleratorProvider) || !guid ||
        !base::equal_ignore_ascii_case(*guid, kComputeAcceleratorGuid)) {
      return fail(kInfComputeAcceleratorText);
    }
  }
  if (!contains(kBaseClasses, lower_class)) return fail(kInfBaseClassText);

  // Used without a check for end(), because the lookups above have already found fields in this
  // section.
  const std::vector<formats::inf::InfEntry>& version = sections.find(std::string(kVersionSection))->second;
  for (const formats::inf::InfEntry& entry : version) {
    // Extension INFs are refused here, and an unknown catalog suffix is refused instead of being
    // ignored.
    if (entry.key == "extensionid" || (entry.key.starts_with("catalogfile.") && !contains(kCatalogKeys, entry.key))) {
      return fail(kInfDecorationText);
    }
  }
  const auto has_key = [&](std::string_view key) {
    return std::ranges::any_of(version, [&](const formats::inf::InfEntry& entry) { return entry.key == key; });
  };
  std::string catalog_key = "catalogfile." + std::string(target_decoration);
  // The most specific key wins: for an x64 target "catalogfile.ntamd64", then "catalogfile.nt",
  // then "catalogfile". If none is there, the lookup of the plain key fails.
  if (!has_key(catalog_key)) catalog_key = has_key("catalogfile.nt") ? "catalogfile.nt" : "catalogfile";
  const auto catalog = formats::inf::lookup_inf_field(sections, kVersionSection, catalog_key);
  if (!catalog) return fail(catalog.error());
  facts.catalog_file = std::string(formats::inf::trim_inf_quotes(*catalog));
  if (!is_safe_catalog_name(facts.catalog_file)) return fail(kInfCatalogNameText);

  const auto driver_ver = formats::inf::lookup_inf_field(sections, kVersionSection, "driverver");
  if (!driver_ver) return fail(driver_ver.error());
  const auto fields = formats::inf::split_inf_fields(*driver_ver);
  if (!fields) return fail(fields.error());
  const auto parsed = fields->size() == 2 ? candidates::parse_driver_version((*fields)[1]) : std::nullopt;
  if (!parsed) return fail(kInfDriverVersionText);
  // The text is kept as written for the summary; the parsed form serves for comparing with
  // installed drivers.
  facts.driver_version = (*fields)[1];
  facts.parsed_version = *parsed;
  auto date = read_driver_date((*fields)[0]);
  if (!date) return fail(date.error());
  facts.driver_date = std::move(*date);
  return facts;
}

}  // namespace

Result<InfSummary> read_inf(std::string_view bytes, const model::Inventory& inventory) {
  const auto target_decoration = check_target(inventory);
  if (!target_decoration) return fail(target_decoration.error());
  const auto text = formats::inf::decode_inf_text(bytes);
  if (!text) return fail(text.error());
  // Tested on the decoded text, since in raw UTF-16 a zero byte can be half of an ordinary
  // character.
  if (text->contains('\0')) return fail(formats::inf::kInfNulText);
  const auto sections = formats::inf::parse_inf_sections(*text);
  if (!sections) return fail(sections.error());
  auto version = read_version_section(*sections, inventory.machine, *target_decoration);
  if (!version) return fail(version.error());
  // The context borrows the sections and the version facts, so neither may be moved or changed
  // before read_inf_models returns.
  const InfModelsContext context{
      &*sections,        version->setup_class, version->provider, version->parsed_version, version->compute_accelerator,
      *target_decoration};
  auto models = read_inf_models(context, inventory);
  if (!models) return fail(models.error());
  // Moving is possible now because the Models result owns its strings and holds no view of the
  // version facts.
  return InfSummary{std::move(version->driver_version),       std::move(version->driver_date),
                    std::move(version->catalog_file),         std::move(version->provider),
                    std::move(version->setup_class),          std::move(models->model_ids),
                    std::move(models->covered_devices),       std::move(models->older_same_provider_devices),
                    std::move(models->other_provider_devices)};
}

}  // namespace quillet::catalog_readers
