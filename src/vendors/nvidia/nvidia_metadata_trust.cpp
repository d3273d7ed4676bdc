/*
 * Proves that driver files belong to signed catalogs, for INFs given as bytes and for binaries
 * held as open files. Both ways validate their input in memory, take an exclusive lock on a work
 * folder, remove what earlier runs left, and create a new run folder. Metadata is copied there and
 * kept open, so signature and membership are checked through the same handles. AuthRun owns the
 * lock, the folder and the copies, and its destructor removes them on success and failure alike.
 * One deadline, which also watches the cancel flag, spans the work from before the lock to the
 * last check.
 */
#include "vendors/nvidia/nvidia_metadata_trust.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "formats/sevenzip/header_cursor.h"
#include "platform/file_cursor.h"
#include "platform/file_system.h"
#include "platform/folder_removal.h"
#include "trust/publisher.h"
#include "vendors/nvidia/nvidia_audio_checks.h"

namespace quillet::vendors::nvidia {
namespace {

using base::equal_ignore_ascii_case;

constexpr std::string_view kMemberHashAlgorithm = "SHA256";
// "verify-" and a canonical UUID.
constexpr std::size_t kRunFolderNameBytes = 43;

// The folders metadata may come from, with the only file names each allows;
// an empty list allows any file name that keeps to the component rule.
struct MetadataFolder {
  std::string_view folder;
  std::array<std::string_view, 2> files;
};
// nvidia_metadata_file_name looks at the first slot to decide whether a folder has a list at all.
// A folder with fixed names must therefore fill that slot; a name in the second slot alone would
// be ignored.
constexpr std::array<MetadataFolder, 4> kMetadataFolders{{
    {"ppc", {"nvppc.inf", "nvppc.cat"}},
    {"nvvad", {"nvvad.inf", "nvvad.cat"}},
    {"HDAudio", {"nvhda.inf", "nvhda.cat"}},
    {"Display.Driver", {"", ""}},
}};

// A name without a slash gives an empty folder. The result is a view into `name` and must not
// outlive it.
std::string_view folder_of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
}

// The size test must come first, because the subtraction below would wrap round for a text shorter
// than the suffix.
bool ends_with_ignore_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equal_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// True means the component is refused: the shared name check reports a breach, not a success,
// which is why callers negate it to accept a name.
bool breaks_component(std::string_view component) {
  const std::array<std::string_view, 1> one{component};
  return vendors::nvidia::check_nvidia_metadata_name(one);
}

Result<void> cancelled() { return fail(ErrorKind::cancelled, kMetadataCancelledText); }

// The file name is built from the member's index, so no text from the archive reaches the disk as
// a name. Short numbers get leading zeros; a number longer than the set width is kept whole, so
// two indexes cannot share a name.
std::string staged_member_name(std::size_t index, bool catalog) {
  std::string number = std::to_string(index);
  if (number.size() < kStagedMemberIndexDigits) number.insert(0, kStagedMemberIndexDigits - number.size(), '0');
  return std::string(kStagedMemberPrefix) + number + (catalog ? ".cat" : ".inf");
}

// The match is exact because pruning deletes folders on the strength of it. The length is 7
// characters of prefix and 36 of UUID; anything longer, shorter or with a differently cased prefix
// is not a run folder.
bool is_run_folder_name(std::string_view name) {
  return base::is_valid_utf8(name) && name.size() == kRunFolderNameBytes && name.starts_with(kRunFolderPrefix) &&
         base::has_canonical_uuid_form(name.substr(kRunFolderPrefix.size()));
}

// Whether the entry itself, a link not followed, is a plain folder.
Result<bool> is_plain_folder(const std::filesystem::path& path) {
  // An entry that has vanished since it was listed has no attributes, and that is reported as an
  // unreadable folder, not as false.
  auto attributes = platform::read_file_attributes(path);
  if (!attributes || !attributes->has_value()) return fail(ErrorKind::io, kAuthFolderUnreadableText);
  const std::uint32_t bits = (*attributes)->attributes;
  // A junction or symbolic link to a folder has the directory bit as well, so the reparse bit is
  // what keeps such an entry from passing as a plain folder.
  return (bits & platform::kFileAttributeDirectory) != 0 && (bits & platform::kFileAttributeReparsePoint) == 0;
}

// Empties one retained run through each copy's own handle and removes it;
// false when anything stayed.
bool remove_retained_run(const downloads::HeldDirectoryChain& folder, const std::string& name) {
  // Declared outside the block so that it outlives `run`. When the block ends, the chain that was
  // used to list and empty the folder is closed, and the duplicate handle alone still holds the
  // folder for its removal.
  std::optional<platform::FolderHandle> held;
  {
    auto run = downloads::open_cache_directory(folder.path() / name, false);
    if (!run) return false;
    auto entries = run->folder().list();
    // A run with more entries than expected is left whole: the count is tested before the first
    // file is removed.
    if (!entries || entries->size() > kMaxRetainedRunEntries) return false;
    for (const platform::ListedEntry& entry : *entries) {
      // Stops at the first file that will not go. Files already removed stay removed, and a later
      // run can try the rest again.
      if (!downloads::remove_incomplete_file(*run, entry.name)) return false;
    }
    auto duplicate = run->folder().duplicate();
    if (!duplicate) return false;
    held.emplace(std::move(*duplicate));
  }
  return folder.folder().remove_empty_child(name, std::move(*held)).has_value();
}

// Holds the folder (made when missing) and takes its lock without waiting:
// the lock is opened as a new file when none is there, else as the existing one.
Result<std::pair<downloads::HeldDirectoryChain, platform::ExclusiveFile>> take_auth_lock(
    const std::filesystem::path& auth_folder) {
  auto folder = downloads::open_cache_directory(auth_folder, true);
  if (!folder) return fail(folder.error());
  auto lock = downloads::open_cache_file_exclusive(*folder, kAuthLockName, false, true);
  if (!lock) lock = downloads::open_cache_file_exclusive(*folder, kAuthLockName, false, false);
  if (!lock) return fail(lock.error());
  auto facts = lock->facts();
  if (!facts) return fail(ErrorKind::io, kLockUnreadableText, facts.error().code);
  // The file serves purely as a lock and is not written to here, so any content means it is not
  // the file this code made, and the run is refused.
  if (facts->size != 0) return fail(kLockNotEmptyText);
  return std::pair<downloads::HeldDirectoryChain, platform::ExclusiveFile>(std::move(*folder), std::move(*lock));
}

std::string membership_failed_text(std::uint32_t result) {
  std::array<char, 9> code{};
  // Eight upper-case digits and the terminator fill the nine characters exactly. A result of 5 is
  // shown as 00000005.
  std::snprintf(code.data(), code.size(), "%08X", result);
  return std::string(kMembershipFailedPrefix) + code.data() + ")";
}

// The staged copy is checked through the handle that holds it, never opened again by its name.
Result<model::PublisherIdentity> check_catalog_signer(const StagedMetadataFile& staged_catalog) {
  return trust::verify_held_publisher(staged_catalog.file.handle(), std::nullopt, {std::string(kCatalogPublisherName)},
                                      true);
}

// `seen` and `total` belong to the caller and build up over the whole list, so duplicates and the
// overall size are judged across members. Paths that differ just in letter case are duplicates.
Result<void> check_metadata_member(const MetadataMember& member, std::set<std::string>& seen, std::uint64_t& total) {
  if (!nvidia_metadata_file_name(member.path) || !seen.insert(base::ascii_lower(member.path)).second ||
      member.bytes.empty() || member.bytes.size() > kMaxMetadataMemberBytes) {
    return fail(kMetadataMemberText);
  }
  total += member.bytes.size();
  if (total > kMaxMetadataTotalBytes) return fail(kMetadataByteLimitText);
  return {};
}

// Checks that a selection, its INF and its catalog belong together. "nvvad/nvvad.inf" with
// "NVVAD/nvvad.cat" and the catalog name "NVVAD.CAT" passes; with "HDAudio/nvhda.cat" it fails on
// the folder. The digest is compared with the recorded one here, and bytes_as_recorded later ties
// that record to the bytes.
bool selection_binds(const CatalogSelection& selection, const MetadataMember& inf, const MetadataMember& catalog) {
  const std::string_view inf_folder = folder_of(inf.path);
  const std::string_view catalog_folder = folder_of(catalog.path);
  const auto catalog_file = nvidia_metadata_file_name(catalog.path);
  // Both paths must contain a slash; otherwise two names without a folder would give two empty
  // folders, which compare as equal.
  return ends_with_ignore_case(inf.path, ".inf") && ends_with_ignore_case(catalog.path, ".cat") &&
         inf.path.contains('/') && catalog.path.contains('/') && equal_ignore_ascii_case(inf_folder, catalog_folder) &&
         catalog_file && equal_ignore_ascii_case(*catalog_file, selection.catalog_name) &&
         selection.inf_sha256.size() == base::kSha256HexLength && selection.inf_sha256 == inf.sha256;
}

// Recalculates both checksums from the bytes in memory. The digest is compared as exact text, so a
// recorded digest in another letter case does not pass.
bool bytes_as_recorded(const MetadataMember& member) {
  return base::sha256_hex(member.bytes) == member.sha256 &&
         formats::sevenzip::digest_crc32(member.bytes) == member.crc32;
}

// The binary must lie under the same top folder as its catalog, ignoring case, and have a number
// of components within the two bounds.
bool binary_path_is_valid(std::string_view path, std::string_view catalog_folder) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // Empty parts are kept, so "a//b" gives "a", "" and "b", and a closing slash gives an empty last
  // part. The name check then sees them instead of a tidied path.
  while (true) {
    const std::size_t slash = path.find('/', start);
    components.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return components.size() >= kMinBinaryPathComponents && components.size() <= kMaxBinaryPathComponents &&
         vendors::nvidia::nvidia_metadata_names_equal(components, "Display.Driver") &&
         equal_ignore_ascii_case(components.front(), catalog_folder) &&
         !vendors::nvidia::check_nvidia_metadata_name(components);
}

}  // namespace

