#pragma once

// The release description that the update endpoints publish ("latest.json"): the newest
// version, its notes and date, and per platform the package's address and its signature. It comes
// from outside, so it is read within fixed bounds and every text in it is checked before use.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::updater {

inline constexpr std::size_t kMaxDescriptionBytes = 65'536;
inline constexpr std::size_t kMaxVersionBytes = 64;
inline constexpr std::size_t kMaxAddressBytes = 2'048;
// The platform whose package this application installs.
inline constexpr std::string_view kWindowsPlatform = "windows-x86_64";

inline constexpr std::string_view kDescriptionTooLargeText = "The release description exceeds its size limit.";
inline constexpr std::string_view kInvalidDescriptionPrefix = "The release description is not valid: ";
inline constexpr std::string_view kMissingPlatformText = "The release description offers no package for Windows x64.";
inline constexpr std::string_view kInvalidVersionText = "The release description names no valid version.";

// A semantic version: numbers, then an optional pre-release tag; build data is ignored.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release{};

  std::string text() const;
};

// "1.2.3", "v1.2.3", "1.2.3-beta.2", "1.2.3+build"; nothing for any other text.
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence.
std::strong_ordering compare_versions(const Version& left, const Version& right);

struct ReleaseDescription {
  Version version{};
  // Valid UTF-8; empty when absent.
  std::string notes{};
  std::string pub_date{};
  // Of the Windows x64 package.
  std::string url{};
  std::string signature{};
};

Result<ReleaseDescription> read_release_description(std::string_view text);

}  // namespace quillet::updater
