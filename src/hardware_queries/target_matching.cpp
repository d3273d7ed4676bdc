#include "hardware_queries/target_matching.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>

#include "base/ascii.h"
#include "hardware_queries/hardware_id.h"

namespace quillet::hardware_queries {
namespace {

constexpr std::size_t kWindowsUpdateUuidLength = 36;

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool lists_target_id(IdList ids, std::string_view id) {
  return std::ranges::any_of(ids, [&](const std::string& listed) { return ids_equal_ignore_case(listed, id); });
}

// A target the device reports only as a compatible ID, never as its own.
bool is_compatible_only(std::string_view target, IdList hardware_ids, IdList compatible_ids) {
  return lists_target_id(compatible_ids, target) && !lists_target_id(hardware_ids, target);
}

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != kWindowsUpdateUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? text[i] != '-' : !base::is_ascii_hex_digit(text[i])) return false;
  }
  return true;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ids_equal_ignore_case(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignore_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ids_equal_ignore_case(text.substr(text.size() - suffix.size()), suffix);
}

// `id` begins with `model` and then `separator`, ignoring ASCII case.
bool continues_model(std::string_view id, std::string_view model, std::string_view separator) {
  return starts_with_ignore_case(id, model) && starts_with_ignore_case(id.substr(model.size()), separator);
}

}  // namespace

bool device_id_lists_within_limits(IdList hardware_ids, IdList compatible_ids) {
  const auto short_enough = [](const std::string& id) { return id.size() <= kMaxHardwareIdLength; };
  return hardware_ids.size() <= kMaxDeviceIdsPerList && compatible_ids.size() <= kMaxDeviceIdsPerList &&
         std::ranges::all_of(hardware_ids, short_enough) && std::ranges::all_of(compatible_ids, short_enough);
}

