#include "trust/catalog_membership.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <span>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "platform/folder_removal.h"
#include "platform/shared_read_file.h"
#include "platform/system_paths.h"
#include "platform/trust.h"
#include "trust/publisher.h"

namespace quillet::trust {
namespace {

// The catalog identity of an INF is its SHA-256.
constexpr std::size_t kMemberHashBytes = 32;
constexpr std::string_view kMemberHashAlgorithm = "SHA256";

bool valid_name(std::string_view name, std::string_view suffix) {
  if (name.empty() || name.size() > kMaxMetadataNameBytes || name.front() == '.') {
    return false;
  }
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
  return plain && name.size() > suffix.size() &&
         base::equal_ignore_ascii_case(name.substr(name.size() - suffix.size()), suffix);
}

Result<void> stage_file(const downloads::HeldDirectoryChain& folder, std::string_view name, std::string_view bytes) {
  auto file = downloads::open_cache_file_exclusive(folder, name, true, true);
  if (!file) {
    return fail(file.error());
  }
  if (!file->write_all(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())))) {
    return fail(std::string(kCannotStageText));
  }
  if (!file->flush()) {
    return fail(std::string(kCannotPersistText));
  }
  return {};
}

// The INF, held for reading with read sharing only, as a plain file with one name.
Result<platform::SharedReadFile> hold_inf(const std::filesystem::path& path) {
  auto inf = platform::SharedReadFile::open(path);
  if (!inf) {
    return fail(std::string(kCannotLockInfText));
  }
  auto facts = inf->facts();
  if (!facts) {
    return fail(facts.error());
  }
  if (facts->kind != platform::ObjectKind::regular_file) {
    return fail(std::string(downloads::kNotRegularFileText));
  }
  if (facts->link_count != 1) {
    return fail(std::string(downloads::kLinkedFileText));
  }
  return inf;
}

std::string membership_failed_text(std::string_view refusal_prefix, std::uint32_t result) {
  std::array<char, 9> code{};
  std::snprintf(code.data(), code.size(), "%08X", result);
  return std::string(refusal_prefix) + code.data() + ")";
}

// Removes what the check left in the staging folder, then the folder; the
// answer is already decided, so a removal that fails changes nothing.
void remove_staging_folder(const std::filesystem::path& staging, std::string_view inf_name, std::string_view cat_name) {
  if (auto folder = downloads::open_cache_directory(staging, false)) {
    for (std::string_view name : {inf_name, cat_name}) {
      if (auto seen = platform::look_without_following(staging / name); seen && *seen) {
        (void)downloads::remove_incomplete_file(*folder, name);
      }
    }
  }
  (void)platform::remove_empty_folder(staging);
}

constexpr std::string_view kStagingLockEnding = ".lock";
constexpr std::size_t kStagingUuidCharacters = 36;

// `quillet-driver-metadata-<uuid>` followed by `ending`, as a check names its
// folder and its lock.
bool is_staging_name(std::string_view name, std::string_view ending) {
  return name.size() == kStagingFolderPrefix.size() + kStagingUuidCharacters + ending.size() &&
         name.starts_with(kStagingFolderPrefix) && name.ends_with(ending) &&
         base::parse_v4_uuid(name.substr(kStagingFolderPrefix.size(), kStagingUuidCharacters));
}

// What a check stages in its folder: an INF or a catalog under a plain name.
bool is_staged_metadata(std::string_view name) { return valid_name(name, ".inf") || valid_name(name, ".cat"); }

// Checks run at once in the one temporary folder, on several threads or in
// several processes, and a check closes its catalog for the signature check,
// so what its folder holds cannot show that it still runs. Each check
// therefore holds an operation lock beside its folder (the folder's name +
// ".lock"), made before the folder and removed after it. A check's sweep
// empties and removes a staging folder only once its lock is released, which
// is so only after its check died, and removes a lock file only when it can
// hold it; a live check's folder is never touched, and a dead one's goes at
// the next check. Only the INF and catalog names a check stages are removed,
// so a folder that holds anything else stays.
void remove_abandoned_staging_folders(const downloads::HeldDirectoryChain& temporary) {
  auto entries = temporary.folder().list();
  if (!entries) return;
  for (const platform::ListedEntry& entry : *entries) {
    if (!is_staging_name(entry.name, "") ||
        !downloads::operation_lock_released(temporary, entry.name + std::string(kStagingLockEnding))) {
      continue;
    }
    const std::filesystem::path staging = temporary.path() / entry.name;
    if (auto folder = downloads::open_cache_directory(staging, false)) {
      downloads::remove_abandoned_files(*folder, is_staged_metadata);
    }
    (void)platform::remove_empty_folder(staging);
  }
  downloads::remove_abandoned_files(temporary,
                                    [](std::string_view name) { return is_staging_name(name, kStagingLockEnding); });
}

}  // namespace

