#pragma once

// What a source learns from an installer package without running it: the
// facts of its PE envelope and the reading of its installer manifests.
// These records are only written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quillet::model {

// How the directory header of the embedded archive is stored.
enum class CompressionMethod { Plain, Lzma, Lzma2 };
const json::EnumTable<CompressionMethod>& json_texts(CompressionMethod);

struct PackageInspection {
  std::string format{};
  std::uint64_t file_bytes = 0;
  std::string pe_machine{};
  std::uint64_t archive_offset = 0;
  std::uint64_t archive_bytes = 0;
  std::uint64_t certificate_table_offset = 0;
  std::uint64_t certificate_table_bytes = 0;
  std::uint64_t next_header_bytes = 0;
  // A plain header has no declared sizes; an encoded one has both.
  CompressionMethod header_encoding = CompressionMethod::Plain;
  std::optional<std::uint64_t> declared_decoded_header_bytes{};
  std::optional<std::uint64_t> declared_dictionary_bytes{};
  bool entries_inspected = false;
  bool payloads_verified = false;

  static const json::RecordTable<PackageInspection> json_table;
};

inline constexpr std::string_view kEnvelopeFormat = "pe7zEnvelope";

// One XML element of a manifest.
struct ManifestNode {
  std::optional<std::uint64_t> parent{};
  std::string name{};
  std::map<std::string, std::string> attributes{};
  std::string text{};

  static const json::RecordTable<ManifestNode> json_table;
};

struct ManifestDocument {
  std::string path{};
  std::string sha256{};
  std::uint64_t bytes = 0;
  std::vector<ManifestNode> nodes{};

  static const json::RecordTable<ManifestDocument> json_table;
};

struct ManifestIssue {
  std::string code{};
  std::string manifest_path{};
  std::optional<std::uint64_t> node{};
  std::string reason{};

  static const json::RecordTable<ManifestIssue> json_table;
};

struct ManifestDeclaredFile {
  std::string name{};
  std::optional<std::string> archive_path{};
  bool archive_present = false;
  std::uint64_t node = 0;

  static const json::RecordTable<ManifestDeclaredFile> json_table;
};

struct ManifestSupportCheck {
  std::string name{};
  std::string kind{};
  std::string level{};
  std::uint64_t node = 0;
  bool evaluated = false;

  static const json::RecordTable<ManifestSupportCheck> json_table;
};

// The USBC sub-package in the archive's PPC folder as the manifests declare it.
struct InstallerManifestReview {
  std::string package_id{};
  std::string version{};
  std::string manifest_path{};
  std::string source_inf_path{};
  std::string source_catalog_path{};
  std::string driver_binary_path{};
  std::string extension_path{};
  std::vector<std::string> requires_packages{};
  std::vector<ManifestDeclaredFile> declared_files{};
  std::vector<ManifestSupportCheck> support_checks{};
  std::string install_phase{};
  std::string install_inf_name{};
  bool setup_search_declared = false;
  bool display_package_declared = false;
  bool display_source_present = false;
  bool relocation_declared = false;
  std::string matching_hardware_decision{};
  bool copy_inf_satisfied = false;

  static const json::RecordTable<InstallerManifestReview> json_table;
};

struct InstallerDocuments {
  std::vector<ManifestDocument> documents{};
  InstallerManifestReview ppc{};
  std::vector<ManifestIssue> issues{};
  bool condition_evaluation_complete = false;
  bool copy_inf_satisfied = false;
  bool can_install = false;

  static const json::RecordTable<InstallerDocuments> json_table;
};

}  // namespace quillet::model
