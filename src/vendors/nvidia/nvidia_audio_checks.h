#pragma once

// Fixed-identity tests for the two reviewed NVIDIA audio offers (Virtual Audio
// and HD Audio) and for the names of declared NVIDIA files. Each answers from
// its arguments alone. Member paths and names are compared ignoring ASCII case
// only: no trimming and no separator conversion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "hardware_queries/target_matching.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/catalog/download_receipt.h"
#include "model/scan/inventory.h"

namespace quillet::vendors::nvidia {

// One of the IDs is the NVIDIA Virtual Audio device.
bool is_nvidia_virtual_audio_id(hardware_queries::IdList hardware_ids);

// The first of `compatible_ids` that is an anchored HD-audio model of `device`
// and an NVIDIA HD-audio function of a reviewed device code; answered in upper case.
std::optional<std::string> is_nvidia_hd_audio_device(hardware_queries::IdList compatible_ids,
                                                     const model::Device& device);

// Positions, counted from 0, of the Virtual Audio INF and catalog in a bundle's member paths.
std::optional<std::size_t> find_nvvad_inf_member(std::span<const std::string> member_paths);
std::optional<std::size_t> find_nvvad_cat_member(std::span<const std::string> member_paths);

// The position of the HD Audio catalog among the metadata members read from a bundle.
Result<std::size_t> check_hd_audio_metadata(std::span<const std::string> member_paths);

// True when any path component of a declared file breaks the component rule.
bool check_nvidia_metadata_name(std::span<const std::string_view> components);

// The first component equals `expected` ignoring ASCII case.
bool nvidia_metadata_names_equal(std::span<const std::string_view> components, std::string_view expected);

// The member "hardwareMatchRanks" of an object being written.
void write_hardware_match_ranks(json::Writer& writer, std::span<const std::uint64_t> ranks);

// The member "publisher" of an object being written.
void write_publisher_field(json::Writer& writer, const model::PublisherIdentity& publisher);

}  // namespace quillet::vendors::nvidia
