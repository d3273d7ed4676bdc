#include "recovery/package_assessment.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/device_names.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "broker/install_location.h"
#include "native_devices/recorded_device.h"
#include "native_devices/wide_text.h"
#include "platform/cache_files.h"
#include "platform/device_setup.h"
#include "platform/file_reads.h"
#include "platform/inf_setup.h"
#include "platform/trust.h"
#include "platform/windows_paths.h"
#include "recovery/inf_effects_review.h"

namespace quillet::recovery {
namespace {

constexpr std::uint32_t kCatalogHashBytes = 32;
constexpr std::string_view kCatalogExtension = ".cat";
// Where packages live below the Windows folder.
constexpr std::array<std::string_view, 3> kDriverStoreComponents = {"System32", "DriverStore", "FileRepository"};

// One file of the package: its check, where it is, and its held handles.
struct HeldPackageFile {
  catalog_readers::PackageFileCheck check{};
  std::filesystem::path path{};
  broker::ProtectedObject held{};

  const platform::FileHandle& handle() const { return held.held.back().handle(); }
};

// What an assessment keeps open, behind the inspection's opaque handles.
struct PackageHold {
  std::vector<broker::ProtectedObject> folders{};
  std::vector<HeldPackageFile> files{};
};

Error windows_failure(std::string_view sentence, std::uint32_t code) {
  return native_devices::windows_error(sentence, code);
}

Error failure_with_detail(std::string_view sentence, const Error& detail) {
  return Error{std::string(sentence) + ": " + detail.text, detail.kind, detail.code};
}

// A UTF-16 buffer Windows filled, up to its first NUL.
Result<std::string> native_text(std::span<const char16_t> buffer) {
  auto text = native_devices::read_wide_field(buffer);
  if (!text) {
    return fail(text.error() == native_devices::WideTextFault::Unterminated ? kUnterminatedNativeFieldText
                                                                            : kInvalidNativeTextText);
  }
  return std::move(*text);
}

Result<std::string> windows_path(const std::filesystem::path& path) { return platform::full_windows_path(path); }

Result<broker::ProtectedObject> hold_inside(const std::filesystem::path& object, const std::string& boundary,
                                            bool folder) {
  auto object_path = windows_path(object);
  if (!object_path) return fail(object_path.error());
  return broker::check_trusted_boundary(*object_path, boundary, folder);
}

bool same_components(const std::filesystem::path& first, const std::filesystem::path& second) {
  auto a = first.lexically_normal();
  auto b = second.lexically_normal();
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return base::equal_ignore_ascii_case(x.string(), y.string()); });
}

Result<std::filesystem::path> driver_store_folder() {
  std::array<char16_t, kWindowsFolderUnits> buffer{};
  std::uint32_t error = 0;
  const std::uint32_t written = platform::get_system_windows_directory(buffer, error);
  if (written == 0 || written >= kWindowsFolderUnits) return fail(windows_failure(kNoDriverStoreText, error));
  auto folder = native_text(buffer);
  if (!folder) return fail(folder.error());
  std::filesystem::path path(*folder);
  for (std::string_view component : kDriverStoreComponents) path /= std::string(component);
  return path;
}

struct Inventory {
  PackageHold hold{};
  std::uint64_t total = 0;
};