// Takes over the folder and the lock. No run folder exists yet, and create_run_folder must succeed
// before anything can be staged.
AuthRun::AuthRun(downloads::HeldDirectoryChain folder, platform::ExclusiveFile lock)
    : folder_(std::move(folder)), lock_(std::move(lock)) {}

// The order matters: the handles on the copies are closed first, then the files are removed, then
// the emptied folder. Members are destroyed after this body, so the lock is still held while the
// removal runs and another run cannot start pruning in the middle of it.
AuthRun::~AuthRun() {
  // The answer is already decided, so a copy or folder that cannot be removed
  // only stays behind as a retained run, which the next run's inspection sees.
  staged_.clear();
  if (!run_folder_) return;
  for (const std::string& name : created_) (void)downloads::remove_incomplete_file(*run_folder_, name);
  // The folder is kept by a duplicate handle while the chain is closed, and that handle is what
  // the removal works on.
  auto held = run_folder_->folder().duplicate();
  run_folder_.reset();
  if (held) (void)folder_.folder().remove_empty_child(run_name_, std::move(*held));
}

Result<void> AuthRun::create_run_folder(std::string_view failure_text) {
  auto identifier = base::system_uuid_source().next_v4();
  if (!identifier) return fail(ErrorKind::io, failure_text);
  std::string name = std::string(kRunFolderPrefix) + *identifier;
  // An answer of false counts as a failure just like an error, so the run goes on with nothing but
  // a folder this call reports as newly made.
  auto created = platform::create_one_folder(folder_.path() / name);
  if (!created || !*created) return fail(ErrorKind::io, failure_text);
  run_name_ = std::move(name);
  auto held = downloads::open_cache_directory(folder_.path() / run_name_, false);
  // The destructor does nothing while `run_folder_` is empty, so a folder that was made but could
  // not be held has to be removed here.
  if (!held) {
    // Made new by this very run and still empty.
    (void)platform::remove_empty_folder(folder_.path() / run_name_);
    return fail(held.error());
  }
  run_folder_.emplace(std::move(*held));
  return {};
}

