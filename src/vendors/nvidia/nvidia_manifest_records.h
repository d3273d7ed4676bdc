#pragma once

// The reading of an installer package's manifests: its documents as XML
// elements, the USB-C sub-package they declare and what stops an install.
// These records are only written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.h"

namespace quillet::vendors::nvidia {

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

}  // namespace quillet::vendors::nvidia
