/*
 * Reads the upgrade journal and the candidate's manifest, and decides whether an upgrade from the
 * previous build to the candidate may go ahead. Reading checks just size and JSON structure, so a
 * parsed Intent or Manifest must still go through validate_intent or validate_manifest. The intent
 * check validates both manifests first and then compares their versions and files. Once a journal
 * is stored, its text can be compared with the intent that it should hold. Nothing here touches
 * the disk or keeps state between calls.
 */
#include "model/operations/upgrade_records.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>

#include "base/ascii.h"
#include "base/device_names.h"
#include "base/digest.h"
#include "json/record.h"

namespace quillet::model::upgrade {

const json::RecordTable<Entry> Entry::json_table{"Entry", json::Strict, json::field("name", &Entry::name),
                                                 json::field("bytes", &Entry::bytes),
                                                 json::field("sha256", &Entry::sha256)};

const json::RecordTable<Manifest> Manifest::json_table{
    "Manifest", json::Strict, json::field("version", &Manifest::version), json::field("files", &Manifest::files)};

const json::RecordTable<Intent> Intent::json_table{"Intent", json::Strict, json::field("protocol", &Intent::protocol),
                                                   json::field("previous", &Intent::previous),
                                                   json::field("candidate", &Intent::candidate)};

namespace {

// Compared for equality, so a journal with a lower or a higher protocol number is refused alike.
constexpr std::uint32_t kSupportedProtocol = 1;
constexpr std::string_view kUnreadableJournal = "The upgrade journal could not be read. ";

constexpr std::size_t kUpgradeVersionParts = 3;
constexpr std::size_t kMaxVersionPartDigits = 5;
constexpr std::uint32_t kMaxUpgradeVersionPart = 65'535;

// Two is the least that can pass, since a payload needs the uninstaller and one executable.
constexpr std::size_t kMinManifestFiles = 2;
constexpr std::size_t kMaxManifestFiles = 258;
// Limits one file to 512 MiB; the next constant limits the sum of all files to 2 GiB.
constexpr std::uint64_t kMaxFileBytes = 536'870'912;
constexpr std::uint64_t kMaxPayloadBytes = 2'147'483'648;

constexpr std::size_t kMinNameLength = 4;
constexpr std::size_t kMaxNameLength = 120;

constexpr std::string_view kUninstaller = "uninstall.exe";
// Alternatives, not a set: validate_manifest wants exactly one of them. They are also the names in
// which has_allowed_characters permits a space.
constexpr std::array<std::string_view, 2> kExecutables = {"Quillet Driver.exe", "harnel.exe"};
constexpr std::array<std::string_view, 3> kFixedNames = {"license.txt", kUninstaller, "third-party-notices.md"};
constexpr std::string_view kLibrarySuffix = ".dll";
constexpr std::string_view kLicensePrefix = "license-";
constexpr std::string_view kLicenseSuffix = ".txt";

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::equal_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The size test must come first: with a shorter text the subtraction would wrap and substr would
// throw.
bool ends_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         base::equal_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view fixed) { return base::equal_ignore_ascii_case(name, fixed); });
}

bool is_executable(std::string_view name) { return is_one_of(name, kExecutables); }

// An allow list, matched without regard to ASCII case. "LICENSE-MIT.txt" and any name ending in
// ".dll" fit, while "readme.txt" or an unlisted ".exe" does not.
bool is_accepted_kind(std::string_view name) {
  return is_one_of(name, kFixedNames) || is_executable(name) || ends_ignoring_case(name, kLibrarySuffix) ||
         (starts_ignoring_case(name, kLicensePrefix) && ends_ignoring_case(name, kLicenseSuffix));
}

// Slashes, backslashes and colons are not in the set, so a name cannot carry a path, a drive or a
// stream.
bool has_allowed_characters(std::string_view name) {
  const bool spaces_allowed = is_executable(name);
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || (c == ' ' && spaces_allowed);
  });
}

// The length test runs first, so front() is never called on an empty name. ".dll" has the four
// characters and the suffix it needs, and is refused for its leading dot.
bool is_safe_name(std::string_view name) {
  return name.size() >= kMinNameLength && name.size() <= kMaxNameLength && name.front() != '.' &&
         has_allowed_characters(name) && is_accepted_kind(name) && !base::is_reserved_device_name(name);
}

// Shared by both readers, so a manifest read on its own has the same size limit and error prefix
// as a journal. The limit is tested before parsing.
template <class T>
Result<T> read_bounded(std::string_view document) {
  if (document.size() > kMaxJournalBytes) {
    return fail("Upgrade journal exceeds its size limit.");
  }
  auto value = json::read<T>(document);
  if (!value) {
    return std::unexpected(with_context(kUnreadableJournal, value.error()));
  }
  return value;
}

}  // namespace