Result<void> inventory_file(Inventory& inventory, const std::filesystem::path& package_folder,
                            const std::filesystem::path& path, const std::string& store) {
  if (inventory.hold.files.size() >= kMaxPackageFiles) return fail(kPackageFileLimitText);
  auto held = hold_inside(path, store, false);
  if (!held) return fail(held.error());
  const platform::FileHandle& handle = held->held.back().handle();
  auto size = platform::file_length(handle);
  if (!size) return fail(failure_with_detail(kCannotSizePackageFileText, size.error()));
  if (*size > UINT64_MAX - inventory.total) return fail(kPackageSizeOverflowText);
  if (*size > kMaxPackageFileBytes || inventory.total + *size > kMaxPackageBytes) return fail(kPackageByteLimitText);
  inventory.total += *size;
  const std::filesystem::path relative = path.lexically_relative(package_folder);
  if (relative.empty()) return fail(kInventoryEscapedText);
  std::string name = relative.generic_string();
  if (!base::is_valid_utf8(name)) return fail(kInvalidPackageNameText);
  std::replace(name.begin(), name.end(), '\\', '/');
  name = base::ascii_lower(name);
  for (const HeldPackageFile& file : inventory.hold.files) {
    if (file.check.relative_name == name) return fail(kDuplicatePackageNameText);
  }
  auto digest = read_protected_package_file(handle, *size);
  if (!digest) return fail(digest.error());
  inventory.hold.files.push_back({.check = {.relative_name = std::move(name),
                                            .bytes = *size,
                                            .sha256 = std::move(*digest),
                                            .catalog_member_verified = false},
                                  .path = path,
                                  .held = std::move(*held)});
  return {};
}

Result<Inventory> inventory_package(const std::filesystem::path& package_folder, const std::string& store) {
  Inventory inventory;
  std::vector<std::pair<std::filesystem::path, std::size_t>> pending{{package_folder, 0}};
  std::size_t visited = 0;
  while (!pending.empty()) {
    auto [folder, depth] = std::move(pending.back());
    pending.pop_back();
    if (depth > kMaxPackageDepth || visited >= kMaxPackageFolders) return fail(kPackageFolderLimitText);
    ++visited;
    auto held = hold_inside(folder, store, true);
    if (!held) return fail(held.error());
    // Past this many entries the files or waiting folders exceed their limits anyway.
    auto listing = platform::list_folder_entries(held->held.back(), kMaxPackageFiles + kMaxPendingPackageFolders + 1);
    inventory.hold.folders.push_back(std::move(*held));
    if (!listing) return fail(failure_with_detail(kCannotEnumeratePackageText, listing.error()));
    if (listing->entry_error) return fail(failure_with_detail(kCannotEnumerateEntryText, *listing->entry_error));
    for (const std::string& name : listing->names) {
      if (!base::is_valid_utf8(name) || !is_package_file_name(name)) return fail(kUnsupportedPackageNameText);
      const std::filesystem::path path = folder / name;
      auto kind = platform::look_without_following(path);
      if (!kind) return fail(failure_with_detail(kCannotEnumerateEntryText, kind.error()));
      if (*kind && **kind == platform::ObjectKind::directory) {
        if (pending.size() >= kMaxPendingPackageFolders) return fail(kPackageFolderLimitText);
        pending.emplace_back(path, depth + 1);
        continue;
      }
      // Links and other objects reach the boundary check as files, which refuses them.
      if (auto recorded = inventory_file(inventory, package_folder, path, store); !recorded) {
        return fail(recorded.error());
      }
    }
  }
  std::sort(
      inventory.hold.files.begin(), inventory.hold.files.end(),
      [](const HeldPackageFile& a, const HeldPackageFile& b) { return a.check.relative_name < b.check.relative_name; });
  return inventory;
}

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return true;
  }
  return false;
}

// Fields 0 to `count`, each read into a buffer of kMaxInfFieldUnits + 1 units.
Result<InfSectionLine> read_inf_line(const platform::InfFile& inf, std::string_view section, std::uint32_t index,
                                     std::size_t& text_bytes) {
  std::uint32_t count = 0;
  if (const auto error = inf.line_field_count(section, index, count); error != platform::kErrorSuccess) {
    return fail(windows_failure(kCannotReadLineText, error));
  }
  if (count > kMaxInfLineFields) return fail(kFieldLimitText);
  InfSectionLine line;
  std::array<char16_t, kMaxInfFieldUnits + 1> buffer{};
  for (std::uint32_t field = 0; field <= count; ++field) {
    std::uint32_t required = 0;
    if (const auto error = inf.string_field(section, index, field, buffer, required);
        error != platform::kErrorSuccess) {
      return fail(windows_failure(kCannotParseFieldText, error));
    }
    auto text = native_text(buffer);
    if (!text) return fail(text.error());
    text_bytes += text->size();
    if (text_bytes > kMaxReadInfTextBytes) return fail(kInfTextLimitText);
    if (field == 0) {
      line.key = std::move(*text);
    } else {
      line.fields.push_back(std::move(*text));
    }
  }
  return line;
}

