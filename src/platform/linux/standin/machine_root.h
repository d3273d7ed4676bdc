#pragma once

// The Windows PC that the stand-ins show on Linux is one folder, the machine
// root: its drive ("drive_c/Windows/System32" and the rest), the machine facts,
// the device tree, the Windows Update offers, the restart and network state, the
// fault switches for tests and the log of PowerShell calls. Every stand-in reads
// and changes this one folder, so the application and the PowerShell stand-in
// see the same machine.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "platform/linux/standin/object_security_store.h"

namespace quillet::platform {

// Names the machine root; unset, the per-user default root is used.
inline constexpr std::string_view kMachineRootVariable = "QUILLET_MACHINE_ROOT";

// The file names inside a machine root.
inline constexpr std::string_view kMachineFile = "machine.json";
inline constexpr std::string_view kDevicesFile = "devices.json";
inline constexpr std::string_view kWindowsUpdateFile = "windows-update.json";
inline constexpr std::string_view kRegistryFile = "registry.json";
// The registry value that names the folder of machine-wide application data,
// and the folder a fresh Windows names there.
inline constexpr std::string_view kShellFoldersRegistryKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr std::string_view kCommonAppDataValue = "Common AppData";
inline constexpr std::string_view kCommonAppDataFolder = "C:\\ProgramData";
inline constexpr std::string_view kRestartFile = "restart.json";
inline constexpr std::string_view kRestartRequestsFile = "restart-requests.log";
inline constexpr std::string_view kBootEnvironmentFile = "boot-environment.json";
inline constexpr std::string_view kNetworkFile = "network.json";
inline constexpr std::string_view kFaultsFile = "faults.json";
inline constexpr std::string_view kPowerShellLogFile = "powershell.log";
// A rotated log keeps its previous part under its name with this suffix.
inline constexpr std::string_view kPreviousLogSuffix = ".1";
// A rotated log starts afresh once it holds this much, so a log of every call stays bounded
// at twice this size.
inline constexpr std::uintmax_t kMaxLogFileBytes = 1024 * 1024;
inline constexpr std::string_view kDriverStoreFile = "driver-store.json";
// The display configuration and the audio endpoints of the session, each in
// the shape its platform layer reads (display_config.cpp, audio_endpoints.cpp).
inline constexpr std::string_view kDisplaysFile = "displays.json";
inline constexpr std::string_view kAudioFile = "audio.json";
// The signed-in user's desktop: its top-level windows, the processes that run
// Windows images, and what the shell answers when asked to open a link.
inline constexpr std::string_view kDesktopFile = "desktop.json";
// Every link the shell opened, one a line; a link opened for a process whose
// token is elevated (or unknown), which the program started would inherit,
// carries this mark in front.
inline constexpr std::string_view kShellOpenLogFile = "shell-open.log";
inline constexpr std::string_view kElevatedShellOpenMark = "elevated: ";
// What the shell answers unless the desktop says otherwise: an instance handle value of success.
inline constexpr std::uint32_t kShellOpenAccepted = 42;

// The certificates Windows keeps for trust decisions, one folder per store, each
// file one certificate or revocation list (DER or PEM): trusted roots,
// intermediate certificates, revocation lists, and explicitly distrusted certificates.
inline constexpr std::string_view kTrustStoreFolder = "trust-store";
inline constexpr std::string_view kTrustedRootsFolder = "roots";
inline constexpr std::string_view kIntermediatesFolder = "intermediates";
inline constexpr std::string_view kRevocationListsFolder = "crls";
inline constexpr std::string_view kDisallowedFolder = "disallowed";
// The revocation lists fetched from the addresses certificates name, kept until
// their next update as Windows keeps its URL cache: one file per address.
inline constexpr std::string_view kRevocationCacheFolder = "revocation-cache";

// The machine's facts as Windows reports them (raw CIM values, not the
// application's texts).
struct MachineFacts {
  std::string manufacturer{};
  std::string model{};
  std::optional<std::string> baseboard_product{};
  std::optional<std::string> baseboard_manufacturer{};
  std::string os{};
  std::uint32_t build = 0;
  // Win32_Processor.Architecture: 0 x86, 9 x64, 12 arm64.
  std::uint32_t processor_architecture = 9;
  std::string user_name{};
  std::string user_sid{};
  bool elevated = false;
  // Whether the user's token holds SeShutdownPrivilege.
  bool shutdown_privilege = true;

