#pragma once

// SetupAPI, CfgMgr32 and the registry reads of the native device queries, with
// Windows' own calling protocols kept: a variable-sized answer takes two calls
// (the first says the size, the second fills the caller's buffer), every
// failure is a Windows error code, and the driver details come as the bytes of
// Windows' 64-bit SP_DRVINFO_DETAIL_DATA_W, so the callers bound what they read
// exactly as they must on Windows. Each structure's `size` is Windows' cbSize,
// which the caller sets before the call and the call checks. Nothing here
// changes the machine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"

namespace quillet::platform {

// The Windows error codes that callers tell apart; 0 is success.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorNotFound = 1168;
// SetupAPI's ERROR_NO_SUCH_DEVINST and ERROR_NO_DRIVER_SELECTED.
inline constexpr std::uint32_t kErrorNoSuchDevice = 0xE000020B;
inline constexpr std::uint32_t kErrorNoDriverSelected = 0xE0000203;
// CfgMgr32's CR_NO_SUCH_DEVNODE.
inline constexpr std::uint32_t kConfigNoSuchDevnode = 0x0000000D;

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend bool operator==(const Guid&, const Guid&) = default;
};

enum class DeviceProperty {
  InstanceId,
  Class,
  HardwareIds,
  CompatibleIds,
  ProblemCode,
  DriverInfPath,
  DriverVersion,
  DriverProvider,
  DriverInfSection,
  Driver,
  Service,
  UpperFilters,
  LowerFilters,
};

// DEVPROP_TYPE_ values.
inline constexpr std::uint32_t kPropertyTypeUint32 = 0x00000007;
inline constexpr std::uint32_t kPropertyTypeString = 0x00000012;
inline constexpr std::uint32_t kPropertyTypeStringList = 0x00002012;

// SP_DEVINFO_DATA.
inline constexpr std::uint32_t kDeviceInfoDataSize = 32;
struct DeviceInfoData {
  std::uint32_t size = kDeviceInfoDataSize;
  Guid class_guid{};
  std::uint32_t dev_inst = 0;
};

// SP_DEVINSTALL_PARAMS_W, with the fields the queries set.
inline constexpr std::uint32_t kDeviceInstallParamsSize = 584;
inline constexpr std::size_t kMaxPathUnits = 260;
inline constexpr std::uint32_t kDiEnumSingleInf = 0x00010000;
inline constexpr std::uint32_t kDiFlagsExAllowExcludedDrivers = 0x00000800;
struct DeviceInstallParams {
  std::uint32_t size = kDeviceInstallParamsSize;
  std::uint32_t flags = 0;
  std::uint32_t flags_ex = 0;
  std::array<char16_t, kMaxPathUnits> driver_path{};
};

// SP_DRVINFO_DATA_V2_W.
inline constexpr std::uint32_t kDriverInfoDataSize = 1'568;
inline constexpr std::size_t kMaxNameUnits = 256;
inline constexpr std::uint32_t kCompatibleDriverList = 2;
struct DriverInfoData {
  std::uint32_t size = kDriverInfoDataSize;
  std::uint32_t driver_type = 0;
  std::uint64_t reserved = 0;
  std::array<char16_t, kMaxNameUnits> description{};
  std::array<char16_t, kMaxNameUnits> mfg_name{};
  std::array<char16_t, kMaxNameUnits> provider_name{};
  std::uint64_t driver_date = 0;
  // Four 16-bit parts, the most significant first.
  std::uint64_t driver_version = 0;
};

// SP_DRVINFO_DETAIL_DATA_W as bytes: the fixed part and where its fields lie,
// then the HardwareID area (the hardware ID, its NUL, the compatible IDs each
// with its NUL, and a final NUL) running to the end of the returned size.
inline constexpr std::uint32_t kDriverDetailSize = 1'584;
inline constexpr std::uint32_t kDriverDetailCompatIdsOffsetAt = 12;
inline constexpr std::uint32_t kDriverDetailCompatIdsLengthAt = 16;
inline constexpr std::uint32_t kDriverDetailSectionNameAt = 32;
inline constexpr std::uint32_t kDriverDetailInfFileNameAt = 544;
inline constexpr std::uint32_t kDriverDetailDescriptionAt = 1'064;
inline constexpr std::uint32_t kDriverDetailHardwareIdAt = 1'576;

// SP_DRVINSTALL_PARAMS and the DNF_ flags the queries read.
inline constexpr std::uint32_t kDriverInstallParamsSize = 32;
inline constexpr std::uint32_t kDnfExcludeFromList = 0x00000004;
inline constexpr std::uint32_t kDnfNoDriver = 0x00000008;
inline constexpr std::uint32_t kDnfLegacyInf = 0x00000010;
inline constexpr std::uint32_t kDnfBadDriver = 0x00000800;
struct DriverInstallParams {
  std::uint32_t size = kDriverInstallParamsSize;
  std::uint32_t rank = 0;
  std::uint32_t flags = 0;
};

