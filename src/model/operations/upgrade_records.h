#pragma once

// The records of the self-upgrade transaction: `intent.json` and
// `candidate-manifest.json`, with the checks that must pass before any file of
// the installation is moved.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::model::upgrade {

// One file of a build.
struct Entry {
  std::string name{};
  std::uint64_t bytes{};
  std::string sha256{};

  friend bool operator==(const Entry&, const Entry&) = default;
  static const json::RecordTable<Entry> json_table;
};

// The files of one build.
struct Manifest {
  std::string version{};
  std::vector<Entry> files{};

  friend bool operator==(const Manifest&, const Manifest&) = default;
  static const json::RecordTable<Manifest> json_table;
};

// The transaction: the installed build and the one replacing it.
struct Intent {
  std::uint32_t protocol{};
  Manifest previous{};
  Manifest candidate{};

  friend bool operator==(const Intent&, const Intent&) = default;
  static const json::RecordTable<Intent> json_table;
};

inline constexpr std::string_view kIntentFileName = "intent.json";
inline constexpr std::string_view kCandidateManifestFileName = "candidate-manifest.json";

// Bound of both journal files, checked before they are parsed.
inline constexpr std::size_t kMaxJournalBytes = 262'144;

Result<Intent> read_intent(std::string_view document);
Result<Manifest> read_candidate_manifest(std::string_view document);

// The intent was flushed and read back; anything but the exact bytes written
// means the journal on disk cannot be trusted to finish or undo the transaction.
Result<void> check_persisted_intent(const Intent& intent, std::string_view read_back);

Result<void> validate_manifest(const Manifest& manifest);

// A version's three parts as numbers, so that 2.0.10 is above 2.0.9; nothing
// for a text that is not three dot-separated numbers up to 65,535.
using UpgradeVersion = std::array<std::uint32_t, 3>;
std::optional<UpgradeVersion> upgrade_version_parts(std::string_view text);

// The checks before a transaction starts: protocol, both manifests, and that
// the candidate is neither older nor the very build that is installed.
Result<void> validate_intent(const Intent& intent);

}  // namespace quillet::model::upgrade