std::optional<UpgradeVersion> upgrade_version_parts(std::string_view text) {
  UpgradeVersion version{};
  std::size_t part = 0;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view digits = text.substr(0, dot);
    // The part count is tested before anything is stored, which keeps the write below inside the
    // three slots. Five digits reach at most 99,999, so the 32-bit value cannot overflow before
    // its range check.
    if (part == kUpgradeVersionParts || digits.empty() || digits.size() > kMaxVersionPartDigits) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > kMaxUpgradeVersionPart) return std::nullopt;
    version[part++] = value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (part != kUpgradeVersionParts) return std::nullopt;
  return version;
}

Result<Intent> read_intent(std::string_view document) { return read_bounded<Intent>(document); }

Result<Manifest> read_candidate_manifest(std::string_view document) { return read_bounded<Manifest>(document); }

// Writes the intent again and compares bytes, so the stored text must be this writer's exact
// output; the same JSON with other spacing fails.
Result<void> check_persisted_intent(const Intent& intent, std::string_view read_back) {
  if (json::write(intent) != read_back) {
    return fail("Persisted upgrade journal failed verification.");
  }
  return {};
}

// The count is limited before the loop because each entry is compared with all earlier ones; 258
// files mean at most 33,153 comparisons.
Result<void> validate_manifest(const Manifest& manifest) {
  if (!upgrade_version_parts(manifest.version)) {
    return fail("Unsupported upgrade version.");
  }
  if (manifest.files.size() < kMinManifestFiles || manifest.files.size() > kMaxManifestFiles) {
    return fail("Unsupported upgrade manifest size.");
  }
  std::uint64_t total = 0;
  for (auto entry = manifest.files.begin(); entry != manifest.files.end(); ++entry) {
    // Searches just the entries before this one, so an entry never matches itself. Case is
    // ignored, as Windows file names normally do: "License.txt" after "license.txt" counts as
    // repeated.
    const bool repeated = std::any_of(manifest.files.begin(), entry, [&](const Entry& earlier) {
      return base::equal_ignore_ascii_case(earlier.name, entry->name);
    });
    if (!is_safe_name(entry->name) || repeated || entry->bytes == 0 || entry->bytes > kMaxFileBytes ||
        !base::is_hex_any_case(entry->sha256, base::kSha256HexLength)) {
      return fail("Unsafe or duplicate upgrade manifest entry.");
    }
    // Tested by subtraction before the addition, since a wrapped total would look small and pass
    // the payload limit below.
    if (entry->bytes > std::numeric_limits<std::uint64_t>::max() - total) {
      return fail("Upgrade payload overflow.");
    }
    total += entry->bytes;
  }
  const auto names = [&](auto predicate) {
    return std::any_of(manifest.files.begin(), manifest.files.end(), [&](const Entry& e) { return predicate(e.name); });
  };
  const bool has_uninstaller = names([](std::string_view n) { return base::equal_ignore_ascii_case(n, kUninstaller); });
  // Exactly one build's executable: a tree holding both could start either.
  const auto executables =
      std::count_if(manifest.files.begin(), manifest.files.end(), [](const Entry& e) { return is_executable(e.name); });
  const bool has_executable = executables == 1;
  if (!has_uninstaller || !has_executable || total > kMaxPayloadBytes) {
    return fail("Incomplete or oversized upgrade payload.");
  }
  return {};
}

// Refuses a lower version and an identical build. The same version with different files passes,
// which allows a rebuilt candidate to replace its predecessor.
Result<void> validate_intent(const Intent& intent) {
  if (intent.protocol != kSupportedProtocol) {
    return fail("Unsupported upgrade transaction protocol.");
  }
  // Both manifests must pass before the versions are parsed again below, because those results are
  // dereferenced without a test.
  for (const Manifest* manifest : {&intent.previous, &intent.candidate}) {
    if (auto valid = validate_manifest(*manifest); !valid) {
      return valid;
    }
  }
  const UpgradeVersion previous = *upgrade_version_parts(intent.previous.version);
  const UpgradeVersion candidate = *upgrade_version_parts(intent.candidate.version);
  // The parts are compared as numbers, so 1.10.0 counts as newer than 1.9.0, which a comparison of
  // the texts would reverse.
  if (candidate < previous) {
    return fail("Application downgrade is not supported.");
  }
  if (candidate == previous && intent.candidate.files == intent.previous.files) {
    return fail("This exact application build is already installed.");
  }
  return {};
}

}  // namespace quillet::model::upgrade
