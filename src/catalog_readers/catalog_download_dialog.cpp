/*
 * Reads the download dialog's script as data, without running it, and gives the list of cabinet
 * files for one update. The parse finds the single marked block, matches its lines one by one
 * against a fixed assignment grammar, and gathers the values in Assignments. Only when the block
 * is complete are the update's identity and then the files checked, because the assignments may
 * come in any order. A line outside the grammar, a repeated assignment or an unknown property
 * fails the whole page. The URL check can also be called by itself.
 */
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/white_space.h"
#include "catalog_readers/catalog_html.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "catalog_readers/pattern.h"
#include "formats/url.h"

namespace quillet::catalog_readers {
namespace {

// The block starts after this statement and ends before the terminator, so neither is matched
// against the assignment grammar.
constexpr std::string_view kBlockMarker = "var downloadInformation = new Array();";
constexpr std::string_view kBlockTerminator = "var minFilePathLength";
// The four groups are the update index, the file index, the property and the value.
// "downloadInformation[0].files[1].url = 'x';" gives 0, 1, url and 'x' with its quotes; a
// constructor line leaves the property group empty.
constexpr std::string_view kAssignmentExpression =
    R"(^downloadInformation\[([0-9]+)\](?:\.files\[([0-9]+)\])?(?:\.([A-Za-z][A-Za-z0-9]*))?\s*=\s*(.+);$)";
constexpr std::string_view kObjectConstructor = "new Object()";
constexpr std::string_view kArrayConstructor = "new Array()";
// The closing slash keeps a folder whose name merely begins with "drvs" off the route.
constexpr std::array<std::string_view, 2> kRoutePrefixes{"/c/msdownload/update/driver/drvs/",
                                                         "/d/msdownload/update/driver/drvs/"};
// Every one of these is accepted and must be a valid string literal, but read_files uses only the
// URL, the name and the two digests.
constexpr std::array<std::string_view, 7> kFileLiteralProperties{"url",       "fileName",      "digest",       "sha256",
                                                                 "languages", "architectures", "longLanguages"};
constexpr std::array<std::string_view, 3> kObjectLiteralProperties{"updateID", "enTitle", "sizeLanguage"};

constexpr std::string_view kRouteText = "Catalog driver URL is outside the verified Microsoft route";
constexpr std::string_view kIdentityText = "Catalog download update identity or type differs";

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::ranges::find(list, text) != list.end();
}

// Compiled once, on first use. A failed compilation is kept too, and read_block reports it on
// every call.
const Result<Pattern>& assignment_pattern() {
  static const Result<Pattern> pattern = Pattern::compile(kAssignmentExpression);
  return pattern;
}

// The assignment block of the one script that carries the marker.
Result<std::string_view> find_block(const CatalogDocument& document) {
  std::optional<std::string_view> found;
  for (const CatalogElement& element : document.elements) {
    if (element.name != "script") continue;
    const std::size_t marker = element.text.find(kBlockMarker);
    if (marker == std::string::npos) continue;
    // A second marker makes the page ambiguous, whether it stands in another script or later in
    // the same one.
    if (found || element.text.find(kBlockMarker, marker + 1) != std::string::npos) {
      return fail("Ambiguous catalog download metadata blocks");
    }
    // The result is a view into the element's text, so the document must outlive the block.
    const std::string_view after = std::string_view(element.text).substr(marker + kBlockMarker.size());
    const std::size_t end = after.find(kBlockTerminator);
    if (end == std::string_view::npos) return fail("Catalog download metadata terminator is missing");
    found = after.substr(0, end);
  }
  if (!found) return fail("Catalog download metadata block is missing");
  return *found;
}

// What the lines said about one file. Constructor and properties are recorded separately because a
// property line may come before its constructor; read_files later insists on the constructor.
struct FileAssignments {
  bool constructed = false;
  std::map<std::string, std::string, std::less<>> literals{};
  bool has_property = false;

