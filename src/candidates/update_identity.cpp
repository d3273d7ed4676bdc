/*
 * Decides which offered updates the user's exclusions hide and gives each exclusion a hash key.
 * persist_update_record normalizes an update's fields and has update_identity_key compute the key;
 * update_has_key later recomputes it to check a stored record. same_update does not look at the
 * key: it compares source, component, devices and version or identifier directly, and so expects a
 * record that was verified before. Hashing and matching share canonical_version_part and the
 * identifier grammar of the source, so a change to either affects both.
 */
#include "candidates/update_identity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "candidates/text_rules.h"
#include "hardware_queries/target_matching.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/scan/update_id_grammars.h"

namespace quillet::candidates {
namespace {

namespace source = model::update_source;
using source::UpdateIdForm;

constexpr std::size_t kMaxVersionParts = 6;
constexpr std::size_t kVendorDigestLength = 64;
// Four five-digit parts and three dots take 23 bytes, so this leaves room for up to four leading
// zeros.
constexpr std::size_t kMaxComponentVersionBytes = 27;
constexpr std::size_t kComponentVersionParts = 4;
constexpr std::uint32_t kMaxComponentVersionPart = 65'535;
constexpr std::size_t kMaxOemIdentifierLength = 96;

// The parts of `text` between the dots, empty ones included.
std::vector<std::string_view> split_dots(std::string_view text) {
  // There is at least one part: "1..2" gives "1", "" and "2", and empty text gives one empty part.
  // The parts point into `text`.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// An unsigned decimal number of 32 bits; a single leading "+" is accepted.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after one sign is dropped, so "+" and "++1" fail here, while 4294967296 passes and is
  // refused by from_chars as out of range.
  if (!is_ascii_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool has_prefixed_digest(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && base::is_lower_hex(text.substr(prefix.size()), kVendorDigestLength);
}

bool is_oem_identifier(std::string_view text) {
  constexpr std::string_view kPrefix = "oem:";
  if (!text.starts_with(kPrefix)) return false;
  // The length limit applies to the part after the prefix, so the whole identifier may have 100
  // characters.
  const std::string_view rest = text.substr(kPrefix.size());
  return !rest.empty() && rest.size() <= kMaxOemIdentifierLength && std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The model's rows and the registered driver sources' that the application handed over.
const source::UpdateIdGrammar* grammar_of(std::string_view source_id) { return source::source_rows().find(source_id); }

// The component of "<prefix><a.b.c.d>:<component>", or nothing.
std::optional<std::string_view> parse_versioned_component(const source::UpdateIdGrammar& grammar,
                                                          std::string_view update_id) {
  if (grammar.prefixes.empty()) return std::nullopt;
  // For this form the first prefix alone counts; further ones in the grammar are not tried.
  const std::string_view prefix = grammar.prefixes.front();
  if (!update_id.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = update_id.substr(prefix.size());
  // The first colon after the prefix ends the version. A later colon becomes part of the
  // component, which must then match a known one as a whole.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view version = rest.substr(0, colon);
  const std::string_view component = rest.substr(colon + 1);
  if (version.size() > kMaxComponentVersionBytes) return std::nullopt;
  const std::vector<std::string_view> parts = split_dots(version);
  if (parts.size() != kComponentVersionParts) return std::nullopt;
  for (const std::string_view part : parts) {
    // Digits only: the sign that parse_u32 allows is refused here.
    if (!is_ascii_digits(part)) return std::nullopt;
    const auto value = parse_u32(part);
    if (!value || *value > kMaxComponentVersionPart) return std::nullopt;
  }
  const auto known = std::find(grammar.components.begin(), grammar.components.end(), component);
  if (known == grammar.components.end()) return std::nullopt;
  // Points into `update_id`, so it must not outlive the caller's text.
  return component;
}

// An empty list is refused; such an exclusion could not cover anything, because same_update
// requires a shared device.
bool is_device_list_valid(const std::vector<std::string>& device_ids) {
  if (device_ids.empty() || device_ids.size() > kMaxExclusionDevices) return false;
  return std::all_of(device_ids.begin(), device_ids.end(), [](const std::string& id) {
    return !id.empty() && id.size() <= kMaxExclusionDeviceIdBytes && !has_control_character(id);
  });
}

// No version is valid but an empty one is not, which is why persist_update_record leaves a blank
// version unset.
bool is_version_valid(const std::optional<std::string>& version) {
  return !version ||
         (!version->empty() && version->size() <= kMaxExclusionVersionBytes && !has_control_character(*version));
}

bool is_known_source(std::string_view text) { return grammar_of(text) != nullptr; }

bool has_components(std::string_view source_id) {
  const source::UpdateIdGrammar* grammar = grammar_of(source_id);
  return grammar && grammar->form == UpdateIdForm::VersionedComponent;
}

// Lower-cased, sorted by bytes, exact repeats removed.
std::vector<std::string> normalized_device_ids(const std::vector<std::string>& device_ids) {
  std::vector<std::string> out;
  out.reserve(device_ids.size());
  // Lower-casing comes before the sort, and the sort before unique, which removes adjacent repeats
  // only: "PCI\B", "pci\a", "pci\b" ends as "pci\a", "pci\b".
  for (const std::string& id : device_ids) out.push_back(ascii_lower(id));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Letter case is folded in each comparison because the offered update's IDs arrive as the source
// wrote them, unlike the normalized ones of an exclusion.
bool share_a_device(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  return std::any_of(left.begin(), left.end(), [&](const std::string& a) {
    return std::any_of(right.begin(), right.end(), [&](const std::string& b) { return equal_ignore_ascii_case(a, b); });
  });
}

}  // namespace

std::string canonical_version_part(std::string_view version) {
  const std::string_view trimmed = trim_white_space(version);
  const std::vector<std::string_view> parts = split_dots(trimmed);
  std::vector<std::uint32_t> values;
  if (parts.size() <= kMaxVersionParts) {
    for (const std::string_view part : parts) {
      const auto value = parse_u32(part);
      if (!value) break;
      values.push_back(*value);
    }
  }
  // Fewer values than parts means that a part did not parse or that there were too many parts:
  // "1.2.x.4" stops with two values for four parts, and seven parts leave no values at all.
  if (values.size() != parts.size()) return "literal:" + ascii_lower(trimmed);
  while (values.size() > 1 && values.back() == 0) values.pop_back();
  // One value stays even when it is zero, so "0.0" ends as "numeric:0"; leading zeros vanish with
  // the parsing, so "01.20.0" ends as "numeric:1.20".
  std::string out = "numeric:";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(values[i]);
  }
  return out;
}

std::optional<std::string_view> parse_component_update_id(std::string_view source_id, std::string_view update_id) {
  const source::UpdateIdGrammar* grammar = grammar_of(source_id);
  if (!grammar || grammar->form != UpdateIdForm::VersionedComponent) return std::nullopt;
  return parse_versioned_component(*grammar, update_id);
}

bool is_excludable_update_id(std::string_view source_id, std::string_view update_id) {
  const source::UpdateIdGrammar* grammar = grammar_of(source_id);
  if (!grammar) return false;
  switch (grammar->form) {
    case UpdateIdForm::WindowsUpdateKey: return hardware_queries::parse_windows_update_key(update_id);
    case UpdateIdForm::DigestAfterPrefix:
      return std::any_of(grammar->prefixes.begin(), grammar->prefixes.end(),
                         [&](std::string_view prefix) { return has_prefixed_digest(update_id, prefix); });
    case UpdateIdForm::VersionedComponent: return parse_versioned_component(*grammar, update_id).has_value();
    case UpdateIdForm::ManufacturerItem: return is_oem_identifier(update_id);
  }
  // The cases above all return, so this answers for a form value that none of them names.
  return false;
}

Result<std::string> update_identity_key(const model::UpdateExclusion& exclusion) {
  // The source must be known and the identifier must fit its grammar. The title is bounded here
  // but not hashed, so it has no effect on the key.
  const bool valid = is_known_source(exclusion.source) &&
                     is_excludable_update_id(exclusion.source, exclusion.update_id) &&
                     exclusion.title.size() <= kMaxExclusionTitleBytes && is_device_list_valid(exclusion.device_ids) &&
                     is_version_valid(exclusion.version);
  if (!valid) return fail(std::string(kUnsupportedExclusionText));

  // With a version the identifier itself is left out, so a source that reissues the same version
  // under a new identifier gets the same key. Without one, the lower-cased identifier takes its
  // place.
  std::string discriminator =
      exclusion.version ? canonical_version_part(*exclusion.version) : "update:" + ascii_lower(exclusion.update_id);
  // Keeps two components of the same version apart: component "x" at version 1.2.0 gives
  // "x:numeric:1.2".
  if (const auto component = parse_component_update_id(exclusion.source, exclusion.update_id)) {
    discriminator = std::string(*component) + ":" + discriminator;
  }

  std::string text;
  // The hashed text is a JSON array of source, discriminator and a nested device array, so the
  // boundaries between the fields stay part of the hash.
  json::Writer writer(text);
  writer.begin_array();
  writer.string(exclusion.source);
  writer.string(discriminator);
  writer.begin_array();
  // Normalized again here because update_has_key passes stored records straight in; their order,
  // letter case and repeats must not change the key.
  for (const std::string& id : normalized_device_ids(exclusion.device_ids)) writer.string(id);
  writer.end_array();
  writer.end_array();
  return base::sha256_hex(text);
}

Result<model::UpdateExclusion> persist_update_record(const model::Update& update) {
  model::UpdateExclusion exclusion;
  exclusion.source = update.source;
  exclusion.update_id = update.id;
  // The cut counts characters while the check in update_identity_key counts bytes, so a long title
  // is shortened before it is checked.
  exclusion.title = std::string(base::cut_at_scalar_values(update.title, model::kMaxExclusionTitleCharacters));
  if (update.version) {
    // A version of white space counts as none, and the exclusion then matches by identifier
    // instead.
    const std::string_view trimmed = trim_white_space(*update.version);
    if (!trimmed.empty()) exclusion.version = std::string(trimmed);
  }
  // Runs before the checks, so the limit on the number of devices applies to distinct IDs here.
  exclusion.device_ids = normalized_device_ids(update.device_ids);
  auto key = update_identity_key(exclusion);
  if (!key) return std::unexpected(key.error());
  // Set last, since the key has to come from the final field values.
  exclusion.key = std::move(*key);
  return exclusion;
}

Result<void> update_has_key(const model::UpdateExclusion& exclusion) {
  const auto key = update_identity_key(exclusion);
  if (!key) return std::unexpected(key.error());
  // Equivalent spellings pass: a stored version 1.2 rewritten as 1.2.0, or reordered device IDs,
  // gives the same key.
  if (*key != exclusion.key) return fail(std::string(kInvalidSavedExclusionText));
  return {};
}

bool same_update(const model::UpdateExclusion& exclusion, const model::Update& update) {
  if (update.source != exclusion.source) return false;
  // Devices and version can agree between two components of one release, so their components must
  // match too. An identifier that does not parse on either side means no match.
  if (has_components(exclusion.source)) {
    const auto excluded = parse_component_update_id(exclusion.source, exclusion.update_id);
    const auto offered = parse_component_update_id(update.source, update.id);
    if (!excluded || !offered || *excluded != *offered) return false;
  }
  // One common device is enough; the two lists need not be equal.
  if (!share_a_device(exclusion.device_ids, update.device_ids)) return false;
  // Without a stored version the identifier decides, whatever version the update carries. With
  // one, the identifier is not compared beyond its component, so the same version stays hidden
  // under a new identifier.
  if (!exclusion.version) return equal_ignore_ascii_case(exclusion.update_id, update.id);
  if (!update.version) return false;
  return canonical_version_part(*exclusion.version) == canonical_version_part(*update.version);
}

bool excluded_by_settings(const model::Update& update, const model::Settings& settings) {
  const bool device_ignored = std::ranges::any_of(update.device_ids, [&](const std::string& id) {
    return std::ranges::any_of(settings.ignored_devices,
                               [&](const std::string& ignored) { return base::equal_ignore_ascii_case(id, ignored); });
  });
  // An ignored device hides the update whatever its source or version, and the stored exclusions
  // are then not consulted.
  return device_ignored || std::ranges::any_of(settings.ignored_updates, [&](const model::UpdateExclusion& exclusion) {
           return same_update(exclusion, update);
         });
}

}  // namespace quillet::candidates
