#pragma once

// Native Program Files in memory, with the transaction folder's journal, the
// application trees (each known by its build's version) and the uninstall
// entry's version. Every durable change counts, and a test can cut the power
// before the change of its choice: that change and every later one fail, as
// if the machine stopped there, while reads still answer.

#include <map>
#include <optional>
#include <string>

#include "upgrade/transaction.h"

namespace quillet::test {

class FakeInstallation final : public upgrade::TransactionFiles, public upgrade::UpgradeSteps {
 public:
  static constexpr std::string_view kFolderPrefix = "Quillet Driver Upgrade\\";
  static constexpr std::string_view kPowerLost = "The device is not ready. (os error 21)";
  static constexpr std::string_view kExistsText = "The file exists. (os error 80)";
  static constexpr std::string_view kMissingText = "The system cannot find the file specified. (os error 2)";

  std::map<std::string, std::string> journal{};
  // Path below Program Files -> the version of the build whose tree is there.
  std::map<std::string, std::string> trees{};
  std::string display_version{};

  // The number of durable changes made; with `cut_at`, the change of that
  // number and all after it fail.
  int changes = 0;
  std::optional<int> cut_at{};
  // Faults of one kind each.
  bool garble_writes = false;
  bool rename_loses_file = false;
  std::optional<std::string> verification_failure{};
  std::optional<std::string> removal_failure{};

  Result<void> create_flushed(std::string_view name, std::string_view bytes) override {
    if (journal.contains(std::string(name))) return fail(ErrorKind::busy, kExistsText, 80);
    if (auto changed = change(); !changed) return changed;
    journal[std::string(name)] = garble_writes ? std::string(bytes) + "?" : std::string(bytes);
    return {};
  }

  Result<std::string> read_at_most(std::string_view name, std::size_t limit) override {
    const auto found = journal.find(std::string(name));
    if (found == journal.end()) return fail(ErrorKind::not_found, kMissingText, 2);
    return found->second.substr(0, limit);
  }

  Result<void> rename_without_replacing(std::string_view from, std::string_view to) override {
    const auto found = journal.find(std::string(from));
    if (found == journal.end()) return fail(ErrorKind::not_found, kMissingText, 2);
    if (journal.contains(std::string(to))) return fail(ErrorKind::busy, kExistsText, 80);
    if (auto changed = change(); !changed) return changed;
    if (!rename_loses_file) journal[std::string(to)] = found->second;
    journal.erase(found);
    return {};
  }

  Result<bool> present(std::string_view below) override {
    const std::string path(below);
    if (trees.contains(path) || path == "Quillet Driver Upgrade") return true;
    return path.starts_with(kFolderPrefix) && journal.contains(path.substr(kFolderPrefix.size()));
  }

  // The trees move only through the steps below.
  Result<void> move_below(std::string_view, std::string_view) override { return fail("Not a journal file move."); }

  Result<void> delete_below(std::string_view path) override {
    if (!path.starts_with(kFolderPrefix)) return fail("Not a journal file.");
    if (auto changed = change(); !changed) return changed;
    journal.erase(std::string(path.substr(kFolderPrefix.size())));
    return {};
  }

  Result<void> remove_folder_below(std::string_view) override { return fail("Not a journal file."); }
  // Writes here are whole at once: nothing is ever staged.
  void remove_abandoned_staged_files() override {}

  Result<void> require_tree_match(upgrade::UpgradeSlot slot, const upgrade::Manifest& manifest) override {
    if (tree(slot) != manifest.version) return fail("Application files no longer match their exact upgrade manifest.");
    return {};
  }

  Result<void> switch_application_trees(upgrade::UpgradeSlot from, upgrade::UpgradeSlot to) override {
    return move(path(from), path(to));
  }

  Result<void> recover_image_transfer(const upgrade::Intent&) override { return {}; }

  Result<void> verify_candidate_installation() override {
    if (verification_failure) return fail(*verification_failure);
    return {};
  }

  Result<void> update_uninstall_version(const std::string& version) override {
    if (auto changed = change(); !changed) return changed;
    display_version = version;
    return {};
  }

  // From any state the switch can reach: the old tree back in its folder, the
  // candidate in `payload`, the registered version the old one.
  Result<void> restore_previous_application(const upgrade::Intent& intent) override {
    const std::string application = path(upgrade::UpgradeSlot::application);
    if (tree(upgrade::UpgradeSlot::application) == intent.candidate.version) {
      if (auto moved = move(application, path(upgrade::UpgradeSlot::payload)); !moved) return moved;
    }
    if (tree(upgrade::UpgradeSlot::previous) == intent.previous.version) {
      if (auto moved = move(path(upgrade::UpgradeSlot::previous), application); !moved) return moved;
    }
    if (tree(upgrade::UpgradeSlot::application) != intent.previous.version) {
      return fail("The previous application tree is missing.");
    }
    if (display_version != intent.previous.version) return update_uninstall_version(intent.previous.version);
    return {};
  }

  Result<void> remove_staged_tree(upgrade::UpgradeSlot slot, const upgrade::Manifest& manifest) override {
    const auto found = trees.find(path(slot));
    if (found == trees.end()) return {};
    if (found->second != manifest.version) {
      return fail("Unexpected or changed rollback file; cleanup stopped before deleting files.");
    }
    if (removal_failure) return fail(ErrorKind::io, *removal_failure, 32);
    if (auto changed = change(); !changed) return changed;
    trees.erase(found);
    return {};
  }

  void close_held_handles() override {}

  std::string path(upgrade::UpgradeSlot slot) { return upgrade::slot_path(*this, slot); }

  std::optional<std::string> tree(upgrade::UpgradeSlot slot) {
    const auto found = trees.find(path(slot));
    if (found == trees.end()) return std::nullopt;
    return found->second;
  }

 private:
  Result<void> change() {
    if (cut_at && changes >= *cut_at) return fail(ErrorKind::io, kPowerLost, 21);
    ++changes;
    return {};
  }

  Result<void> move(const std::string& from, const std::string& to) {
    const auto found = trees.find(from);
    if (found == trees.end() || trees.contains(to)) return fail(ErrorKind::io, kMissingText, 2);
    if (auto changed = change(); !changed) return changed;
    trees[to] = found->second;
    trees.erase(found);
    return {};
  }
};

}  // namespace quillet::test
