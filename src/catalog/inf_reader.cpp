/*
 * Turns the bytes of a driver INF into a summary of its version data and of the inventory devices
 * it concerns. read_inf runs fixed stages: check the target machine, decode the text, build the
 * section table, read the version section, then have read_inf_models match the devices. The first
 * failing stage ends the run with its error. Section names and keys are lower-cased while the
 * table is built, and later lookups depend on that. The plain and the MSI lookups share one
 * implementation and differ in whether lines without a key are tolerated.
 */
#include "catalog/inf_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "base/ascii.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "candidates/driver_version.h"
#include "candidates/text_rules.h"
#include "catalog/inf_models.h"
#include "hardware_queries/intel_npu.h"

namespace quillet::catalog {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// Section names and keys in these constants are in lower case, because they are compared exactly
// with the folded names in the table.
constexpr std::string_view kVersionSection = "version";
constexpr std::string_view kStringsSection = "strings";
constexpr std::string_view kInterfacesSuffix = ".interfaces";
constexpr std::string_view kDelRegPrefix = "delreg_";
// The one continued line Windows' own network INFs carry, read as a plain entry.
constexpr std::string_view kDelRegNdiLine = "hkr, ndi\\";
constexpr std::string_view kComputeAcceleratorClass = "computeaccelerator";
constexpr std::string_view kComputeAcceleratorProvider = "Intel Corporation";
constexpr std::string_view kComputeAcceleratorGuid = "{F01A9D53-3FF6-48D2-9F97-C8A7004BE10C}";

constexpr std::array kBaseClasses{
    "net"sv,       "hdc"sv,       "usb"sv,       "media"sv,           "mouse"sv,       "image"sv,
    "ports"sv,     "system"sv,    "camera"sv,    "sensor"sv,          "sdhost"sv,      "display"sv,
    "monitor"sv,   "printer"sv,   "hidclass"sv,  "keyboard"sv,        "bluetooth"sv,   "biometric"sv,
    "diskdrive"sv, "scsiadapter"sv, "securitydevices"sv, "softwarecomponent"sv, "computeaccelerator"sv,
    "audioprocessingobject"sv,
};

// Other decorated catalog keys make read_version_section refuse the INF. Listed keys for a
// different architecture may be present but are not read.
constexpr std::array kCatalogKeys{"catalogfile.nt"sv,    "catalogfile.ntx86"sv,  "catalogfile.ntarm"sv,
                                  "catalogfile.ntia64"sv, "catalogfile.ntamd64"sv, "catalogfile.ntarm64"sv};

// Entries are in upper case because is_safe_catalog_name folds the name that way before it
// searches.
constexpr std::array kReservedDeviceNames{"CON"sv,  "PRN"sv,  "AUX"sv,  "NUL"sv,  "COM1"sv, "COM2"sv, "COM3"sv,
                                          "COM4"sv, "COM5"sv, "COM6"sv, "COM7"sv, "COM8"sv, "COM9"sv, "LPT1"sv,
                                          "LPT2"sv, "LPT3"sv, "LPT4"sv, "LPT5"sv, "LPT6"sv, "LPT7"sv, "LPT8"sv,
                                          "LPT9"sv};

struct ArchitectureDecoration {
  std::string_view architecture;
  std::string_view decoration;
};
// Several spellings of an architecture lead to one decoration; they are compared with lower-cased
// text.
constexpr std::array kArchitectures{
    ArchitectureDecoration{"x64", "ntamd64"},   ArchitectureDecoration{"amd64", "ntamd64"},
    ArchitectureDecoration{"x86_64", "ntamd64"}, ArchitectureDecoration{"arm64", "ntarm64"},
    ArchitectureDecoration{"aarch64", "ntarm64"}, ArchitectureDecoration{"x86", "ntx86"},
    ArchitectureDecoration{"i386", "ntx86"},
};

bool contains(auto const& list, std::string_view value) { return std::ranges::find(list, value) != list.end(); }

Result<std::string_view> check_target(const model::Inventory& inventory) {
  std::set<std::string> present_ids;
  for (const model::Device& device : inventory.devices) {
    if (!device.present) continue;
    // IDs are folded before the insertion, so two present devices that differ in letter case alone
    // count as ambiguous. Devices that are not present are not checked.
    if (device.id.empty() || !present_ids.insert(base::ascii_upper(device.id)).second) {
      return fail(kInfAmbiguousDeviceText);
    }
  }
  const std::string os = base::ascii_lower(inventory.machine.os);
  if ((!os.contains("windows 10") && !os.contains("windows 11")) || os.contains("server") ||
      inventory.machine.build < kMinInfTargetBuild) {
    return fail(kInfTargetOsText);
  }
  const std::string architecture = base::ascii_lower(inventory.machine.architecture);
  for (const ArchitectureDecoration& known : kArchitectures) {
    // The returned view refers to a string literal, so it stays valid after the local strings are
    // gone.
    if (known.architecture == architecture) return known.decoration;
  }
  return fail(kInfTargetArchitectureText);
}

// Rebuilds text that is not UTF-8 with its comment lines emptied, so that
// comments in other code pages, as vendors write them, do not matter.
Result<std::string> drop_comment_lines(std::string_view text) {
  std::string rebuilt;
  rebuilt.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    // A carriage return and a line feed each end a line, so "a\r\nb" is rebuilt as "a\n\nb\n". The
    // extra empty line does no harm, because add_line skips empty lines.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(" \t");
    // Just lines that start with a semicolon, after blanks, are emptied. A comment behind an entry
    // stays, and other code pages in it still fail the UTF-8 check below.
    if (first == std::string_view::npos || line[first] != ';') rebuilt += line;
    rebuilt += '\n';
    start = end + 1;
  }
  if (!base::is_valid_utf8(rebuilt)) return fail(kInfEncodingText);
  return rebuilt;
}

