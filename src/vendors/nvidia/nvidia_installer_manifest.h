#pragma once

// The vendor installer's own manifests in an NVIDIA driver package (the setup
// file and the display-driver and USB-C package manifests), read as data under
// a strict XML subset and tight limits, and the review of what they declare
// about the separate USB-C component. The installer is never run, and nothing
// read here lets anything install.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/member_reading.h"
#include "vendors/nvidia/nvidia_manifest_records.h"

namespace quillet::vendors::nvidia {

inline constexpr std::chrono::seconds kManifestReadingLimit{30};
inline constexpr std::size_t kMaxInstallerMembers = 64;
inline constexpr std::size_t kMaxInstallerLayoutEntries = 4'096;
inline constexpr std::size_t kMaxInstallerLayoutStreams = 4'096;
inline constexpr std::uint64_t kMaxManifestBytes = 524'288;
inline constexpr std::size_t kMaxDecodedManifestBytes = 1'048'576;
inline constexpr std::size_t kMaxManifestDepth = 32;
inline constexpr std::size_t kMaxManifestNodes = 8'192;
inline constexpr std::size_t kMaxManifestAttributes = 64;
inline constexpr std::size_t kMaxManifestAttributeBytes = 32'768;
inline constexpr std::size_t kMaxManifestNodeTextBytes = 32'768;
inline constexpr std::size_t kMaxManifestReportBytes = 1'048'576;
inline constexpr std::size_t kMaxManifestNameBytes = 128;
inline constexpr std::size_t kMaxLiteralFileNameBytes = 128;

inline constexpr std::string_view kManifestCancelledText = "NVIDIA installer metadata inspection cancelled";
inline constexpr std::string_view kManifestDeadlineText = "NVIDIA installer metadata inspection exceeded its deadline";

// The setup file, the display-driver manifest and the USB-C manifest, in reading order.
inline constexpr std::string_view kSetupManifestPath = "setup.cfg";
inline constexpr std::string_view kDisplayManifestPath = "Display.Driver/DisplayDriver.nvi";
inline constexpr std::string_view kUsbcManifestPath = "PPC/USBC.nvi";

enum class ManifestEncoding { Utf8, Utf16 };

struct DecodedManifest {
  std::string text{};
  ManifestEncoding encoding = ManifestEncoding::Utf8;
};

// The member's text: UTF-16LE after FF FE, else UTF-8 with an optional byte-order mark.
Result<DecodedManifest> decode_manifest_text(std::string_view bytes);

// 1 to 128 bytes: a letter or '_', then letters, digits, '-', '.' or '_'.
Result<std::string_view> check_installer_xml_name(std::string_view name);

// Text with the five predefined entities and character references resolved;
// any other entity is refused with `custom_entity_text`.
Result<std::string> unescape_installer_xml(std::string_view text, std::string_view custom_entity_text);

// The node list of one manifest, built event by event from the XML reader. Each
// event is checked against the manifest rules before anything is kept.
class ManifestDocumentBuilder {
 public:
  explicit ManifestDocumentBuilder(ManifestEncoding encoding) : encoding_(encoding) {}

  // Attribute values as they stand in the markup, still escaped.
  Result<void> start_element(std::string_view tag, std::span<const std::pair<std::string, std::string>> attributes,
                             bool empty_element);
  Result<void> end_element();
  // Character data still escaped.
  Result<void> text(std::string_view escaped);
  Result<void> cdata(std::string_view data);
  Result<void> entity_reference(std::string_view name);
  // Absent values were not declared; unreadable ones are refused by the caller's reader.
  Result<void> declaration(std::optional<std::string_view> version, std::optional<std::string_view> encoding);
  Result<std::vector<ManifestNode>> finish();

 private:
  Result<void> append(std::string_view data);

  ManifestEncoding encoding_;
  std::vector<ManifestNode> nodes_{};
  std::vector<std::size_t> open_{};
  bool root_seen_ = false;
  bool declaration_seen_ = false;
  std::size_t report_bytes_ = 0;
};

// The three manifests read, bound to the package layout, parsed and reviewed.
Result<InstallerDocuments> read_installer_manifests(std::span<const formats::sevenzip::ExtractedMetadataMember> members,
                                                    const formats::sevenzip::ArchiveDirectory& layout,
                                                    const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// The unique child of `parent` (the root when none) named exactly `tag`.
Result<std::size_t> find_unique_manifest_child(std::span<const ManifestNode> nodes, std::optional<std::size_t> parent,
                                               std::string_view tag);

// 1 to 128 bytes of letters, digits, '-', '.' and '_', not beginning or ending with '.', and no device name.
bool is_literal_file_name(std::string_view name);

// Whether the package holds exactly `path` (ignoring ASCII case) as one file.
Result<bool> find_exact_archive_path(std::span<const formats::sevenzip::ArchiveEntry> entries, std::string_view path);

// What the three manifests declare about the USB-C component package.
Result<InstallerManifestReview> review_usbc_installer_manifests(
    std::span<const ManifestDocument> documents, std::span<const formats::sevenzip::ArchiveEntry> entries);

// True when some element of the documents is a copyFile that moves
// "PPC/nvppc.inf" to "Display.Driver/nvppc.inf" (backslashes read as slashes,
// letter case significant).
bool relocation_declared(const std::vector<ManifestDocument>& documents);

// The open questions of a review: the two fixed ones, one per include element
// (documents in list order), then one per declared file absent from the archive.
std::vector<ManifestIssue> manifest_issues(const std::vector<ManifestDocument>& documents,
                                           const InstallerManifestReview& ppc);

}  // namespace quillet::vendors::nvidia