Result<std::string> check_catalog_membership(const std::filesystem::path& staging_folder, std::string_view inf_name,
                                             std::string_view inf_bytes, std::string_view cat_name,
                                             std::string_view cat_bytes, std::string_view refusal_prefix,
                                             const WorkStep& work_step) {
  auto folder = downloads::open_cache_directory(staging_folder, false);
  if (!folder) {
    return fail(folder.error());
  }
  if (auto staged = stage_file(*folder, inf_name, inf_bytes); !staged) {
    return fail(staged.error());
  }
  if (auto staged = stage_file(*folder, cat_name, cat_bytes); !staged) {
    return fail(staged.error());
  }
  auto catalog =
      verify_publisher(staging_folder / cat_name, std::nullopt, {std::string(kHardwareCompatibilityPublisher)}, true);
  if (!catalog) {
    return fail(catalog.error());
  }
  auto catalog_read = catalog->file().read_from_start(cat_bytes.size() + 1);
  if (!catalog_read) {
    return fail(std::string(kCannotReadCatalogText));
  }
  if (*catalog_read != cat_bytes) {
    return fail(std::string(kCatalogChangedText));
  }
  const std::filesystem::path inf_path = staging_folder / inf_name;
  auto inf = hold_inf(inf_path);
  if (!inf) {
    return fail(inf.error());
  }
  auto inf_read = inf->read_from_start(inf_bytes.size() + 1);
  if (!inf_read) {
    return fail(std::string(kCannotReadInfText));
  }
  if (*inf_read != inf_bytes) {
    return fail(std::string(kInfChangedText));
  }
  if (!inf->rewind()) {
    return fail(std::string(kCannotRewindInfText));
  }
  auto admin = platform::acquire_catalog_admin(kMemberHashAlgorithm);
  if (!admin) {
    return fail(std::string(kCannotInitializeText));
  }
  std::array<std::uint8_t, kMemberHashBytes> hash{};
  std::uint32_t hash_size = 0;
  if (!platform::calculate_catalog_hash(*admin, inf->handle(), hash, hash_size) || hash_size != kMemberHashBytes) {
    return fail(std::string(kCannotCalculateText));
  }
  const std::string tag =
      base::ascii_upper(base::to_lower_hex(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
  // The catalog is read again through the handle that was verified, never reopened by its name.
  const std::uint32_t result = platform::verify_catalog_member(
      *admin, {catalog->file().handle(), tag, inf->handle(), std::span<const std::uint8_t>(hash)});
  if (result != platform::trust_result::kSuccess) {
    return fail(membership_failed_text(refusal_prefix, result));
  }
  if (work_step) {
    if (auto worked = work_step(inf_path); !worked) {
      return fail(worked.error());
    }
  }
  return catalog->identity().name;
}

Result<std::string> run_in_staging_folder(std::string_view inf_name, std::string_view inf_bytes,
                                          std::string_view cat_name, std::string_view cat_bytes,
                                          std::string_view refusal_prefix, const WorkStep& work_step) {
  if (!valid_name(inf_name, ".inf") || !valid_name(cat_name, ".cat") || inf_bytes.size() > kMaxMetadataBytes ||
      cat_bytes.size() > kMaxMetadataBytes) {
    return fail(std::string(kInvalidInputText));
  }
  auto temporary = downloads::open_cache_directory(platform::temporary_folder(), false);
  if (!temporary) {
    return fail(temporary.error());
  }
  remove_abandoned_staging_folders(*temporary);
  auto identifier = base::system_uuid_source().next_v4();
  if (!identifier) {
    return fail(std::string(kCannotCreateFolderText));
  }
  const std::string name = std::string(kStagingFolderPrefix) + *identifier;
  // Declared before the folder is made, so that it outlives the folder.
  auto lock = downloads::create_operation_lock(*temporary, name + std::string(kStagingLockEnding));
  if (!lock) {
    return fail(std::string(kCannotCreateFolderText));
  }
  const std::filesystem::path staging = temporary->path() / name;
  auto created = platform::create_one_folder(staging);
  if (!created || !*created) {
    return fail(std::string(kCannotCreateFolderText));
  }
  auto answer = check_catalog_membership(staging, inf_name, inf_bytes, cat_name, cat_bytes, refusal_prefix, work_step);
  remove_staging_folder(staging, inf_name, cat_name);
  return answer;
}

Result<std::string> verify_staged_inf_catalog(std::string_view inf_name, std::string_view inf_bytes,
                                              std::string_view cat_name, std::string_view cat_bytes,
                                              std::string_view refusal_prefix) {
  return run_in_staging_folder(inf_name, inf_bytes, cat_name, cat_bytes, refusal_prefix, nullptr);
}

Result<CatalogPackageInfResult> verify_catalog_package_inf(std::string_view inf_name, std::string_view inf_bytes,
                                                           std::string_view cat_name, std::string_view cat_bytes,
                                                           std::string_view refusal_prefix,
                                                           NativeReviewContext& context) {
  std::vector<std::string> reviewed;
  auto signer = run_in_staging_folder(inf_name, inf_bytes, cat_name, cat_bytes, refusal_prefix,
                                      [&](const std::filesystem::path& inf) -> Result<void> {
                                        auto passed = review_native_targets(context, inf);
                                        if (!passed) {
                                          return fail(passed.error());
                                        }
                                        reviewed = std::move(*passed);
                                        return {};
                                      });
  if (!signer) {
    return fail(signer.error());
  }
  return CatalogPackageInfResult{std::move(*signer), std::move(reviewed)};
}

Result<std::vector<std::string>> review_native_targets(NativeReviewContext& context,
                                                       const std::filesystem::path& authenticated_inf) {
  std::vector<std::string> passed;
  for (const std::string& device : context.target_devices) {
    if (std::find(context.already_matched.begin(), context.already_matched.end(), device) !=
            context.already_matched.end() ||
        !context.native_review) {
      continue;
    }
    auto needed = context.inspection.needs_inspection(device);
    if (!needed) {
      return fail(needed.error());
    }
    if (!*needed) {
      continue;
    }
    if (++*context.inspections > kMaxNativeInspections) {
      return fail(std::string(kNativeLimitText));
    }
    auto compatible = context.inspection.has_compatible_candidate(authenticated_inf, device);
    if (!compatible) {
      return fail(compatible.error());
    }
    if (*compatible) {
      passed.push_back(device);
    }
  }
  return passed;
}

}  // namespace quillet::trust
