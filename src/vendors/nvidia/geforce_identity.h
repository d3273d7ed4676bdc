#pragma once

// The fixed knowledge that lets the NVIDIA lookup ask an exact question: which
// GeForce product and series a device is, judged from its PCI device ID and,
// with an NVIDIA driver installed, its name; which Windows releases map to
// NVIDIA's operating-system names; and whether a reviewed desktop GeForce is
// present. Anything not covered exactly is refused rather than guessed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/scan/inventory.h"

namespace quillet::vendors::nvidia {

inline constexpr std::size_t kMaxNvidiaInventoryDevices = 20'000;
inline constexpr std::size_t kMaxGpuHardwareIds = 64;
inline constexpr std::size_t kMaxGpuHardwareIdBytes = 512;
inline constexpr std::size_t kMaxGpuInstanceIdBytes = 2'048;
inline constexpr std::size_t kMaxMachineTextBytes = 512;

inline constexpr std::string_view kUnrecognizedWindowsText =
    "Individual NVIDIA discovery requires a recognized Windows 10/11 x64 client release.";
inline constexpr std::string_view kUncoveredBuildText =
    "This Windows build is not covered by the individual NVIDIA adapter. No compatibility is guessed.";
inline constexpr std::string_view kNotebookSeriesSuffix = " (Notebooks)";

// One row of the identification table.
struct GpuIdentity {
  // Four upper-case hexadecimal digits.
  std::string_view device_id{};
  std::string_view product_name{};
  std::string_view series_name{};

  friend bool operator==(const GpuIdentity&, const GpuIdentity&) = default;
};

// Whether the series is one of NVIDIA's notebook series.
bool is_notebook_series(std::string_view series_name);

// The device runs on Windows' own display driver (or on none).
bool is_display_on_microsoft_driver(const model::Device& device);

// A present NVIDIA display adapter, on its own driver or on Windows'.
bool check_gpu_identity(const model::Device& device);

// Surrounding white space trimmed, then one leading "NVIDIA " removed.
std::string_view normalize_nvidia_name(std::string_view name);

std::optional<GpuIdentity> geforce_name_for_device(const model::Device& device);

Result<std::string_view> nvidia_os_name_for_build(const model::Inventory& inventory);

// A reviewed desktop GeForce model is present on a covered Windows release.
bool reviewed_geforce_models(const model::Inventory& inventory);

}  // namespace quillet::vendors::nvidia
