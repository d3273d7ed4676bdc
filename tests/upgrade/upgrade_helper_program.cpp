// The installed executable and the upgrade helper as the upgrade's tests start
// them in a machine root: `--verify-installation` checks the installation it
// runs from, `--upgrade-install` and `--upgrade-recover` run the self-upgrade
// pinned to the test publisher. With a cut point in its environment the helper
// kills itself just before that durable change of the transaction's files, as
// a power loss would stop it: the journal's files, the moves of files and trees
// and the removal of a staged tree's folder are counted.

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "broker/installation_verification.h"
#include "platform/console.h"
#include "platform/windows_paths.h"
#include "upgrade/installed_check.h"
#include "upgrade/native_files.h"
#include "upgrade/self_upgrade.h"
#include "upgrade/upgrade_program.h"

namespace {

using namespace quillet;

class CuttingFiles final : public upgrade::TransactionFiles {
 public:
  CuttingFiles(std::string program_files, int cut_at) : disk_(std::move(program_files)), cut_at_(cut_at) {}

  Result<void> create_flushed(std::string_view name, std::string_view bytes) override {
    change();
    return disk_.create_flushed(name, bytes);
  }
  Result<std::string> read_at_most(std::string_view name, std::size_t limit) override {
    return disk_.read_at_most(name, limit);
  }
  Result<void> rename_without_replacing(std::string_view from, std::string_view to) override {
    change();
    return disk_.rename_without_replacing(from, to);
  }
  Result<bool> present(std::string_view below) override { return disk_.present(below); }
  Result<void> move_below(std::string_view from, std::string_view to) override {
    change();
    return disk_.move_below(from, to);
  }
  Result<void> delete_below(std::string_view path) override {
    // A journal file's deletion is a step of the transaction; a staged tree's files go one by one
    // between the same two steps.
    if (path.find('\\') == upgrade::kTransactionFolderName.size() &&
        path.find('\\', upgrade::kTransactionFolderName.size() + 1) == std::string_view::npos) {
      change();
    }
    return disk_.delete_below(path);
  }
  Result<void> remove_folder_below(std::string_view path) override {
    change();
    return disk_.remove_folder_below(path);
  }
  void remove_abandoned_staged_files() override { disk_.remove_abandoned_staged_files(); }

 private:
  void change() {
    if (changes_++ == cut_at_) ::raise(SIGKILL);
  }

  upgrade::NativeTransactionFiles disk_;
  int cut_at_;
  int changes_ = 0;
};

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view mode = argv[1];
  const std::string thumbprint = variable(test::kThumbprintVariable);
  if (mode == upgrade::kVerifyInstallationSwitch) {
    auto running = platform::current_executable();
    if (!running) return 1;
    auto path = platform::full_windows_path(*running);
    if (!path) return 1;
    return broker::verify_installation(*path, thumbprint) ? 0 : 1;
  }
  upgrade::SelfUpgradeSetup setup{.thumbprint = thumbprint};
  const std::string cut = variable(test::kCutAtVariable);
  if (!cut.empty()) {
    setup.files = [cut_at = std::stoi(cut)](const std::string& program_files) {
      return std::make_unique<CuttingFiles>(program_files, cut_at);
    };
  }
  const auto chosen =
      mode == upgrade::kUpgradeRecoverSwitch ? upgrade::UpgradeMode::recover : upgrade::UpgradeMode::install;
  auto outcome = upgrade::run_self_upgrade(chosen, setup);
  if (!outcome) {
    std::cerr << outcome.error().text << "\n";
    return 1;
  }
  std::cout << *outcome << "\n";
  return 0;
}
