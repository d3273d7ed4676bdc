/*
 * Moves whole application folders between the application, payload and previous slots, and brings
 * them back after an interruption. switch_application_trees renames a staged tree in one step, but
 * takes a tree out of the application slot in three moves, between writing a journal and deleting
 * it. recover_image_transfer works out from that journal and from where the folder and executable
 * lie how to settle a transfer that was cut off. restore_previous_application runs that recovery
 * first, then undoes the remaining slot changes. The shared context supplies the file operations,
 * the publisher check and the held handles.
 */
#include "upgrade/tree_switch.h"

#include <algorithm>
#include <vector>

#include "broker/install_location.h"
#include "json/record.h"
#include "platform/file_reads.h"
#include "upgrade/installed_check.h"
#include "upgrade/manifests.h"

namespace quillet::upgrade {
namespace {

// The result is relative to Program Files, as the calls on context.files take it. full_path makes
// a Windows path of it where a check needs one.
std::string below_transaction_folder(std::string_view name) {
  std::string path(kTransactionFolderName);
  path += '\\';
  path += name;
  return path;
}

// The separator is added without a look at the folder, so the folder must be non-empty and must
// not end in a backslash.
std::string joined_below(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '\\';
  path += name;
  return path;
}

Result<bool> transaction_file_present(UpgradeContext& context, std::string_view name) {
  return context.files.present(below_transaction_folder(name));
}

// The program folder a tree moving into the application slot belongs in, by the one executable it holds.
Result<std::string> program_folder_of_tree(UpgradeContext& context, std::string_view tree) {
  auto current = context.files.present(joined_below(tree, kApplicationExecutable));
  if (!current) return std::unexpected(current.error());
  auto legacy = context.files.present(joined_below(tree, kLegacyExecutable));
  if (!legacy) return std::unexpected(legacy.error());
  // Equal answers mean that both executables are there or neither is, and then the tree does not
  // tell which folder name it needs. One alone decides: the current executable gives
  // kApplicationFolderName, the legacy one kLegacyFolderName.
  if (*current == *legacy) return fail("The application files do not identify their program folder.");
  return std::string(*current ? kApplicationFolderName : kLegacyFolderName);
}

// The switch is given no intent by its caller, so the marker it writes comes from the intent on
// disk. An intent that parses but fails validation is refused like an unreadable one.
Result<Intent> read_journaled_intent(UpgradeContext& context) {
  auto text = read_upgrade_journal_file(context.files, model::upgrade::kIntentFileName);
  if (!text) return std::unexpected(text.error());
  auto intent = json::read<Intent>(*text);
  if (!intent) return intent;
  if (auto valid = validate_upgrade_intent(*intent); !valid) return std::unexpected(valid.error());
  return intent;
}

// The executable of a manifest, the file the image transfer moves on its own.
const ManifestEntry* journaled_image_of(const Manifest& manifest) {
  const auto found = std::find_if(manifest.files.begin(), manifest.files.end(), [](const ManifestEntry& entry) {
    return entry.name == kApplicationExecutable || entry.name == kLegacyExecutable;
  });
  // The pointer leads into the manifest's own list and is valid only while that list lives
  // unchanged. If both executable names were listed, the first in order would be taken.
  return found == manifest.files.end() ? nullptr : &*found;
}

// The executable cut off outside its folder goes (back) into it: only when
// the folder holds exactly the rest of the manifest and the executable is the
// journaled one.
Result<void> put_image_into(UpgradeContext& context, UpgradeSlot slot, const Manifest& manifest,
                            const ManifestEntry& image) {
  const std::string folder = slot_path(context.files, slot);
  auto scanned = scan_application_tree(context.tree_of(slot), manifest.version, context.publisher);
  if (!scanned) return std::unexpected(scanned.error());
  // The folder must hold the manifest less its executable: a manifest of three files expects two
  // here. A folder that already has an executable of that name fails the comparison, so the move
  // below has no file to collide with.
  std::vector<ManifestEntry> rest;
  std::copy_if(manifest.files.begin(), manifest.files.end(), std::back_inserter(rest),
               [&](const ManifestEntry& entry) { return entry.name != image.name; });
  if (!manifests_equal(*scanned, Manifest{manifest.version, rest})) {
    return fail("Interrupted image transfer has unexpected directory contents.");
  }
  // Both parts are proved before the move, so a refusal up to this point leaves the folder and the
  // executable where they were.
  if (auto verified = verify_moving_image(context, image); !verified) return verified;
  if (auto moved = move_protected_path(context, below_transaction_folder(kMovingImageFileName),
                                       joined_below(folder, image.name));
      !moved) {
    return moved;
  }
  // The whole tree is read again with the executable in place, since the two checks above saw the
  // parts separately.
  return require_tree_match(context.tree_of(slot), manifest, context.publisher);
}

}  // namespace

Result<void> move_protected_path(UpgradeContext& context, std::string_view from, std::string_view to) {
  // A failed look counts as absent: the move itself never replaces anything.
  if (auto present = context.files.present(to); present && *present) {
    return fail("Upgrade move destination already exists.");
  }
  if (auto moved = context.files.move_below(from, to); !moved) {
    return fail("Cannot switch protected application files: " + moved.error().text);
  }
  return {};
}

Result<void> switch_application_trees(UpgradeContext& context, UpgradeSlot from, UpgradeSlot to) {
  auto occupied = slot_exists(context.files, to);
  if (!occupied) return std::unexpected(occupied.error());
  if (*occupied) return fail("Upgrade destination already exists.");
  std::string destination = slot_path(context.files, to);
  // The application may live under either of two folder names, so the arriving tree decides the
  // destination, not the slot.
  if (to == UpgradeSlot::application) {
    auto folder = program_folder_of_tree(context, slot_path(context.files, from));
    if (!folder) return std::unexpected(folder.error());
    destination = std::move(*folder);
  }

  // A staged tree moves by a single rename and needs no journal: a later run finds it in one slot
  // or the other.
  if (from != UpgradeSlot::application) {
    if (auto moved = context.files.move_below(slot_path(context.files, from), destination); !moved) {
      return fail("Cannot switch application directories: " + moved.error().text);
    }
    return {};
  }

  // The image transfer. The executable stays held from here until the run
  // closes its handles, so the application can neither run nor start meanwhile.
  const ApplicationFolder application = locate_application_folder(context.files);
  const std::string executable = joined_below(application.folder, application.executable);
  auto lock = platform::hold_file_for_move(context.full_path(executable));
  if (!lock) return fail("Close Quillet Driver before installing or recovering this update.");
  // The context takes the handle over because a local one would close on return and release the
  // executable.
  context.held.push_back(std::move(*lock));

  auto intent = read_journaled_intent(context);
  if (!intent) return std::unexpected(intent.error());
  // The journal's file name carries the direction. The marker text is built from the intent alone
  // and is the same both ways, so recover_image_transfer can tell a move to `payload` from a move
  // to `previous` only by this name.
  const std::string_view journal = to == UpgradeSlot::payload ? kMoveCandidateFileName : kMovePreviousFileName;
  // Leftovers belong to a transfer that is not settled yet. Starting another could leave both
  // journals behind, a state that recovery refuses.
  for (const std::string_view name : {kMovingImageFileName, kMovePreviousFileName, kMoveCandidateFileName}) {
    auto present = transaction_file_present(context, name);
    if (!present) return std::unexpected(present.error());
    if (*present) return fail("A previous image transfer requires recovery.");
  }
  auto marker = upgrade_marker_text(*intent);
  if (!marker) return std::unexpected(marker.error());
  // The journal has to exist before the first move, because recovery stops at a moving image that
  // has no journal.
  if (auto written = write_upgrade_journal_file(context.files, journal, *marker); !written) return written;

  // From here a failure leaves the journal for recover_image_transfer.
  const std::string moving_image = below_transaction_folder(kMovingImageFileName);
  // Each cut-off point leaves a distinct picture. After the first move the application folder is
  // present and the image is out; after the second the destination is present and the image is
  // still out; after the third the destination is present and the image is back inside.
  if (auto moved = move_protected_path(context, executable, moving_image); !moved) return moved;
  if (auto moved = move_protected_path(context, application.folder, destination); !moved) return moved;
  if (auto moved = move_protected_path(context, moving_image, joined_below(destination, application.executable));
      !moved) {
    return moved;
  }
  // The journal goes last. If this deletion fails, the move is complete although an error is
  // returned, and recovery will find the full tree at its destination and delete the journal then.
  return context.files.delete_below(below_transaction_folder(journal));
}

Result<void> recover_image_transfer(UpgradeContext& context, const Intent& intent) {
  // This empties the context's whole list of handles, so a caller must not count on the
  // application still being held afterwards.
  context.close_held_handles();
  bool present[3]{};
  const std::string_view names[3]{kMovePreviousFileName, kMoveCandidateFileName, kMovingImageFileName};
  for (int i = 0; i < 3; ++i) {
    auto found = transaction_file_present(context, names[i]);
    if (!found) return std::unexpected(found.error());
    present[i] = *found;
  }
  const bool to_previous = present[0];
  const bool to_payload = present[1];
  const bool image_out = present[2];
  // Without a journal there is nothing to settle, and this succeeds without looking at the trees.
  // A moving image alone gives no hint of which folder it belongs to, so it stops the recovery.
  if (!to_previous && !to_payload) {
    if (image_out) return fail("Unjournaled moving image; recovery stopped.");
    return {};
  }
  if (to_previous && to_payload) return fail("Conflicting image-transfer journals.");

  // The direction also tells whose files were moving: the candidate leaves the application slot
  // for `payload`, the old application leaves it for `previous`. The manifest must follow the same
  // choice, or a correct tree would be refused.
  const UpgradeSlot target = to_payload ? UpgradeSlot::payload : UpgradeSlot::previous;
  const Manifest& manifest = to_payload ? intent.candidate : intent.previous;
  const std::string_view journal = to_payload ? kMoveCandidateFileName : kMovePreviousFileName;
  auto recorded = read_upgrade_journal_file(context.files, journal);
  if (!recorded) return std::unexpected(recorded.error());
  auto marker = upgrade_marker_text(intent);
  if (!marker) return std::unexpected(marker.error());
  // A journal whose text differs from the marker of this intent is not acted on, and nothing has
  // been moved by then.
  if (*recorded != *marker) return fail("Invalid image-transfer journal.");

  auto application_present = slot_exists(context.files, UpgradeSlot::application);
  if (!application_present) return std::unexpected(application_present.error());
  auto target_present = slot_exists(context.files, target);
  if (!target_present) return std::unexpected(target_present.error());
  const ManifestEntry* image = journaled_image_of(manifest);
  if (image == nullptr) return fail("Missing journaled image");

  Result<void> settled;
  // The folder moves by one rename, so a cut-off transfer leaves it in exactly one of the two
  // slots. Both or neither is a state the three moves do not produce.
  if (*application_present == *target_present) {
    return fail("Unrecognized interrupted image-transfer state.");
  } else if (*application_present) {
    // Nothing moved yet, or the executable is out and goes back.
    settled = image_out ? put_image_into(context, UpgradeSlot::application, manifest, *image)
                        : require_tree_match(context.tree_of(UpgradeSlot::application), manifest, context.publisher);
  } else {
    // The folder moved: the transfer is finished, or the executable follows it.
    settled = image_out ? put_image_into(context, target, manifest, *image)
                        : require_tree_match(context.tree_of(target), manifest, context.publisher);
  }
  if (!settled) return settled;
  // Reached only once the tree matched its manifest. A failure above keeps the journal, so the
  // recovery can be repeated; if it is cut off just before this line, the next run finds the image
  // inside and merely matches the tree again.
  return context.files.delete_below(below_transaction_folder(journal));
}

Result<void> verify_moving_image(UpgradeContext& context, const ManifestEntry& image) {
  auto checked = broker::check_trusted_boundary(context.full_path(below_transaction_folder(kMovingImageFileName)),
                                                context.program_files, false);
  if (!checked) return std::unexpected(checked.error());
  const platform::FileHandle& handle = checked->held.back().handle();
  auto size = platform::file_length(handle);
  if (!size) return std::unexpected(size.error());
  // The length is compared first, so a file of the wrong size is refused without being read
  // through.
  if (*size != image.bytes) return fail("Moving image size mismatch.");
  auto digest = hash_file_sha256(handle);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != image.sha256) return fail("Moving image hash mismatch.");
  // Hashing left the position at the end of the file, and the publisher check is given the same
  // handle.
  if (auto start = platform::seek_to_start(handle); !start) return start;
  return context.publisher(kMovingImageFileName, handle);
}