bool is_continued_line_exception(std::string_view section, std::string_view line) {
  return section.starts_with(kDelRegPrefix) && base::equal_ignore_ascii_case(line, kDelRegNdiLine);
}

// The section table builder: one header or entry per line.
class SectionBuilder {
 public:
  Result<void> add_line(std::string_view raw) {
    const auto stripped = strip_inf_comment(raw);
    if (!stripped) return fail(stripped.error());
    const std::string_view line = *stripped;
    // The tests below read the first and last character, which an empty line does not have.
    if (line.empty()) return {};
    // A continued line is refused rather than joined, except for the one known entry, which is
    // then stored as it stands.
    if (line.back() == '\\' && !(current_ && is_continued_line_exception(current_->first, line))) {
      return fail(kInfContinuedLineText);
    }
    if (line.front() == '[') return add_header(line);
    return add_entry(line);
  }

  // Moves the table out, so it is called once, after the last line.
  InfSections take() { return std::move(sections_); }

 private:
  Result<void> add_header(std::string_view line) {
    const std::size_t close = line.find(']', 1);
    if (close == std::string_view::npos) return fail(kInfSectionText);
    std::string name = base::ascii_lower(line.substr(1, close - 1));
    const std::string_view after = base::trim_white_space(line.substr(close + 1));
    // A lone bar may follow a header such as "[Foo.NT.Interfaces] |"; after "[Foo.NT]" it is an
    // error, and so is any other text behind the bracket.
    const bool interface_bar =
        after == "|" && name.size() > kInterfacesSuffix.size() && name.ends_with(kInterfacesSuffix);
    if (!after.empty() && !interface_bar) return fail(kInfSectionText);
    if (name.empty() || name.size() > kMaxInfSectionNameBytes || sections_.size() >= kMaxInfSections) {
      return fail(kInfDuplicateSectionText);
    }
    const auto [inserted, fresh] = sections_.try_emplace(std::move(name));
    // Repeated sections are refused, not merged, and since names are folded "[Version]" and
    // "[VERSION]" collide.
    if (!fresh) return fail(kInfDuplicateSectionText);
    // Entries go to this section until the next header. The pointer is kept across later
    // insertions, so the table type must leave its elements in place when it grows.
    current_ = &*inserted;
    return {};
  }

  Result<void> add_entry(std::string_view line) {
    // The first equals sign splits the line, even one inside quotes: `a = b=c` gives the key "a"
    // and the value "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      if (!current_) return fail(kInfEntryOutsideText);
      // The empty key marks a line without an equals sign; lookup_field uses it to recognize such
      // lines.
      current_->second.push_back(InfEntry{{}, std::string(line)});
      return {};
    }
    const std::string_view key = base::trim_white_space(line.substr(0, equals));
    if (!current_ || key.empty()) return fail(kInfMalformedEntryText);
    std::string folded = base::ascii_lower(key);
    // A DriverVer in an install section could contradict the one in the version section, so the
    // whole INF is refused.
    if (folded == "driverver" && current_->first != kVersionSection) return fail(kInfInstallDriverVerText);
    // The key alone is folded; the value keeps its letter case and quotes for the functions that
    // read it later.
    current_->second.push_back(InfEntry{std::move(folded), std::string(base::trim_white_space(line.substr(equals + 1)))});
    return {};
  }

  InfSections sections_{};
  InfSections::value_type* current_ = nullptr;
};

