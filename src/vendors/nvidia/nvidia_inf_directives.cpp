/*
 * Turns directive texts of an INF into checked values, or into an error with a constant sentence.
 * The grammars share one pattern: cut the text at a separator, test the shape and digit counts of
 * the parts, and only then convert and range-check the numbers. The version readers build on each
 * other, from four plain numbers to the NVIDIA form to the release text. The two section lookups
 * work on the parsed section map instead and rely on its lower-case names and byte order. No state
 * is kept between calls, so the functions can be used in any order.
 */
#include "vendors/nvidia/nvidia_inf_directives.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

#include "base/ascii.h"
#include "base/device_names.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kArchitectureText = "Unsupported NVIDIA Models architecture";
constexpr std::string_view kProductSuiteText = "Unsupported NVIDIA Models product or suite decoration";
constexpr std::string_view kMinimumBuildText = "Unsupported NVIDIA Models minimum build";
constexpr std::string_view kOsDecorationText = "Unsupported NVIDIA Models OS decoration";
constexpr std::string_view kOsNumberText = "Invalid NVIDIA Models OS number";
constexpr std::string_view kOsNumberOverflowText = "NVIDIA Models OS number overflow";
constexpr std::string_view kDriverVerText = "Invalid NVIDIA INF DriverVer";
constexpr std::string_view kDriverVerDateText = "Invalid NVIDIA INF DriverVer date";
constexpr std::string_view kCalendarDateText = "Invalid NVIDIA driver calendar date";
constexpr std::string_view kMissingVersionText = "Missing NVIDIA INF Version";
constexpr std::string_view kCatalogDecorationText = "Unknown NVIDIA INF catalog decoration";
constexpr std::string_view kNoCatalogText = "NVIDIA INF has no catalog for this architecture";
constexpr std::string_view kUnsafeCatalogText = "Unsafe NVIDIA INF catalog filename";
constexpr std::string_view kDdinstallReferenceText = "Invalid NVIDIA DDInstall reference";
constexpr std::string_view kDdinstallDecorationText = "Unsupported NVIDIA DDInstall decoration";
constexpr std::string_view kOsDecoratedDdinstallText = "OS-decorated NVIDIA DDInstall is unsupported";
constexpr std::string_view kMissingDdinstallText = "NVIDIA selected DDInstall section is missing";

// Upper case, because IDs are upper-cased before they are compared with it.
constexpr std::string_view kNvidiaPciIdPrefix = "PCI\\VEN_10DE&DEV_";
constexpr std::string_view kSubsysName = "SUBSYS";
constexpr std::string_view kRevisionName = "REV";
constexpr std::string_view kSubsysComponent = "SUBSYS_";
constexpr std::size_t kDeviceDigits = 4;
constexpr std::size_t kRevisionDigits = 2;
constexpr std::size_t kSubsysDigits = 8;

// Ten digits are enough for 4294967295, and the largest ten-digit number still fits the 64-bit
// accumulator, so the range can be tested after conversion.
constexpr std::size_t kMaxOsNumberDigits = 10;
constexpr std::size_t kMaxVersionPartDigits = 5;
constexpr std::uint32_t kMaxVersionPart = 65'535;
// Windows 10 is 10.0; newer majors or minors name systems no client runs yet.
constexpr std::uint32_t kWindows10Major = 10;

constexpr std::uint16_t kNvidiaBranchMajors[] = {31, 32};
constexpr std::uint16_t kNvidiaBranchThirds[] = {15, 16};
constexpr std::uint16_t kMaxNvidiaBranchBuild = 9'999;

constexpr std::uint32_t kMinDriverYear = 2000;
constexpr std::uint32_t kMaxDriverYear = 2100;

// One character plus ".cat".
constexpr std::size_t kMinCatalogNameBytes = 5;
constexpr std::size_t kMaxCatalogNameBytes = 128;
constexpr std::size_t kMinDecoratedCatalogKeyBytes = 12;
constexpr std::string_view kCatalogDecorationPrefix = "catalogfile.";
// Recognising a key is not choosing it: the x86, ARM and Itanium keys are listed so that their
// presence is no error.
constexpr std::string_view kKnownCatalogKeys[] = {"catalogfile.nt",     "catalogfile.ntx86",   "catalogfile.ntarm",
                                                  "catalogfile.ntia64", "catalogfile.ntamd64", "catalogfile.ntarm64"};