Result<void> restore_previous_application(UpgradeContext& context, const Intent& intent) {
  if (auto valid = validate_upgrade_intent(intent); !valid) return valid;
  // A half-finished transfer is settled first, because the branches below compare whole trees and
  // would refuse a folder that lacks its executable.
  if (auto recovered = recover_image_transfer(context, intent); !recovered) return recovered;
  bool present[3]{};
  const UpgradeSlot slots[3]{UpgradeSlot::application, UpgradeSlot::payload, UpgradeSlot::previous};
  for (int i = 0; i < 3; ++i) {
    auto found = slot_exists(context.files, slots[i]);
    if (!found) return std::unexpected(found.error());
    present[i] = *found;
  }
  const auto match = [&](UpgradeSlot slot, const Manifest& manifest) {
    return require_tree_match(context.tree_of(slot), manifest, context.publisher);
  };
  const bool application = present[0];
  const bool payload = present[1];
  const bool previous = present[2];
  // Three of the eight combinations are accepted; the application alone, or all three trees at
  // once, goes to the last branch. Each accepted branch matches both of its trees before it moves
  // either, so an unexpected file stops the restore with the trees in place.
  if (application && payload && !previous) {
    // Journaled, nothing moved.
    if (auto matched = match(UpgradeSlot::application, intent.previous); !matched) return matched;
    if (auto matched = match(UpgradeSlot::payload, intent.candidate); !matched) return matched;
  } else if (!application && payload && previous) {
    // The old application left its folder; the candidate never arrived.
    if (auto matched = match(UpgradeSlot::previous, intent.previous); !matched) return matched;
    if (auto matched = match(UpgradeSlot::payload, intent.candidate); !matched) return matched;
    if (auto moved = switch_application_trees(context, UpgradeSlot::previous, UpgradeSlot::application); !moved) {
      return moved;
    }
  } else if (application && !payload && previous) {
    // Switched: the candidate goes back to `payload`, the old application home.
    if (auto matched = match(UpgradeSlot::application, intent.candidate); !matched) return matched;
    if (auto matched = match(UpgradeSlot::previous, intent.previous); !matched) return matched;
    // The candidate has to leave first, since the second switch refuses an occupied application
    // slot. If the run ends between the two, `payload` and `previous` are present without an
    // application, which is the state the branch above handles.
    if (auto moved = switch_application_trees(context, UpgradeSlot::application, UpgradeSlot::payload); !moved) {
      return moved;
    }
    if (auto moved = switch_application_trees(context, UpgradeSlot::previous, UpgradeSlot::application); !moved) {
      return moved;
    }
  } else {
    return fail("Unrecognized interrupted upgrade state; nothing was overwritten.");
  }
  // Every accepted branch ends here, and the registered version changes only after the old files
  // are proved to be in the application slot.
  if (auto matched = match(UpgradeSlot::application, intent.previous); !matched) return matched;
  return update_uninstall_version(context, intent.previous.version);
}

Result<void> remove_staged_tree(UpgradeContext& context, UpgradeSlot slot, const Manifest& manifest) {
  auto present = slot_exists(context.files, slot);
  if (!present) return std::unexpected(present.error());
  // An absent tree counts as removed, so the call can be repeated.
  if (!*present) return {};
  auto scanned = scan_application_tree(context.tree_of(slot), manifest.version, context.publisher);
  if (!scanned) return std::unexpected(scanned.error());
  // A removal that was cut off leaves a tree short of files, so the tree is checked for lying
  // within the manifest, not for equality. This happens before the first deletion, so a stray file
  // stops the removal with everything still there.
  if (auto within = check_tree_within_manifest(scanned->files, manifest.files); !within) return within;
  const std::string folder = slot_path(context.files, slot);
  // Deletes by the names the scan proved, not by whatever the folder holds at this moment.
  for (const ManifestEntry& entry : scanned->files) {
    if (auto deleted = context.files.delete_below(joined_below(folder, entry.name)); !deleted) return deleted;
  }
  return context.files.remove_folder_below(folder);
}

}  // namespace quillet::upgrade
