/*
 * Maps the Intel catalog's JSON onto plain records and reads its three documents. The tables pair
 * JSON keys with members, and the list and configuration readers check the top-level kind before
 * handing the same reader on to a whole-document read. The metadata reader walks its keys by hand
 * instead, because there an unexpected kind of value counts as absent and is no error.
 */
#include "vendors/intel/intel_catalog_records.h"
#include "json/record.h"

namespace quillet::vendors::intel {
namespace {

// BoardNumbers and ModelNumbers may hold any JSON values; only their count is kept.
Result<void> read_value_count(json::Reader& reader, std::size_t& count) {
  if (auto open = reader.begin_array(); !open) return fail(open.error());
  // The count restarts here, so whatever the member held before does not add to it. An array such
  // as ["A", 7, null] gives 3, and an empty one gives 0.
  count = 0;
  while (true) {
    auto more = reader.next_element();
    if (!more) return fail(more.error());
    if (!*more) return {};
    // The element has to be consumed before the next one can be asked for; one that cannot be
    // skipped fails the read.
    if (auto skipped = reader.skip_value(); !skipped) return fail(skipped.error());
    ++count;
  }
}

// These records are read only; a count is written back as that many nulls.
void write_value_count(json::Writer& writer, const std::size_t& count) {
  // A count of 2 is written as [null,null], which read_value_count reads back as 2, so the count
  // survives a round trip although the values do not.
  writer.begin_array();
  for (std::size_t i = 0; i < count; ++i) writer.null();
  writer.end_array();
}

}  // namespace

// The three flags marked as defaulted start out false in the record, so an entry has to state
// CanMatch to be matchable.
const json::RecordTable<IntelOs> IntelOs::json_table{"Os",
                                                     json::Lenient,
                                                     json::field("DsaId", &IntelOs::dsa_id),
                                                     json::field("CanMatch", &IntelOs::can_match, json::defaulted),
                                                     json::field("Version", &IntelOs::version),
                                                     json::field("BuildMin", &IntelOs::build_min),
                                                     json::field("BuildMax", &IntelOs::build_max),
                                                     json::field("Is64Bit", &IntelOs::is_64_bit, json::defaulted),
                                                     json::field("IsServer", &IntelOs::is_server, json::defaulted)};

const json::RecordTable<IntelOsList> IntelOsList::json_table{
    "OsList", json::Lenient, json::field("OperatingSystems", &IntelOsList::operating_systems)};

const json::RecordTable<IntelPackageFile> IntelPackageFile::json_table{
    "PackageFile",
    json::Lenient,
    json::field("Url", &IntelPackageFile::url),
    json::field("Hash", &IntelPackageFile::hash),
    json::field("Size", &IntelPackageFile::size),
    json::field("OperatingSystems", &IntelPackageFile::operating_systems, json::defaulted)};

const json::RecordTable<IntelComponent> IntelComponent::json_table{
    "Component",
    json::Lenient,
    json::field("Category", &IntelComponent::category),
    json::field("Version", &IntelComponent::version),
    json::field("VersionComparisonMask", &IntelComponent::version_comparison_mask),
    json::field("DetectionType", &IntelComponent::detection_type),
    json::field("DetectionValues", &IntelComponent::detection_values, json::defaulted),
    json::field("OperatingSystemOverrides", &IntelComponent::operating_system_overrides, json::defaulted)};

// The two release flags name true as their default, unlike the flags of IntelOs, and must stay in
// step with the member initialisers. The board and model lists need the codec because the JSON
// holds arrays while the members hold counts.
const json::RecordTable<IntelConfiguration> IntelConfiguration::json_table{
    "Configuration",
    json::Lenient,
    json::field("Id", &IntelConfiguration::id),
    json::field("Name", &IntelConfiguration::name),
    json::field("Version", &IntelConfiguration::version),
    json::field("DisplayReleaseDate", &IntelConfiguration::display_release_date),
    json::field("Url", &IntelConfiguration::url),
    json::field("IsBeta", &IntelConfiguration::is_beta, json::defaults_to(true)),
    json::field("IntelSystemOnly", &IntelConfiguration::intel_system_only, json::defaults_to(true)),
    json::field("BoardNumbers", &IntelConfiguration::board_numbers, json::defaulted,
                json::with_codec(&read_value_count, &write_value_count)),
    json::field("ModelNumbers", &IntelConfiguration::model_numbers, json::defaulted,
                json::with_codec(&read_value_count, &write_value_count)),
    json::field("Files", &IntelConfiguration::files, json::defaulted),
    json::field("Components", &IntelConfiguration::components, json::defaulted)};

Result<IntelOsList> read_intel_os_list(std::string_view bytes) {
  json::Reader reader(bytes);
  // Peeking leaves the value in place, so the read below still starts at the beginning. It gives a
  // wrong top-level kind its own message, apart from errors inside the records.
  if (reader.peek() != json::ValueKind::Object) return fail("The Intel operating system list is not an object.");
  return json::detail::read_whole<IntelOsList>(reader);
}

Result<std::vector<IntelConfiguration>> read_intel_configurations(std::string_view bytes) {
  json::Reader reader(bytes);
  if (reader.peek() != json::ValueKind::Array) return fail("The Intel software configurations are not an array.");
  return json::detail::read_whole<std::vector<IntelConfiguration>>(reader);
}

Result<IntelCatalogMeta> read_intel_catalog_meta(std::string_view bytes) {
  json::Reader reader(bytes);
  IntelCatalogMeta meta;
  // A top-level array, string or number is still read through, so malformed text fails, but
  // well-formed text gives a result with all three members absent.
  if (reader.peek() != json::ValueKind::Object) {
    if (auto skipped = reader.skip_value(); !skipped) return fail(skipped.error());
  } else {
    if (auto open = reader.begin_object(); !open) return fail(open.error());
    while (true) {
      auto key = reader.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      // The first dereference opens the result and the second the optional key. A key outside
      // these three leaves the slot null, and its value is skipped below.
      std::optional<std::string>* slot = **key == "Created"             ? &meta.created
                                         : **key == "DataVersion"       ? &meta.data_version
                                         : **key == "SourceEnvironment" ? &meta.source_environment
                                                                        : nullptr;
      // A later repetition of a key replaces the earlier one, as a generic reader keeps the last.
      if (slot && reader.peek() == json::ValueKind::String) {
        std::string value;
        if (auto text = reader.read_string(value); !text) return fail(text.error());
        *slot = std::move(value);
        continue;
      }
      // A repeated key whose last value is not a string must also clear the earlier one:
      // {"Created":"a","Created":5} ends with created absent.
      if (slot) slot->reset();
      if (auto skipped = reader.skip_value(); !skipped) return fail(skipped.error());
    }
  }
  // Both branches end here, so text left over after the first value fails whether or not that
  // value was an object.
  if (auto end = reader.finish(); !end) return fail(end.error());
  return meta;
}

}  // namespace quillet::vendors::intel