// In the order they are preferred for an x64 client.
constexpr std::string_view kX64CatalogKeys[] = {"catalogfile.ntamd64", "catalogfile.nt", "catalogfile"};

constexpr std::string_view kSkippedArchitectures[] = {"ntx86", "ntarm", "ntia64", "ntarm64"};
constexpr std::string_view kX64Architecture = "ntamd64";
constexpr std::string_view kNeutralArchitecture = "nt";

// Part counts after cutting at dots: "ntamd64" gives 1, "ntamd64.10.0" gives 3, and
// "ntamd64.10.0...22000" gives 6, the fourth and fifth being empty.
constexpr std::size_t kUndecoratedParts = 1;
constexpr std::size_t kVersionParts = 3;
constexpr std::size_t kBuildParts = 6;

// Empty parts are kept, so "a..b" gives "a", "" and "b", and even an empty text gives one part;
// callers rely on that when they take front() unchecked. The parts are views into `text`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool is_ascii_decimal(char c) { return c >= '0' && c <= '9'; }

bool contains(std::span<const std::string_view> list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

// Digits only, so the value cannot fail to parse once the digit count is bounded.
std::uint64_t digits_value(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

bool is_leap_year(std::uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::uint32_t days_in_month(std::uint32_t month, std::uint32_t year) {
  constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days for an impossible month makes every day from 1 up too large, so the date check needs
  // no month test of its own.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

// The length test must come first: it keeps size() - 4 from wrapping on a short name. The
// character set leaves out slashes, colons and spaces, so a name that passes is a bare file name
// without a path.
bool is_safe_catalog_name(std::string_view name) {
  if (name.size() < kMinCatalogNameBytes || name.size() > kMaxCatalogNameBytes || name.starts_with('.') ||
      !base::ascii_lower(name.substr(name.size() - 4)).ends_with(".cat") ||
      !std::ranges::all_of(name, is_nvidia_inf_name_character)) {
    return false;
  }
  return !base::is_reserved_device_name(name);
}

}  // namespace

bool is_ascii_decimal_text(std::string_view text) { return std::ranges::all_of(text, is_ascii_decimal); }

bool is_valid_pci_hardware_id(std::string_view id) {
  // The components below are views into this copy, so it has to live until the end of the
  // function.
  const std::string upper = base::ascii_upper(id);
  if (!upper.starts_with(kNvidiaPciIdPrefix)) return false;
  const auto components = split(std::string_view(upper).substr(kNvidiaPciIdPrefix.size()), '&');
  // The prefix already consumed "DEV_", so the first component is the bare device number.
  if (!base::is_hex_any_case(components.front(), kDeviceDigits)) return false;
  bool revision = false;
  bool subsystem = false;
  for (std::size_t at = 1; at < components.size(); ++at) {
    const std::string_view component = components[at];
    const std::size_t underscore = component.find('_');
    if (underscore == std::string_view::npos) return false;
    const std::string_view name = component.substr(0, underscore);
    const std::string_view value = component.substr(underscore + 1);
    // The flags make a repeated REV_ or SUBSYS_ fall through to the refusal, as an unknown name or
    // a wrong digit count does.
    if (name == kRevisionName && !revision && base::is_hex_any_case(value, kRevisionDigits)) {
      revision = true;
    } else if (name == kSubsysName && !subsystem && base::is_hex_any_case(value, kSubsysDigits)) {
      subsystem = true;
    } else {
      return false;
    }
  }
  return true;
}

bool has_subsystem_specific_nvidia_id(std::span<const std::string> hardware_ids) {
  return std::ranges::any_of(hardware_ids, [](const std::string& id) {
    // Validation ignores case, so the search needs upper case too; otherwise a valid ID with
    // "&subsys_" would be missed.
    return is_valid_pci_hardware_id(id) && base::ascii_upper(id).find("&SUBSYS_") != std::string::npos;
  });
}

std::optional<std::string_view> next_subsys_component(std::string_view id) {
  for (const std::string_view component : split(id, '&')) {
    if (component.starts_with(kSubsysComponent)) return component;
  }
  return std::nullopt;
}

Result<std::uint32_t> parse_models_os_number(std::string_view text) {
  // The digit limit counts leading zeros, so eleven digits are invalid whatever their value. With
  // ten, 4294967295 passes and 4294967296 is reported as an overflow.
  if (text.empty() || text.size() > kMaxOsNumberDigits || !is_ascii_decimal_text(text)) return fail(kOsNumberText);
  const std::uint64_t value = digits_value(text);
  if (value > UINT32_MAX) return fail(kOsNumberOverflowText);
  return static_cast<std::uint32_t>(value);
}

Result<ModelsDecoration> parse_models_decoration(std::string_view decoration, std::uint32_t client_build) {
  const std::string lower = base::ascii_lower(decoration);
  const auto parts = split(lower, '.');
  // Decided on the architecture alone, before the rest is read, so a skipped architecture never
  // fails on its numbers.
  if (contains(kSkippedArchitectures, parts.front())) return ModelsDecoration{};
  if (parts.front() != kX64Architecture) return fail(kArchitectureText);
  ModelsDecoration result{.applicable = true};
  if (parts.size() == kUndecoratedParts) return result;
  if (parts.size() != kVersionParts && parts.size() != kBuildParts) return fail(kOsDecorationText);
  auto major = parse_models_os_number(parts[1]);
  if (!major) return fail(major.error());
  auto minor = parse_models_os_number(parts[2]);
  if (!minor) return fail(minor.error());
  result.major = *major;
  result.minor = *minor;
  if (parts.size() == kBuildParts) {
    // The product and suite fields must be empty, and the six-part form is refused below major 10.
    if (!parts[3].empty() || !parts[4].empty() || result.major < kWindows10Major) return fail(kProductSuiteText);
    auto build = parse_models_os_number(parts[5]);
    if (!build) return fail(build.error());
    // 14309 is refused and 14310 is the lowest build accepted.
    if (*build <= kMaxRefusedModelsBuild) return fail(kMinimumBuildText);
    result.build = *build;
  }
  // A three-part decoration for an older system, such as 6.1, stays applicable whatever the client
  // build.
  if (result.major < kWindows10Major) return result;
  // With build 22000, a client on 22631 matches and one on 19045 does not. Without a build field
  // the value is 0, which any client meets. A version such as 10.1 or 11.0 is not an error, only
  // not applicable.
  result.applicable = result.major == kWindows10Major && result.minor == 0 && result.build <= client_build;
  return result;
}

std::optional<DriverVersion4> parse_dotted_version4(std::string_view text) {
  const auto parts = split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  DriverVersion4 version{};
  for (std::size_t at = 0; at < parts.size(); ++at) {
    // Emptiness needs its own test because the digit check accepts an empty text. Leading zeros
    // pass within five digits, so "00015" reads as 15.
    if (parts[at].empty() || parts[at].size() > kMaxVersionPartDigits || !is_ascii_decimal_text(parts[at]))
      return std::nullopt;
    const std::uint64_t value = digits_value(parts[at]);
    if (value > kMaxVersionPart) return std::nullopt;
    version[at] = static_cast<std::uint16_t>(value);
  }
  return version;
}

std::optional<DriverVersion4> parse_nvidia_branch_version(std::string_view text) {
  const auto version = parse_dotted_version4(text);
  if (!version) return std::nullopt;
  const auto [a, b, c, d] = *version;
  if (std::ranges::find(kNvidiaBranchMajors, a) == std::end(kNvidiaBranchMajors) || b != 0 ||
      std::ranges::find(kNvidiaBranchThirds, c) == std::end(kNvidiaBranchThirds) || d > kMaxNvidiaBranchBuild) {
    return std::nullopt;
  }
  return version;
}

std::optional<std::string> nvidia_display_version(std::string_view text) {
  const auto version = parse_nvidia_branch_version(text);
  if (!version) return std::nullopt;
  // The last digit of the third part goes in front of the four-digit build: for 32.0.15.8157 that
  // is 5 * 10000 + 8157 = 58157. The limit of 9999 on the build keeps it from carrying into that
  // digit.
  const std::uint32_t number = (static_cast<std::uint32_t>((*version)[2]) % 10) * 10'000 + (*version)[3];
  std::string release = std::to_string(number / 100);
  release += '.';
  // Both digits are written out, so 53203 becomes 532.03 and not 532.3.
  const std::uint32_t hundredths = number % 100;
  release += static_cast<char>('0' + hundredths / 10);
  release += static_cast<char>('0' + hundredths % 10);
  return release;
}

Result<NvidiaDriverVer> parse_nvidia_driver_ver(std::string_view value) {
  auto fields = split_inf_fields(value);
  if (!fields) return fail(fields.error());
  // Only the four-number shape is required here, not the NVIDIA form.
  if (fields->size() != 2 || !parse_dotted_version4((*fields)[1])) return fail(kDriverVerText);
  const std::string& date = (*fields)[0];
  // One separator is chosen for the whole date, so a mix such as 01/28-2025 yields two parts and
  // is refused.
  const auto parts = split(date, date.find('/') != std::string::npos ? '/' : '-');
  if (parts.size() != 3 || parts[0].size() != 2 || parts[1].size() != 2 || parts[2].size() != 4 ||
      !is_ascii_decimal_text(parts[0]) || !is_ascii_decimal_text(parts[1]) || !is_ascii_decimal_text(parts[2])) {
    return fail(kDriverVerDateText);
  }
  const auto month = static_cast<std::uint32_t>(digits_value(parts[0]));
  const auto day = static_cast<std::uint32_t>(digits_value(parts[1]));
  const auto year = static_cast<std::uint32_t>(digits_value(parts[2]));
  if (day < 1 || year < kMinDriverYear || year > kMaxDriverYear || day > days_in_month(month, year)) {
    return fail(kCalendarDateText);
  }
  // The input is month first: 01/28/2025 becomes 2025-01-28.
  std::string iso(parts[2]);
  iso += '-';
  iso += parts[0];
  iso += '-';
  iso += parts[1];
  return NvidiaDriverVer{std::move(iso), (*fields)[1]};
}

Result<InfCatalogChoice> select_inf_catalog(const NvidiaInfSections& sections) {
  const auto version = sections.find(std::string_view("version"));
  if (version == sections.end()) return fail(kMissingVersionText);
  // Every key is checked before a catalog is chosen, so an unknown decoration refuses the file
  // even when an ntamd64 catalog is present. Plain "catalogfile" has no dot and passes.
  for (const std::string& line : version->second) {
    auto assignment = split_inf_assignment(line);
    if (!assignment) return fail(assignment.error());
    const std::string key = base::ascii_lower(assignment->key);
    if (key.size() >= kMinDecoratedCatalogKeyBytes && key.starts_with(kCatalogDecorationPrefix) &&
        !contains(kKnownCatalogKeys, key)) {
      return fail(kCatalogDecorationText);
    }
  }
  for (const std::string_view directive : kX64CatalogKeys) {
    auto found = find_inf_directive(sections, "version", directive);
    if (!found) return fail(found.error());
    if (!*found) continue;
    auto name = parse_inf_field_value(**found);
    if (!name) return fail(name.error());
    // A preferred directive with an unacceptable name ends the search; it does not fall back to
    // the next one.
    if (!is_safe_catalog_name(*name)) return fail(kUnsafeCatalogText);
    return InfCatalogChoice{std::move(*name), std::string(directive)};
  }
  return fail(kNoCatalogText);
}

Result<std::string> resolve_ddinstall_section(const NvidiaInfSections& sections, std::string_view reference) {
  if (!is_nvidia_inf_name(reference)) return fail(kDdinstallReferenceText);
  const std::string name = base::ascii_lower(reference);
  const std::string decorated = name + "." + std::string(kNeutralArchitecture);
  // The map is ordered by bytes, so all names beginning with "<name>.nt" are adjacent, and the
  // walk can start at the first and stop at the first that differs.
  for (auto section = sections.lower_bound(decorated);
       section != sections.end() && section->first.starts_with(decorated); ++section) {
    const auto components = split(std::string_view(section->first).substr(name.size() + 1), '.');
    const std::string_view architecture = components.front();
    if (contains(kSkippedArchitectures, architecture)) continue;
    if (architecture != kNeutralArchitecture && architecture != kX64Architecture) return fail(kDdinstallDecorationText);
    // Only a number after the architecture marks an OS decoration: "<name>.ntamd64.10.0" is
    // refused, while a suffix such as "<name>.nt.services" passes. An empty component counts as a
    // number here.
    if (components.size() > 1 && is_ascii_decimal_text(components[1])) return fail(kOsDecoratedDdinstallText);
  }
  // The most specific name wins: ntamd64, then nt, then the undecorated section. Sections with a
  // further suffix are never candidates.
  for (const std::string& candidate : {name + "." + std::string(kX64Architecture), decorated, name}) {
    if (sections.contains(candidate)) return candidate;
  }
  return fail(kMissingDdinstallText);
}

}  // namespace quillet::vendors::nvidia