Result<std::string> lookup_field(const InfSections& sections, std::string_view section, std::string_view key,
                                 bool refuse_keyless_entries) {
  const auto found = sections.find(std::string(section));
  if (found == sections.end()) return fail(kInfMissingMetadataText);
  const InfEntry* match = nullptr;
  for (const InfEntry& entry : found->second) {
    // The scan goes on after a match so that a repeated key is found and refused instead of the
    // first one winning. `key` must already be in lower case.
    if (entry.key != key) continue;
    if (match) return fail(kInfMissingFieldText);
    match = &entry;
  }
  if (!match) return fail(kInfMissingFieldText);
  // Looks at the whole section, so one keyless line fails the lookup even when the wanted key is
  // there exactly once.
  if (refuse_keyless_entries &&
      std::ranges::any_of(found->second, [](const InfEntry& entry) { return entry.key.empty(); })) {
    return fail(kInfMalformedMetadataText);
  }
  return match->value;
}

Result<std::string> substitute_string(const InfSections& sections, std::string_view value,
                                      bool refuse_keyless_entries) {
  // A token is replaced when it makes up the entire value. "%Name%" is looked up, while "%Name%
  // Inc" is returned with its percent signs.
  if (value.size() < 2 || value.front() != '%' || value.back() != '%') return std::string(trim_inf_quotes(value));
  const auto found = lookup_field(sections, kStringsSection, base::ascii_lower(value.substr(1, value.size() - 2)),
                                  refuse_keyless_entries);
  if (!found) return fail(found.error());
  // Replacement goes one level deep; a string that refers to another string is an error, which
  // also rules out endless references.
  if (found->contains('%')) return fail(kInfNestedStringText);
  return std::string(trim_inf_quotes(*found));
}

bool is_safe_catalog_name(std::string_view name) {
  // A leading dot and two adjacent dots are refused here because the character test below allows
  // dots.
  if (name.empty() || name.size() > kMaxInfCatalogNameBytes || name.front() == '.' || name.contains("..")) {
    return false;
  }
  // The length is tested first, since taking the last four characters of a shorter name would
  // start before its beginning.
  if (name.size() < 4 || !base::equal_ignore_ascii_case(name.substr(name.size() - 4), ".cat")) return false;
  const bool allowed = std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
  // Windows reserves device names whatever extension follows, so the part before the first dot is
  // compared: "con.x.cat" is refused because of "CON".
  return allowed && !contains(kReservedDeviceNames, base::ascii_upper(name.substr(0, name.find('.'))));
}

// A date part: an optional plus sign and decimal digits. Whether the sign may
// stand there is the calendar rule's question, not this one's.
std::optional<unsigned> parse_date_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || !candidates::is_ascii_digits(part)) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

unsigned days_in_month(unsigned month, unsigned year) {
  // Gregorian rule: February has 29 days in 2000 and 2024 but 28 in 1900.
  if (month == 2) return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  return 31;
}

// Holds for values below 100, which the checked month and day are: 7 becomes "07".
std::string two_digits(unsigned value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// The INF writes month, day and year; "06/21/2006" becomes "2006-06-21".
Result<std::string> read_driver_date(std::string_view date) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = date.find('/', start);
    // Tested before the part is stored, so a fourth part is an error and not a write past the
    // array.
    if (count == parts.size()) return fail(kInfDriverVerDateText);
    parts[count++] = date.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (count != parts.size()) return fail(kInfDriverVerDateText);
  const auto month = parse_date_part(parts[0]);
  const auto day = parse_date_part(parts[1]);
  const auto year = parse_date_part(parts[2]);
  if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *year < kMinDriverVerYear ||
      *year > kMaxDriverVerYear) {
    return fail(kInfDriverVerDateText);
  }
  // A plus sign passes the parsing and the range test above and is refused here, so "+6/21/2006"
  // gets the calendar error, just as "02/30/2006" does.
  if (*day > days_in_month(*month, *year) ||
      !std::ranges::all_of(parts, [](std::string_view part) { return candidates::is_ascii_digits(part); })) {
    return fail(kInfCalendarDateText);
  }
  return std::string(parts[2]) + "-" + two_digits(*month) + "-" + two_digits(*day);
}

struct VersionFacts {
  std::string provider;
  std::string setup_class;
  bool compute_accelerator = false;
  std::string catalog_file;
  std::string driver_version;
  candidates::DriverVersion parsed_version{};
  std::string driver_date;
};