  static const json::RecordTable<MachineFacts> json_table;
};

// The driver bound to a device, as Win32_PnPSignedDriver reports it.
struct DriverNode {
  std::optional<std::string> version{};
  // "yyyy-MM-dd".
  std::optional<std::string> date{};
  std::optional<std::string> provider{};
  std::optional<std::string> inf{};
  std::optional<bool> is_signed{};
  // The INF's install section for the device, and the driver key under the
  // class key ("{class GUID}\\0001").
  std::optional<std::string> section{};
  std::optional<std::string> driver_key{};

  static const json::RecordTable<DriverNode> json_table;
};

// A device property as Windows stores it, taking the place of the value the
// device's other fields give: the property type and the raw bytes in
// hexadecimal, so a test can store what Windows should never return.
struct RawDeviceProperty {
  std::uint32_t type = 0;
  std::string hex{};

  static const json::RecordTable<RawDeviceProperty> json_table;
};

// One Plug and Play device, as Win32_PnPEntity reports it. A device that is not
// present is a phantom: it keeps its properties but has no live device node.
struct DeviceNode {
  std::string id{};
  std::string name{};
  std::string device_class{};
  std::string manufacturer{};
  std::vector<std::string> hardware_ids{};
  std::vector<std::string> compatible_ids{};
  // Absent when Windows reports no Present value.
  std::optional<bool> present{};
  std::uint32_t problem_code = 0;
  std::optional<DriverNode> driver{};
  // The setup class GUID in braces; absent for a device without a setup class.
  std::optional<std::string> class_guid{};
  std::optional<std::string> service{};
  std::vector<std::string> upper_filters{};
  std::vector<std::string> lower_filters{};
  // By property name ("HardwareIds", "DriverVersion", ...).
  std::map<std::string, RawDeviceProperty> raw_properties{};

  static const json::RecordTable<DeviceNode> json_table;
};

struct DeviceTree {
  std::vector<DeviceNode> devices{};

  static const json::RecordTable<DeviceTree> json_table;
};

// One service of the Windows Update service manager.
struct UpdateService {
  std::string id{};
  bool is_default_au_service = false;
  bool is_managed = false;

  static const json::RecordTable<UpdateService> json_table;
};

// One update the Windows Update Agent returns for a driver search.
struct UpdateOffer {
  std::string update_id{};
  std::uint32_t revision = 0;
  std::string title{};
  std::string driver_provider{};
  std::uint64_t max_download_size = 0;
  std::string driver_hardware_id{};
  std::string driver_class{};
  // 1 software, 2 driver.
  std::uint32_t type = 2;
  bool is_installed = false;
  bool is_hidden = false;
  std::uint32_t bundled_update_count = 0;
  bool can_request_user_input = false;
  std::vector<std::string> superseded_update_ids{};

  static const json::RecordTable<UpdateOffer> json_table;
};

struct WindowsUpdateState {
  std::vector<UpdateService> services{};
  std::vector<UpdateOffer> offers{};
  // The search's result code; 2 means succeeded.
  std::uint32_t result_code = 2;

  static const json::RecordTable<WindowsUpdateState> json_table;
};

// One registry value; text kinds keep `text`, number kinds `number`, and
// `hex` holds the raw bytes of a value stored as written (any kind).
struct RegistryValue {
  std::string kind{};
  std::optional<std::string> text{};
  std::optional<std::uint64_t> number{};
  std::optional<std::string> hex{};

  static const json::RecordTable<RegistryValue> json_table;
};

// The registry of the local machine: full key names ("HKEY_LOCAL_MACHINE\...")
// with their values by name.
struct RegistryStore {
  std::map<std::string, std::map<std::string, RegistryValue>> keys{};

  static const json::RecordTable<RegistryStore> json_table;
};

// One driver package staged in the Driver Store: its folder under
// "System32\\DriverStore\\FileRepository", the INF's name inside it and the
// name it is published under in the INF folder ("oem12.inf").
struct StagedPackage {
  std::string folder{};
  std::string inf{};
  std::string published_name{};

  static const json::RecordTable<StagedPackage> json_table;
};

// Windows' own verdict on driver nodes: the DNF_ flags it sets on the nodes an
// INF (by file name, in any letter case) yields for one hardware ID.
struct DriverNodeFlags {
  std::string inf{};
  std::string hardware_id{};
  std::uint32_t flags = 0;

  static const json::RecordTable<DriverNodeFlags> json_table;
};

struct DriverStoreState {
  std::vector<StagedPackage> packages{};
  std::vector<DriverNodeFlags> node_flags{};

  static const json::RecordTable<DriverStoreState> json_table;
};

struct RestartState {
  bool reboot_required = false;
  bool reboot_required_before_installation = false;
  bool installer_busy = false;