Result<catalog_readers::InfReview> review_staged_inf(const std::filesystem::path& staged_inf,
                                                     std::string_view section) {
  if (section.empty() || section.size() > kMaxRecordedSectionBytes || has_control_character(section)) {
    return fail(kInvalidRecordedSectionText);
  }
  auto inf = platform::InfFile::open(staged_inf.string());
  if (!inf) return fail(windows_failure(kCannotOpenStagedInfText, inf.error()));
  std::array<char16_t, kDecoratedSectionUnits> decorated_buffer{};
  std::uint32_t required = 0;
  if (const auto error = inf->actual_section_to_install(section, decorated_buffer, required);
      error != platform::kErrorSuccess) {
    return fail(windows_failure(kCannotResolveSectionText, error));
  }
  auto decorated_text = native_text(decorated_buffer);
  if (!decorated_text) return fail(decorated_text.error());
  const std::string decorated = base::ascii_lower(*decorated_text);

  std::vector<std::string> names;
  std::set<std::string> lower_names;
  for (std::uint32_t index = 0;; ++index) {
    std::array<char16_t, kDecoratedSectionUnits> buffer{};
    const auto error = inf->enum_section(index, buffer, required);
    if (error == platform::kErrorNoMoreItems) break;
    if (error != platform::kErrorSuccess) return fail(windows_failure(kCannotEnumerateSectionsText, error));
    if (index >= kMaxInfSections) return fail(kSectionLimitText);
    auto name = native_text(buffer);
    if (!name) return fail(name.error());
    if (!lower_names.insert(base::ascii_lower(*name)).second) return fail(kDuplicateSectionText);
    names.push_back(std::move(*name));
  }

  InfSectionMap sections;
  std::uint32_t total_lines = 0;
  std::size_t text_bytes = 0;
  for (const std::string& name : names) {
    const std::string lower = base::ascii_lower(name);
    if (lower != "version" && lower != decorated && !is_related_install_section(lower, decorated)) continue;
    const std::int64_t count = inf->line_count(name);
    if (count < 0 || count > kMaxSectionLines) return fail(kSectionLineLimitText);
    total_lines += static_cast<std::uint32_t>(count);
    if (total_lines > kMaxReadInfLines) return fail(kTotalLineLimitText);
    std::vector<InfSectionLine>& lines = sections[lower];
    for (std::uint32_t index = 0; index < static_cast<std::uint32_t>(count); ++index) {
      auto line = read_inf_line(*inf, name, index, text_bytes);
      if (!line) return fail(line.error());
      lines.push_back(std::move(*line));
    }
  }
  return review_recovery_device_class(sections, decorated);
}