bool is_printable_device_text(std::string_view text) {
  return !text.empty() && text.size() <= kMaxDeviceIdLength &&
         std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::optional<RevisionSplit> trim_revision_suffix(std::string_view id) {
  constexpr std::string_view kRevision = "&REV_";
  const std::size_t at = id.find(kRevision);
  if (at == std::string_view::npos) return std::nullopt;
  return RevisionSplit{id.substr(0, at), id.substr(at + kRevision.size())};
}

namespace {

// The anchored PCI model rule, for lists within their limits; `rank_target()`
// and `rank_anchor(i)` rank the target and the i-th hardware ID, each only
// when the rule reaches it.
bool matches_pci_target(std::string_view target, IdList hardware_ids, IdList compatible_ids, auto rank_target,
                        auto rank_anchor) {
  if (target.size() != kPciModelTargetLength && target.size() != kPciRevisionTargetLength) return false;
  if (!is_ascii(target)) return false;
  if (!is_compatible_only(target, hardware_ids, compatible_ids)) return false;
  const HardwareIdRank model = rank_target();
  if (model.outcome != HardwareIdOutcome::searchable || model.kind != IdentityKind::pci ||
      (model.rank != 300 && model.rank != 400)) {
    return false;
  }
  // Folded here rather than in a string, as the length is already known to be short.
  std::array<char, kPciRevisionTargetLength> folded_target{};
  std::ranges::transform(target, folded_target.begin(), [](char c) { return base::ascii_upper(c); });
  const std::string_view model_text(folded_target.data(), target.size());

  const auto revision = trim_revision_suffix(model_text);
  const std::string_view model_id = revision ? revision->model : model_text;
  std::string revision_suffix;
  if (revision) {
    revision_suffix = "&REV_";
    revision_suffix += revision->revision;
  }
  for (std::size_t i = 0; i < hardware_ids.size(); ++i) {
    const std::string& id = hardware_ids[i];
    // The text tests come before the ranking, so that each hardware ID is ranked
    // for at most one of a device's distinct targets.
    if (!continues_model(id, model_id, "&") || (revision && !ends_with_ignore_case(id, revision_suffix))) continue;
    const HardwareIdRank anchor = rank_anchor(i);
    if (anchor.outcome != HardwareIdOutcome::searchable || anchor.kind != IdentityKind::pci) continue;
    // A revision-specific target is anchored only by the full subsystem-and-revision form.
    if (revision ? anchor.rank == 600 : anchor.rank >= 400) return true;
  }
  return false;
}

}  // namespace

bool device_matches_target_ids(std::string_view target, IdList hardware_ids, IdList compatible_ids) {
  return device_id_lists_within_limits(hardware_ids, compatible_ids) &&
         matches_pci_target(
             target, hardware_ids, compatible_ids, [&] { return rank_hardware_id(target); },
             [&](std::size_t i) { return rank_hardware_id(hardware_ids[i]); });
}

bool device_matches_target_ids(std::string_view target, IdList hardware_ids,
                               std::span<const HardwareIdRank> hardware_ranks, IdList compatible_ids,
                               std::optional<HardwareIdRank>& target_rank) {
  return matches_pci_target(
      target, hardware_ids, compatible_ids,
      [&] {
        target_rank = rank_hardware_id(target);
        return *target_rank;
      },
      [&](std::size_t i) { return hardware_ranks[i]; });
}

namespace {

// The anchored audio model rule, for lists within their limits;
// `is_anchor_rank(i)` answers whether the i-th hardware ID ranks as a
// function-one model with its subsystem.
bool matches_audio_target(std::string_view target, IdList hardware_ids, IdList compatible_ids, auto is_anchor_rank) {
  constexpr std::string_view kHdAudioPrefix = "HDAUDIO\\";
  // The length first, as it turns away most IDs at once.
  if (target.size() != kAudioModelTargetLength || !starts_with_ignore_case(target, kHdAudioPrefix)) return false;
  if (!is_ascii(target)) return false;
  // The anchor is looked for first: most targets fail its text comparison. A
  // target of fixed length is the prefix of a hardware ID for one target only.
  bool anchored = false;
  for (std::size_t i = 0; i < hardware_ids.size() && !anchored; ++i) {
    anchored = continues_model(hardware_ids[i], target, "&SUBSYS_") && is_anchor_rank(i);
  }
  return anchored && rank_audio_hardware_id(target) == 300 && is_compatible_only(target, hardware_ids, compatible_ids);
}

}  // namespace

bool device_matches_audio_target_ids(std::string_view target, IdList hardware_ids, IdList compatible_ids) {
  if (!device_id_lists_within_limits(hardware_ids, compatible_ids)) return false;
  return matches_audio_target(target, hardware_ids, compatible_ids, [&](std::size_t i) {
    const auto rank = rank_audio_hardware_id(hardware_ids[i]);
    return rank == 500 || rank == 600;
  });
}

bool device_matches_audio_target_ids(std::string_view target, IdList hardware_ids,
                                     std::span<const HardwareIdRank> hardware_ranks, IdList compatible_ids) {
  // For an ID that extends a function-one model with its subsystem, the general
  // ranking and the audio one agree: the general one tries the audio ranking
  // whenever its own HD-audio form fails.
  return matches_audio_target(target, hardware_ids, compatible_ids, [&](std::size_t i) {
    const HardwareIdRank& rank = hardware_ranks[i];
    return rank.outcome == HardwareIdOutcome::searchable && rank.kind == IdentityKind::audio &&
           (rank.rank == 500 || rank.rank == 600);
  });
}

InventoryIdIndex::InventoryIdIndex(std::span<const model::Device> devices) : devices_(devices) {
  within_limits_ =
      devices.size() <= kMaxInventoryDevices && std::ranges::all_of(devices, [](const model::Device& device) {
        return !device.present || (device.hardware_ids.size() <= kMaxDeviceIdsPerList &&
                                   device.compatible_ids.size() <= kMaxDeviceIdsPerList);
      });
  if (!within_limits_) return;
  const auto add = [this](std::size_t device, const std::string& id, bool by_hardware_id) {
    std::vector<Listing>& listings = listings_[to_ascii_uppercase_string(id)];
    if (listings.empty() || listings.back().device != device) {
      listings.push_back(Listing{.device = device, .by_hardware_id = by_hardware_id});
    } else {
      listings.back().by_hardware_id = listings.back().by_hardware_id || by_hardware_id;
    }
  };
  for (std::size_t device = 0; device < devices.size(); ++device) {
    if (!devices[device].present) continue;
    for (const std::string& id : devices[device].hardware_ids) add(device, id, true);
    for (const std::string& id : devices[device].compatible_ids) add(device, id, false);
  }
}

InventoryIdMatch InventoryIdIndex::match(std::string_view id) const {
  const bool usable_id = is_printable_device_text(id) && id.find_first_of("*?") == std::string_view::npos;
  if (!usable_id || !within_limits_) return {};
  const auto found = listings_.find(to_ascii_uppercase_string(id));
  if (found == listings_.end()) return {};

  InventoryIdMatch match;
  std::set<std::string, std::less<>> collected;
  for (const Listing& listing : found->second) {
    const model::Device& device = devices_[listing.device];
    // A finding must never be tied to a device by an unusable or shared identity.
    if (!is_printable_device_text(device.id) || !collected.insert(to_ascii_uppercase_string(device.id)).second) {
      return {};
    }
    match.device_ids.push_back(device.id);
    if (!listing.by_hardware_id) match.compatible_only = true;
  }
  const std::size_t count = match.device_ids.size();
  match.unambiguous = count >= 1 && count <= kMaxUnambiguousDevices && (!match.compatible_only || count == 1);
  return match;
}

InventoryIdMatch match_hardware_id_in_inventory(std::span<const model::Device> devices, std::string_view id) {
  return InventoryIdIndex(devices).match(id);
}

bool parse_windows_update_key(std::string_view text) {
  constexpr std::string_view kPrefix = "wu:";
  if (!text.starts_with(kPrefix)) return false;
  const std::string_view rest = text.substr(kPrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || !is_hyphenated_uuid(rest.substr(0, colon))) return false;
  std::string_view revision = rest.substr(colon + 1);
  if (revision.starts_with('+')) revision.remove_prefix(1);
  if (revision.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : revision) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  return true;
}

bool next_id_equal_ignore_case(IdList& remaining, std::string_view text) {
  while (!remaining.empty()) {
    const bool equal = ids_equal_ignore_case(remaining.front(), text);
    remaining = remaining.subspan(1);
    if (equal) return true;
  }
  return false;
}

}  // namespace quillet::hardware_queries
