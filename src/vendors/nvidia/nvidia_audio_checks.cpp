/*
 * Recognises NVIDIA audio hardware and bundle files by comparing IDs, member paths and names with
 * constants fixed here, and writes two JSON members for other code. The lookups share one pattern:
 * a case-insensitive search that gives an index, or nothing when no member matches. Nothing is
 * kept between calls, so the functions can be called in any order.
 */
#include "vendors/nvidia/nvidia_audio_checks.h"

#include <algorithm>
#include <array>

#include "hardware_queries/hardware_id.h"
#include "json/record.h"

namespace quillet::vendors::nvidia {
namespace {

using hardware_queries::device_matches_audio_target_ids;
using hardware_queries::IdList;
using hardware_queries::ids_equal_ignore_case;
using hardware_queries::to_ascii_uppercase_string;

using namespace std::string_view_literals;

constexpr std::string_view kVirtualAudioId = "USB\\VID_0955&PID_9000";
constexpr std::string_view kHdAudioFunctionPrefix = "HDAUDIO\\FUNC_01&VEN_10DE&DEV_";
// Compared as whole strings after upper-casing the ID, so an entry has to be written in upper case
// to match.
constexpr std::array<std::string_view, 48> kHdAudioDeviceCodes{
    "0010"sv, "0011"sv, "0012"sv, "0014"sv, "0015"sv, "0016"sv, "0018"sv, "001C"sv, "0040"sv, "0041"sv,
    "0042"sv, "0044"sv, "0051"sv, "0060"sv, "0070"sv, "0071"sv, "0072"sv, "007D"sv, "0080"sv, "0081"sv,
    "0082"sv, "0083"sv, "0084"sv, "0090"sv, "0091"sv, "0092"sv, "0093"sv, "0094"sv, "0095"sv, "0097"sv,
    "0099"sv, "009A"sv, "009C"sv, "009D"sv, "009E"sv, "009F"sv, "00A0"sv, "00A2"sv, "00A3"sv, "00A4"sv,
    "00A5"sv, "00A6"sv, "00A7"sv, "00AA"sv, "00AB"sv, "00AD"sv, "00AE"sv, "00AF"sv,
};

constexpr std::string_view kVirtualAudioInfPath = "nvvad/nvvad.inf";
constexpr std::string_view kVirtualAudioCatalogPath = "nvvad/nvvad.cat";
constexpr std::string_view kHdAudioCatalogPath = "HDAudio/nvhda.cat";
constexpr std::string_view kMissingHdAudioMetadata = "Missing HD Audio metadata";

constexpr std::size_t kMaxNameComponentLength = 255;

// The first match wins when two members differ only in case. The index refers to the span as
// passed, so it loses its meaning if the caller reorders or filters the list.
std::optional<std::size_t> find_member(std::span<const std::string> member_paths, std::string_view path) {
  const auto found = std::ranges::find_if(
      member_paths, [&](const std::string& member) { return ids_equal_ignore_case(member, path); });
  if (found == member_paths.end()) return std::nullopt;
  return static_cast<std::size_t>(found - member_paths.begin());
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Returns true for a bad component. "nvhda.cat" passes; "", ".cat", "a..b" and "a b" break the
// rule, as does a component of 256 characters, while one of 255 is still accepted.
bool breaks_component_rule(std::string_view component) {
  return component.empty() || component.size() > kMaxNameComponentLength || component.starts_with('.') ||
         component.ends_with('.') || component.contains("..") || !std::ranges::all_of(component, is_name_char);
}

}  // namespace

bool is_nvidia_virtual_audio_id(IdList hardware_ids) {
  return std::ranges::any_of(hardware_ids,
                             [](const std::string& id) { return ids_equal_ignore_case(id, kVirtualAudioId); });
}

// An ID has to pass two tests: it belongs to this device's own target IDs, and it names a listed
// function. A failure of either moves on to the next ID, so the order of compatible_ids decides
// which match is returned.
std::optional<std::string> is_nvidia_hd_audio_device(IdList compatible_ids, const model::Device& device) {
  for (const std::string& id : compatible_ids) {
    if (!device_matches_audio_target_ids(id, device.hardware_ids, device.compatible_ids)) continue;
    std::string upper = to_ascii_uppercase_string(id);
    // What follows the prefix must be exactly a listed code. "hdaudio\func_01&ven_10de&dev_0010"
    // leaves "0010" and matches; the same ID with "&REV_1001" appended leaves "0010&REV_1001" and
    // does not.
    if (upper.starts_with(kHdAudioFunctionPrefix) &&
        std::ranges::find(kHdAudioDeviceCodes, std::string_view(upper).substr(kHdAudioFunctionPrefix.size())) !=
            kHdAudioDeviceCodes.end()) {
      return upper;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> find_nvvad_inf_member(std::span<const std::string> member_paths) {
  return find_member(member_paths, kVirtualAudioInfPath);
}

std::optional<std::size_t> find_nvvad_cat_member(std::span<const std::string> member_paths) {
  return find_member(member_paths, kVirtualAudioCatalogPath);
}

// Unlike the two finders above, a missing catalog is an error here, so the caller gets a text to
// report instead of an empty optional.
Result<std::size_t> check_hd_audio_metadata(std::span<const std::string> member_paths) {
  const auto position = find_member(member_paths, kHdAudioCatalogPath);
  if (!position) return fail(std::string(kMissingHdAudioMetadata));
  return *position;
}

// The result is true for a rejected name, so callers must not read it as approval. An empty list
// gives false, because there is no component to break the rule.
bool check_nvidia_metadata_name(std::span<const std::string_view> components) {
  return std::ranges::any_of(components, breaks_component_rule);
}

// Later components are ignored, and the emptiness test keeps front() from being called on an empty
// span.
bool nvidia_metadata_names_equal(std::span<const std::string_view> components, std::string_view expected) {
  return !components.empty() && ids_equal_ignore_case(components.front(), expected);
}

// The writer must be inside an open object, since a key is written first. With no ranks the member
// is still written, as an empty array.
void write_hardware_match_ranks(json::Writer& writer, std::span<const std::uint64_t> ranks) {
  writer.key("hardwareMatchRanks");
  writer.begin_array();
  for (const std::uint64_t rank : ranks) writer.unsigned_integer(rank);
  writer.end_array();
}

void write_publisher_field(json::Writer& writer, const model::PublisherIdentity& publisher) {
  writer.key("publisher");
  json::write_value(writer, publisher);
}

}  // namespace quillet::vendors::nvidia
