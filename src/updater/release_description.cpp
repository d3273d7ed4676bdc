/*
 * Turns the JSON text of a release description into a ReleaseDescription, and parses, prints and
 * orders versions. read_release_description walks the top-level object and takes text members
 * through read_text, while read_platforms picks out the Windows entry and passes it to
 * read_platform. Unknown keys are skipped, repeated known keys are refused, and required members
 * are tested only after the whole text has been read. compare_versions works on the parsed form
 * that parse_version returns.
 */
#include "updater/release_description.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "json/reader.h"
#include "json/record.h"

namespace quillet::updater {
namespace {

constexpr std::string_view kVersionKey = "version";
constexpr std::string_view kNotesKey = "notes";
constexpr std::string_view kDateKey = "pub_date";
constexpr std::string_view kPlatformsKey = "platforms";
constexpr std::string_view kUrlKey = "url";
constexpr std::string_view kSignatureKey = "signature";
// A date is an RFC 3339 time stamp; nothing longer is one.
constexpr std::size_t kMaxDateBytes = 64;
constexpr std::size_t kMaxSignatureBytes = 4'096;

// Only read_release_description calls this, so the helpers return bare errors and the prefix is
// added once.
Error invalid(const Error& inner) { return with_context(kInvalidDescriptionPrefix, inner); }

bool is_number(std::string_view text) {
  // The empty test is needed because all_of is true for no characters. 0 and 10 pass, 01 does not.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) &&
         (text.size() == 1 || text.front() != '0');
}

std::optional<std::uint64_t> number_of(std::string_view text) {
  if (!is_number(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits is refused, not wrapped: 18446744073709551616 gives nothing.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    // Empty parts are kept, so 1..2 gives 1, an empty part and 2, and the callers can refuse it.
    // The parts are views into text and must not outlive it.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A text member within its limit; a repeated key is refused, as a second value could change
// what a first reading took.
Result<void> read_text(json::Reader& reader, std::optional<std::string>& into, std::string_view key,
                       std::size_t max_bytes) {
  // A filled target marks the key as seen, so it must be empty before the first call.
  if (into) return fail(reader.error("the key " + std::string(key) + " appears twice"));
  auto text = reader.read_string_view();
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->size() > max_bytes) return fail(reader.error("the value of " + std::string(key) + " is too long"));
  into = base::to_valid_utf8(*text);
  return {};
}

struct PlatformEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

Result<PlatformEntry> read_platform(json::Reader& reader) {
  PlatformEntry entry;
  if (auto opened = reader.begin_object(); !opened) return std::unexpected(std::move(opened.error()));
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    Result<void> read;
    if (**key == kUrlKey) {
      read = read_text(reader, entry.url, kUrlKey, kMaxAddressBytes);
    } else if (**key == kSignatureKey) {
      read = read_text(reader, entry.signature, kSignatureKey, kMaxSignatureBytes);
    } else {
      read = reader.skip_value();
    }
    if (!read) return std::unexpected(std::move(read.error()));
  }
  // Missing members are not an error here; read_release_description tests for them.
  return entry;
}

Result<std::optional<PlatformEntry>> read_platforms(json::Reader& reader) {
  std::optional<PlatformEntry> windows;
  if (auto opened = reader.begin_object(); !opened) return std::unexpected(std::move(opened.error()));
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    // Entries for other platforms are skipped, so their members are not checked. Without a Windows
    // entry the result is a success holding nothing.
    if (**key != kWindowsPlatform) {
      if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
      continue;
    }
    if (windows) return fail(reader.error("the platform " + std::string(kWindowsPlatform) + " appears twice"));
    auto entry = read_platform(reader);
    if (!entry) return std::unexpected(std::move(entry.error()));
    windows = std::move(*entry);
  }
  return windows;
}

}  // namespace

std::string Version::text() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // A leading v and build data are not kept by the parser, so v1.2.3-beta.2+5 prints as
  // 1.2.3-beta.2.
  for (std::size_t i = 0; i < pre_release.size(); ++i) text += (i == 0 ? "-" : ".") + pre_release[i];
  return text;
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.size() > kMaxVersionBytes) return std::nullopt;
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build data must be cut off before the search for a dash, since it may hold one: 1.2.3+a-b
  // would otherwise seem to have the pre-release tag b.
  if (const std::size_t build = text.find('+'); build != std::string_view::npos) {
    for (std::string_view part : split(text.substr(build + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, build);
  }
  Version version;
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    // The tag starts at the first dash, so 1.0.0-x-y.1 has the identifiers x-y and 1. A trailing
    // dash, as in 1.0.0-, leaves an empty part and is refused.
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
      // A numeric identifier has no leading zero.
      if (std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }) && !is_number(part)) {
        return std::nullopt;
      }
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> numbers = split(text, '.');
  if (numbers.size() != 3) return std::nullopt;
  const auto major = number_of(numbers[0]);
  const auto minor = number_of(numbers[1]);
  const auto patch = number_of(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const Version& left, const Version& right) {
  // The parts are compared as numbers, so 1.10.0 ranks above 1.9.9.
  if (auto order = std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
      order != 0) {
    return order;
  }
  // A version without a pre-release tag ranks above every pre-release of it.
  if (left.pre_release.empty() || right.pre_release.empty()) {
    // false orders before true, so the side with an empty tag list is greater; when both are empty
    // the versions are equal.
    return left.pre_release.empty() <=> right.pre_release.empty();
  }
  const std::size_t shared = std::min(left.pre_release.size(), right.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const std::optional<std::uint64_t> a = number_of(left.pre_release[i]);
    const std::optional<std::uint64_t> b = number_of(right.pre_release[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a && b) {
      // Compared as numbers, beta.10 ranks above beta.2; as text it would rank below.
      order = *a <=> *b;
    } else if (a || b) {
      // Numeric identifiers rank below alphanumeric ones.
      order = a ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = left.pre_release[i] <=> right.pre_release[i];
    }
    if (order != 0) return order;
  }
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-beta is below
  // 1.0.0-beta.1.
  return left.pre_release.size() <=> right.pre_release.size();
}

Result<ReleaseDescription> read_release_description(std::string_view text) {
  if (text.size() > kMaxDescriptionBytes) return fail(kDescriptionTooLargeText);
  json::Reader reader(text);
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  // The outer optional tells whether the platforms key was seen, the inner one whether it held a
  // Windows entry. A repeated key is thus noticed even when the first held only other platforms.
  std::optional<std::optional<PlatformEntry>> windows;
  if (auto opened = reader.begin_object(); !opened) return std::unexpected(invalid(opened.error()));
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(invalid(key.error()));
    if (!*key) break;
    Result<void> read;
    if (**key == kVersionKey) {
      read = read_text(reader, version, kVersionKey, kMaxVersionBytes);
    } else if (**key == kNotesKey) {
      read = read_text(reader, notes, kNotesKey, kMaxDescriptionBytes);
    } else if (**key == kDateKey) {
      read = read_text(reader, date, kDateKey, kMaxDateBytes);
    } else if (**key == kPlatformsKey) {
      if (windows) {
        read = fail(reader.error("the key " + std::string(kPlatformsKey) + " appears twice"));
      } else if (auto platforms = read_platforms(reader); !platforms) {
        read = std::unexpected(std::move(platforms.error()));
      } else {
        windows = std::move(*platforms);
      }
    } else {
      read = reader.skip_value();
    }
    if (!read) return std::unexpected(invalid(read.error()));
  }
  // No value is used before the reader has accepted the end of the text.
  if (auto finished = reader.finish(); !finished) return std::unexpected(invalid(finished.error()));

  const std::optional<Version> parsed = version ? parse_version(*version) : std::nullopt;
  if (!parsed) return fail(kInvalidVersionText);
  // The order of the tests matters, as each dereference relies on the one before. Only presence is
  // checked: an empty url passes here and is left to AppUpdater::check.
  if (!windows || !*windows || !(*windows)->url || !(*windows)->signature) return fail(kMissingPlatformText);
  return ReleaseDescription{.version = *parsed,
                            .notes = notes.value_or(""),
                            .pub_date = date.value_or(""),
                            .url = std::move(*(*windows)->url),
                            .signature = std::move(*(*windows)->signature)};
}

}  // namespace quillet::updater
