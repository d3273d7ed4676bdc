#pragma once

// The directives of an NVIDIA display-driver INF whose values have a grammar
// of their own: Models decorations, DriverVer, the NVIDIA form of a driver
// version, CatalogFile, DDInstall references and NVIDIA PCI hardware IDs. Only
// the x64 flavour of a Windows 10 or 11 INF is accepted; other architectures
// are recognised and skipped, anything unrecognised is refused.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "vendors/nvidia/nvidia_inf.h"

namespace quillet::vendors::nvidia {

// A Models decoration of a Manufacturer line; the numbers mean something only
// when it applies (an undecorated ntamd64 applies as 0.0 build 0).
struct ModelsDecoration {
  bool applicable = false;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;

  friend bool operator==(const ModelsDecoration&, const ModelsDecoration&) = default;
};

struct NvidiaDriverVer {
  // YYYY-MM-DD.
  std::string date{};
  // As written, after unquoting.
  std::string version{};

  friend bool operator==(const NvidiaDriverVer&, const NvidiaDriverVer&) = default;
};

struct InfCatalogChoice {
  // As written, after unquoting.
  std::string file_name{};
  // "catalogfile.ntamd64", "catalogfile.nt" or "catalogfile".
  std::string directive{};

  friend bool operator==(const InfCatalogChoice&, const InfCatalogChoice&) = default;
};

using DriverVersion4 = std::array<std::uint16_t, 4>;

// Decorations above Windows 10 1607 only: older builds are not reviewed.
inline constexpr std::uint32_t kMaxRefusedModelsBuild = 14'309;

// Only ASCII digits; the empty text too.
bool is_ascii_decimal_text(std::string_view text);

// PCI\VEN_10DE&DEV_ and four hexadecimal digits, then at most one REV_ (2
// digits) and one SUBSYS_ (8 digits), in either order; ASCII case ignored.
bool is_valid_pci_hardware_id(std::string_view id);

// Some ID is a valid NVIDIA PCI hardware ID naming a subsystem.
bool has_subsystem_specific_nvidia_id(std::span<const std::string> hardware_ids);

// The first '&'-separated component of `id` that begins with SUBSYS_ (exact case).
std::optional<std::string_view> next_subsys_component(std::string_view id);

// One decoration field of a Manufacturer line, judged for a client of `client_build`.
Result<ModelsDecoration> parse_models_decoration(std::string_view decoration, std::uint32_t client_build);

Result<std::uint32_t> parse_models_os_number(std::string_view text);

// a.b.c.d, each 1 to 5 digits up to 65535.
std::optional<DriverVersion4> parse_dotted_version4(std::string_view text);

// A four-part version in NVIDIA form: 31 or 32, 0, 15 or 16, at most 9999.
std::optional<DriverVersion4> parse_nvidia_branch_version(std::string_view text);

// The release text of a version in NVIDIA form: 32.0.15.8157 is 581.57.
std::optional<std::string> nvidia_display_version(std::string_view text);

Result<NvidiaDriverVer> parse_nvidia_driver_ver(std::string_view value);

// The x64 catalog named in [Version].
Result<InfCatalogChoice> select_inf_catalog(const NvidiaInfSections& sections);

// The existing section, lower case, that a model row's install-section reference selects.
Result<std::string> resolve_ddinstall_section(const NvidiaInfSections& sections, std::string_view reference);

}  // namespace quillet::vendors::nvidia
