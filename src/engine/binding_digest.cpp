/*
 * Turns a plan of driver updates into one SHA-256 digest that does not depend on the order of the
 * updates, the order of their devices or the ASCII case of either identity. Each update becomes a
 * text block with one group of lines per device, and the blocks are joined in key order and
 * hashed. Both entry points share the block builder and the same joined layout, so a plan that
 * both accept gets the same digest from each; they differ in how they check update identities and
 * find repeats.
 */
#include "engine/binding_digest.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/digest.h"
#include "hardware_queries/target_matching.h"

namespace quillet::engine {

namespace {

constexpr std::size_t kBindingUuidLength = 36;
constexpr std::size_t kMaxBindingRevisionDigits = 10;

bool is_binding_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_binding_digit(char c) { return c >= '0' && c <= '9'; }

// "wu:", a lower-case UUID, ":", and a revision of "0" or digits without a
// leading zero; the identity arrives already in lower case.
bool is_binding_update_key(std::string_view key) {
  constexpr std::string_view kPrefix = "wu:";
  if (!key.starts_with(kPrefix)) return false;
  key.remove_prefix(kPrefix.size());
  // At least one revision character must follow the colon, which also keeps the front() call below
  // off an empty view.
  if (key.size() < kBindingUuidLength + 2 || key[kBindingUuidLength] != ':') return false;
  for (std::size_t at = 0; at < kBindingUuidLength; ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash ? key[at] != '-' : !is_binding_hex(key[at])) return false;
  }
  const std::string_view revision = key.substr(kBindingUuidLength + 1);
  if (revision.size() > kMaxBindingRevisionDigits || !std::all_of(revision.begin(), revision.end(), is_binding_digit)) {
    return false;
  }
  // One spelling per number: "0" and "10" pass, "07" and "00" do not.
  return revision == "0" || revision.front() != '0';
}

// Space through tilde only. With line breaks excluded, a device name cannot add lines of its own
// to the hashed text.
bool is_printable_identity(std::string_view text) {
  return !text.empty() && text.size() <= kMaxBindingIdentityBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// An absent value gives "-" while a present but empty one encodes to nothing, so the two hash
// differently.
Result<std::string> binding_field(const std::optional<std::string>& value) {
  if (!value) return std::string("-");
  if (value->size() > kMaxBindingIdentityBytes) return fail("An installed-driver identity exceeds its size limit.");
  return base::encode_base64(*value);
}

// One update's block: its devices in ordinal order of their lower-case
// identities, each with the driver it had when the plan was made.
Result<std::string> binding_block(const model::LifecycleUpdate& update) {
  if (update.device_ids.empty() || update.device_ids.size() > kMaxBindingDevices) {
    return fail("The device-binding plan has an invalid device count.");
  }
  std::set<std::string> devices;
  for (const std::string& device : update.device_ids) {
    if (!is_printable_identity(device)) return fail("The device-binding plan contains an unsupported device identity.");
    // Repeats are judged after lowering, so "PCI\A" and "pci\a" count as one device.
    if (!devices.insert(base::ascii_lower(device)).second)
      return fail("The device-binding plan repeats a device identity.");
  }
  // Equal counts, together with the lookup and the unique insert below, pair each device with
  // exactly one state. For devices a and b, the states a and A pass the count but fail on the
  // second insert.
  if (update.before_state.size() != update.device_ids.size()) {
    return fail("The device-binding plan lacks a complete installed-driver snapshot.");
  }
  // Holds pointers into the update's own before_state, which outlives this map; its key order
  // fixes the order of the lines.
  std::map<std::string, const model::DriverState*> states;
  for (const model::DriverState& state : update.before_state) {
    std::string name = base::ascii_lower(state.device_id);
    if (!devices.contains(name) || !states.emplace(std::move(name), &state).second) {
      return fail("The device-binding plan repeats or omits an installed-driver identity.");
    }
  }
  std::string block;
  for (const auto& [name, state] : states) {
    auto inf = binding_field(state->inf);
    if (!inf) return std::unexpected(inf.error());
    auto version = binding_field(state->version);
    if (!version) return std::unexpected(version.error());
    auto provider = binding_field(state->provider);
    if (!provider) return std::unexpected(provider.error());
    // This layout is the digest's input: changing a label, the field order or a line break changes
    // the digest of every plan.
    block += name + "\n" + "i:" + *inf + "\n" + "v:" + *version + "\n" + "p:" + *provider + "\n" +
             "c:" + std::to_string(state->problem_code) + "\n";
  }
  return block;
}

}  // namespace

Result<std::string> compute_binding_digest(const std::vector<model::LifecycleUpdate>& plan) {
  if (plan.empty() || plan.size() > kMaxBindingUpdates) return fail(std::string(kBindingUpdateCountText));
  std::map<std::string, std::string> blocks;
  for (const model::LifecycleUpdate& update : plan) {
    std::string key = base::ascii_lower(update.id);
    // The key is checked in lower case, so upper-case hex in the identity is accepted.
    if (!is_binding_update_key(key) || blocks.contains(key)) {
      return fail("The device-binding plan has an invalid or duplicate update identity.");
    }
    auto block = binding_block(update);
    if (!block) return std::unexpected(block.error());
    blocks.emplace(std::move(key), std::move(*block));
  }
  std::string text;
  for (const auto& [key, block] : blocks) text += key + "\n" + block + "\n";
  return base::sha256_hex(text);
}

Result<std::string> device_binding_digest(const std::vector<model::LifecycleUpdate>& updates) {
  if (updates.empty() || updates.size() > kMaxBindingUpdates) return fail(std::string(kBindingUpdateCountText));
  std::vector<std::pair<std::string, std::string>> blocks;
  for (const model::LifecycleUpdate& update : updates) {
    // Here the identity is parsed as given, and lowered only for sorting and hashing.
    if (!hardware_queries::parse_windows_update_key(update.id) || update.device_ids.empty() ||
        update.device_ids.size() > kMaxBindingDevices) {
      return fail(std::string(kBindingIdentityText));
    }
    auto block = binding_block(update);
    if (!block) return std::unexpected(block.error());
    blocks.emplace_back(base::ascii_lower(update.id), std::move(*block));
  }
  // Sorting puts equal keys next to each other, so comparing each with its predecessor finds any
  // repeat. It also gives the same byte order as the map in compute_binding_digest, which equal
  // digests depend on.
  std::ranges::sort(blocks, {}, &std::pair<std::string, std::string>::first);
  std::string text;
  for (std::size_t at = 0; at < blocks.size(); ++at) {
    if (at > 0 && blocks[at].first == blocks[at - 1].first) return fail(std::string(kBindingRepeatedUpdateText));
    text += blocks[at].first + "\n" + blocks[at].second + "\n";
  }
  return base::sha256_hex(text);
}

}  // namespace quillet::engine