Result<VersionFacts> read_version_section(const InfSections& sections, const model::Machine& machine,
                                          std::string_view target_decoration) {
  VersionFacts facts;
  const auto signature = lookup_inf_field(sections, kVersionSection, "signature");
  if (!signature) return fail(signature.error());
  if (!base::equal_ignore_ascii_case(trim_inf_quotes(*signature), "$windows nt$")) return fail(kInfSignatureText);

  const auto raw_provider = lookup_inf_field(sections, kVersionSection, "provider");
  if (!raw_provider) return fail(raw_provider.error());
  auto provider = substitute_inf_string(sections, *raw_provider);
  if (!provider) return fail(provider.error());
  // A remaining percent sign means that the value held more than a single token, such as "%Mfg%
  // Inc", and was not replaced.
  if (provider->empty() || provider->size() > kMaxInfProviderBytes || provider->contains('%')) {
    return fail(kInfProviderText);
  }
  facts.provider = std::move(*provider);

  const auto raw_class = lookup_inf_field(sections, kVersionSection, "class");
  if (!raw_class) return fail(raw_class.error());
  auto setup_class = substitute_inf_string(sections, *raw_class);
  if (!setup_class) return fail(setup_class.error());
  facts.setup_class = std::move(*setup_class);
  // The lower-case copy serves the comparisons; the summary keeps the class as the INF spells it.
  const std::string lower_class = base::ascii_lower(facts.setup_class);
  facts.compute_accelerator = lower_class == kComputeAcceleratorClass;
  if (facts.compute_accelerator) {
    // ClassGuid is looked up for this class alone, so other INFs need not have a readable one. A
    // failed lookup is reported below with the same text as a wrong value.
    const auto guid = [&]() -> Result<std::string> {
      const auto raw = lookup_inf_field(sections, kVersionSection, "classguid");
      if (!raw) return fail(raw.error());
      return substitute_inf_string(sections, *raw);
    }();
    if (!hardware_queries::is_windows11_x64_client(machine) ||
        !base::equal_ignore_ascii_case(facts.provider, kComputeAcceleratorProvider) || !guid ||
        !base::equal_ignore_ascii_case(*guid, kComputeAcceleratorGuid)) {
      return fail(kInfComputeAcceleratorText);
    }
  }
  if (!contains(kBaseClasses, lower_class)) return fail(kInfBaseClassText);

  // The result of find is used without a test because the signature lookup above has already
  // failed if the section does not exist.
  const std::vector<InfEntry>& version = sections.find(std::string(kVersionSection))->second;
  for (const InfEntry& entry : version) {
    if (entry.key == "extensionid" || (entry.key.starts_with("catalogfile.") && !contains(kCatalogKeys, entry.key))) {
      return fail(kInfDecorationText);
    }
  }
  const auto has_key = [&](std::string_view key) {
    return std::ranges::any_of(version, [&](const InfEntry& entry) { return entry.key == key; });
  };
  std::string catalog_key = "catalogfile." + std::string(target_decoration);
  // The most specific key wins: for x64 that is "catalogfile.ntamd64", then "catalogfile.nt", then
  // "catalogfile". Presence is tested separately because the lookup reports a missing key as an
  // error; a key that is there twice still fails below.
  if (!has_key(catalog_key)) catalog_key = has_key("catalogfile.nt") ? "catalogfile.nt" : "catalogfile";
  const auto catalog = lookup_inf_field(sections, kVersionSection, catalog_key);
  if (!catalog) return fail(catalog.error());
  facts.catalog_file = std::string(trim_inf_quotes(*catalog));
  if (!is_safe_catalog_name(facts.catalog_file)) return fail(kInfCatalogNameText);

  const auto driver_ver = lookup_inf_field(sections, kVersionSection, "driverver");
  if (!driver_ver) return fail(driver_ver.error());
  const auto fields = split_inf_fields(*driver_ver);
  if (!fields) return fail(fields.error());
  const auto parsed = fields->size() == 2 ? candidates::parse_driver_version((*fields)[1]) : std::nullopt;
  if (!parsed) return fail(kInfDriverVersionText);
  facts.driver_version = (*fields)[1];
  facts.parsed_version = *parsed;
  auto date = read_driver_date((*fields)[0]);
  if (!date) return fail(date.error());
  facts.driver_date = std::move(*date);
  return facts;
}

}  // namespace

// Removes every quote at either end without pairing them, so `""a"` becomes `a`. Quotes inside the
// text stay.
std::string_view trim_inf_quotes(std::string_view value) {
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  return value;
}