// The assessment's catalog facts, or the reason the catalog does not vouch for the package.
Result<void> authenticate_package(const std::filesystem::path& staged_inf, PackageHold& hold,
                                  catalog_readers::CatalogSignature& signature) {
  platform::InfSignerInfo signer{};
  if (const auto error = platform::verify_inf_file(staged_inf.string(), signer); error != platform::kErrorSuccess) {
    return fail(windows_failure(kCannotVerifyInfText, error));
  }
  auto catalog_path = native_text(signer.catalog_file);
  if (!catalog_path) return fail(kOmittedCatalogNameText);
  const std::string catalog_name = std::filesystem::path(*catalog_path).filename().string();
  if (catalog_name.empty() || !base::is_valid_utf8(catalog_name)) return fail(kOmittedCatalogNameText);
  if (!is_package_file_name(catalog_name)) return fail(kUnsupportedCatalogNameText);
  const HeldPackageFile* catalog = nullptr;
  std::size_t matches = 0;
  for (const HeldPackageFile& file : hold.files) {
    if (base::equal_ignore_ascii_case(file.check.relative_name, catalog_name)) {
      catalog = &file;
      ++matches;
    }
  }
  if (matches != 1 || !base::ascii_lower(catalog_name).ends_with(kCatalogExtension)) return fail(kCatalogNotUniqueText);
  auto signer_name = native_text(signer.digital_signer);
  if (!signer_name) return fail(signer_name.error());

  auto admin = platform::acquire_catalog_admin("SHA256");
  if (!admin) return fail(failure_with_detail(kCannotInitCatalogText, admin.error()));
  const auto started = std::chrono::steady_clock::now();
  for (HeldPackageFile& file : hold.files) {
    if (&file == catalog) continue;
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(kCatalogMemberPhaseSeconds)) {
      return fail(kMemberDeadlineText);
    }
    if (!platform::seek_to_start(file.handle())) return fail(kCannotRewindMemberText);
    std::array<std::uint8_t, kCatalogHashBytes> hash{};
    std::uint32_t size = 0;
    if (!platform::calculate_catalog_hash(*admin, file.handle(), hash, size) || size != kCatalogHashBytes) {
      return fail(windows_failure(kCannotHashMemberText, platform::kErrorInvalidData));
    }
    const std::string tag = base::ascii_upper(
        base::to_lower_hex(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
    if (!platform::seek_to_start(catalog->handle())) return fail(kCannotRewindMemberText);
    const std::uint32_t result = platform::verify_catalog_member(
        *admin,
        {.catalog_file = catalog->handle(), .member_tag = tag, .member_file = file.handle(), .member_hash = hash});
    if (result != platform::trust_result::kSuccess) return fail(catalog_policy_refusal(result));
    file.check.catalog_member_verified = true;
  }
  signature.authenticated = true;
  signature.catalog_name = catalog_name;
  signature.catalog_signer = std::move(*signer_name);
  return {};
}

const PackageHold* package_hold(const native_devices::StagedPackageInspection& assessment) {
  return static_cast<const PackageHold*>(assessment.handles.get());
}

}  // namespace

std::string catalog_policy_refusal(std::uint32_t result) {
  std::array<char, 9> hex{};
  std::snprintf(hex.data(), hex.size(), "%08X", result);
  return "Windows driver-policy catalog verification failed (0x" + std::string(hex.data()) +
         "); current trust and available revocation evidence are required.";
}

bool is_package_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPackageFileNameBytes || name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                              c == '-' || c == '.' || c == '_';
                     }) &&
         !base::is_reserved_device_name(name);
}

Result<std::string> hash_held_file(const platform::FileHandle& file, std::uint64_t size,
                                   const HeldFileRefusals& refusals) {
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::vector<std::byte> buffer(kPackageReadBytes);
  std::uint64_t total = 0;
  for (;;) {
    auto read = platform::read_some(file, buffer);
    if (!read) {
      return fail(refusals.read_failure ? Error{std::string(*refusals.read_failure), read.error().kind, 0}
                                        : read.error());
    }
    if (*read == 0) break;
    total += *read;
    if (total > size) return fail(refusals.grew);
    hasher.update(std::string_view(reinterpret_cast<const char*>(buffer.data()), *read));
  }
  if (total != size) return fail(refusals.size_changed);
  return hasher.finish_hex();
}

Result<std::string> read_protected_package_file(const platform::FileHandle& file, std::uint64_t size) {
  if (!platform::seek_to_start(file)) return fail(kCannotRewindPackageFileText);
  return hash_held_file(file, size,
                        {.read_failure = kCannotReadPackageFileText,
                         .grew = kPackageFileGrewText,
                         .size_changed = kPackageFileSizeChangedText});
}

