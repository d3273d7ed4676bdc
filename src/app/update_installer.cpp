#include "app/update_installer.h"

#include <utility>

#include "context/configuration.h"
#include "platform/system_paths.h"
#include "trust/publisher.h"

namespace quillet::app {

std::vector<std::string> configured_installer_arguments() {
  // The basic-interface mode is the installer's own default, so the mode adds no switch of its own.
  std::vector<std::string> arguments;
  for (std::string_view argument : context::configuration().updater.installer_args) arguments.emplace_back(argument);
  return arguments;
}

Result<std::optional<platform::ProcessHandle>> start_update_installer(const std::filesystem::path& installer,
                                                                      const InstallerLaunch& launch) {
  auto verified = trust::verify_publisher(installer, launch.pinned_thumbprint, {}, true);
  if (!verified) return fail(with_context(kInstallerPublisherPrefix, verified.error()));
  // Started from the system folder, the installer finds no library planted beside the download.
  auto system = platform::system_directory();
  if (!system) return fail(ErrorKind::unavailable, kInstallerNoSystemFolderText);
  auto started = platform::shell_execute_elevated(
      {.program = installer, .parameters = launch.arguments, .working_folder = *system});
  if (!started) {
    if (started.error().code == platform::kErrorCancelled) return fail(ErrorKind::cancelled, kInstallerDeclinedText);
    return std::unexpected(Error{std::string(kInstallerStartFailedPrefix) + std::to_string(started.error().code) + ").",
                                 ErrorKind::unavailable, started.error().code});
  }
  return std::move(*started);
}

updater::SelfUpgrade update_installer_self_upgrade(InstallerLaunch launch, std::function<void()> end_application) {
  return [launch = std::move(launch),
          end_application = std::move(end_application)](const updater::VerifiedPackage& package) -> Result<void> {
    // The installer runs on by itself; this process only has to make way for it.
    auto started = start_update_installer(package.path, launch);
    if (!started) return std::unexpected(std::move(started.error()));
    end_application();
    return {};
  };
}

}  // namespace quillet::app