// A device information set (HDEVINFO), destroyed with its driver lists when it
// goes out of scope.
class DeviceInfoSet {
 public:
  // SetupDiCreateDeviceInfoList with no class and no window.
  [[nodiscard]] static std::expected<DeviceInfoSet, std::uint32_t> create_empty();
  // SetupDiGetClassDevsW with DIGCF_ALLCLASSES: present and phantom devices.
  [[nodiscard]] static std::expected<DeviceInfoSet, std::uint32_t> all_classes();

  DeviceInfoSet(DeviceInfoSet&&) noexcept;
  DeviceInfoSet& operator=(DeviceInfoSet&&) noexcept;
  ~DeviceInfoSet();

  // SetupDiOpenDeviceInfoW with no window and no flags.
  [[nodiscard]] std::uint32_t open_device(std::string_view instance_id, DeviceInfoData& data);
  // SetupDiEnumDeviceInfo.
  [[nodiscard]] std::uint32_t enum_device(std::uint32_t index, DeviceInfoData& data) const;
  // SetupDiGetDevicePropertyW with flags 0: `buffer` empty asks for the size.
  // `required` is the value's size in bytes whenever it is known.
  [[nodiscard]] std::uint32_t get_property(const DeviceInfoData& data, DeviceProperty property, std::uint32_t& type,
                                           std::span<std::byte> buffer, std::uint32_t& required) const;
  // SetupDiGetDeviceInstallParamsW and SetupDiSetDeviceInstallParamsW.
  [[nodiscard]] std::uint32_t get_install_params(const DeviceInfoData& data, DeviceInstallParams& params) const;
  [[nodiscard]] std::uint32_t set_install_params(const DeviceInfoData& data, const DeviceInstallParams& params);
  // SetupDiBuildDriverInfoList with SPDIT_COMPATDRIVER; may update the device
  // data's class GUID, as Windows does when the INF names another class.
  [[nodiscard]] std::uint32_t build_compatible_driver_list(DeviceInfoData& data);
  // SetupDiEnumDriverInfoW with SPDIT_COMPATDRIVER.
  [[nodiscard]] std::uint32_t enum_compatible_driver(const DeviceInfoData& data, std::uint32_t index,
                                                     DriverInfoData& node) const;
  // SetupDiGetDriverInfoDetailW: `buffer` empty asks for the size.
  [[nodiscard]] std::uint32_t get_driver_detail(const DeviceInfoData& data, const DriverInfoData& node,
                                                std::span<std::byte> buffer, std::uint32_t& required) const;
  // SetupDiGetDriverInstallParamsW.
  [[nodiscard]] std::uint32_t get_driver_install_params(const DeviceInfoData& data, const DriverInfoData& node,
                                                        DriverInstallParams& params) const;
  // SetupDiDestroyDriverInfoList with SPDIT_COMPATDRIVER.
  void destroy_compatible_driver_list(const DeviceInfoData& data);
  // DiInstallDevice with no parent window and flags 0: installs the chosen
  // node of the device's compatible list on it. `need_reboot` is what Windows
  // reported, also when the call failed.
  [[nodiscard]] std::uint32_t install_device(const DeviceInfoData& data, const DriverInfoData& node, bool& need_reboot);

  struct State;

 private:
  explicit DeviceInfoSet(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// CM_Locate_DevNodeW with CM_LOCATE_DEVNODE_NORMAL: the live device node of a
// present device, or a CONFIGRET code.
[[nodiscard]] std::expected<std::uint32_t, std::uint32_t> locate_device_node(std::string_view instance_id);

// RegGetValueW on HKEY_LOCAL_MACHINE in the 64-bit view with RRF_RT_ANY: `data`
// empty asks for the type and size.
[[nodiscard]] std::uint32_t get_machine_registry_value(std::string_view key_path, std::string_view value_name,
                                                       std::uint32_t& type, std::span<std::byte> data,
                                                       std::uint32_t& size);

// GetSystemWindowsDirectoryW: the units written without the NUL, or the units
// needed with it when the buffer is too small, or 0 on failure with `error` set.
[[nodiscard]] std::uint32_t get_system_windows_directory(std::span<char16_t> buffer, std::uint32_t& error);

// SetupGetInfPublishedNameW and SetupGetInfDriverStoreLocationW into the
// caller's buffer.
[[nodiscard]] std::uint32_t get_inf_published_name(std::string_view inf_path, std::span<char16_t> buffer);
[[nodiscard]] std::uint32_t get_inf_driver_store_location(std::string_view inf_path, std::span<char16_t> buffer);

// The path with every link followed, as GetFinalPathNameByHandleW gives it.
Result<std::filesystem::path> resolve_final_path(const std::filesystem::path& path);

}  // namespace quillet::platform
