#pragma once

// Intel's driver-support data as the Intel check reads it: the operating-system
// list and the software configurations of the catalog archive. Intel writes the
// keys in PascalCase; keys a record does not know are skipped, and one record
// that does not read refuses its whole file. A reader's error names its record
// ("struct OsList", "struct Os", "struct Configuration", "struct Component",
// "struct PackageFile"); the check shows its own sentence instead.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::vendors::intel {

struct IntelOs {
  // The key that package files and component overrides name an operating system by.
  std::string dsa_id{};
  bool can_match = false;
  std::optional<std::string> version{};
  std::optional<std::uint32_t> build_min{};
  // Absent means no upper bound.
  std::optional<std::uint32_t> build_max{};
  bool is_64_bit = false;
  bool is_server = false;

  static const json::RecordTable<IntelOs> json_table;
};

struct IntelOsList {
  std::vector<IntelOs> operating_systems{};

  static const json::RecordTable<IntelOsList> json_table;
};

struct IntelPackageFile {
  std::string url{};
  // SHA-1 as Intel publishes it, either case.
  std::string hash{};
  std::uint64_t size = 0;
  std::vector<std::string> operating_systems{};

  static const json::RecordTable<IntelPackageFile> json_table;
};

struct IntelComponent {
  std::string category{};
  std::optional<std::string> version{};
  std::optional<std::string> version_comparison_mask{};
  std::string detection_type{};
  std::vector<std::string> detection_values{};
  std::vector<std::string> operating_system_overrides{};

  static const json::RecordTable<IntelComponent> json_table;
};

struct IntelConfiguration {
  std::uint64_t id = 0;
  std::string name{};
  std::string version{};
  std::string display_release_date{};
  std::optional<std::string> url{};
  // A configuration that does not say it is a general release is taken as beta
  // and Intel-system-only, so both default to true.
  bool is_beta = true;
  bool intel_system_only = true;
  // Only whether these lists are empty matters, so only their lengths are kept.
  std::size_t board_numbers = 0;
  std::size_t model_numbers = 0;
  std::vector<IntelPackageFile> files{};
  std::vector<IntelComponent> components{};

  static const json::RecordTable<IntelConfiguration> json_table;
};

// The catalog's `meta.json` keys that the check looks at; absent when a key is
// missing or not a string.
struct IntelCatalogMeta {
  std::optional<std::string> created{};
  std::optional<std::string> data_version{};
  std::optional<std::string> source_environment{};
};

// `os.json`: one OsList object and nothing after it.
Result<IntelOsList> read_intel_os_list(std::string_view bytes);
// `software-configurations.json`: one array of configurations and nothing after it.
Result<std::vector<IntelConfiguration>> read_intel_configurations(std::string_view bytes);
// `meta.json` as a generic JSON document; fails only when it is not JSON.
Result<IntelCatalogMeta> read_intel_catalog_meta(std::string_view bytes);

}  // namespace quillet::vendors::intel
