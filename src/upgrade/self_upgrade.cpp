/*
 * Checks the running helper and the installation, then installs the staged candidate or recovers
 * an earlier transaction. `run_self_upgrade` requires elevation, the fixed helper path and the
 * expected publisher, takes the operation lease and finds out which build is registered before it
 * picks a flow. Recover mode with a journaled intent goes to `recover_flow`; other runs go to
 * `install_flow`, which builds both manifests and then runs the transaction or cleans up the
 * staging. The flows share one `UpgradeContext`, whose uninstall key may be filled in on the way,
 * while `HelperHold` keeps the checked objects until the run ends.
 */
#include "upgrade/self_upgrade.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/utf16.h"
#include "broker/install_location.h"
#include "broker/operation_lease.h"
#include "broker/registered_sibling.h"
#include "broker/uninstall_entry.h"
#include "json/record.h"
#include "platform/console.h"
#include "platform/elevation.h"
#include "platform/file_reads.h"
#include "platform/windows_paths.h"
#include "trust/publisher.h"
#include "upgrade/installed_check.h"
#include "upgrade/manifests.h"
#include "upgrade/native_files.h"
#include "upgrade/transaction.h"

namespace quillet::upgrade {
namespace {

// A placeholder for scanning a tree that has no uninstall entry. Only the file digests of that
// scan are used; the real version comes from `identify_legacy_build`.
constexpr std::string_view kUnregisteredVersion = "0.0.0";
// The longest native Program Files path taken, in UTF-16 units, its terminator included.
constexpr std::size_t kMaxProgramFilesPathUnits = 32'768;

// What the preconditions hold until the run ends.
struct HelperHold {
  // The three members are empty until `run_self_upgrade` has passed the matching check.
  std::optional<broker::ProtectedInstallation> installation{};
  std::optional<trust::VerifiedFile> helper{};
  std::optional<broker::ProtectedObject> transaction_folder{};
};

// Splits both paths at either slash and drops empty parts, so `C:\a\` equals `C:/a`. Letter case
// still counts: `C:\A` and `C:\a` differ.
bool same_path_components(std::string_view left, std::string_view right) {
  const auto components = [](std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
      // Without a further separator the search gives `npos`, which `min` turns into the path's
      // end. The last part is then taken, and `start` becomes one past the size, which ends the
      // loop.
      const std::size_t end = std::min(path.find_first_of("\\/", start), path.size());
      if (end > start) parts.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  };
  return components(left) == components(right);
}

Result<std::string> running_helper_sha256(const trust::VerifiedFile& helper) {
  // This is the handle the publisher check was made on, so the digest belongs to the file that was
  // verified. It is rewound first because a read position left elsewhere would hash only the rest.
  const platform::FileHandle& handle = helper.file().handle();
  if (auto start = platform::seek_to_start(handle); !start) return std::unexpected(start.error());
  return hash_file_sha256(handle);
}

// The installed build's entry, registering a recognised early build that was installed without one.
Result<broker::UninstallEntry> installed_entry_of(UpgradeContext& context, UpgradeMode mode) {
  const std::string folder = context.full_path(locate_application_folder(context.files).folder);
  if (context.uninstall_key) {
    auto entry = broker::compare_uninstall_entry(*context.uninstall_key, context.program_files);
    if (!entry) return std::unexpected(entry.error());
    // Recover mode skips this comparison, since an interrupted switch can leave the disk and the
    // entry naming different folders. With a journaled intent, `recover_flow` compares the entry
    // with both builds instead.
    if (mode == UpgradeMode::install && !same_path_components(entry->installation_folder, folder)) {
      return fail(broker::kUnexpectedInstallLocationText);
    }
    return std::move(*entry);
  }
  // Without an uninstall entry the tree must identify itself: it is scanned with the publisher
  // check, and its digests must be those of a recognised build.
  auto installed = scan_and_validate_tree(context.tree_of(UpgradeSlot::application), std::string(kUnregisteredVersion),
                                          context.publisher);
  if (!installed) return std::unexpected(installed.error());
  std::vector<broker::InstalledFileDigest> digests;
  for (const ManifestEntry& entry : installed->files) digests.push_back({entry.name, entry.sha256});
  const std::optional<std::string> legacy = broker::identify_legacy_build(digests);
  if (!legacy) return fail("The unregistered installation is not an authenticated supported build.");
  // The installation check comes before the registration, so a tree that fails it gets no
  // uninstall entry.
  if (auto verified = verify_candidate_installation(context); !verified) return std::unexpected(verified.error());
  auto key = broker::restore_uninstall_entry(folder, *legacy);
  if (!key) return std::unexpected(key.error());
  // Later steps find the key in the context just as if it had existed at the start. The returned
  // entry repeats the values just registered instead of reading them back.
  context.uninstall_key = std::move(*key);
  return broker::UninstallEntry{*legacy, folder};
}

// The program folder a build lives in, by the one executable its manifest holds.
std::string_view program_folder_of(const Manifest& build) {
  const bool legacy =
      std::ranges::any_of(build.files, [](const ManifestEntry& file) { return file.name == kLegacyExecutable; });
  const bool current =
      std::ranges::any_of(build.files, [](const ManifestEntry& file) { return file.name == kApplicationExecutable; });
  // A build holding both executables, or neither, is placed in the current folder.
  return legacy && !current ? kLegacyFolderName : kApplicationFolderName;
}

// The entry is written in one registry transaction, so during a transaction it
// describes one of its two builds whole: that build's version in that build's
// folder. Any other pairing was made outside the transaction.
bool entry_describes(UpgradeContext& context, const broker::UninstallEntry& entry, const Manifest& build) {
  // With a previous build in the legacy folder and a candidate in the current one, the candidate's
  // version beside the legacy folder fits neither build.
  return entry.display_version == build.version &&
         same_path_components(entry.installation_folder, context.full_path(program_folder_of(build)));
}

Result<std::string> install_flow(UpgradeContext& context, UpgradeMode mode, const HelperHold& hold,
                                 const std::string& installed_version) {
  auto installer_manifest = read_installer_manifest(context.files);
  if (!installer_manifest) return std::unexpected(installer_manifest.error());
  // Scanned under the installer's version, because `manifests_equal` compares the version as well
  // as the files.
  auto payload =
      scan_and_validate_tree(context.tree_of(UpgradeSlot::payload), installer_manifest->version, context.publisher);
  if (!payload) return std::unexpected(payload.error());
  // Ties this process to the candidate: `complete_candidate_manifest` refuses a payload whose
  // executable has a different digest from the running helper.
  auto helper_sha256 = running_helper_sha256(*hold.helper);
  if (!helper_sha256) return std::unexpected(helper_sha256.error());
  auto candidate = complete_candidate_manifest(std::move(*installer_manifest), *payload, *helper_sha256);
  if (!candidate) return std::unexpected(candidate.error());
  auto previous =
      scan_and_validate_tree(context.tree_of(UpgradeSlot::application), installed_version, context.publisher);
  if (!previous) return std::unexpected(previous.error());
  // The 1 is the protocol number, the one that `run_upgrade_transaction` accepts.
  const Intent intent{1, std::move(*previous), std::move(*candidate)};
  if (auto valid = validate_upgrade_intent(intent); !valid) return std::unexpected(valid.error());
  // No tree has been switched yet, so despite the name this checks the build that is installed
  // now.
  if (auto verified = verify_candidate_installation(context); !verified) return std::unexpected(verified.error());

  NativeUpgradeSteps steps(context);
  const UpgradeRun run{context.files, steps};
  // Equality needs the same version and the same files, so a candidate of the same version with
  // one changed digest is still installed.
  if (mode == UpgradeMode::install && !manifests_equal(intent.previous, intent.candidate)) {
    auto outcome = install_upgrade(run, intent);
    if (!outcome) return std::unexpected(outcome.error());
    // A leftover is added to the success text and does not turn the run into a failure.
    if (outcome->leftover) return outcome->message + " " + *outcome->leftover;
    return outcome->message;
  }
  // Nothing to install: an identical build, or a recovery with no transaction to finish.
  auto retained = slot_exists(context.files, UpgradeSlot::previous);
  if (!retained) return std::unexpected(retained.error());
  // Without a journal nothing tells which build this tree belongs to, so the run stops before it
  // writes an intent or deletes anything.
  if (*retained) return fail("Unknown predecessor slot without an upgrade journal.");
  // Nothing is switched on this path, but the intent is written first so that a run killed during
  // the clean-up leaves recover mode something to finish.
  if (auto journaled = write_upgrade_intent(context.files, intent); !journaled)
    return std::unexpected(journaled.error());
  if (auto cleaned = restore_and_clean_up(run, intent); !cleaned) return std::unexpected(cleaned.error());
  return std::string(kUnchangedCleanupText);
}

// Works from the journaled manifests and not from new scans, because an interrupted switch may
// have left a slot empty or holding the other build.
Result<std::string> recover_flow(UpgradeContext& context, const broker::UninstallEntry& installed) {
  auto text = read_upgrade_journal_file(context.files, model::upgrade::kIntentFileName);
  if (!text) return std::unexpected(text.error());
  auto intent = json::read<Intent>(*text);
  if (!intent) return std::unexpected(intent.error());
  // Checked before any tree is touched, and with the folder included; `recover_upgrade` itself
  // compares only the version.
  if (!entry_describes(context, installed, intent->previous) &&
      !entry_describes(context, installed, intent->candidate)) {
    return fail(kMetadataChangedOutsideText);
  }
  NativeUpgradeSteps steps(context);
  return recover_upgrade({context.files, steps}, *intent, installed.display_version);
}

}  // namespace

Result<std::string> run_self_upgrade(UpgradeMode mode, const SelfUpgradeSetup& setup) {
  auto elevated = platform::process_token_elevated();
  // An unreadable token gets a message of its own. Any other error is answered like a token that
  // is not elevated.
  if (!elevated && elevated.error().kind == ErrorKind::unavailable) return fail("Cannot inspect installer token.");
  if (!elevated || !*elevated) return fail("Application upgrades require the elevated signed installer.");
  auto program_files = platform::program_files_folder();
  if (!program_files || program_files->empty()) return fail("Native Program Files is unavailable.");
  // UTF-16LE takes two bytes a unit, so half the size is the number of units. A path of 32,767
  // units still passes, as its terminator makes 32,768; one unit more is refused.
  if (base::encode_utf16le(*program_files).size() / 2 >= kMaxProgramFilesPathUnits) {
    return fail("Invalid native Program Files path.");
  }

  // Declared before the context that works through it, so it is destroyed after that context.
  std::unique_ptr<TransactionFiles> files =
      setup.files ? setup.files(*program_files) : std::make_unique<NativeTransactionFiles>(*program_files);
  UpgradeContext context{.program_files = *program_files,
                         .files = *files,
                         .thumbprint = setup.thumbprint,
                         .publisher = pinned_publisher_check(setup.thumbprint)};
  const std::string transaction_folder = context.full_path(kTransactionFolderName);
  const std::string helper_path =
      transaction_folder + "\\" + std::string(kHelperFolderName) + "\\" + std::string(kApplicationExecutable);

  auto running = platform::current_executable();
  if (!running) return std::unexpected(running.error());
  auto running_path = platform::full_windows_path(*running);
  if (!running_path) return std::unexpected(running_path.error());
  // The same executable started from any other folder stops here, before its signature is looked
  // at.
  if (!base::equal_ignore_ascii_case(*running_path, helper_path)) {
    return fail("Upgrade authority is restricted to the signed installer's fixed protected helper.");
  }
  HelperHold hold;
  auto installation = broker::require_protected_installation(*running_path);
  if (!installation) return std::unexpected(installation.error());
  hold.installation = std::move(*installation);
  auto helper = trust::verify_publisher(*running, setup.thumbprint, {}, true);
  if (!helper) return std::unexpected(helper.error());
  hold.helper = std::move(*helper);
  auto locked = broker::check_trusted_boundary(transaction_folder, context.program_files, true);
  if (!locked) return std::unexpected(locked.error());
  // Held like the helper until the run ends, since the journal is read and written in this folder.
  hold.transaction_folder = std::move(*locked);
  auto key = broker::open_uninstall_key();
  if (!key) return std::unexpected(key.error());
  // A successful open may still bring no key, which `installed_entry_of` takes as an unregistered
  // installation.
  context.uninstall_key = std::move(*key);
  auto current_folder = context.files.present(kApplicationFolderName);
  if (!current_folder) return std::unexpected(current_folder.error());
  auto legacy_folder = context.files.present(kLegacyFolderName);
  if (!legacy_folder) return std::unexpected(legacy_folder.error());
  // This stands before the staged-file clean-up and before any registration, so the message is
  // true that nothing was changed.
  if (*current_folder && *legacy_folder) return fail("Two Quillet Driver program folders exist. Nothing was changed.");
  broker::RegisteredSibling sibling(setup.thumbprint);
  // The lease stays in this local until the function returns, so either flow runs under it from
  // start to end.
  auto lease = broker::acquire_operation_lease(false, sibling);
  if (!lease) return std::unexpected(lease.error());
  // With the lease no other run writes the journal: a staged file is a killed run's.
  context.files.remove_abandoned_staged_files();

  // Needs the lease already, because it may write an uninstall entry.
  auto installed = installed_entry_of(context, mode);
  if (!installed) return std::unexpected(installed.error());
  if (mode == UpgradeMode::recover) {
    auto journaled = context.files.present(std::string(kTransactionFolderName) + "\\" +
                                           std::string(model::upgrade::kIntentFileName));
    if (!journaled) return std::unexpected(journaled.error());
    // The intent is journaled before the first tree switch, so its absence means there is no
    // switch to undo and `install_flow` has only staging to clean up.
    if (*journaled) return recover_flow(context, *installed);
  }
  return install_flow(context, mode, hold, installed->display_version);
}

}  // namespace quillet::upgrade
