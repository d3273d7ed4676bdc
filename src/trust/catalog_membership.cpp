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
#include "platform/catalog_proof.h"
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
  // Not flushed: the file is read back at once and removed with its folder,
  // and one a crash leaves goes with the next check.
  if (!file->write_all(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())))) {
    return fail(std::string(kCannotStageText));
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

// Removes the INF the work step read, then the folder; the answer is already
// decided, so a removal that fails changes nothing.
void remove_staging_folder(const std::filesystem::path& staging, std::string_view inf_name) {
  if (auto folder = downloads::open_cache_directory(staging, false)) {
    if (auto seen = platform::look_without_following(staging / inf_name); seen && *seen) {
      (void)downloads::remove_incomplete_file(*folder, inf_name);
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

// What a check stages in its folder, an INF, or a catalog as earlier versions
// staged it too, under a plain name.
bool is_staged_metadata(std::string_view name) { return valid_name(name, ".inf") || valid_name(name, ".cat"); }

// Checks with a work step run at once in the one temporary folder, on several
// threads or in several processes, so what a folder holds cannot show that
// its check still runs. Each check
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

// The proof from the bytes the caller holds, read where they are: the
// catalog's signature verified once, its signer held to the
// hardware-compatibility publisher with a time stamp, then the INF's
// membership.
Result<std::string> prove_membership(std::string_view inf_bytes, std::string_view cat_bytes,
                                     std::string_view refusal_prefix) {
  auto admin = platform::acquire_catalog_admin(kMemberHashAlgorithm);
  if (!admin) {
    return fail(std::string(kCannotInitializeText));
  }
  std::array<std::uint8_t, kMemberHashBytes> hash{};
  std::uint32_t hash_size = 0;
  if (!platform::calculate_held_catalog_hash(*admin, inf_bytes, hash, hash_size) || hash_size != kMemberHashBytes) {
    return fail(std::string(kCannotCalculateText));
  }
  const std::string tag =
      base::ascii_upper(base::to_lower_hex(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
  platform::HeldCatalogProof proof =
      platform::verify_held_catalog_member(*admin, cat_bytes, tag, std::span<const std::uint8_t>(hash));
  auto signer =
      accept_verification(std::move(proof.catalog), std::nullopt, {std::string(kHardwareCompatibilityPublisher)}, true);
  if (!signer) {
    return fail(signer.error());
  }
  if (proof.member != platform::trust_result::kSuccess) {
    return fail(membership_failed_text(refusal_prefix, proof.member));
  }
  return std::move(signer->name);
}

// The work step on the proven INF: staged in the check's folder, held with
// read sharing only, and read back through that handle, so that the file the
// step reads holds the bytes proven.
Result<void> run_work_step(const std::filesystem::path& staging, std::string_view inf_name, std::string_view inf_bytes,
                           const WorkStep& work_step) {
  auto folder = downloads::open_cache_directory(staging, false);
  if (!folder) {
    return fail(folder.error());
  }
  if (auto staged = stage_file(*folder, inf_name, inf_bytes); !staged) {
    return fail(staged.error());
  }
  const std::filesystem::path inf_path = staging / inf_name;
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
  return work_step(inf_path);
}

}  // namespace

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
  auto signer = prove_membership(inf_bytes, cat_bytes, refusal_prefix);
  if (!signer || !work_step) {
    return signer;
  }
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
  auto worked = run_work_step(staging, inf_name, inf_bytes, work_step);
  remove_staging_folder(staging, inf_name);
  if (!worked) {
    return fail(worked.error());
  }
  return signer;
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
