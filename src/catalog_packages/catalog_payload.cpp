/*
 * Decides whether every file of an unpacked CAB is vouched for by a catalog from the expected
 * publisher. The member list is checked in memory first, then the members are written under
 * generated names to a new temporary folder. Catalogs are verified next and stay held while each
 * other member is hashed and looked up in them. One unlisted member fails the whole payload. The
 * folder is removed on success and on failure, and cancellation and the time limit are tested
 * between steps.
 */
#include "catalog_packages/catalog_payload.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "downloads/cache_files.h"
#include "platform/folder_removal.h"
#include "platform/shared_read_file.h"
#include "platform/system_paths.h"
#include "platform/trust.h"
#include "trust/publisher.h"

namespace quillet::catalog_packages {
namespace {

// A member's catalog identity is its SHA-256.
constexpr std::size_t kMemberHashBytes = 32;
// Has to agree with the hash size above; catalog_lists rejects a hash of any other length.
constexpr std::string_view kMemberHashAlgorithm = "SHA256";

// Gives names one form for comparison: "X64\Drv.INF" becomes "x64/drv.inf", so names that differ
// only in case or slash direction count as duplicates.
std::string normalized_name(std::string_view name) {
  std::string normal = base::ascii_lower(name);
  std::replace(normal.begin(), normal.end(), '\\', '/');
  return normal;
}

bool is_catalog(std::string_view name) { return normalized_name(name).ends_with(".cat"); }
bool is_inf(std::string_view name) { return normalized_name(name).ends_with(".inf"); }

// Walks the name one slash-separated component at a time. "x64/drv.sys" passes, while "../drv.sys"
// fails on the leading dot, "a//b" on the empty component and "c:/a" on the colon. An empty name
// is one empty component and fails too.
bool is_safe_payload_name(std::string_view normal) {
  if (normal.size() > kMaxPayloadNameBytes) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = normal.find('/', start);
    const std::string_view component =
        normal.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const bool plain = std::ranges::all_of(component, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == '_';
    });
    if (component.empty() || component.front() == '.' || component.back() == '.' || !plain) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Every rule of the list, member by member, before anything touches the disk.
Result<void> check_member_list(std::span<const CabMember> members) {
  if (members.size() < kMinPayloadMembers || members.size() > kMaxPayloadMembers) return fail(kPayloadCountText);
  std::set<std::string> seen;
  std::uint64_t total = 0;
  std::size_t catalogs = 0;
  std::size_t infs = 0;
  for (const CabMember& member : members) {
    std::string normal = normalized_name(member.name);
    // The name is moved into the set only after the safety test has read it, so the order of the
    // two conditions matters.
    if (!is_safe_payload_name(normal) || !seen.insert(std::move(normal)).second) return fail(kPayloadNameText);
    if (member.bytes.empty() || member.bytes.size() > kMaxPayloadMemberBytes) return fail(kPayloadSizeText);
    total += member.bytes.size();
    // Tested after each addition, so the sum never exceeds the limit by more than one member,
    // whose own size is already bounded.
    if (total > kMaxPayloadBytes) return fail(kPayloadTotalText);
    // Catalogs have a size limit of their own in addition to the one for every member.
    if (is_catalog(member.name)) {
      if (member.bytes.size() > kMaxPayloadCatalogBytes) return fail(kOversizedCatalogText);
      ++catalogs;
    } else if (is_inf(member.name)) {
      ++infs;
    }
  }
  // At least one catalog and one INF are required. Other file types are not counted here, but they
  // must still be listed in a catalog later.
  if (catalogs < 1 || catalogs > kMaxPayloadCatalogs || infs < 1) return fail(kPayloadSetText);
  return {};
}

Result<void> stage_member(const downloads::HeldDirectoryChain& folder, std::string_view name, std::string_view bytes,
                          std::vector<std::string>& staged) {
  auto file = downloads::open_cache_file_exclusive(folder, name, true, true);
  if (!file) return fail(file.error());
  // Recorded as soon as the file exists and before it is written, so cleanup also removes a member
  // whose write or flush fails.
  staged.emplace_back(name);
  if (!file->write_all(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())))) {
    return fail(ErrorKind::io, kCannotStageMemberText);
  }
  if (!file->flush()) return fail(ErrorKind::io, kCannotPersistMemberText);
  return {};
}