Result<native_devices::StagedPackageInspection> resolve_driver_store_inf(const std::filesystem::path& staged_inf,
                                                                         std::string_view install_section) {
  auto store = driver_store_folder();
  if (!store) return fail(store.error());
  const std::filesystem::path package_folder = staged_inf.parent_path();
  if (package_folder.empty() || package_folder == staged_inf) return fail(kNoPackageFolderText);
  const std::string parent = package_folder.parent_path().string();
  if (parent.size() != store->string().size() || !base::equal_ignore_ascii_case(parent, store->string())) {
    return fail(kNotDriverStorePackageText);
  }
  auto store_windows = windows_path(*store);
  if (!store_windows) return fail(store_windows.error());
  auto inventory = inventory_package(package_folder, *store_windows);
  if (!inventory) return fail(inventory.error());
  const auto inf = std::find_if(inventory->hold.files.begin(), inventory->hold.files.end(),
                                [&](const HeldPackageFile& file) { return same_components(file.path, staged_inf); });
  if (inf == inventory->hold.files.end()) return fail(kStagedInfAbsentText);
  if (inf->check.bytes > kMaxStagedInfBytes) return fail(kStagedInfTooLargeText);

  catalog_readers::CatalogSignature signature;
  signature.total_bytes = inventory->total;
  auto review = review_staged_inf(staged_inf, install_section);
  if (review) {
    signature.effects = std::move(*review);
  } else {
    signature.effects = catalog_readers::InfReview{.selected_section = std::string(install_section),
                                                   .class_name = std::nullopt,
                                                   .class_guid = std::nullopt,
                                                   .findings = {},
                                                   .within_minimal_inf_subset = false,
                                                   .live_effects_review_required = true,
                                                   .analysis_error = review.error().text};
  }
  if (auto authenticated = authenticate_package(staged_inf, inventory->hold, signature); !authenticated) {
    signature.authenticated = false;
    signature.authentication_error = authenticated.error().text;
    signature.catalog_name.reset();
    signature.catalog_signer.reset();
  }
  for (const HeldPackageFile& file : inventory->hold.files) signature.files.push_back(file.check);
  auto hold = std::make_shared<const PackageHold>(std::move(inventory->hold));
  return native_devices::StagedPackageInspection{std::move(signature), std::move(hold)};
}

Result<void> verify_published_inf_copy(const native_devices::StagedPackageInspection& assessment,
                                       const native_devices::InfHold& hold,
                                       const std::filesystem::path& driver_store_inf) {
  if (!assessment.signature.authenticated) return fail(kInfNotAuthenticatedText);
  const PackageHold* package = package_hold(assessment);
  const HeldPackageFile* entry = nullptr;
  if (package != nullptr) {
    for (const HeldPackageFile& file : package->files) {
      if (file.check.catalog_member_verified &&
          (file.path == driver_store_inf || same_components(file.path, driver_store_inf))) {
        entry = &file;
        break;
      }
    }
  }
  if (entry == nullptr) return fail(kAuthenticatedInfMissingText);
  const auto* published = static_cast<const broker::ProtectedObject*>(hold.handles.get());
  if (published == nullptr || published->held.empty()) return fail(kCannotInspectPublishedInfText);
  const platform::FileHandle& handle = published->held.back().handle();
  auto size = platform::file_length(handle);
  if (!size) return fail(kCannotInspectPublishedInfText);
  if (*size <= kMaxStagedInfBytes && *size == entry->check.bytes) {
    auto digest = read_protected_package_file(handle, *size);
    if (!digest) return fail(digest.error());
    if (*digest == entry->check.sha256) return {};
  }
  return fail(kPublishedInfDiffersText);
}

native_devices::RestorationServices make_restoration_services() {
  native_devices::RestorationServices services;
  services.resolve_driver_store_inf = resolve_driver_store_inf;
  services.check_trusted_boundary = [](const std::filesystem::path& object,
                                       const std::filesystem::path& boundary) -> Result<native_devices::InfHold> {
    auto boundary_path = windows_path(boundary);
    if (!boundary_path) return fail(boundary_path.error());
    auto held = hold_inside(object, *boundary_path, false);
    if (!held) return fail(held.error());
    return native_devices::InfHold{std::make_shared<const broker::ProtectedObject>(std::move(*held))};
  };
  services.verify_published_inf_copy = verify_published_inf_copy;
  return services;
}

}  // namespace quillet::recovery
