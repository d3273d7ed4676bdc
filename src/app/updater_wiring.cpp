/*
 * Turns the build's release configuration into updater settings and builds the updater and its
 * command services from them.
 */
#include "app/updater_wiring.h"

#include <utility>

#include "base/uuid.h"
#include "context/configuration.h"
#include "downloads/network_policy.h"

namespace quillet::app {

updater::UpdaterSettings configured_settings(const context::UpdaterConfig& release, std::string_view current_version) {
  updater::UpdaterSettings settings{
      .endpoints = {}, .pubkey = std::string(release.pubkey), .current_version = std::string(current_version)};
  // Appends the endpoints in their configured order.
  for (std::string_view endpoint : release.endpoints) settings.endpoints.emplace_back(endpoint);
  return settings;
}

// Members are initialised in the order the class declares them, and services_ is built from
// updater_, so updater_ must stay declared first. The updater is constructed even without a
// release configuration; services() then returns null.
UpdaterWiring::UpdaterWiring(const std::filesystem::path& local_data_folder,
                             std::function<void(std::string payload)> publish_download_event,
                             updater::SelfUpgrade self_upgrade)
    : configured_(context::configuration().updater.configured()),
      updater_(configured_settings(context::configuration().updater, context::configuration().version),
               downloads::production_network_policy(), local_data_folder / kUpdateFolderName,
               base::system_uuid_source(), std::move(self_upgrade)),
      services_{.updater = updater_, .publish_download_event = std::move(publish_download_event)} {}

}  // namespace quillet::app