  // The returned view points into the map and lives no longer than this object. Nothing means the
  // property was not assigned, while an assigned empty string comes back as an empty view.
  std::optional<std::string_view> literal(std::string_view name) const {
    const auto found = literals.find(name);
    if (found == literals.end()) return std::nullopt;
    return found->second;
  }
};

struct Assignments {
  // One key for each assignment target, used to refuse repeats. "files[0].url" is stored as (0,
  // "url"), and the update's own constructor as (no index, "").
  std::set<std::pair<std::optional<std::uint64_t>, std::string>> keys{};
  bool object_constructed = false;
  bool files_constructed = false;
  std::map<std::string, std::string, std::less<>> literals{};
  std::map<std::string, std::string, std::less<>> booleans{};
  // Ordered by index, which read_files needs to detect gaps.
  std::map<std::uint64_t, FileAssignments> files{};
};

Result<void> read_boolean(std::string_view value, std::string name, Assignments& assignments) {
  if (value != "true" && value != "false") return fail("Invalid catalog download boolean");
  assignments.booleans.emplace(std::move(name), std::string(value));
  return {};
}

Result<void> read_assignment(const Pattern::Groups& groups, Assignments& assignments) {
  // Compared as text, so "00" is refused along with every other index.
  if (groups[0] != "0") return fail("Unexpected catalog download update index");
  std::optional<std::uint64_t> file_index;
  if (groups[1]) {
    // Turned into a number before the duplicate test, so files[1] and files[01] are the same
    // target.
    const Result<std::uint64_t> index = read_catalog_number(*groups[1]);
    if (!index) return fail(index.error());
    file_index = *index;
  }
  const std::optional<std::string_view> property = groups[2];
  const std::string_view value = groups[3].value_or("");
  // An absent property and an empty name cannot meet: the expression needs a letter.
  if (!assignments.keys.emplace(file_index, std::string(property.value_or(""))).second) {
    return fail("Duplicate catalog download assignment");
  }
  if (!property) {
    if (value != kObjectConstructor) return fail("Catalog download object constructor differs");
    if (file_index) {
      assignments.files[*file_index].constructed = true;
    } else {
      assignments.object_constructed = true;
    }
    return {};
  }
  const std::string name(*property);
  if (file_index) {
    // These two belong to the update and are refused on a file, whatever their value.
    if (name == "isHotFix" || name == "allFilesExist") return fail("Invalid catalog download boolean");
    // The limit is the highest index allowed, so an index equal to it passes.
    if (*file_index > kMaxCatalogDownloadFileIndex) return fail("Too many catalog download files");
    FileAssignments& file = assignments.files[*file_index];
    if (is_one_of(name, kFileLiteralProperties)) {
      Result<std::string> literal = read_catalog_string_literal(value);
      if (!literal) return fail(literal.error());
      file.literals.emplace(name, std::move(*literal));
    } else if (name == "defaultFileNameLength") {
      // The number is checked and then dropped; nothing later uses it.
      if (Result<std::uint64_t> number = read_catalog_number(value); !number) return fail(number.error());
    } else {
      return fail("Unknown catalog download file property");
    }
    // The identity check in the parse needs at least one file with a property, so bare
    // constructors are not enough.
    file.has_property = true;
    return {};
  }
  if (name == "isHotFix" || name == "allFilesExist") return read_boolean(value, name, assignments);
  if (name == "files") {
    if (value != kArrayConstructor) return fail("Catalog download file list constructor differs");
    assignments.files_constructed = true;
    return {};
  }
  if (!is_one_of(name, kObjectLiteralProperties)) return fail("Unknown catalog download property");
  Result<std::string> literal = read_catalog_string_literal(value);
  if (!literal) return fail(literal.error());
  assignments.literals.emplace(name, std::move(*literal));
  return {};
}

Result<Assignments> read_block(std::string_view block) {
  const Result<Pattern>& pattern = assignment_pattern();
  if (!pattern) return fail("Catalog literal parser unavailable");
  Assignments assignments;
  std::size_t read = 0;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    // The line is cut off before it is examined, so every path through the loop makes progress.
    // The view stays valid because only the outer view shrinks.
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_white_space(line);
    if (line.empty()) continue;
    // Both limits are tested before matching, so an oversized line never reaches the pattern.
    // Blank lines do not count towards the number of assignments.
    if (line.size() > kMaxCatalogDownloadLineBytes || read >= kMaxCatalogDownloadAssignments) {
      return fail("Catalog download assignment limit exceeded");
    }
    const std::optional<Pattern::Groups> groups = pattern->match(line);
    if (!groups) return fail("Unsupported executable syntax in catalog download data");
    if (Result<void> assignment = read_assignment(*groups, assignments); !assignment) return fail(assignment.error());
    ++read;
  }
  return assignments;
}

