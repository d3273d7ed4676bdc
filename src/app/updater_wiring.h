#pragma once

// The application's updater as the window runs it: the configured release endpoints and key, the
// production network policy, the update folder beside the application's data, and the
// self-upgrade that replaces the installation with a verified package.

#include <filesystem>
#include <functional>
#include <string>

#include "commands/updater_commands.h"
#include "context/configuration.h"
#include "updater/app_updater.h"

namespace quillet::app {

// The folder of the local data folder that receives the downloaded update packages.
inline constexpr std::string_view kUpdateFolderName = "updates";

// The updater's settings from the build's release configuration and the running version.
updater::UpdaterSettings configured_settings(const context::UpdaterConfig& release, std::string_view current_version);

class UpdaterWiring {
 public:
  // `publish_download_event` sends one download event's JSON to the page; `self_upgrade` may be
  // empty, and installation then refuses.
  UpdaterWiring(const std::filesystem::path& local_data_folder,
                std::function<void(std::string payload)> publish_download_event, updater::SelfUpgrade self_upgrade);
  UpdaterWiring(const UpdaterWiring&) = delete;
  UpdaterWiring& operator=(const UpdaterWiring&) = delete;

  // None in a build without a release configuration: the page is then offered no updater command,
  // and no update server is ever asked.
  commands::UpdaterCommandServices* services() { return configured_ ? &services_ : nullptr; }

 private:
  bool configured_;
  updater::AppUpdater updater_;
  commands::UpdaterCommandServices services_;
};

}  // namespace quillet::app
