// The INF models that a compatible driver list is built from, read as loosely as
// Windows' own driver search reads them, and the driver nodes they offer a device.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/ascii.h"
#include "base/utf16.h"
#include "platform/linux/device_setup_standin.h"

namespace quillet::platform::setup {
namespace {

// Windows reads no INF larger than this into a driver list here.
inline constexpr std::uintmax_t kMaxModelInfBytes = 8 * 1024 * 1024;

// A semicolon starts a comment only outside quotes, so "a;b" ; note keeps "a;b" with its quotes.
// The quotes stay because unquote removes them later, field by field.
std::string strip_comment(std::string_view line) {
  bool quoted = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '"') quoted = !quoted;
    if (line[at] == ';' && !quoted) return std::string(base::trim_ascii_white_space(line.substr(0, at)));
  }
  return std::string(base::trim_ascii_white_space(line));
}

// Removes one pair of quotes, and only when both ends have one. White space outside the quotes is
// dropped, while white space inside them is kept.
std::string unquote(std::string_view text) {
  text = base::trim_ascii_white_space(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

// The first line with the key wins. A missing section or key gives empty text, which parse_guid
// turns into the null GUID and packed_version into 0.
std::string version_field(const ModelInf& inf, std::string_view key) {
  if (const auto* version = section(inf, "version")) {
    for (const InfLine& line : *version) {
      if (base::equal_ignore_ascii_case(line.key, key)) return substitute(inf, line.value);
    }
  }
  return {};
}

// Packs four parts of 16 bits each, the first one highest, so that plain integer comparison orders
// versions. 10.0.19041.1 becomes 0x000A00004A610001. Text that is not four decimal parts gives 0.
std::uint64_t packed_version(std::string_view text) {
  std::uint64_t packed = 0;
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // The limit of five digits also keeps std::stoull below from overflowing, which would throw.
    if (part.empty() || part.size() > 5 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return 0;
    }
    const std::uint64_t value = std::stoull(std::string(part));
    // Five digits reach 99999, and a part above 65535 would spill into the bits of the part before
    // it.
    if (value > 0xFFFF) return 0;
    packed = (packed << 16) | value;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4 ? packed : 0;
}

// The models sections the [Manufacturer] section names for 64-bit x86 Windows.
std::vector<ModelLine> model_lines(const ModelInf& inf) {
  std::vector<ModelLine> lines;
  const auto* manufacturers = section(inf, "manufacturer");
  if (manufacturers == nullptr) return lines;
  for (const InfLine& entry : *manufacturers) {
    const std::vector<std::string> fields = split_fields(entry.value);
    // split_fields returns at least one field even for empty text, so front() has something to
    // refer to.
    std::string models = fields.front();
    for (std::size_t at = 1; at < fields.size(); ++at) {
      // The first matching decoration is appended to the name: Models,NTamd64.10.0 leads to the
      // section Models.NTamd64.10.0. Without a match the plain name is looked up.
      if (base::ascii_lower(fields[at]).starts_with("ntamd64")) {
        models += "." + fields[at];
        break;
      }
    }
    const auto* models_lines = section(inf, models);
    if (models_lines == nullptr) continue;
    for (std::size_t at = 0; at < models_lines->size(); ++at) {
      const std::vector<std::string> values = split_fields((*models_lines)[at].value);
      // A line without a hardware ID offers nothing to match. It is skipped but still counted by
      // at, so the stored number remains the line's true position in the section, which
      // detail_bytes depends on.
      if (values.size() < 2 || values[1].empty()) continue;
      ModelLine line{.models_section = models,
                     .line = at,
                     .description = substitute(inf, (*models_lines)[at].key),
                     .manufacturer = substitute(inf, entry.key),
                     .install_section = values[0],
                     .hardware_id = values[1],
                     .compatible_ids = {values.begin() + 2, values.end()}};
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The position matters as well as the match, because node_rank adds it to the base value of the
// match kind.
std::optional<std::size_t> id_position(const std::vector<std::string>& ids, std::string_view id) {
  for (std::size_t at = 0; at < ids.size(); ++at) {
    if (base::equal_ignore_ascii_case(ids[at], id)) return at;
  }
  return std::nullopt;
}

// Windows' rank: a hardware-ID match beats a compatible-ID match, earlier IDs beat later ones.
std::optional<std::uint32_t> node_rank(const DeviceNode& device, const ModelLine& line) {
  // A lower rank is better. A hit on the device's second hardware ID gives 1, and a hit on its
  // first compatible ID gives 0x1000.
  if (auto at = id_position(device.hardware_ids, line.hardware_id)) return static_cast<std::uint32_t>(*at);
  if (auto at = id_position(device.compatible_ids, line.hardware_id)) return 0x1000 + static_cast<std::uint32_t>(*at);
  // The line's own compatible IDs are tried in their order, and the first one the device has
  // decides the rank: 0x2000 and up for a device hardware ID, 0x3000 and up for a device
  // compatible ID.
  for (const std::string& id : line.compatible_ids) {
    if (auto at = id_position(device.hardware_ids, id)) return 0x2000 + static_cast<std::uint32_t>(*at);
    if (auto at = id_position(device.compatible_ids, id)) return 0x3000 + static_cast<std::uint32_t>(*at);
  }
  return std::nullopt;
}

// Rules name an INF by its file name without the folder. The flags of several matching rules are
// combined.
std::uint32_t node_flags(const DriverStoreState& store, const std::filesystem::path& inf,
                         std::string_view hardware_id) {
  std::uint32_t flags = 0;
  for (const DriverNodeFlags& rule : store.node_flags) {
    if (base::equal_ignore_ascii_case(rule.inf, inf.filename().string()) &&
        base::equal_ignore_ascii_case(rule.hardware_id, hardware_id)) {
      flags |= rule.flags;
    }
  }
  return flags;
}

}  // namespace

// Empty fields are kept so that later ones hold their positions: a,,b gives three fields. Empty
// text gives one empty field, so callers may use front() and back() without a test.
std::vector<std::string> split_fields(std::string_view value) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    fields.push_back(
        unquote(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

std::optional<ModelInf> read_model_inf(const std::filesystem::path& path) {
  std::error_code error;
  // The size is checked before the whole file is loaded into memory, and a file that cannot be
  // queried ends here too.
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxModelInfBytes) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  // The byte order mark picks the encoding: UTF-16LE is converted and must be well formed, while
  // other content is taken as it is, less a UTF-8 mark.
  if (bytes.starts_with("\xFF\xFE")) {
    auto decoded = base::decode_utf16le(std::string_view(bytes).substr(2));
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else {
    text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  }
  ModelInf inf;
  std::vector<InfLine>* current = nullptr;
  std::size_t start = 0;
  // Without a final line break, end becomes the text's size and start moves one past it, which
  // ends the loop. With one, a last empty line is read and skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = strip_comment(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      // A section header that appears again continues the earlier section. The pointer stays valid
      // as sections are added, since std::map does not move its elements.
      current = &inf.sections[base::ascii_lower(base::trim_ascii_white_space(line.substr(1, line.size() - 2)))];
      continue;
    }
    if (current == nullptr) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      // A line without an equals sign is kept whole under an empty key, so it still counts in the
      // line positions.
      current->push_back({"", line});
    } else {
      current->push_back({std::string(base::trim_ascii_white_space(std::string_view(line).substr(0, equals))),
                          std::string(base::trim_ascii_white_space(std::string_view(line).substr(equals + 1)))});
    }
  }
  return inf;
}

// Null means the section does not exist, while an empty vector means it has no lines. The pointer
// lives only as long as inf does.
const std::vector<InfLine>* section(const ModelInf& inf, std::string_view name) {
  const auto found = inf.sections.find(base::ascii_lower(name));
  return found == inf.sections.end() ? nullptr : &found->second;
}

// A %key% without a matching [Strings] entry comes back with its percent signs. The replacement is
// not itself substituted again.
std::string substitute(const ModelInf& inf, std::string_view value) {
  const std::string text = unquote(value);
  if (text.size() >= 2 && text.front() == '%' && text.back() == '%') {
    if (const auto* strings = section(inf, "strings")) {
      const std::string key = text.substr(1, text.size() - 2);
      for (const InfLine& line : *strings) {
        if (base::equal_ignore_ascii_case(line.key, key)) return unquote(line.value);
      }
    }
  }
  return text;
}

CompatibleDrivers compatible_drivers(const DeviceNode& device, const DriverStoreState& store,
                                     const std::vector<std::filesystem::path>& infs,
                                     const DeviceInstallParams& params) {
  CompatibleDrivers drivers;
  for (const std::filesystem::path& path : infs) {
    const auto inf = read_model_inf(path);
    // An INF that cannot be read is passed over, so it does not cost the device the drivers from
    // the others.
    if (!inf) continue;
    for (ModelLine& line : model_lines(*inf)) {
      const auto rank = node_rank(device, line);
      if (!rank) continue;
      const std::uint32_t flags = node_flags(store, path, line.hardware_id);
      // An excluded node is dropped unless the caller's parameters allow such drivers. This comes
      // before inf_class is set, so an INF whose nodes are all dropped does not change the class.
      if ((flags & kDnfExcludeFromList) != 0 && (params.flags_ex & kDiFlagsExAllowExcludedDrivers) == 0) {
        continue;
      }
      drivers.inf_class = parse_guid(version_field(*inf, "ClassGuid"));
      // The line is moved into the node, so its rank and flags have to be worked out beforehand.
      // DriverVer holds a date, a comma and a version, and back() picks the version. With the date
      // alone, packed_version gives 0.
      drivers.nodes.push_back({.inf_path = path.string(),
                               .line = std::move(line),
                               .provider = version_field(*inf, "Provider"),
                               .version = packed_version(split_fields(version_field(*inf, "DriverVer")).back()),
                               .rank = *rank,
                               .flags = flags});
    }
  }
  return drivers;
}

}  // namespace quillet::platform::setup