// A staged member held for reading with read sharing only, as a plain file with one name.
Result<platform::SharedReadFile> hold_member(const std::filesystem::path& path) {
  auto member = platform::SharedReadFile::open(path);
  if (!member) return fail(ErrorKind::io, kCannotLockMemberText);
  // The facts come from the opened file, not from a second look at the path, so they describe the
  // file that will be read and hashed.
  const auto facts = member->facts();
  if (!facts) return fail(facts.error());
  if (facts->kind != platform::ObjectKind::regular_file) return fail(downloads::kNotRegularFileText);
  // A second link would be another name through which the same file could be reached.
  if (facts->link_count != 1) return fail(downloads::kLinkedFileText);
  return member;
}

// Whether this catalog lists the member; any failure on the way only means it does not.
bool catalog_lists(const trust::VerifiedFile& catalog, const platform::SharedReadFile& member) {
  // The earlier read-back, or hashing for a previous catalog, can leave the read position
  // elsewhere, and the hash has to cover the file from its start.
  if (!member.rewind()) return false;
  const auto admin = platform::acquire_catalog_admin(kMemberHashAlgorithm);
  if (!admin) return false;
  std::array<std::uint8_t, kMemberHashBytes> hash{};
  std::uint32_t hash_size = 0;
  if (!platform::calculate_catalog_hash(*admin, member.handle(), hash, hash_size) || hash_size != kMemberHashBytes) {
    return false;
  }
  // The tag is the hash as 64 upper-case hexadecimal digits; bytes 0x0a 0xff become "0AFF".
  const std::string tag =
      base::ascii_upper(base::to_lower_hex(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
  return platform::verify_catalog_member(
             *admin, {catalog.file().handle(), tag, member.handle(), std::span<const std::uint8_t>(hash)}) ==
         platform::trust_result::kSuccess;
}

// With one catalog, three listed members and one unlisted, the caller passes 4, and the text reads
// "4 file(s) authenticated; 1 file(s) not authenticated" followed by the unlisted name.
std::string incomplete_text(std::uint64_t authenticated, const std::vector<std::string_view>& unauthenticated) {
  std::string text(kIncompleteAuthenticationPrefix);
  text += std::to_string(authenticated) + " file(s) authenticated; " + std::to_string(unauthenticated.size()) +
          " file(s) not authenticated by any trusted package catalog: ";
  for (std::size_t i = 0; i < unauthenticated.size(); ++i) {
    if (i > 0) text += ", ";
    text += unauthenticated[i];
  }
  return text;
}

// Staging, the catalog pass, the member pass and the outcome; the held
// catalogs and folders are let go when it returns, before the cleanup.
Result<PayloadAuthentication> stage_and_authenticate(std::span<const CabMember> members,
                                                     const std::filesystem::path& staging,
                                                     const PackageDeadline& deadline,
                                                     std::vector<std::string>& staged) {
  const auto folder = downloads::open_cache_directory(staging, false);
  if (!folder) return fail(folder.error());
  std::vector<std::string> names;
  // All members are staged before any is verified. names[i] stays in step with members[i], and
  // both passes below depend on that.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (auto checked = check_payload_deadline(deadline); !checked) return fail(checked.error());
    names.push_back(staged_member_name(i, members[i].name));
    if (auto written = stage_member(*folder, names.back(), members[i].bytes, staged); !written) {
      return fail(written.error());
    }
  }

  std::vector<trust::VerifiedFile> catalogs;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!is_catalog(members[i].name)) continue;
    if (auto checked = check_payload_deadline(deadline); !checked) return fail(checked.error());
    // The first catalog that fails verification ends the run; the remaining catalogs are not tried
    // in its place.
    auto catalog = trust::verify_publisher(staging / names[i], std::nullopt,
                                           {std::string(trust::kHardwareCompatibilityPublisher)}, true);
    if (!catalog) return fail(catalog.error());
    // Asks for one byte more than expected so that a longer file shows up: for a 100-byte member,
    // 101 bytes are requested, and any appended byte makes the comparison fail.
    const auto read_back = catalog->file().read_from_start(members[i].bytes.size() + 1);
    if (!read_back) return fail(ErrorKind::io, kCannotReadTrustedCatalogText);
    if (*read_back != members[i].bytes) return fail(kCatalogChangedText);
    catalogs.push_back(std::move(*catalog));
  }

  std::uint64_t authenticated = 0;
  // Views into the members' names, valid because the caller's members outlive this function's
  // work.
  std::vector<std::string_view> unauthenticated;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (is_catalog(members[i].name)) continue;
    if (auto checked = check_payload_deadline(deadline); !checked) return fail(checked.error());
    // Stays held through the read-back and every catalog lookup, so the bytes compared with the
    // CAB are the ones that get hashed.
    const auto member = hold_member(staging / names[i]);
    if (!member) return fail(member.error());
    const auto read_back = member->read_from_start(members[i].bytes.size() + 1);
    if (!read_back) return fail(ErrorKind::io, kCannotReadMemberText);
    if (*read_back != members[i].bytes) return fail(kMemberChangedText);
    bool listed = false;
    // One catalog listing the member is enough. The deadline is tested for each catalog because
    // every lookup hashes the file again.
    for (const trust::VerifiedFile& catalog : catalogs) {
      if (auto checked = check_payload_deadline(deadline); !checked) return fail(checked.error());
      if (catalog_lists(catalog, *member)) {
        listed = true;
        break;
      }
    }
    if (listed) {
      ++authenticated;
    } else {
      unauthenticated.push_back(members[i].name);
    }
  }

  // Tested once more, so a run that finishes late or after cancellation does not count as a
  // success.
  if (auto checked = check_payload_deadline(deadline); !checked) return fail(checked.error());
  // Collected over the whole pass rather than stopping at the first, so the message names every
  // unlisted file.
  if (!unauthenticated.empty()) return fail(incomplete_text(catalogs.size() + authenticated, unauthenticated));
  return PayloadAuthentication{catalogs.size(), authenticated};
}