  static const json::RecordTable<RestartState> json_table;
};

// What NtQuerySystemInformation answers for the system boot environment
// (information class 90): by default one UEFI boot with this identifier, the
// 16 bytes in stored order. A test starts a new boot by changing it.
inline constexpr std::string_view kStandInBootIdentifier = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

struct BootEnvironment {
  bool ntdll_loaded = true;
  bool query_exported = true;
  // The NTSTATUS of the call and the length it reports.
  std::int32_t status = 0;
  std::uint32_t returned_length = 32;
  // 32 lower-case hexadecimal digits.
  std::string boot_identifier = std::string(kStandInBootIdentifier);
  // 1 BIOS, 2 UEFI.
  std::uint32_t firmware_type = 2;
  // Unix seconds when this boot began; absent, the host's boot stands for it.
  std::optional<std::uint64_t> started_at{};

  static const json::RecordTable<BootEnvironment> json_table;
};

// The internet connection profile of the Windows Runtime.
struct NetworkState {
  bool has_profile = false;
  // NetworkCostType: 0 unknown, 1 unrestricted, 2 fixed, 3 variable.
  std::uint32_t cost_type = 1;
  bool roaming = false;
  bool over_data_limit = false;
  // NetworkConnectivityLevel: 3 is internet access.
  std::uint32_t connectivity_level = 3;
  // GetSystemPowerStatus ACLineStatus: 0 offline, 1 online, 255 unknown.
  std::uint32_t ac_line_status = 1;
  // Seconds since the last user input; absent when the input timer fails.
  std::optional<std::uint32_t> idle_seconds{};
  // SHQueryUserNotificationState; absent when the call fails.
  std::optional<std::uint32_t> notification_state{};

  static const json::RecordTable<NetworkState> json_table;
};

// What a test makes the PowerShell stand-in do wrong, for one script or for all.
struct PowerShellFault {
  std::uint32_t sleep_milliseconds = 0;
  bool hang = false;
  // Writes this many bytes of "x" instead of the answer.
  std::optional<std::uint64_t> flood_bytes{};
  // Writes this text instead of the answer.
  std::optional<std::string> standard_output{};
  std::uint32_t byte_order_marks = 0;
  bool invalid_utf8 = false;
  std::optional<std::int32_t> exit_code{};
  std::string standard_error{};
  bool ignore_standard_input = false;

  static const json::RecordTable<PowerShellFault> json_table;
};

// Faults by script name ("device_inventory", ...), or "*" for every script.
struct FaultSwitches {
  std::map<std::string, PowerShellFault> scripts{};

  static const json::RecordTable<FaultSwitches> json_table;
};

// One top-level window, as EnumWindows and the window calls see it.
struct DesktopWindow {
  std::uint64_t handle = 0;
  std::string title{};
  std::int64_t process_id = 0;
  // The owner window's handle; 0 for a window without one.
  std::uint64_t owner = 0;
  bool minimized = false;
  bool visible = true;

  static const json::RecordTable<DesktopWindow> json_table;
};

// A host process that stands for a Windows program: known by its id and its
// start time in clock ticks since boot, so that a later process given the same id
// is not taken for it, with the Win32 path of the image it runs.
struct ImageProcess {
  std::int64_t process_id = 0;
  std::uint64_t start_ticks = 0;
  std::string image{};

  static const json::RecordTable<ImageProcess> json_table;
};

struct DesktopSession {
  // Top first, in the order EnumWindows gives them.
  std::vector<DesktopWindow> windows{};
  std::uint64_t foreground = 0;
  // Windows refuses SetForegroundWindow to a process that may not take the
  // foreground, as it does when another application holds the user's input.
  bool foreground_locked = false;
  std::vector<ImageProcess> processes{};
  // The host program that runs a Windows image, by the image's Win32 path
  // (ASCII case ignored): a Windows executable cannot run here itself.
  std::map<std::string, std::string> programs{};
  // What ShellExecuteW answers; above 32 is success.
  std::uint32_t shell_open_result = kShellOpenAccepted;
  // Whether a mail program is associated with "mailto:" links, as the default browser is with the web.
  bool mail_program = false;
  // Whether the user's desktop shell runs, which opens a link as the signed-in user on any
  // process's behalf.
  bool desktop_shell = true;

