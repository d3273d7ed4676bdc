#pragma once

// What the application-update commands reach, declared apart from the dispatcher so that only
// those commands and the composition root see the updater.

#include <functional>
#include <string>

namespace quillet::updater {
class AppUpdater;
}  // namespace quillet::updater

namespace quillet::commands {

// The updater must outlive the dispatcher.
struct UpdaterCommandServices {
  updater::AppUpdater& updater;
  // Sends one download event's JSON to the page, which shows the download's progress from them.
  std::function<void(std::string payload)> publish_download_event;
};

}  // namespace quillet::commands
