#include "app/updater_wiring.h"

#include <utility>

#include "base/uuid.h"
#include "context/configuration.h"
#include "downloads/network_policy.h"

namespace quillet::app {
namespace {

updater::UpdaterSettings configured_settings() {
  const context::Configuration& configuration = context::configuration();
  updater::UpdaterSettings settings{.endpoints = {},
                                    .pubkey = std::string(configuration.updater.pubkey),
                                    .current_version = std::string(configuration.version)};
  for (std::string_view endpoint : configuration.updater.endpoints) settings.endpoints.emplace_back(endpoint);
  return settings;
}

}  // namespace

UpdaterWiring::UpdaterWiring(const std::filesystem::path& local_data_folder,
                             std::function<void(std::string payload)> publish_download_event,
                             updater::SelfUpgrade self_upgrade)
    : updater_(configured_settings(), download::production_network_policy(), local_data_folder / kUpdateFolderName,
               base::system_uuid_source(), std::move(self_upgrade)),
      services_{.updater = updater_, .publish_download_event = std::move(publish_download_event)} {}

}  // namespace quillet::app