  static const json::RecordTable<DesktopSession> json_table;
};

class MachineRoot {
 public:
  explicit MachineRoot(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file(std::string_view name) const { return folder_ / name; }
  std::filesystem::path system_directory() const;
  std::filesystem::path powershell_program() const;
  std::filesystem::path windows_directory() const;
  std::filesystem::path inf_directory() const;
  std::filesystem::path driver_store_directory() const;
  std::filesystem::path trust_store() const { return folder_ / kTrustStoreFolder; }

  Result<MachineFacts> read_machine() const;
  Result<DeviceTree> read_devices() const;
  // A missing file reads as the empty or default record.
  Result<WindowsUpdateState> read_windows_update() const;
  Result<RegistryStore> read_registry() const;
  Result<RestartState> read_restart() const;
  Result<BootEnvironment> read_boot_environment() const;
  Result<NetworkState> read_network() const;
  Result<FaultSwitches> read_faults() const;
  Result<DriverStoreState> read_driver_store() const;
  // The bytes of a file of the root, or nothing when it is missing.
  Result<std::optional<std::string>> read_optional_file(std::string_view name) const;
  // A missing file reads as Windows' defaults.
  Result<ObjectSecurityStore> read_object_security() const;
  // A missing file reads as an empty desktop.
  Result<DesktopSession> read_desktop() const;

  Result<void> write_machine(const MachineFacts& facts) const;
  Result<void> write_devices(const DeviceTree& devices) const;
  Result<void> write_windows_update(const WindowsUpdateState& state) const;
  Result<void> write_registry(const RegistryStore& registry) const;
  Result<void> write_restart(const RestartState& state) const;
  Result<void> write_boot_environment(const BootEnvironment& environment) const;
  Result<void> write_network(const NetworkState& state) const;
  Result<void> write_faults(const FaultSwitches& faults) const;
  Result<void> write_driver_store(const DriverStoreState& state) const;
  Result<void> write_object_security(const ObjectSecurityStore& store) const;
  Result<void> write_desktop(const DesktopSession& session) const;

  // Appends one line to a log file of the root.
  Result<void> append_line(std::string_view file_name, std::string_view line) const;
  // Appends one line to a log that rotates: once the log holds kMaxLogFileBytes, it replaces
  // its previous part (kPreviousLogSuffix) and a new log begins.
  Result<void> append_rotated_line(std::string_view file_name, std::string_view line) const;

 private:
  std::filesystem::path folder_;
};

// The start time of a running host process, in clock ticks since boot; a
// failure once the process has ended.
Result<std::uint64_t> process_start_ticks(std::int64_t process_id);

// Records that the running host process `process_id` stands for the Windows
// image `image`, dropping the records of processes that have ended.
Result<void> record_image_process(const MachineRoot& root, std::int64_t process_id, std::string_view image);

// The Windows image whose host program (DesktopSession::programs) is the host
// file `program`, or nothing when the desktop names none for it: a process of
// that program runs that image, as an installed copy runs from its folder.
Result<std::optional<std::string>> image_of_program(const MachineRoot& root, const std::filesystem::path& program);

// The host file that a process of the host program `program` runs as on the
// current machine: the file of the image the desktop names for the program, or
// else the program itself.
Result<std::filesystem::path> running_image_file(const std::filesystem::path& program);

// Lays out an empty machine (the drive's folders, the given facts and devices)
// and installs `powershell` as its PowerShell program. The machine is made
// beside `folder` and moved into it whole; a folder there without a machine
// file, left half made by an older run, is replaced.
Result<MachineRoot> create_machine_root(const std::filesystem::path& folder, const MachineFacts& facts,
                                        const DeviceTree& devices, const std::filesystem::path& powershell);

// Copies `program` to the root's PowerShell path, and the Windows shim beside
// `program` beside it, each when missing there or older than its source.
Result<void> install_powershell(const MachineRoot& root, const std::filesystem::path& program);

// Where the per-user default root lives: under XDG_DATA_HOME, or else under the
// user's home from HOME or, with HOME unset, from the password database.
Result<std::filesystem::path> default_machine_root_folder();

// The machine this process works on: the folder named by QUILLET_MACHINE_ROOT
// (by its absolute path), or else the per-user default root. A folder named that
// exists is the root as it is; the default root, and a named folder not there yet,
// is made whole on first use from this computer's hardware with the PowerShell
// stand-in that sits beside the running program.
Result<MachineRoot> current_machine_root();

// The program name of the PowerShell stand-in beside the application.
inline constexpr std::string_view kPowerShellStandInName = "quillet-powershell";
// The Windows shim module, which the build puts beside the stand-in and the
// machine root keeps beside its powershell.exe, where the stand-in imports it.
inline constexpr std::string_view kWindowsShimName = "WindowsShim.psm1";

}  // namespace quillet::platform
