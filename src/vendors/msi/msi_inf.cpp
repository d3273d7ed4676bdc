#include "vendors/msi/msi_inf.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "base/ascii.h"
#include "base/white_space.h"
#include "candidates/driver_version.h"
#include "candidates/text_rules.h"
#include "catalog_readers/inf_models.h"
#include "catalog_readers/inf_reader.h"
#include "formats/inf/inf_lexer.h"

namespace quillet::vendors::msi {

namespace {

using formats::inf::InfSections;

constexpr std::string_view kNotX64Architectures[] = {"ntx86", "ntarm", "ntia64", "ntarm64"};
constexpr std::string_view kRealtekProviders[] = {"Realtek", "Realtek Semiconductor Corp."};
constexpr std::string_view kHardwareIdPrefixes[] = {"PCI\\VEN_", "HDAUDIO\\FUNC_01&VEN_"};

// Realtek's INFs are read whole as UTF-8 or UTF-16LE: bytes outside UTF-8 are
// refused even in comments, and a NUL is read as text.
constexpr formats::inf::InfDecoding kDecoding{.nul = {}, .drop_undecodable_comment_lines = false};

// The table below never holds entries without keys, so an empty key is one more key.
constexpr formats::inf::InfLookup kLookup{.refuse_keyless_entries = false};

// Realtek's INFs hold lines without equals signs in their install sections;
// they say nothing this check reads, so they are left out of the table.
Result<InfSections> parse_sections(std::string_view text) {
  InfSections sections;
  std::vector<formats::inf::InfEntry>* current = nullptr;
  auto lines = formats::inf::for_each_inf_line(text, [&](std::string_view raw) -> Result<void> {
    const auto line = formats::inf::strip_inf_comment(raw);
    if (!line) return fail(line.error());
    if (line->empty()) return {};
    if (line->front() == '[') {
      if (line->size() < 2 || line->back() != ']') return fail(formats::inf::kInfSectionText);
      std::string name = base::ascii_lower(line->substr(1, line->size() - 2));
      if (name.size() > formats::inf::kMaxInfSectionNameBytes || sections.contains(name)) {
        return fail(formats::inf::kInfDuplicateSectionText);
      }
      if (sections.size() == formats::inf::kMaxInfSections) return fail(kMsiInfSectionLimitText);
      current = &sections[std::move(name)];
      return {};
    }
    const std::size_t equals = line->find('=');
    if (equals == std::string_view::npos || !current) return {};
    current->push_back({base::ascii_lower(base::trim_white_space(line->substr(0, equals))),
                        std::string(base::trim_white_space(line->substr(equals + 1)))});
    return {};
  });
  if (!lines) return fail(lines.error());
  return sections;
}

bool is_catalog_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxMsiCatalogNameBytes || name.front() == '.') return false;
  if (!base::ascii_lower(name).ends_with(".cat")) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::optional<unsigned> decimal(std::string_view text) {
  unsigned value = 0;
  if (!candidates::is_ascii_digits(text)) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string two_digits(unsigned value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

Result<std::string> read_date(std::string_view date) {
  const std::size_t first = date.find('/');
  const std::size_t second = first == std::string_view::npos ? first : date.find('/', first + 1);
  if (second == std::string_view::npos || date.find('/', second + 1) != std::string_view::npos) {
    return fail(catalog_readers::kInfDriverVerDateText);
  }
  const auto month = decimal(date.substr(0, first));
  const auto day = decimal(date.substr(first + 1, second - first - 1));
  const std::string_view year_text = date.substr(second + 1);
  const auto year = decimal(year_text);
  if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *year < kMinMsiDriverYear ||
      *year > kMaxMsiDriverYear) {
    return fail(catalog_readers::kInfDriverVerDateText);
  }
  return std::string(year_text) + "-" + two_digits(*month) + "-" + two_digits(*day);
}

bool is_hardware_id(std::string_view id) {
  if (id.size() < kMinMsiHardwareIdBytes || id.size() > kMaxMsiHardwareIdBytes) return false;
  if (std::ranges::none_of(kHardwareIdPrefixes, [&](std::string_view prefix) { return id.starts_with(prefix); })) {
    return false;
  }
  return std::ranges::all_of(
      id, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&' || c == '\\' || c == '_'; });
}

// The applicable decoration with the greatest minimum build, as written.
Result<std::string_view> choose_decoration(std::span<const std::string> decorations, std::uint32_t build) {
  std::optional<std::pair<std::string_view, std::uint32_t>> best;
  bool tied = false;
  for (const std::string& decoration : decorations) {
    const auto match = check_msi_models_decoration(decoration, build);
    if (!match) return fail(match.error());
    const auto* minimum = std::get_if<MsiModelsMinimumBuild>(&*match);
    if (!minimum) continue;
    if (best && best->second == minimum->build) tied = true;
    if (!best || minimum->build > best->second) {
      best.emplace(decoration, minimum->build);
      tied = false;
    }
  }
  if (tied) return fail(catalog_readers::kInfAmbiguousModelsText);
  if (!best) return fail(catalog_readers::kInfMissingModelsText);
  return best->first;
}

Result<std::vector<std::string>> read_models(const InfSections& sections, std::uint32_t build) {
  const auto manufacturer = sections.find("manufacturer");
  if (manufacturer == sections.end()) return fail(catalog_readers::kInfMissingManufacturerText);
  if (manufacturer->second.size() > kMaxMsiInfManufacturers) return fail(catalog_readers::kInfManufacturerCountText);
  std::set<std::string> selected;
  std::set<std::string> ids;
  for (const formats::inf::InfEntry& entry : manufacturer->second) {
    const auto pieces = formats::inf::split_inf_fields(entry.value);
    if (!pieces) return fail(pieces.error());
    if (pieces->size() < kMinMsiManufacturerPieces || pieces->size() > kMaxMsiManufacturerPieces) {
      return fail(catalog_readers::kInfUndecoratedText);
    }
    const auto chosen = choose_decoration(std::span(*pieces).subspan(1), build);
    if (!chosen) return fail(chosen.error());
    std::string name = base::ascii_lower(pieces->front() + "." + std::string(*chosen));
    if (selected.contains(name) || selected.size() == kMaxMsiModelsSections) {
      return fail(catalog_readers::kInfRepeatedSelectionText);
    }
    selected.insert(name);
    const auto models = sections.find(name);
    if (models == sections.end()) continue;
    for (const formats::inf::InfEntry& model : models->second) {
      const auto fields = formats::inf::split_inf_fields(model.value);
      if (!fields) return fail(fields.error());
      if (fields->size() < kMinMsiModelFields || fields->size() > kMaxMsiModelFields) {
        return fail(catalog_readers::kInfModelFieldsText);
      }
      std::string id = base::ascii_upper((*fields)[1]);
      if (!is_hardware_id(id)) return fail(kMsiInfHardwareIdText);
      ids.insert(std::move(id));
      if (ids.size() > kMaxMsiHardwareIds) return fail(catalog_readers::kInfIdentityLimitText);
    }
  }
  if (ids.empty()) return fail(catalog_readers::kInfNoModelsText);
  return std::vector<std::string>(ids.begin(), ids.end());
}

}  // namespace

Result<MsiModelsDecoration> check_msi_models_decoration(std::string_view decoration, std::uint32_t build) {
  const std::string lower = base::ascii_lower(decoration);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = lower.find('.', start);
    parts.push_back(std::string_view(lower).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (std::ranges::find(kNotX64Architectures, parts[0]) != std::end(kNotX64Architectures)) {
    return MsiModelsNotApplicable{};
  }
  if (parts.size() < 3 || parts[0] != "ntamd64" || parts[1] != "10" || parts[2] != "0") {
    return fail(kMsiInfOsDecorationText);
  }
  if (parts.size() == 3) return MsiModelsMinimumBuild{0};
  if (parts.size() != 6 || !parts[3].empty() || !parts[4].empty() || !candidates::is_ascii_digits(parts[5])) {
    return fail(catalog_readers::kInfModelsSuiteBuildText);
  }
  std::uint32_t minimum = 0;
  const auto [end, error] = std::from_chars(parts[5].data(), parts[5].data() + parts[5].size(), minimum);
  if (error != std::errc{} || end != parts[5].data() + parts[5].size() || minimum < kMinMsiModelsBuild) {
    return fail(catalog_readers::kInfModelsMinimumBuildText);
  }
  if (build < minimum) return MsiModelsNotApplicable{};
  return MsiModelsMinimumBuild{minimum};
}

Result<MsiInfSummary> check_msi_inf(std::string_view bytes, std::uint32_t build) {
  const auto text = formats::inf::decode_inf_text(bytes, kDecoding);
  if (!text) return fail(text.error());
  const auto sections = parse_sections(*text);
  if (!sections) return fail(sections.error());
  const auto field = [&](std::string_view key) {
    return formats::inf::lookup_inf_field(*sections, "version", key, kLookup);
  };

  const auto signature = field("signature");
  if (!signature) return fail(signature.error());
  if (!base::equal_ignore_ascii_case(formats::inf::trim_inf_quotes(*signature), "$windows nt$")) {
    return fail(catalog_readers::kInfSignatureText);
  }
  const auto raw_provider = field("provider");
  if (!raw_provider) return fail(raw_provider.error());
  const auto provider = formats::inf::substitute_inf_string(*sections, *raw_provider, kLookup);
  if (!provider) return fail(provider.error());
  if (std::ranges::find(kRealtekProviders, *provider) == std::end(kRealtekProviders)) {
    return fail(kMsiInfProviderText);
  }
  const auto driver_class = field("class");
  if (!driver_class) return fail(driver_class.error());
  const std::string lower_class = base::ascii_lower(*driver_class);
  if (lower_class != "media" && lower_class != "net") return fail(kMsiInfClassText);
  const auto catalog_file = field("catalogfile");
  if (!catalog_file) return fail(catalog_file.error());
  const std::string_view catalog_name = formats::inf::trim_inf_quotes(*catalog_file);
  if (!is_catalog_name(catalog_name)) return fail(kMsiInfCatalogText);
  const auto driver_ver = field("driverver");
  if (!driver_ver) return fail(driver_ver.error());
  const auto pieces = formats::inf::split_inf_fields(*driver_ver);
  if (!pieces) return fail(pieces.error());
  if (pieces->size() != 2 || !candidates::parse_driver_version((*pieces)[1])) {
    return fail(catalog_readers::kInfDriverVersionText);
  }
  auto date = read_date((*pieces)[0]);
  if (!date) return fail(date.error());
  auto ids = read_models(*sections, build);
  if (!ids) return fail(ids.error());
  return MsiInfSummary{(*pieces)[1], std::move(*date), std::string(catalog_name), *driver_class, std::move(*ids)};
}

}  // namespace quillet::vendors::msi