Result<std::vector<model::DownloadFile>> read_files(const Assignments& assignments) {
  std::vector<model::DownloadFile> files;
  std::set<std::string> urls;
  std::set<std::string> names;
  for (const auto& [index, file] : assignments.files) {
    // The map is walked in ascending order, so the number of files taken so far is the index
    // expected next. With indexes 0 and 2, the second step expects 1, finds 2 and fails.
    if (index != files.size() || !file.constructed) return fail("Noncontiguous catalog download file objects");
    const std::optional<std::string_view> name = file.literal("fileName");
    if (!name) return fail("Catalog download filename is missing");
    const std::optional<std::string_view> url = file.literal("url");
    if (!url) return fail("Catalog download URL is missing");
    if (Result<std::string> checked = check_catalog_download_url(*url, *name); !checked) return fail(checked.error());
    Result<std::optional<std::string>> sha1 = read_catalog_digest(file.literal("digest"), kCatalogSha1Bytes);
    if (!sha1) return fail(sha1.error());
    Result<std::optional<std::string>> sha256 = read_catalog_digest(file.literal("sha256"), kCatalogSha256Bytes);
    if (!sha256) return fail(sha256.error());
    // Either digest may be absent or empty, but not both; otherwise nothing would be left to check
    // the downloaded bytes against.
    if (!*sha1 && !*sha256) return fail("Catalog download has no digest");
    // URLs are compared exactly and names without regard to ASCII case, since names that differ
    // only in case would collide in an ordinary Windows folder.
    if (!urls.emplace(*url).second || !names.insert(base::ascii_lower(*name)).second) {
      return fail("Duplicate catalog download file");
    }
    files.push_back(model::DownloadFile{std::string(*url), std::string(*name), std::move(*sha1), std::move(*sha256)});
  }
  return files;
}

bool is_cabinet_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

}  // namespace

Result<std::string> check_catalog_download_url(std::string_view url, std::string_view file_name) {
  // Only visible ASCII passes. Barring the percent sign and the backslash leaves no escaped or
  // alternative spelling of a path for the route test to consider.
  const bool plain = url.size() <= kMaxCatalogDownloadUrlBytes &&
                     std::ranges::all_of(url, [](char c) { return c >= 0x21 && c <= 0x7E && c != '%' && c != '\\'; });
  if (!plain) return fail("Invalid catalog download URL");
  const Result<formats::Url> parsed = formats::parse_absolute_url(url);
  if (!parsed) return fail("Malformed catalog download URL");
  // Rebuilt from the parsed segments, so the prefix test sees the path as the parser understood
  // it.
  std::string path;
  for (const std::string& segment : parsed->path) path += "/" + segment;
  // Every part must agree: scheme, host, folder and last segment, with no credentials, port, query
  // or fragment. Writing the parsed URL out again must give the same text, so a spelling that the
  // parser changed is refused.
  const bool on_route =
      parsed->scheme == "https" && parsed->host == kCatalogDownloadHost && parsed->username.empty() &&
      parsed->password.empty() && !parsed->port && !parsed->query && !parsed->fragment &&
      std::ranges::any_of(kRoutePrefixes, [&](std::string_view prefix) { return path.starts_with(prefix); }) &&
      std::ranges::none_of(parsed->path,
                           [](const std::string& segment) { return segment == "." || segment == ".."; }) &&
      formats::serialize_url(*parsed) == url && !parsed->path.empty() && parsed->path.back() == file_name;
  if (!on_route) return fail(kRouteText);
  // The length, the leading dot and the lower-case extension are checked on the whole name;
  // "a.CAB" does not qualify.
  const bool cabinet = file_name.size() >= kMinCatalogCabinetNameCharacters &&
                       file_name.size() <= kMaxCatalogCabinetNameCharacters && !file_name.starts_with('.') &&
                       file_name.ends_with(".cab") && std::ranges::all_of(file_name, is_cabinet_name_character);
  if (!cabinet) return fail("Unsupported catalog driver cabinet name");
  return std::string(url);
}

Result<model::DownloadMetadata> parse_catalog_download_dialog(std::string_view page, std::string_view update_id_text) {
  Result<std::string> update_id = read_catalog_update_id(update_id_text);
  if (!update_id) return fail(update_id.error());
  const Result<CatalogDocument> document = read_catalog_html(page);
  if (!document) return fail(document.error());
  const Result<std::string_view> block = find_block(*document);
  if (!block) return fail(block.error());
  const Result<Assignments> assignments = read_block(*block);
  if (!assignments) return fail(assignments.error());

  const auto literal = assignments->literals.find("updateID");
  const auto hot_fix = assignments->booleans.find("isHotFix");
  // The page must name the requested ID in lower case and say explicitly that it is no hot fix; a
  // missing boolean fails like a true one. The last condition also ensures that read_files has at
  // least one entry to judge.
  const bool identity =
      literal != assignments->literals.end() && literal->second == *update_id &&
      hot_fix != assignments->booleans.end() && hot_fix->second == "false" && assignments->object_constructed &&
      assignments->files_constructed &&
      std::ranges::any_of(assignments->files, [](const auto& file) { return file.second.has_property; });
  if (!identity) return fail(kIdentityText);
  Result<std::vector<model::DownloadFile>> files = read_files(*assignments);
  if (!files) return fail(files.error());
  return model::DownloadMetadata{std::move(*update_id), std::move(*files)};
}

}  // namespace quillet::catalog_readers