// Removes every staged file, then the folder; false when anything stayed.
bool remove_staging(const std::filesystem::path& staging, const std::vector<std::string>& staged) {
  bool removed = true;
  if (auto folder = downloads::open_cache_directory(staging, false)) {
    // Carries on after a failed removal, so one stuck file does not leave the others behind.
    for (const std::string& name : staged) {
      if (!downloads::remove_incomplete_file(*folder, name)) removed = false;
    }
  } else if (!staged.empty()) {
    removed = false;
  }
  // Only an empty folder can be removed, so any file left inside makes this fail too.
  if (!platform::remove_empty_folder(staging)) removed = false;
  return removed;
}

}  // namespace

Result<void> check_payload_deadline(const PackageDeadline& deadline) {
  if (deadline.cancel->load()) return fail(ErrorKind::cancelled, kPayloadCancelledText);
  // Reaching the limit exactly already counts as timed out. Cancellation is tested first and wins
  // when both apply.
  if (deadline.clock->now() >= deadline.at) return fail(ErrorKind::timed_out, kPayloadTimeLimitText);
  return {};
}

// The position keeps names unique and the CAB's own folders are dropped: member 3, "x64/drv.sys",
// becomes the prefix followed by "3.sys". A name without a dot is tried as an extension itself,
// and one that is too long or not alphanumeric becomes "bin".
std::string staged_member_name(std::size_t position, std::string_view member_name) {
  const std::size_t dot = member_name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? member_name : member_name.substr(dot + 1);
  const bool plain =
      !extension.empty() && extension.size() <= kMaxStagedExtensionBytes && std::ranges::all_of(extension, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
  return std::string(kStagedMemberPrefix) + std::to_string(position) + "." + (plain ? std::string(extension) : "bin");
}

Result<PayloadAuthentication> authenticate_catalog_payload(std::span<const CabMember> members,
                                                           const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                                                           base::UuidSource& uuids) {
  if (auto listed = check_member_list(members); !listed) return fail(listed.error());
  // The clock starts after the list check, and this one limit covers staging and both verification
  // passes.
  const PackageDeadline deadline{&cancel, &clock, clock.now() + kPayloadVerificationLimit};
  if (auto checked = check_payload_deadline(deadline); !checked) return fail(checked.error());

  const auto temporary = downloads::open_cache_directory(platform::temporary_folder(), false);
  if (!temporary) return fail(temporary.error());
  const auto identifier = uuids.next_v4();
  if (!identifier) return fail(ErrorKind::io, kCannotCreatePayloadFolderText);
  const std::filesystem::path staging = temporary->path() / (std::string(kPayloadFolderPrefix) + *identifier);
  const auto created = platform::create_one_folder(staging);
  // Anything but a true answer stops here, before a folder this call did not create could be
  // written to or cleaned up.
  if (!created || !*created) return fail(ErrorKind::io, kCannotCreatePayloadFolderText);

  std::vector<std::string> staged;
  // The answer is kept instead of returned at once, so that cleanup runs after a failure as well.
  auto answer = stage_and_authenticate(members, staging, deadline, staged);
  // Files left behind turn even a successful authentication into an error. The text names the
  // folder and adds the earlier error if there was one.
  if (!remove_staging(staging, staged)) {
    std::string text = std::string(kCleanupFailedPrefix) + staging.string();
    if (!answer) text += ": " + answer.error().text;
    return fail(ErrorKind::io, text);
  }
  return answer;
}

}  // namespace quillet::catalog_packages
