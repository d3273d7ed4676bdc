/*
 * Proves an installed application by running its own executable as a child, and rewrites the
 * uninstall entry for the application folder and a version. The child starts only after the
 * installation's protection and the publisher have been checked, and only its exit code zero
 * counts as success. The registry values are written through a transacted key, committed, flushed
 * and then read back through the context's own key. The NativeUpgradeSteps methods forward to free
 * functions, passing the one context that they share.
 */
#include "upgrade/installed_check.h"

#include <chrono>

#include "base/clock.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "broker/install_location.h"
#include "broker/uninstall_entry.h"
#include "platform/elevation.h"
#include "platform/windows_paths.h"
#include "trust/publisher.h"
#include "upgrade/manifests.h"
#include "upgrade/tree_switch.h"

namespace quillet::upgrade {
namespace {

constexpr std::string_view kCannotUpdateVersionText = "Cannot durably update the application version metadata.";
// How long Windows lets the entry's transaction stay open before it rolls it back.
constexpr std::chrono::milliseconds kUninstallEntryTransactionTimeout{30'000};
constexpr std::string_view kTransactionDescription = "Quillet Driver uninstall entry";

// Looked up on disk at each call, because moving the application trees can change which folder
// name is the right one.
std::string application_folder_path(UpgradeContext& context) {
  return context.full_path(locate_application_folder(context.files).folder);
}

}  // namespace

Result<void> verify_candidate_installation(UpgradeContext& context) {
  const ApplicationFolder application = locate_application_folder(context.files);
  const std::string folder = context.full_path(application.folder);
  const std::string executable = folder + "\\" + application.executable;
  // Both checks keep what they vouched for locked until the child has ended.
  auto installation = broker::require_protected_installation(executable);
  if (!installation) return std::unexpected(installation.error());
  auto host = platform::file_path_of(installation->path);
  if (!host) return std::unexpected(host.error());
  auto publisher = trust::verify_publisher(*host, context.thumbprint, {}, true);
  if (!publisher) return std::unexpected(publisher.error());
  auto working_folder = platform::file_path_of(folder);
  if (!working_folder) return std::unexpected(working_folder.error());

  auto child = platform::create_user_process(
      {.image = executable, .arguments = {std::string(kVerifyInstallationSwitch)}, .working_folder = *working_folder});
  if (!child) return std::unexpected(child.error());
  base::SystemMonotonicClock clock;
  // A monotonic clock keeps the deadline in place when the system time is changed during the wait.
  const auto deadline = clock.now() + kVerificationDeadline;
  for (;;) {
    auto ended = child->wait(kVerificationPoll);
    if (!ended) return std::unexpected(ended.error());
    // Tested before the deadline, so a child that ends during the last 100 ms wait is still judged
    // by its exit code and not reported as timed out.
    if (*ended) break;
    if (clock.now() >= deadline) {
      child->terminate();
      return fail("Candidate installation verification timed out.");
    }
  }
  // A missing exit code is a refusal of its own, so it can never pass for zero.
  const std::optional<int> code = child->exit_code();
  if (!code) return fail("The verification child's exit code cannot be read.");
  if (*code != 0) return fail("Candidate installation verification failed.");
  return {};
}

Result<void> update_uninstall_version(UpgradeContext& context, const std::string& version) {
  const std::string folder = application_folder_path(context);
  if (!base::is_valid_utf8(folder)) return fail("Invalid installation path");
  // Checked before anything is written, because the flush and the read-back below both need this
  // key.
  if (!context.uninstall_key) return fail("Missing application registration");
  // The three values change in one registry transaction: a crash leaves the
  // entry describing the old build or the new one, never a mix of both that
  // the next start's recovery would have to refuse.
  auto transaction = platform::RegistryTransaction::begin(kUninstallEntryTransactionTimeout, kTransactionDescription);
  if (!transaction) return fail(kCannotUpdateVersionText);
  // Passing the transaction ties the writes made through this key to it. A return before the
  // commit therefore leaves the entry as it was.
  auto key = platform::open_registry_key(platform::RegistryRoot::local_machine, platform::RegistryView::native,
                                         broker::kUninstallKey, &*transaction);
  if (!key) return fail(kCannotUpdateVersionText);
  if (auto written = broker::write_uninstall_value(*key, "InstallLocation", folder); !written) return written;
  // Quoted because the folder's path can contain spaces, which would otherwise split the command
  // line.
  const std::string uninstaller = "\"" + folder + "\\" + std::string(kUninstallerName) + "\"";
  if (auto written = broker::write_uninstall_value(*key, "UninstallString", uninstaller); !written) return written;
  // A registry string is UTF-16LE with a terminating zero unit: "2.1.0" becomes 10 bytes of text
  // and 2 of terminator, 12 in all.
  const std::string units = base::encode_utf16le(version) + std::string(2, '\0');
  const std::vector<std::uint8_t> bytes(units.begin(), units.end());
  // The order matters, and the first failure stops the chain: the commit needs the last value in
  // place, and a flush before the commit would not cover the new values.
  if (key->set_value("DisplayVersion", platform::kRegistrySz, bytes) != 0 || transaction->commit() != 0 ||
      context.uninstall_key->flush() != 0) {
    return fail(kCannotUpdateVersionText);
  }
  // This key is outside the transaction, so it shows what was really committed. A failure from
  // here on no longer undoes the new values.
  const platform::RegistryKey& entry = *context.uninstall_key;
  auto shown_version = broker::read_uninstall_value(entry, "DisplayVersion");
  if (!shown_version) return std::unexpected(shown_version.error());
  auto shown_location = broker::read_uninstall_value(entry, "InstallLocation");
  if (!shown_location) return std::unexpected(shown_location.error());
  if (*shown_version != version || *shown_location != folder) return fail(kCannotUpdateVersionText);
  return {};
}

// The `upgrade::` qualifier is needed in these methods: an unqualified name would find the member
// itself instead of the free function.
Result<void> NativeUpgradeSteps::require_tree_match(UpgradeSlot slot, const Manifest& manifest) {
  return upgrade::require_tree_match(context_.tree_of(slot), manifest, context_.publisher);
}

Result<void> NativeUpgradeSteps::switch_application_trees(UpgradeSlot from, UpgradeSlot to) {
  return upgrade::switch_application_trees(context_, from, to);
}

Result<void> NativeUpgradeSteps::recover_image_transfer(const Intent& intent) {
  return upgrade::recover_image_transfer(context_, intent);
}

Result<void> NativeUpgradeSteps::verify_candidate_installation() {
  return upgrade::verify_candidate_installation(context_);
}

Result<void> NativeUpgradeSteps::update_uninstall_version(const std::string& version) {
  return upgrade::update_uninstall_version(context_, version);
}

Result<void> NativeUpgradeSteps::restore_previous_application(const Intent& intent) {
  return upgrade::restore_previous_application(context_, intent);
}

Result<void> NativeUpgradeSteps::remove_staged_tree(UpgradeSlot slot, const Manifest& manifest) {
  return upgrade::remove_staged_tree(context_, slot, manifest);
}

void NativeUpgradeSteps::close_held_handles() { context_.close_held_handles(); }

}  // namespace quillet::upgrade