Result<std::string> decode_inf_text(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxInfBytes) return fail(kInfSizeText);
  if (bytes.starts_with(kUtf16Mark)) {
    const std::string_view units = bytes.substr(kUtf16Mark.size());
    // UTF-16 code units take two bytes each, so an odd count means that the text was cut off.
    if (units.size() % 2 != 0) return fail(kInfTruncatedUtf16Text);
    auto decoded = base::decode_utf16le(units);
    if (!decoded) return fail(kInfInvalidUtf16Text);
    return std::move(*decoded);
  }
  if (bytes.starts_with(kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
  // Comes after the UTF-16 branch, where zero bytes are normal. UTF-16 text without its mark is
  // usually stopped here, as its ASCII letters contain zero bytes.
  if (bytes.contains('\0')) return fail(kInfNulText);
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  // Reached for text that is not UTF-8 as a whole; it is accepted if the offending bytes are in
  // comment lines.
  return drop_comment_lines(bytes);
}

Result<std::string_view> strip_inf_comment(std::string_view line) {
  bool quoted = false;
  std::size_t end = 0;
  for (; end < line.size(); ++end) {
    // A semicolon between quotes is data: `a = "x;y" ; note` keeps `a = "x;y"`. Quotes behind the
    // comment sign are not counted, since the loop has ended by then.
    if (line[end] == '"') quoted = !quoted;
    if (line[end] == ';' && !quoted) break;
  }
  if (quoted) return fail(kInfQuotingText);
  return base::trim_white_space(line.substr(0, end));
}

Result<std::vector<std::string>> split_inf_fields(std::string_view value) {
  std::vector<std::string> fields;
  bool quoted = false;
  std::size_t start = 0;
  // Runs one step past the end so that the last field is closed as well. `"a,b", c` gives "a,b"
  // and "c", "a,,b" gives three fields, and empty text gives one empty field.
  for (std::size_t at = 0; at <= value.size(); ++at) {
    if (at < value.size() && value[at] == '"') quoted = !quoted;
    if (at == value.size() || (value[at] == ',' && !quoted)) {
      fields.emplace_back(trim_inf_quotes(base::trim_white_space(value.substr(start, at - start))));
      start = at + 1;
    }
  }
  if (quoted) return fail(kInfQuotingText);
  return fields;
}

Result<InfSections> parse_inf_sections(std::string_view text) {
  SectionBuilder builder;
  auto lines = for_each_inf_line(text, [&](std::string_view line) { return builder.add_line(line); });
  if (!lines) return fail(lines.error());
  return builder.take();
}

Result<std::string> lookup_inf_field(const InfSections& sections, std::string_view section, std::string_view key) {
  return lookup_field(sections, section, key, true);
}

Result<std::string> substitute_inf_string(const InfSections& sections, std::string_view value) {
  return substitute_string(sections, value, true);
}

// Lines without a key are tolerated in the section, but a missing or repeated key fails as in
// lookup_inf_field.
Result<std::string> lookup_msi_inf_field(const InfSections& sections, std::string_view section, std::string_view key) {
  return lookup_field(sections, section, key, false);
}

Result<std::string> substitute_msi_inf_string(const InfSections& sections, std::string_view value) {
  return substitute_string(sections, value, false);
}

Result<InfSummary> read_inf(std::string_view bytes, const model::Inventory& inventory) {
  // The target is checked before any byte of the INF is decoded, since its decoration is needed by
  // both later readers.
  const auto target_decoration = check_target(inventory);
  if (!target_decoration) return fail(target_decoration.error());
  const auto text = decode_inf_text(bytes);
  if (!text) return fail(text.error());
  // decode_inf_text tests for zero characters on its UTF-8 path; this test covers decoded UTF-16
  // text as well.
  if (text->contains('\0')) return fail(kInfNulText);
  const auto sections = parse_inf_sections(*text);
  if (!sections) return fail(sections.error());
  auto version = read_version_section(*sections, inventory.machine, *target_decoration);
  if (!version) return fail(version.error());
  const InfModelsContext context{&*sections,           version->setup_class,         version->provider,
                                 version->parsed_version, version->compute_accelerator, *target_decoration};
  // Must run before the summary is built, because the context was made from the fields of
  // `version` that are moved out below.
  auto models = read_inf_models(context, inventory);
  if (!models) return fail(models.error());
  return InfSummary{std::move(version->driver_version),
                    std::move(version->driver_date),
                    std::move(version->catalog_file),
                    std::move(version->provider),
                    std::move(version->setup_class),
                    std::move(models->model_ids),
                    std::move(models->covered_devices),
                    std::move(models->older_same_provider_devices),
                    std::move(models->other_provider_devices)};
}

}  // namespace quillet::catalog