Result<void> check_nvidia_metadata_cancelled(const std::atomic<bool>& cancel) {
  // Relaxed order is enough because the flag stands alone: no other data is read on the strength
  // of it.
  if (cancel.load(std::memory_order_relaxed)) return cancelled();
  return {};
}

// Splits at the last slash and accepts the name when the part before it is one of the listed
// folders. "Display.Driver/x.inf" gives "x.inf"; "ppc/x.inf" gives nothing because that folder has
// a fixed list; "a/ppc/nvppc.inf" gives nothing because "a/ppc" is not a listed folder. The result
// keeps the caller's letter case.
std::optional<std::string> nvidia_metadata_file_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view folder = name.substr(0, slash);
  const std::string_view file = name.substr(slash + 1);
  if (breaks_component(file)) return std::nullopt;
  for (const MetadataFolder& allowed : kMetadataFolders) {
    if (!equal_ignore_ascii_case(folder, allowed.folder)) continue;
    if (allowed.files.front().empty()) return std::string(file);
    for (std::string_view listed : allowed.files) {
      if (equal_ignore_ascii_case(file, listed)) return std::string(file);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<char> new_payload_copy_buffer() { return std::vector<char>(kPayloadCopyBufferBytes, '\0'); }

// Turns members and selections into a request of indexes, with no file written until the complete
// input has passed. The index tests must come before the members are looked up, and the digests
// are calculated after the selections are known to be consistent.
Result<std::vector<InfCatalogEvidence>> authenticate_nvidia_metadata_members(
    std::span<const MetadataMember> members, std::span<const CatalogSelection> selections,
    const std::filesystem::path& trust_root, const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  if (auto go = check_nvidia_metadata_cancelled(cancel); !go) return fail(go.error());
  if (members.empty() || members.size() > kMaxMetadataMembers || selections.empty() ||
      selections.size() > kMaxCatalogSelections) {
    return fail(kMetadataCountText);
  }
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const MetadataMember& member : members) {
    if (auto go = check_nvidia_metadata_cancelled(cancel); !go) return fail(go.error());
    if (auto checked = check_metadata_member(member, seen, total); !checked) return fail(checked.error());
  }

  // One catalog may serve several INFs, but an INF has one catalog. The pairs (0,1), (2,1) and
  // (0,1) give two bindings, three staged members and one catalog; adding (0,3) would be refused
  // as a conflict.
  std::map<std::size_t, std::size_t> catalog_of_inf;
  MetadataAuthRequest request;
  for (const CatalogSelection& selection : selections) {
    if (auto go = check_nvidia_metadata_cancelled(cancel); !go) return fail(go.error());
    if (selection.inf_index >= members.size()) return fail(kInfIndexText);
    if (selection.catalog_index >= members.size()) return fail(kCatalogIndexText);
    if (!selection_binds(selection, members[selection.inf_index], members[selection.catalog_index])) {
      return fail(kSelectionBindingText);
    }
    const auto [bound, added] = catalog_of_inf.emplace(selection.inf_index, selection.catalog_index);
    if (!added && bound->second != selection.catalog_index) return fail(kConflictingCatalogsText);
    request.staged.insert(selection.inf_index);
    request.staged.insert(selection.catalog_index);
    request.catalogs.insert(selection.catalog_index);
  }
  // Counts distinct catalogs, not selections, since each catalog has its signature checked once
  // however many INFs it covers.
  if (request.catalogs.size() > kMaxBoundCatalogs) return fail(kTooManyCatalogsText);

  // Just the members that take part in a selection are hashed and staged. The others have passed
  // the name and size tests and no more.
  for (const std::size_t index : request.staged) {
    if (auto go = check_nvidia_metadata_cancelled(cancel); !go) return fail(go.error());
    if (!bytes_as_recorded(members[index])) return fail(kMetadataChangedText);
  }
  request.bindings.assign(catalog_of_inf.begin(), catalog_of_inf.end());
  return authenticate_nvidia_metadata(members, request, trust_root, cancel, clock);
}

// The binaries are already on disk and held open, so just their descriptions are checked here;
// their contents are hashed in verify_nvidia_binary_catalog_trust. The catalog is the one file
// whose bytes are compared with its record at this point.
Result<std::vector<PayloadFileEvidence>> authenticate_nvidia_stage_binaries(const MetadataMember& catalog,
                                                                            std::span<const RetainedBinary> binaries,
                                                                            const std::filesystem::path& trust_root,
                                                                            const std::atomic<bool>& cancel,
                                                                            base::MonotonicClock& clock) {
  if (auto go = check_nvidia_metadata_cancelled(cancel); !go) return fail(go.error());
  const auto catalog_file = nvidia_metadata_file_name(catalog.path);
  if (!catalog_file || !ends_with_ignore_case(*catalog_file, ".cat") || catalog.bytes.empty() ||
      catalog.bytes.size() > kMaxMetadataMemberBytes || !bytes_as_recorded(catalog)) {
    return fail(kPayloadCatalogBindingText);
  }
  if (binaries.empty() || binaries.size() > kMaxDeclaredBinaries) return fail(kPayloadCountText);
  const std::string_view catalog_folder = folder_of(catalog.path);
  std::set<std::string> paths;
  std::set<std::string> aliases;
  std::uint64_t total = 0;
  for (const RetainedBinary& binary : binaries) {
    if (auto go = check_nvidia_metadata_cancelled(cancel); !go) return fail(go.error());
    const DeclaredBinary declared{binary.archive_path, binary.path.string(), binary.sha256, binary.size};
    // Both the archive path and the path on disk must be unique, ignoring ASCII case, so one file
    // cannot stand for two declared binaries and one declaration cannot appear twice.
    if (!binary_path_is_valid(declared.path, catalog_folder) ||
        !paths.insert(base::ascii_lower(declared.path)).second ||
        !aliases.insert(base::ascii_lower(declared.alias)).second || declared.size_bytes == 0 ||
        declared.size_bytes > kMaxDeclaredBinaryBytes ||
        !base::is_hex_any_case(declared.sha256, base::kSha256HexLength) || binary.file == nullptr) {
      return fail(kPayloadMemberText);
    }
    // Tests the room left before adding. Adding first could wrap round to a small total that then
    // passes the limit below.
    if (declared.size_bytes > std::numeric_limits<std::uint64_t>::max() - total) return fail(kPayloadOverflowText);
    total += declared.size_bytes;
  }
  if (total > kMaxDeclaredBinaryTotalBytes) return fail(kPayloadAggregateText);
  return verify_nvidia_binary_catalog_trust(catalog, binaries, trust_root, cancel, clock);
}

// Cancellation is tested first, so a run that is both cancelled and late is reported as cancelled.
Result<void> check_nvidia_auth_deadline(const AuthDeadline& deadline) {
  if (deadline.cancel->load(std::memory_order_relaxed)) return cancelled();
  const std::chrono::nanoseconds now = deadline.clock->now();
  // The first comparison keeps a clock reading at or before the start from producing a negative
  // span. A run that has used exactly the allowed time still passes.
  if (now > deadline.started && now - deadline.started > kAuthenticationDeadline) {
    return fail(ErrorKind::timed_out, kAuthDeadlineText);
  }
  return {};
}

// Accepts a folder that holds the lock file and a limited number of plain run folders. Any other
// entry found is refused and left in place, because a foreign name or a link was not made by this
// code.
Result<void> inspect_nvidia_auth_storage(const downloads::HeldDirectoryChain& folder) {
  auto entries = folder.folder().list();
  if (!entries) return fail(ErrorKind::io, kStorageUnreadableText, entries.error().code);
  std::size_t retained = 0;
  std::size_t examined = 0;
  for (const platform::ListedEntry& entry : *entries) {
    if (++examined > kMaxInspectedStorageEntries) break;
    if (entry.name == kAuthLockName) continue;
    if (!is_run_folder_name(entry.name)) return fail(kUnexpectedAuthEntryText);
    auto plain = is_plain_folder(folder.path() / entry.name);
    if (!plain) return fail(plain.error());
    if (!*plain) return fail(kUnsafeAuthEntryText);
    // Counted after the entry has proved to be a plain run folder, so an unexpected or linked
    // entry gets its own message before the limit is reported.
    if (++retained > kMaxRetainedRuns) return fail(ErrorKind::busy, kRetainedRunLimitText);
  }
  // Six entries hold at least five that are not the lock, so this is never
  // reached with more; refusing keeps the bound whatever the listing did.
  if (examined > kMaxInspectedStorageEntries) return fail(ErrorKind::busy, kRetainedRunLimitText);
  return {};
}

// Call it with the lock held and before create_run_folder: it removes whatever has the form of a
// run folder, so it would also delete a folder that is in use.
Result<void> prune_nvidia_auth_storage(const downloads::HeldDirectoryChain& folder) {
  auto entries = folder.folder().list();
  if (!entries) return fail(ErrorKind::io, kStorageUnreadableText, entries.error().code);
  std::size_t examined = 0;
  for (const platform::ListedEntry& entry : *entries) {
    if (++examined > kMaxInspectedStorageEntries) break;
    if (!is_run_folder_name(entry.name)) continue;
    auto plain = is_plain_folder(folder.path() / entry.name);
    // Anything that is not a plain run folder is left for the inspection to refuse.
    if (plain && *plain) (void)remove_retained_run(folder, entry.name);
  }
  // The inspection lists the folder afresh, so it judges what is left after pruning. This is where
  // a folder that could not be removed comes to notice, since the loop ignores that result.
  return inspect_nvidia_auth_storage(folder);
}

// Writes one member as a new file, then swaps the writing handle for a reading one that stays open
// in `staged_` for the later checks. The copy is compared with the bytes in memory after the swap,
// not before.
Result<void> stage_nvidia_metadata_files(AuthRun& run, std::size_t index, const MetadataMember& member, bool catalog) {
  if (!run.run_folder_) return fail(kStagingBindingText);
  const downloads::HeldDirectoryChain& folder = *run.run_folder_;
  std::string name = staged_member_name(index, catalog);
  {
    // The inner block closes the exclusive handle at its end; the shared one below is opened after
    // that.
    auto file = downloads::open_cache_file_exclusive(folder, name, true, true);
    if (!file) return fail(file.error());
    // Recorded before the first byte is written, so the destructor also removes a file whose
    // writing or flushing fails.
    run.created_.push_back(name);
    if (!file->write_all(std::as_bytes(std::span<const char>(member.bytes.data(), member.bytes.size())))) {
      return fail(ErrorKind::io, kCannotStageMetadataText);
    }
    if (!file->flush()) return fail(ErrorKind::io, kCannotPersistMetadataText);
  }
  const std::filesystem::path path = folder.path() / name;
  auto held = platform::SharedReadFile::open(path);
  if (!held) return fail(ErrorKind::io, kCannotLockMetadataText, held.error().code);
  if (auto regular = downloads::require_regular_facts(held->facts()); !regular) return fail(regular.error());
  // Asks for one byte more than expected. For a member of 100 bytes it asks for 101, so a file
  // that has grown gives a longer text and fails the comparison instead of looking the same.
  auto read = held->read_from_start(member.bytes.size() + 1);
  if (!read) return fail(ErrorKind::io, kCannotReadLockedText, read.error().code);
  // For a moment between the two opens no handle holds the copy. This comparison shows that the
  // bytes now held are the ones that were written.
  if (*read != member.bytes) return fail(kMetadataChangedBeforeLockText);
  // The reading above left the position at the end, and later checks use this same handle.
  if (!held->rewind()) return fail(ErrorKind::io, kCannotRewindLockedText);
  run.staged_.insert_or_assign(index, StagedMetadataFile{std::move(name), path, std::move(*held)});
  return {};
}

// The member is judged as Windows judges a driver file: WinVerifyTrust under the
// driver policy with no user interface (WTD_UI_NONE, INVALID_HANDLE_VALUE as its
// window), revocation checked over the whole chain but the root
// (WTD_REVOKE_WHOLECHAIN, WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT), MD2 and MD4
// refused (WTD_DISABLE_MD2_MD4), and its WINTRUST_DATA state closed whatever the
// answer. Both files are named by the handles that hold them, and the member's
// position is put back to its start (SetFilePointerEx) before it is hashed.
Result<void> verify_nvidia_file_catalog_membership(const platform::CatalogAdmin& admin,
                                                   const platform::FileHandle& catalog_file,
                                                   const platform::FileHandle& member_file) {
  if (auto rewound = platform::set_file_position(member_file, 0); !rewound) return fail(rewound.error());
  std::array<std::uint8_t, kCatalogMemberHashBytes> hash{};
  std::uint32_t hash_size = 0;
  // The size is compared as well as the answer, so a hash of another length is not used with a
  // partly filled buffer.
  if (!platform::calculate_catalog_hash(admin, member_file, hash, hash_size) || hash_size != kCatalogMemberHashBytes) {
    return fail(kCannotCalculateIdentityText);
  }
  // The member is looked up by the hash written as upper-case hex text, two characters a byte,
  // while the raw hash is passed beside it.
  const std::string tag =
      base::ascii_upper(base::to_lower_hex(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
  const std::uint32_t result =
      platform::verify_catalog_member(admin, {catalog_file, tag, member_file, std::span<const std::uint8_t>(hash)});
  if (result != platform::trust_result::kSuccess) return fail(membership_failed_text(result));
  return {};
}

// Works through the request in a fixed order: copies, catalog signers, then the membership of each
// INF. It checks that indexes are in range but does not recalculate recorded digests;
// authenticate_nvidia_metadata_members does that before calling it. The first failure ends the
// call with no partial evidence.
Result<std::vector<InfCatalogEvidence>> authenticate_nvidia_metadata(std::span<const MetadataMember> members,
                                                                     const MetadataAuthRequest& request,
                                                                     const std::filesystem::path& auth_folder,
                                                                     const std::atomic<bool>& cancel,
                                                                     base::MonotonicClock& clock) {
  // Time starts before the lock is taken, and the same deadline serves staging, signatures and
  // membership together, not each anew.
  const AuthDeadline deadline{&cancel, &clock, clock.now()};
  if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return fail(in_time.error());
  // A caller's index outside the list is refused as a value before anything is written.
  const auto outside = [&](std::size_t index) { return index >= members.size(); };
  if (std::ranges::any_of(request.staged, outside) || std::ranges::any_of(request.catalogs, outside) ||
      std::ranges::any_of(request.bindings,
                          [&](const auto& binding) { return outside(binding.first) || outside(binding.second); })) {
    return fail(kMetadataIndexRangeText);
  }

  auto locked = take_auth_lock(auth_folder);
  if (!locked) return fail(locked.error());
  // From here on every return passes through the destructor, which removes the copies and then
  // lets go of the lock.
  AuthRun run(std::move(locked->first), std::move(locked->second));
  if (auto storage = prune_nvidia_auth_storage(run.folder()); !storage) return fail(storage.error());
  if (auto created = run.create_run_folder(kCannotCreateAuthFolderText); !created) return fail(created.error());

  for (const std::size_t index : request.staged) {
    if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return fail(in_time.error());
    // Membership in `catalogs` decides the extension of the copy, so a catalog is staged as .cat
    // and the rest as .inf.
    if (auto staged = stage_nvidia_metadata_files(run, index, members[index], request.catalogs.contains(index));
        !staged) {
      return fail(staged.error());
    }
  }
  std::map<std::size_t, model::PublisherIdentity> signers;
  for (const std::size_t index : request.catalogs) {
    if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return fail(in_time.error());
    const auto staged = run.staged().find(index);
    if (staged == run.staged().end()) return fail(kStagingBindingText);
    // The signature check is given neither the deadline nor the cancel flag, so both are asked
    // before it and again after it. A signer found too late is not recorded.
    auto signer = check_catalog_signer(staged->second);
    if (!signer) return fail(signer.error());
    if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return fail(in_time.error());
    signers.emplace(index, std::move(*signer));
  }
  auto admin = platform::acquire_catalog_admin(kMemberHashAlgorithm);
  if (!admin) return fail(kCannotInitializeMetadataText);

  std::vector<InfCatalogEvidence> evidence;
  for (const auto& [inf_index, catalog_index] : request.bindings) {
    if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return fail(in_time.error());
    const auto inf = run.staged().find(inf_index);
    const auto catalog = run.staged().find(catalog_index);
    const auto signer = signers.find(catalog_index);
    // The range test above does not show that a binding's members were also listed for staging. A
    // request whose parts disagree is refused here.
    if (inf == run.staged().end() || catalog == run.staged().end() || signer == signers.end()) {
      return fail(kStagingBindingText);
    }
    if (auto member =
            verify_nvidia_file_catalog_membership(*admin, catalog->second.file.handle(), inf->second.file.handle());
        !member) {
      return fail(member.error());
    }
    if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return fail(in_time.error());
    // The digests are copied from the member list, and the signer is the one found for this
    // binding's catalog, so INFs that share a catalog repeat the same identity.
    evidence.push_back(InfCatalogEvidence{inf_index, catalog_index, members[inf_index].sha256,
                                          members[catalog_index].sha256, signer->second, true, true});
  }
  return evidence;
}

// One read of the held binary gives both the digest that shows its bytes are
// still those written at extraction and the catalog identity that is proven,
// so the identity is always that of bytes whose digest was just compared.
Result<void> verify_staged_binary(const RetainedBinary& binary, const AuthDeadline& deadline,
                                  const platform::CatalogAdmin& admin, const platform::VerifiedCatalog& catalog) {
  if (auto regular = downloads::require_regular_file(*binary.file); !regular) return regular;
  auto facts = binary.file->facts();
  if (!facts) return fail(ErrorKind::io, kPayloadIdentityText, facts.error().code);
  // A changed length is found without reading the file, before the costly hashing.
  if (facts->size != binary.size) return fail(kPayloadLengthChangedText);
  const platform::FileHandle& handle = binary.file->handle();
  // Hashing reads from the current position, so a position left elsewhere would give the digest of
  // just the tail. The caller saves and restores its own position around this call.
  if (!platform::set_file_position(handle, 0)) return fail(ErrorKind::io, kCannotRewindPayloadText);
  Result<void> stopped = check_nvidia_auth_deadline(deadline);
  if (!stopped) return stopped;
  // The hashing calls this between pieces and learns just whether to continue. The reason is kept
  // in `stopped`, outside the callback.
  const auto go_on = [&] {
    stopped = check_nvidia_auth_deadline(deadline);
    return stopped.has_value();
  };
  auto hashes = platform::calculate_catalog_hashes(admin, handle, kBinaryHashPieceBytes, go_on);
  // Must come before the test of `hashes`: a cancelled or late run would otherwise be reported as
  // a file that cannot be hashed.
  if (!stopped) return stopped;
  if (!hashes) return fail(ErrorKind::io, kCannotHashPayloadText);
  const std::string& file_sha256 = hashes->file_sha256;
  // The recorded digest may be in either letter case, as authenticate_nvidia_stage_binaries
  // accepts both.
  if (!equal_ignore_ascii_case(base::to_lower_hex(file_sha256), binary.sha256)) return fail(kPayloadDigestChangedText);
  if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return in_time;
  // The file digest can exist without a catalog identity, so the identity is tested separately,
  // after the contents have proved unchanged.
  if (!hashes->identity || hashes->identity->size() != kCatalogMemberHashBytes) {
    return fail(kCannotCalculateIdentityText);
  }
  const std::string& identity = *hashes->identity;
  const std::string tag = base::ascii_upper(base::to_lower_hex(identity));
  const std::uint32_t result =
      catalog.member(tag, std::span(reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()));
  if (result != platform::trust_result::kSuccess) return fail(membership_failed_text(result));
  // Asked once more so that a membership answer that arrives after the deadline does not count.
  return check_nvidia_auth_deadline(deadline);
}

// Stages the catalog alone, under index 0, and checks the binaries through the handles the caller
// already holds, without copying them. Evidence comes back in the order of the binaries, and one
// failing binary ends the call for the whole list.
Result<std::vector<PayloadFileEvidence>> verify_nvidia_binary_catalog_trust(const MetadataMember& catalog,
                                                                            std::span<const RetainedBinary> binaries,
                                                                            const std::filesystem::path& trust_root,
                                                                            const std::atomic<bool>& cancel,
                                                                            base::MonotonicClock& clock) {
  const AuthDeadline deadline{&cancel, &clock, clock.now()};
  if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return fail(in_time.error());
  auto locked = take_auth_lock(trust_root);
  if (!locked) return fail(locked.error());
  AuthRun run(std::move(locked->first), std::move(locked->second));
  if (auto storage = prune_nvidia_auth_storage(run.folder()); !storage) return fail(storage.error());
  if (auto created = run.create_run_folder(kCannotCreateCatalogFolderText); !created) return fail(created.error());
  if (auto staged = stage_nvidia_metadata_files(run, 0, catalog, true); !staged) return fail(staged.error());
  // This reference stays valid because nothing more is staged in this run.
  const StagedMetadataFile& staged_catalog = run.staged().at(0);
  auto signer = check_catalog_signer(staged_catalog);
  if (!signer) return fail(signer.error());
  if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return fail(in_time.error());
  auto admin = platform::acquire_catalog_admin(kMemberHashAlgorithm);
  if (!admin) return fail(kCannotInitializePayloadText);
  // The catalog is checked once for all its binaries; its answer counts at the
  // first binary, as it would were each proven alone.
  const platform::VerifiedCatalog verified_catalog = platform::verify_catalog(*admin, staged_catalog.file.handle());

  std::vector<PayloadFileEvidence> evidence;
  for (const RetainedBinary& binary : binaries) {
    if (auto in_time = check_nvidia_auth_deadline(deadline); !in_time) return fail(in_time.error());
    // Repeated from the input check because this function can also be called directly, and the
    // next line dereferences the pointer.
    if (binary.file == nullptr) return fail(kPayloadMemberText);
    // The handle belongs to the caller and hashing moves its position, so the position is saved
    // here and put back after the check.
    auto cursor = platform::file_position(binary.file->handle());
    if (!cursor) return fail(ErrorKind::io, kCannotSaveCursorText, cursor.error().code);
    auto verified = verify_staged_binary(binary, deadline, *admin, verified_catalog);
    // Restored before either result is looked at, so the caller's position is put back after a
    // failed check too. If both fail, the verification error is the one returned.
    auto restored = platform::set_file_position(binary.file->handle(), *cursor);
    if (!verified) return fail(verified.error());
    if (!restored) return fail(ErrorKind::io, kCannotRestoreCursorText, restored.error().code);
    // The digest is put into lower case here, so the evidence has one spelling whichever case the
    // record used.
    evidence.push_back(PayloadFileEvidence{binary.archive_path, binary.size, base::ascii_lower(binary.sha256),
                                           catalog.sha256, *signer, true, false});
  }
  return evidence;
}

}  // namespace quillet::vendors::nvidia
