/*
 * Locates the program's store below the machine's common application data folder, checks who can
 * alter it, and reads one operation's result or journal from it. The path starts from a registry
 * value, and each folder on the way down is checked before the next is entered.
 * open_protected_store and the two record readers weigh owners and access rules, whereas
 * find_protected_store looks only at the path and its attributes. An absent store is an empty
 * optional for the first and last of these lookups, but an error for the record readers.
 */
#include "windows_services/protected_store.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "base/byte_view.h"
#include "base/utf16.h"
#include "model/operations/operation_identity.h"
#include "model/scan/inventory.h"
#include "platform/acl_entries.h"
#include "platform/file_system.h"
#include "platform/object_security.h"
#include "platform/registry_values.h"
#include "platform/state_file.h"
#include "platform/windows_paths.h"

namespace quillet::windows_services {

namespace {

// Counts as a missing value, just like the file-not-found status.
constexpr std::uint32_t kErrorPathNotFound = 3;

// Access rights as the scripts weigh them.
constexpr std::uint32_t kFullControl = 0x001F01FF;
// The most that Users may be allowed on a protected folder; any bit beyond these refuses it.
constexpr std::uint32_t kReadAndExecuteAndSynchronize = 0x001200A9;
// Delete subfolders and files, change permissions, take ownership.
constexpr std::uint32_t kReplacementRights = 0x40 | 0x40000 | 0x80000;

// The DACL's layout as GetSecurityInfo gives it.

Result<std::string> read_common_app_data_value() {
  const auto missing = [](std::uint32_t status) {
    return status == platform::kRegistryFileNotFound || status == kErrorPathNotFound;
  };
  // Only a plain string value is asked for, so another type arrives as the unsupported-type status
  // and gets its own sentence. A status other than "missing" is kept as the error's code.
  const auto refusal = [&](std::uint32_t status) {
    if (status == platform::kRegistryUnsupportedType) return fail(kExpandableAppDataText);
    if (missing(status)) return fail(kMissingAppDataConfigurationText);
    return fail(ErrorKind::io, kMissingAppDataConfigurationText, static_cast<int>(status));
  };
  // The size first, then the value into a buffer of that size: a value that
  // grows between the two calls is refused rather than cut.
  std::uint32_t size = 0;
  std::uint32_t status =
      platform::get_registry_value(platform::RegistryRoot::local_machine, platform::RegistryView::native,
                                   kShellFoldersKey, kCommonAppDataValue, platform::kRegistrySz, {}, size);
  if (status != 0 && status != platform::kRegistryMoreData) return refusal(status);
  // The size counts the closing zero unit, so 2 bytes is the least possible, and an odd size
  // cannot be UTF-16. The upper bound also limits the buffer allocated next.
  if (size < 2 || size > kMaxCommonAppDataBytes || size % 2 != 0) return fail(kNonLocalAppDataText);
  std::vector<std::uint8_t> buffer(size, 0);
  std::uint32_t read = 0;
  status = platform::get_registry_value(platform::RegistryRoot::local_machine, platform::RegistryView::native,
                                        kShellFoldersKey, kCommonAppDataValue, platform::kRegistrySz, buffer, read);
  if (status != 0) return refusal(status);
  // The value may have become shorter since the first call, so the terminator is looked for at the
  // end of read, not of size. "C:\ProgramData" has 14 characters and takes 30 bytes: bytes 28 and
  // 29 must be zero, and the first 28 are decoded.
  if (read < 2 || read > size || read % 2 != 0 || buffer[read - 1] != 0 || buffer[read - 2] != 0) {
    return fail(kNonLocalAppDataText);
  }
  auto text = base::decode_utf16le(std::string_view(reinterpret_cast<const char*>(buffer.data()), read - 2));
  // A zero inside the text is refused, because a call that takes a zero-terminated path would see
  // only the part before it.
  if (!text || text->find('\0') != std::string::npos) return fail(kNonLocalAppDataText);
  return std::move(*text);
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_drive_path(std::string_view path) {
  // The backslash is required: "C:ProgramData" depends on the drive's current folder, and a
  // network path such as "\\server\share" has no drive letter.
  return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && path[2] == '\\';
}

// A rooted local path whose every existing part, below its drive's root, is a
// real folder or file, never a link.
Result<std::filesystem::path> check_plain_path(std::string_view windows_path) {
  if (!is_drive_path(windows_path)) return fail(kLocalStoragePathText);
  auto host = platform::file_path_of(windows_path);
  if (!host) return std::unexpected(host.error());
  // The first three characters, such as "C:\", are certain to exist after is_drive_path. The walk
  // below goes from the last part up to this root and stops before examining it; the comparison
  // with the parent ends it even if the root is never met.
  auto drive_root = platform::file_path_of(windows_path.substr(0, 3));
  if (!drive_root) return std::unexpected(drive_root.error());
  // A part that cannot be examined is no link: the reads and holds after this
  // check report it.
  for (std::filesystem::path part = *host; part != *drive_root && part != part.parent_path();
       part = part.parent_path()) {
    auto found = platform::read_file_attributes(part);
    // A part that does not exist passes too, so success does not mean that the path is there.
    if (found && *found && ((*found)->attributes & platform::kFileAttributeReparsePoint) != 0) {
      return fail(kLinkedStorageText);
    }
  }
  return host;
}

// An ACL's header, as Windows lays it out.
struct AclHeader {
  static constexpr std::size_t kBytes = platform::kAclHeaderBytes;
  // The number in braces is the byte offset: the ACL's size is at 2 and its entry count at 4.
  static constexpr base::RecordField<kBytes, std::uint16_t> size{2};
  static constexpr base::RecordField<kBytes, std::uint16_t> count{4};
};

// sid_text refers to a constant or a literal, so a rule can be copied and kept without owning any
// text.
struct AllowRule {
  std::string_view sid_text;
  std::uint32_t flags = 0;
  std::uint32_t mask = 0;
};

// The allow rules of a DACL, each trustee named when it is SYSTEM,
// Administrators or Users and "other" otherwise; nothing for a malformed DACL.
std::optional<std::vector<AllowRule>> allow_rules(const std::vector<std::uint8_t>& dacl) {
  // Built once, on the first call. The dereference relies on the three constants being well-formed
  // SIDs.
  static const std::vector<std::pair<std::string_view, std::vector<std::uint8_t>>> known = [] {
    std::vector<std::pair<std::string_view, std::vector<std::uint8_t>>> sids;
    for (std::string_view sid : {platform::kLocalSystemSid, platform::kAdministratorsSid, platform::kUsersSid}) {
      sids.emplace_back(sid, *platform::sid_bytes(sid));
    }
    return sids;
  }();
  const auto header = base::FixedRecord<AclHeader::kBytes>::at(base::ByteView(dacl));
  if (!header) return std::nullopt;
  // The size stated in the header is cut to the bytes actually held, so the entries cannot be read
  // past the buffer.
  const std::size_t size = std::min<std::size_t>((*header)[AclHeader::size], dacl.size());
  platform::AclEntries aces(std::span<const std::uint8_t>(dacl).first(size), (*header)[AclHeader::count]);
  std::vector<AllowRule> rules;
  for (;;) {
    const auto ace = aces.next();
    // There are three outcomes: no result means a malformed entry and discards the rules gathered
    // so far, an empty inner value means the end of the list, and anything else is an entry.
    if (!ace) return std::nullopt;
    if (!*ace) return rules;
    // Deny entries produce no rule and so do not offset an allow entry: a folder that both allows
    // and denies others the right to write is still judged by the allow entry.
    if ((*ace)->type == platform::kAccessAllowedAce) {
      AllowRule rule{"other", (*ace)->flags, (*ace)->mask};
      for (const auto& [text, bytes] : known) {
        if (std::ranges::equal(bytes, (*ace)->sid)) rule.sid_text = text;
      }
      rules.push_back(rule);
    }
  }
}

bool is_trusted_owner(const std::optional<std::vector<std::uint8_t>>& owner) {
  // A descriptor without an owner fails this test.
  return owner && (*owner == platform::sid_bytes(platform::kLocalSystemSid) ||
                   *owner == platform::sid_bytes(platform::kAdministratorsSid));
}

bool is_privileged(std::string_view sid) {
  return sid == platform::kLocalSystemSid || sid == platform::kAdministratorsSid;
}

// Others may add folders to the common folder, but never remove a protected
// child of it or take it over.
Result<void> check_common_folder(std::string_view windows_path) {
  if (auto plain = check_plain_path(windows_path); !plain) return std::unexpected(plain.error());
  auto held = platform::hold_object(windows_path, true);
  if (!held) return std::unexpected(held.error());
  // Read from the held object instead of looking the path up again, so the owner and the rules
  // belong to the same folder.
  const platform::SecurityDescriptorBytes security = platform::read_object_security(*held);
  if (security.status != 0 || !is_trusted_owner(security.owner)) return fail(kUntrustedCommonOwnerText);
  // An absent DACL is refused like a malformed one, since on Windows an object without a DACL is
  // open to everyone.
  const auto rules = security.dacl ? allow_rules(*security.dacl) : std::nullopt;
  if (!rules) return fail(kCommonReplacementText);
  for (const AllowRule& rule : *rules) {
    // An inherit-only entry has no effect on this folder itself, only on its children, and the
    // store's folders get their own check.
    if (is_privileged(rule.sid_text) || (rule.flags & platform::kInheritOnlyAce) != 0) continue;
    // Any one of the three rights is enough to refuse. An entry that only lets Users create
    // folders (0x4) passes, while one with full control contains 0x40 and fails.
    if ((rule.mask & kReplacementRights) != 0) return fail(kCommonReplacementText);
  }
  return {};
}

// The store's folder of one operation, after its protected folder check.
Result<ProtectedStorePath> checked_operation_folder(std::string_view operation_id) {
  // The identity becomes a folder name below, so it has to be checked before any path is built
  // from it.
  if (!model::is_canonical_operation_identity(operation_id)) return fail(model::kInvalidOperationIdentity);
  auto store = open_protected_store();
  if (!store) return std::unexpected(store.error());
  // With no store there can be no record to read, so the absence that open_protected_store accepts
  // becomes an error here.
  if (!*store) return fail(kNoOperationStoreText);
  const std::string windows = (*store)->windows + "\\" + std::string(operation_id);
  // The parents were checked while the store was opened; the operation's own folder must meet the
  // same rules.
  if (auto checked = check_protected_folder(windows); !checked) return std::unexpected(checked.error());
  return ProtectedStorePath{windows, (*store)->host / std::string(operation_id)};
}

// One record of an operation folder, or nothing when it does not exist.
Result<std::optional<std::string>> read_operation_record(const std::filesystem::path& path,
                                                         std::string_view too_large_text) {
  auto found = platform::read_file_attributes(path);
  if (!found) return fail(ErrorKind::io, found.error().text, found.error().code);
  if (!*found) return std::optional<std::string>();
  const std::uint32_t attributes = (*found)->attributes;
  if ((attributes & platform::kFileAttributeReparsePoint) != 0) return fail(kLinkedStorageText);
  // Size has meaning only for a plain file. A folder or device goes on to read_state_file, which
  // decides what to report.
  const bool plain_file = (attributes & (platform::kFileAttributeDirectory | platform::kFileAttributeDevice)) == 0;
  if (plain_file && (*found)->size > kMaxProtectedRecordBytes) return fail(too_large_text);
  // The limit is given again because the file may have grown since its size was read.
  auto text = platform::read_state_file(path, kMaxProtectedRecordBytes);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<std::string> common_application_data() {
  auto value = read_common_app_data_value();
  if (!value) return value;
  // A percent sign suggests a variable that was never expanded, as in "C:\%NAME%", which would
  // otherwise be taken as a literal folder name.
  if (!is_drive_path(*value) || value->find('%') != std::string::npos) return fail(kNonLocalAppDataText);
  return value;
}

// Does not look at owners or access rules, so a found store is not a checked one; use
// open_protected_store for that. unknown_text is the caller's sentence for a store whose
// attributes cannot be read.
Result<std::optional<ProtectedStorePath>> find_protected_store(std::string_view unknown_text) {
  auto common = common_application_data();
  if (!common) return std::unexpected(common.error());
  std::string windows = *common;
  // The registry value may or may not end in a separator. It has at least three characters by now,
  // so back() is valid.
  if (windows.back() != '\\') windows += '\\';
  windows += std::string(kProtectedStoreMaker) + "\\" + std::string(kProtectedStoreProgram);
  auto store = check_plain_path(windows);
  if (!store) return std::unexpected(store.error());
  auto found = platform::read_file_attributes(*store);
  if (!found) return fail(ErrorKind::io, unknown_text, found.error().code);
  // A file with the store's name counts as no store, just as a missing folder does.
  if (!*found || ((*found)->attributes & platform::kFileAttributeDirectory) == 0) {
    return std::optional<ProtectedStorePath>();
  }
  return std::optional<ProtectedStorePath>(ProtectedStorePath{std::move(windows), std::move(*store)});
}

Result<std::optional<ProtectedStorePath>> open_protected_store() {
  auto common = common_application_data();
  if (!common) return std::unexpected(common.error());
  std::string windows = *common;
  // A closing separator is dropped from "D:\Data\" but kept in "C:\", where it is part of the root
  // and all three characters are needed.
  if (windows.size() > 3 && windows.back() == '\\') windows.pop_back();
  if (auto checked = check_common_folder(windows); !checked) return std::unexpected(checked.error());
  // Goes from parent to child, so the inner folder is judged only after the outer one has passed.
  for (std::string_view folder : {kProtectedStoreMaker, kProtectedStoreProgram}) {
    if (windows.back() != '\\') windows += '\\';
    windows += folder;
    auto host = platform::file_path_of(windows);
    if (!host) return std::unexpected(host.error());
    // A folder that cannot be examined is taken for an absent one.
    auto found = platform::read_file_attributes(*host);
    if (!found || !*found) return std::optional<ProtectedStorePath>();
    // An existing folder that fails its check is an error, never reported as an absent store.
    if (auto checked = check_protected_folder(windows); !checked) return std::unexpected(checked.error());
  }
  auto host = platform::file_path_of(windows);
  if (!host) return std::unexpected(host.error());
  return std::optional<ProtectedStorePath>(ProtectedStorePath{std::move(windows), std::move(*host)});
}

// Accepts only a real folder owned by SYSTEM or Administrators, with a DACL cut off from
// inheritance, full control for both of them and at most read access for Users.
Result<void> check_protected_folder(std::string_view windows_path) {
  auto host = check_plain_path(windows_path);
  if (!host) return std::unexpected(host.error());
  auto found = platform::read_file_attributes(*host);
  if (!found || !*found || ((*found)->attributes & platform::kFileAttributeDirectory) == 0) {
    return fail(kStoreUnavailableText);
  }
  auto held = platform::hold_object(windows_path, true);
  if (!held) return fail(kStoreUnavailableText);
  const platform::SecurityDescriptorBytes security = platform::read_object_security(*held);
  // Without the protected flag, a later change to the parent's rules could flow into this folder.
  if (security.status != 0 || !is_trusted_owner(security.owner) || !security.dacl_protected) {
    return fail(kStoreInheritedText);
  }
  const auto rules = security.dacl ? allow_rules(*security.dacl) : std::nullopt;
  if (!rules) return fail(kStoreWriteAccessText);
  bool system_full = false;
  bool administrators_full = false;
  for (const AllowRule& rule : *rules) {
    // Full control must come from a single entry: rights divided between two entries for the same
    // account do not add up here.
    const bool full = (rule.mask & kFullControl) == kFullControl;
    if (rule.sid_text == platform::kLocalSystemSid) {
      system_full = system_full || full;
    } else if (rule.sid_text == platform::kAdministratorsSid) {
      administrators_full = administrators_full || full;
    } else if (rule.sid_text != platform::kUsersSid || (rule.mask & ~kReadAndExecuteAndSynchronize) != 0) {
      // Reached by any allow entry for an account other than the three, even a read-only one, and
      // by Users with an extra bit: 0x001200A9 passes, while 0x001200AB adds the write bit 0x2 and
      // fails. Inherit-only entries are weighed as well, because they would apply to what is
      // created inside.
      return fail(kStoreWriteAccessText);
    }
  }
  // Both accounts need their own full entry; one of them alone is not enough.
  if (!system_full || !administrators_full) return fail(kStoreAdministratorsText);
  return {};
}

Result<model::LifecycleResponse> read_stored_operation_result(std::string_view operation_id) {
  auto folder = checked_operation_folder(operation_id);
  if (!folder) return std::unexpected(folder.error());
  auto text = read_operation_record(folder->host / std::string(kStoredResultRecord), kResultTooLargeText);
  if (!text) return std::unexpected(text.error());
  // The folder can exist without a result record, so this case has a sentence separate from the
  // missing store.
  if (!*text) return fail(kNoFinalResultText);
  return model::read_stored_result(operation_id, **text);
}

// Takes the same steps as the result reader and differs in the file name, the two refusal
// sentences and the parser.
Result<model::SourceJournal> read_stored_operation_journal(std::string_view operation_id) {
  auto folder = checked_operation_folder(operation_id);
  if (!folder) return std::unexpected(folder.error());
  auto text = read_operation_record(folder->host / std::string(model::kJournalFileName), kRecordTooLargeText);
  if (!text) return std::unexpected(text.error());
  if (!*text) return fail(kNoJournalText);
  return model::read_stored_journal(operation_id, **text);
}

}  // namespace quillet::windows_services
