/*
 * Binds the settings records to their JSON keys, turns a settings value into fingerprinted or
 * size-checked text, and edits its two lists. The record tables decide the written form, so a
 * changed key, key order or codec changes the fingerprint and the measured size too. The list
 * edits work on the value in memory and test no limit; the counts and the byte size are tested in
 * write_settings_within_limits, so an edit can succeed and the write after it still fail.
 */
#include "model/scan/settings.h"

#include <algorithm>

#include "base/digest.h"
#include "json/record.h"

namespace quillet::model {

const json::RecordTable<CatalogHead> CatalogHead::json_table{
    "CatalogHead",
    json::Strict,
    json::field("sequence", &CatalogHead::sequence),
    json::field("issuedAt", &CatalogHead::issued_at),
    json::field("expiresAt", &CatalogHead::expires_at),
    json::field("acceptedAt", &CatalogHead::accepted_at),
    json::field("payloadSha256", &CatalogHead::payload_sha256),
    json::field("envelopeSha256", &CatalogHead::envelope_sha256)};

const json::RecordTable<UpdateExclusion> UpdateExclusion::json_table{
    "UpdateExclusion",
    json::Strict,
    json::field("key", &UpdateExclusion::key),
    json::field("source", &UpdateExclusion::source),
    json::field("updateId", &UpdateExclusion::update_id),
    json::field("title", &UpdateExclusion::title),
    json::field("version", &UpdateExclusion::version),
    json::field("deviceIds", &UpdateExclusion::device_ids)};

namespace {

// The value of `catalogHead`: null is no head, anything else must be a whole head.
Result<void> deserialize_catalog_head(json::Reader& reader, std::optional<CatalogHead>& head) {
  auto null = reader.consume_null();
  if (!null) return fail(null.error());
  if (*null) {
    head.reset();
    return {};
  }
  // emplace() puts a default head in place before its fields are read, so `head` holds a value
  // even when the read fails. Callers must go by the returned result, not by whether a head is
  // there.
  return json::read_value(reader, head.emplace());
}

void write_catalog_head(json::Writer& writer, const std::optional<CatalogHead>& head) {
  json::write_value(writer, head);
}

}  // namespace

// `catalogHead` and `ignoredUpdates` have defaults so that an array form may end
// after the first two values.
const json::RecordTable<Settings> Settings::json_table{
    "Settings",
    json::Strict,
    json::field("ignoredDevices", &Settings::ignored_devices),
    json::field("catalogSequence", &Settings::catalog_sequence),
    json::field("catalogHead", &Settings::catalog_head, json::defaulted, json::omit_when_absent,
                json::with_codec(deserialize_catalog_head, write_catalog_head)),
    json::field("ignoredUpdates", &Settings::ignored_updates, json::defaulted)};

std::string settings_fingerprint(const Settings& settings) { return base::sha256_hex(json::write(settings)); }

Result<std::string> write_settings_within_limits(const Settings& settings) {
  // Both counts are tested before any text is built. Exactly 512 exclusions pass and 513 do not.
  if (settings.ignored_devices.size() > kMaxIgnoredDevices || settings.ignored_updates.size() > kMaxUpdateExclusions) {
    return fail(std::string(kPreferenceLimitText));
  }
  auto bytes = json::write_checked(settings);
  // A failed write has no bytes to measure, so its own error is returned below instead of the
  // limit text.
  if (bytes && bytes->size() > kMaxSettingsBytes) {
    return fail(std::string(kPreferenceLimitText));
  }
  return bytes;
}

void add_ignored_device(Settings& settings, std::string_view device_id) {
  auto& devices = settings.ignored_devices;
  if (std::find(devices.begin(), devices.end(), device_id) == devices.end()) {
    devices.emplace_back(device_id);
  }
}

void remove_ignored_device(Settings& settings, std::string_view device_id) {
  std::erase(settings.ignored_devices, device_id);
}

bool add_update_exclusion(Settings& settings, UpdateExclusion exclusion) {
  auto& exclusions = settings.ignored_updates;
  // Only `key` decides what is a duplicate: an exclusion with a known key but a new title, version
  // or device list is dropped, and the existing entry stays unchanged.
  if (std::any_of(exclusions.begin(), exclusions.end(),
                  [&](const UpdateExclusion& existing) { return existing.key == exclusion.key; })) {
    return false;
  }
  exclusions.push_back(std::move(exclusion));
  return true;
}

bool remove_update_exclusion(Settings& settings, std::string_view key) {
  return std::erase_if(settings.ignored_updates, [&](const UpdateExclusion& e) { return e.key == key; }) > 0;
}

}  // namespace quillet::model
