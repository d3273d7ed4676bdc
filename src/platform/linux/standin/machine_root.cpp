/*
 * Keeps a pretend Windows machine as a folder of JSON files beside a drive tree, and finds or
 * makes that folder. current_machine_root picks the folder from the environment or the user's data
 * folder; where no machine is found, create_machine_root lays one out in a temporary sibling and
 * renames it into place. Records are read whole under a size bound and parsed through their field
 * tables, and are written by replacing the file, while logs are appended to. The machine file is
 * written last during the layout, so its presence marks a finished root.
 */
#include "platform/linux/standin/machine_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "json/record.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/standin/host_devices.h"
#include "platform/linux/standin/machine_drives.h"
#include "platform/linux/system_error.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {

// In this table and those below, the quoted names are the keys in the machine's files. Changing
// one breaks files already written, while the C++ member beside it can be renamed freely.
const json::RecordTable<DesktopWindow> DesktopWindow::json_table{
    "DesktopWindow",
    json::Strict,
    json::field("handle", &DesktopWindow::handle),
    json::field("title", &DesktopWindow::title),
    json::field("processId", &DesktopWindow::process_id),
    json::field("owner", &DesktopWindow::owner, json::defaulted),
    json::field("minimized", &DesktopWindow::minimized, json::defaulted),
    json::field("visible", &DesktopWindow::visible, json::defaulted)};

const json::RecordTable<ImageProcess> ImageProcess::json_table{
    "ImageProcess", json::Strict, json::field("processId", &ImageProcess::process_id),
    json::field("startTicks", &ImageProcess::start_ticks), json::field("image", &ImageProcess::image)};

// `processes` is kept up by record_image_process, and `programs` maps a Windows image name to the
// host program that plays it, which image_of_program searches from the program's side.
const json::RecordTable<DesktopSession> DesktopSession::json_table{
    "DesktopSession",
    json::Strict,
    json::field("windows", &DesktopSession::windows, json::defaulted),
    json::field("foreground", &DesktopSession::foreground, json::defaulted),
    json::field("foregroundLocked", &DesktopSession::foreground_locked, json::defaulted),
    json::field("processes", &DesktopSession::processes, json::defaulted),
    json::field("programs", &DesktopSession::programs, json::defaulted),
    json::field("shellOpenResult", &DesktopSession::shell_open_result, json::defaults_to(kShellOpenAccepted)),
    json::field("mailProgram", &DesktopSession::mail_program, json::defaulted),
    json::field("desktopShell", &DesktopSession::desktop_shell, json::defaults_to(true))};

const json::RecordTable<MachineFacts> MachineFacts::json_table{
    "MachineFacts",
    json::Strict,
    json::field("manufacturer", &MachineFacts::manufacturer),
    json::field("model", &MachineFacts::model),
    json::field("baseboardProduct", &MachineFacts::baseboard_product),
    json::field("baseboardManufacturer", &MachineFacts::baseboard_manufacturer),
    json::field("os", &MachineFacts::os),
    json::field("build", &MachineFacts::build),
    json::field("processorArchitecture", &MachineFacts::processor_architecture),
    json::field("userName", &MachineFacts::user_name),
    json::field("userSid", &MachineFacts::user_sid),
    json::field("elevated", &MachineFacts::elevated, json::defaulted),
    json::field("shutdownPrivilege", &MachineFacts::shutdown_privilege, json::defaults_to(true))};

const json::RecordTable<DriverNode> DriverNode::json_table{
    "DriverNode",
    json::Strict,
    json::field("version", &DriverNode::version),
    json::field("date", &DriverNode::date),
    json::field("provider", &DriverNode::provider),
    json::field("inf", &DriverNode::inf),
    json::field("signed", &DriverNode::is_signed),
    json::field("section", &DriverNode::section, json::omit_when_absent),
    json::field("driverKey", &DriverNode::driver_key, json::omit_when_absent)};

const json::RecordTable<RawDeviceProperty> RawDeviceProperty::json_table{"RawDeviceProperty", json::Strict,
                                                                         json::field("type", &RawDeviceProperty::type),
                                                                         json::field("hex", &RawDeviceProperty::hex)};

// The key "class" is a C++ keyword, so its member is called device_class. PCI and USB nodes read
// from the host leave the members from classGuid downwards unset.
const json::RecordTable<DeviceNode> DeviceNode::json_table{
    "DeviceNode",
    json::Strict,
    json::field("id", &DeviceNode::id),
    json::field("name", &DeviceNode::name, json::defaulted),
    json::field("class", &DeviceNode::device_class, json::defaulted),
    json::field("manufacturer", &DeviceNode::manufacturer, json::defaulted),
    json::field("hardwareIds", &DeviceNode::hardware_ids, json::defaulted),
    json::field("compatibleIds", &DeviceNode::compatible_ids, json::defaulted),
    json::field("present", &DeviceNode::present, json::omit_when_absent),
    json::field("problemCode", &DeviceNode::problem_code, json::defaulted),
    json::field("driver", &DeviceNode::driver, json::omit_when_absent),
    json::field("classGuid", &DeviceNode::class_guid, json::omit_when_absent),
    json::field("service", &DeviceNode::service, json::omit_when_absent),
    json::field("upperFilters", &DeviceNode::upper_filters, json::defaulted, json::omit_when_empty),
    json::field("lowerFilters", &DeviceNode::lower_filters, json::defaulted, json::omit_when_empty),
    json::field("rawProperties", &DeviceNode::raw_properties, json::defaulted, json::omit_when_empty)};

const json::RecordTable<DeviceTree> DeviceTree::json_table{"DeviceTree", json::Strict,
                                                           json::field("devices", &DeviceTree::devices)};

const json::RecordTable<UpdateService> UpdateService::json_table{
    "UpdateService", json::Strict, json::field("id", &UpdateService::id),
    json::field("isDefaultAUService", &UpdateService::is_default_au_service, json::defaulted),
    json::field("isManaged", &UpdateService::is_managed, json::defaulted)};

const json::RecordTable<UpdateOffer> UpdateOffer::json_table{
    "UpdateOffer",
    json::Strict,
    json::field("updateId", &UpdateOffer::update_id),
    json::field("revision", &UpdateOffer::revision),
    json::field("title", &UpdateOffer::title, json::defaulted),
    json::field("driverProvider", &UpdateOffer::driver_provider, json::defaulted),
    json::field("maxDownloadSize", &UpdateOffer::max_download_size, json::defaulted),
    json::field("driverHardwareId", &UpdateOffer::driver_hardware_id, json::defaulted),
    json::field("driverClass", &UpdateOffer::driver_class, json::defaulted),
    json::field("type", &UpdateOffer::type, json::defaults_to(2u)),
    json::field("isInstalled", &UpdateOffer::is_installed, json::defaulted),
    json::field("isHidden", &UpdateOffer::is_hidden, json::defaulted),
    json::field("bundledUpdateCount", &UpdateOffer::bundled_update_count, json::defaulted),
    json::field("canRequestUserInput", &UpdateOffer::can_request_user_input, json::defaulted),
    json::field("supersededUpdateIds", &UpdateOffer::superseded_update_ids, json::defaulted)};

const json::RecordTable<WindowsUpdateState> WindowsUpdateState::json_table{
    "WindowsUpdateState", json::Strict, json::field("services", &WindowsUpdateState::services, json::defaulted),
    json::field("offers", &WindowsUpdateState::offers, json::defaulted),
    json::field("resultCode", &WindowsUpdateState::result_code, json::defaults_to(2u))};

// `kind` says how to read the value, and the three members after it are optional: lay_out_machine
// writes a "String" with `text` set and the other two left absent.
const json::RecordTable<RegistryValue> RegistryValue::json_table{
    "RegistryValue",
    json::Strict,
    json::field("kind", &RegistryValue::kind),
    json::field("text", &RegistryValue::text, json::omit_when_absent),
    json::field("number", &RegistryValue::number, json::omit_when_absent),
    json::field("hex", &RegistryValue::hex, json::omit_when_absent)};

const json::RecordTable<RegistryStore> RegistryStore::json_table{
    "RegistryStore", json::Strict, json::field("keys", &RegistryStore::keys, json::defaulted)};

const json::RecordTable<StagedPackage> StagedPackage::json_table{
    "StagedPackage", json::Strict, json::field("folder", &StagedPackage::folder),
    json::field("inf", &StagedPackage::inf), json::field("publishedName", &StagedPackage::published_name)};

const json::RecordTable<DriverNodeFlags> DriverNodeFlags::json_table{
    "DriverNodeFlags", json::Strict, json::field("inf", &DriverNodeFlags::inf),
    json::field("hardwareId", &DriverNodeFlags::hardware_id), json::field("flags", &DriverNodeFlags::flags)};

const json::RecordTable<DriverStoreState> DriverStoreState::json_table{
    "DriverStoreState", json::Strict, json::field("packages", &DriverStoreState::packages, json::defaulted),
    json::field("nodeFlags", &DriverStoreState::node_flags, json::defaulted)};

const json::RecordTable<BootEnvironment> BootEnvironment::json_table{
    "BootEnvironment",
    json::Strict,
    json::field("ntdllLoaded", &BootEnvironment::ntdll_loaded, json::defaults_to(true)),
    json::field("queryExported", &BootEnvironment::query_exported, json::defaults_to(true)),
    json::field("status", &BootEnvironment::status, json::defaulted),
    json::field("returnedLength", &BootEnvironment::returned_length, json::defaults_to(32u)),
    json::field("bootIdentifier", &BootEnvironment::boot_identifier,
                json::defaults_to(std::string(kStandInBootIdentifier))),
    json::field("firmwareType", &BootEnvironment::firmware_type, json::defaults_to(2u)),
    json::field("startedAt", &BootEnvironment::started_at, json::omit_when_absent)};

const json::RecordTable<RestartState> RestartState::json_table{
    "RestartState", json::Strict, json::field("rebootRequired", &RestartState::reboot_required, json::defaulted),
    json::field("rebootRequiredBeforeInstallation", &RestartState::reboot_required_before_installation,
                json::defaulted),
    json::field("installerBusy", &RestartState::installer_busy, json::defaulted)};

const json::RecordTable<NetworkState> NetworkState::json_table{
    "NetworkState",
    json::Strict,
    json::field("hasProfile", &NetworkState::has_profile, json::defaulted),
    json::field("costType", &NetworkState::cost_type, json::defaults_to(1u)),
    json::field("roaming", &NetworkState::roaming, json::defaulted),
    json::field("overDataLimit", &NetworkState::over_data_limit, json::defaulted),
    json::field("connectivityLevel", &NetworkState::connectivity_level, json::defaults_to(3u)),
    json::field("acLineStatus", &NetworkState::ac_line_status, json::defaults_to(1u)),
    json::field("idleSeconds", &NetworkState::idle_seconds, json::omit_when_absent),
    json::field("notificationState", &NetworkState::notification_state, json::omit_when_absent)};

const json::RecordTable<PowerShellFault> PowerShellFault::json_table{
    "PowerShellFault",
    json::Strict,
    json::field("sleepMilliseconds", &PowerShellFault::sleep_milliseconds, json::defaulted),
    json::field("hang", &PowerShellFault::hang, json::defaulted),
    json::field("floodBytes", &PowerShellFault::flood_bytes, json::omit_when_absent),
    json::field("standardOutput", &PowerShellFault::standard_output, json::omit_when_absent),
    json::field("byteOrderMarks", &PowerShellFault::byte_order_marks, json::defaulted),
    json::field("invalidUtf8", &PowerShellFault::invalid_utf8, json::defaulted),
    json::field("exitCode", &PowerShellFault::exit_code, json::omit_when_absent),
    json::field("standardError", &PowerShellFault::standard_error, json::defaulted),
    json::field("ignoreStandardInput", &PowerShellFault::ignore_standard_input, json::defaulted)};

const json::RecordTable<FaultSwitches> FaultSwitches::json_table{
    "FaultSwitches", json::Strict, json::field("scripts", &FaultSwitches::scripts, json::defaulted)};

namespace {

// A machine file is test or host data, never huge; the bound keeps a stray file
// from being read into memory whole.
inline constexpr std::uintmax_t kMaxMachineFileBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kCopyChunkBytes = 65'536;
// Each attempt to append to a rotating log loses only to another writer's rotation.
inline constexpr int kMaxLogOpenAttempts = 8;
// The machine's files are the user's own; the PowerShell program is run by anyone's tests.
inline constexpr mode_t kMachineFileMode = 0600;
// This is also a condition for linking: link_into_place refuses a source whose permission bits
// differ from the mode asked for, and the file is then copied.
inline constexpr mode_t kProgramMode = 0755;
inline constexpr mode_t kShimMode = 0644;

// Reads up to the size the file had when it was opened. Bytes appended during the read are left
// out, and a file that shrinks gives the shorter content.
Result<std::string> read_machine_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a machine
  // file has to be a file of the root itself.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    return fail_system(errno, "Cannot read the machine file " + path.string() + ": ");
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return fail_system(errno, "Cannot read the machine file " + path.string() + ": ");
  }
  // Checked before the string is allocated, since the allocation takes its size straight from the
  // file.
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxMachineFileBytes) {
    return fail("The machine file " + path.string() + " exceeds its limit.");
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    // read may return fewer bytes than asked for, so the loop goes on from `done` until the buffer
    // is full or the file ends.
    const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return fail_system(errno, "Cannot read the machine file " + path.string() + ": ");
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// Parsing stands apart from reading so that ReparsedRecord can compare the bytes first. The path
// is there for the error message alone.
template <class T>
Result<T> parse_record(const std::filesystem::path& path, std::string_view bytes) {
  auto record = json::read<T>(bytes);
  if (!record) {
    return std::unexpected(with_context("Invalid machine file " + path.string() + ": ", record.error()));
  }
  return record;
}

// For files that must exist: a missing one is an error here, while read_optional_record gives
// defaults.
template <class T>
Result<T> read_record(const std::filesystem::path& path) {
  auto bytes = read_machine_file(path);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  return parse_record<T>(path, *bytes);
}

// A record read again and again while it rarely changes: the file is read every time, but parsed
// only when its bytes differ from the last ones parsed, so a change is always seen.
template <class T>
class ReparsedRecord {
 public:
  // The path takes no part in the comparison. That still gives the right record when the caller
  // switches to another root, because equal bytes parse to equal records.
  Result<T> read(const std::filesystem::path& path) {
    auto bytes = read_machine_file(path);
    if (!bytes) {
      return std::unexpected(bytes.error());
    }
    // Taken after the file is read, so threads do not wait for each other's disk access. It guards
    // the stored bytes and record, which have to change together.
    const std::lock_guard lock(guard_);
    if (parsed_ && *bytes == bytes_) {
      return *parsed_;
    }
    auto record = parse_record<T>(path, *bytes);
    // A failed parse leaves the last good pair in place. The same bad bytes are parsed again on
    // the next call and report their error again, and the old record is not returned for them.
    if (record) {
      bytes_ = std::move(*bytes);
      parsed_ = *record;
    }
    return record;
  }

 private:
  std::mutex guard_;
  std::string bytes_;
  std::optional<T> parsed_;
};

// Gives a default-built T when the file is missing. Such a record never passes through the parser,
// so its values come from T's own member initialisers and not from the defaults in its field
// table; a change to one has to be made in the other as well.
template <class T>
Result<T> read_optional_record(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present and fails in the
  // read instead of passing for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    return T{};
  }
  return read_record<T>(path);
}

// Writes a file of the root through the one atomic writer, so a stand-in
// reading at the same moment sees the old file or the new one.
Result<void> replace_file(const std::filesystem::path& path, mode_t mode,
                          const std::function<Result<void>(int fd)>& fill) {
  // The parent folder has to exist already; nothing here creates it. The writer is given this
  // descriptor and a bare file name instead of a full path.
  UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    return fail_system(errno);
  }
  const std::string name = path.filename().string();
  auto written = write_file_atomically(AtomicWrite{.folder = folder.get(),
                                                   .name = name,
                                                   .fill = fill,
                                                   .mode = mode,
                                                   .flush = false,
                                                   .replace = true,
                                                   .uuids = nullptr});
  if (!written) {
    return std::unexpected(written.error());
  }
  return {};
}

// Turns the whole record into text before the file is touched. There is no partial update: a
// caller that wants to change one member reads the record, changes it and writes it all back.
template <class T>
Result<void> write_record(const std::filesystem::path& path, const T& record) {
  const std::string bytes = json::write_indented(record) + "\n";
  if (auto written = replace_file(path, kMachineFileMode, [&](int fd) { return write_all(fd, bytes); }); !written) {
    return std::unexpected(with_context("Cannot write the machine file " + path.string() + ": ", written.error()));
  }
  return {};
}

// Copies the whole of `source` into `fd`.
Result<void> copy_into(int fd, const std::filesystem::path& source) {
  // Links are followed here, unlike in read_machine_file, because the source is an installed
  // program or shim and not a file of the root.
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) {
    return fail_system(errno);
  }
  std::array<char, kCopyChunkBytes> buffer;
  for (;;) {
    const ssize_t got = ::read(from.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return fail_system(errno);
    }
    if (got == 0) {
      return {};
    }
    // Writes just the bytes this read returned. The last chunk is usually short, and the rest of
    // the buffer still holds older data.
    if (auto written = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got))); !written) {
      return written;
    }
  }
}

// getpwuid_r's buffer for one entry; an entry that does not fit counts as not found.
inline constexpr std::size_t kPasswordEntryBytes = 16'384;

// A service or `env -i` starts without HOME; the password database still knows the user's home,
// and a root made at "/.local/share" would belong to nobody.
Result<std::filesystem::path> user_home() {
  // An empty or relative HOME is treated like a missing one, because a root under it would move
  // with the working directory.
  if (const char* home = ::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home);
  }
  const uid_t user = ::getuid();
  std::vector<char> buffer(kPasswordEntryBytes);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. pw_dir
  // points into `buffer`, and the returned path copies it before the buffer goes away.
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return fail(ErrorKind::unavailable,
              "Cannot find the default machine root: HOME is not set and the password "
              "database names no home folder for user " +
                  std::to_string(user) + ". Set HOME, or name a machine root in " + std::string(kMachineRootVariable) +
                  ".");
}

// The named root's folder: an absolute path, and a folder when it exists.
Result<std::filesystem::path> named_machine_root_folder(std::string_view named) {
  // The constant is copied into a string so that it can be joined into the messages below.
  const std::string variable(kMachineRootVariable);
  if (named.empty()) {
    return fail(variable +
                " is set but empty. Set it to the absolute path of a machine root, or unset it to use "
                "the default root.");
  }
  const std::filesystem::path folder(named);
  if (!folder.is_absolute()) {
    return fail("The machine root \"" + std::string(named) + "\" named by " + variable +
                " is a relative path. Name the folder by its absolute path.");
  }
  struct stat info {};
  // stat follows links, so a link to a folder is accepted as a machine root.
  if (::stat(folder.c_str(), &info) != 0) {
    // A folder not there yet is made on first use, as the default root is.
    if (errno == ENOENT) return folder;
    return fail_system(errno, "Cannot open the machine root " + folder.string() + " named by " + variable + ": ");
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail("The machine root " + folder.string() + " named by " + variable + " is not a folder.");
  }
  return folder;
}

// The names a machine root holds at its top, any one of which marks a folder
// as (part of) a machine rather than a folder of someone's other files.
constexpr std::array<std::string_view, 20> kMachineEntryNames{
    kMachineFile,         kDevicesFile,           kWindowsUpdateFile, kRegistryFile,  kRestartFile,
    kRestartRequestsFile, kBootEnvironmentFile,   kNetworkFile,       kFaultsFile,    kPowerShellLogFile,
    kDriverStoreFile,     kDisplaysFile,          kAudioFile,         kDesktopFile,   kShellOpenLogFile,
    kTrustStoreFolder,    kRevocationCacheFolder, "named-pipes",      "named-events", "drive_c"};

// Decides what current_machine_root does with a named folder: missing and empty ones are made into
// a root, a machine is used as it stands, and other contents are refused.
enum class FolderContents { missing, empty, machine, other };

// What the named root's folder holds now.
Result<FolderContents> named_folder_contents(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    // named_machine_root_folder lets a missing folder through, so it is an answer here and not a
    // failure.
    if (error == std::errc::no_such_file_or_directory) return FolderContents::missing;
    return fail_system(error.value(), "Cannot open the machine root " + folder.string() + " named by " +
                                          std::string(kMachineRootVariable) + ": ");
  }
  bool any = false;
  for (const std::filesystem::directory_entry& entry : entries) {
    any = true;
    // One known name settles it, whatever else lies there and in whatever order: "notes.txt"
    // beside "drive_c" is a machine, "notes.txt" alone is other.
    if (std::ranges::find(kMachineEntryNames, entry.path().filename().string()) != kMachineEntryNames.end()) {
      return FolderContents::machine;
    }
  }
  return any ? FolderContents::other : FolderContents::empty;
}

// Linux points this link at the running executable, so the companion program is found whatever the
// working directory or the command line says.
std::filesystem::path running_program_folder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

}  // namespace

// The Windows folders hang off "drive_c", the name that host_path_of builds for C:, so a Windows
// path and these methods lead to the same files. Linux file names are case-sensitive, so the
// spelling here has to match what lay_out_machine creates; it uses these methods for that reason.
std::filesystem::path MachineRoot::windows_directory() const { return folder_ / "drive_c" / "Windows"; }
std::filesystem::path MachineRoot::system_directory() const { return windows_directory() / "System32"; }
std::filesystem::path MachineRoot::inf_directory() const { return windows_directory() / "INF"; }
std::filesystem::path MachineRoot::driver_store_directory() const {
  return system_directory() / "DriverStore" / "FileRepository";
}

std::filesystem::path MachineRoot::powershell_program() const {
  return system_directory() / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

// The one record file of the root that must exist. A named folder holding just part of a machine
// is accepted as a root, so this can still fail there.
Result<MachineFacts> MachineRoot::read_machine() const { return read_record<MachineFacts>(file(kMachineFile)); }
Result<DeviceTree> MachineRoot::read_devices() const { return read_optional_record<DeviceTree>(file(kDevicesFile)); }
Result<WindowsUpdateState> MachineRoot::read_windows_update() const {
  return read_optional_record<WindowsUpdateState>(file(kWindowsUpdateFile));
}
Result<RegistryStore> MachineRoot::read_registry() const {
  return read_optional_record<RegistryStore>(file(kRegistryFile));
}
Result<RestartState> MachineRoot::read_restart() const {
  return read_optional_record<RestartState>(file(kRestartFile));
}
Result<BootEnvironment> MachineRoot::read_boot_environment() const {
  return read_optional_record<BootEnvironment>(file(kBootEnvironmentFile));
}
Result<NetworkState> MachineRoot::read_network() const {
  return read_optional_record<NetworkState>(file(kNetworkFile));
}
Result<FaultSwitches> MachineRoot::read_faults() const {
  return read_optional_record<FaultSwitches>(file(kFaultsFile));
}

// Tells a missing file, given as no value, from an empty one, given as an empty string. The bytes
// come back unparsed.
Result<std::optional<std::string>> MachineRoot::read_optional_file(std::string_view name) const {
  const std::filesystem::path path = file(name);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    return std::optional<std::string>();
  }
  auto bytes = read_machine_file(path);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  return std::optional<std::string>(std::move(*bytes));
}

Result<DriverStoreState> MachineRoot::read_driver_store() const {
  return read_optional_record<DriverStoreState>(file(kDriverStoreFile));
}

Result<ObjectSecurityStore> MachineRoot::read_object_security() const {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file(kObjectSecurityFile), error))) {
    // A root without the file is judged by the default security and not by an empty store, which
    // would know no folder at all.
    return default_object_security();
  }
  // Each check of a protected path reads the security of every folder on it.
  static ReparsedRecord<ObjectSecurityStore> store;
  // The stored record is shared by every MachineRoot in the process. Two roots read in turn with
  // different contents cost a parse each time but do not get each other's record.
  return store.read(file(kObjectSecurityFile));
}

Result<void> MachineRoot::write_object_security(const ObjectSecurityStore& store) const {
  return write_record(file(kObjectSecurityFile), store);
}

Result<DesktopSession> MachineRoot::read_desktop() const {
  return read_optional_record<DesktopSession>(file(kDesktopFile));
}

Result<void> MachineRoot::write_desktop(const DesktopSession& session) const {
  return write_record(file(kDesktopFile), session);
}

// Gives the start time of a process in clock ticks since boot. Linux reuses process numbers, so
// the number alone does not identify a process for long; the pair of number and start time does.
Result<std::uint64_t> process_start_ticks(std::int64_t process_id) {
  // The status file shows a size of zero, so it is read as a stream.
  std::ifstream status("/proc/" + std::to_string(process_id) + "/stat");
  std::string line;
  if (!std::getline(status, line)) {
    return fail_system(ESRCH, "The process status cannot be read: ");
  }
  // The command name (the 2nd field, in parentheses) may hold spaces and
  // parentheses itself, so the fields are counted from its last closing
  // parenthesis, which the space before the 3rd field follows.
  constexpr int kStartTimeField = 22;
  constexpr int kFirstFieldAfterName = 3;
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) {
    return fail("The process status cannot be read.");
  }
  // Stands on the space before field 3. The loop moves one space further for each field from 3 to
  // 21, which is 19 steps, and so ends on the space before field 22. A line with too few fields
  // makes find return npos and ends the loop early.
  std::size_t at = name_end + 1;
  for (int field = kFirstFieldAfterName; field < kStartTimeField && at != std::string::npos; ++field) {
    at = line.find(' ', at + 1);
  }
  std::uint64_t ticks = 0;
  // npos is tested first, because it cannot be used as an offset into the line.
  if (at == std::string::npos || std::sscanf(line.c_str() + at, " %" SCNu64, &ticks) != 1) {
    return fail("The process status cannot be read.");
  }
  return ticks;
}

// Notes which Windows image a process stands for. The start time is read before the session, so a
// process that has already gone is reported as an error and nothing is written.
Result<void> record_image_process(const MachineRoot& root, std::int64_t process_id, std::string_view image) {
  auto ticks = process_start_ticks(process_id);
  if (!ticks) {
    return std::unexpected(ticks.error());
  }
  auto session = root.read_desktop();
  if (!session) {
    return std::unexpected(session.error());
  }
  // Clears out stale entries along the way: an earlier one for this process, those whose process
  // has ended, and those whose number now belongs to another process. An entry {42, 900} goes when
  // process 42 is found to have started at tick 5000.
  std::erase_if(session->processes, [&](const ImageProcess& each) {
    auto started = process_start_ticks(each.process_id);
    return each.process_id == process_id || !started || *started != each.start_ticks;
  });
  session->processes.push_back({process_id, *ticks, std::string(image)});
  return root.write_desktop(*session);
}

// Gives no value when the desktop has no image for the program, which is an ordinary result and
// not an error.
Result<std::optional<std::string>> image_of_program(const MachineRoot& root, const std::filesystem::path& program) {
  auto session = root.read_desktop();
  if (!session) {
    return std::unexpected(session.error());
  }
  std::optional<std::string> image;
  for (const auto& [name, host_program] : session->programs) {
    std::error_code unreadable;
    // Compares the files behind the paths and not their spelling, so a link to the program matches
    // too. An entry whose program does not exist gives false with an error code and is passed
    // over.
    if (!std::filesystem::equivalent(host_program, program, unreadable)) {
      continue;
    }
    // One program standing for two images would leave which one runs to chance.
    if (image) {
      return fail(ErrorKind::invalid,
                  "The machine's desktop names more than one Windows image for the program " + program.string() + ".");
    }
    // The search goes on after a match, since a second one has to be noticed.
    image = name;
  }
  return image;
}

// Gives the host path of the Windows image that the program plays, or the program's own path when
// the desktop names none for it.
Result<std::filesystem::path> running_image_file(const std::filesystem::path& program) {
  auto root = current_machine_root();
  if (!root) {
    return std::unexpected(root.error());
  }
  auto image = image_of_program(*root, program);
  if (!image) {
    return std::unexpected(image.error());
  }
  // The outer result has been checked above; this tests the optional inside it.
  if (!*image) {
    return program;
  }
  return host_path_of(**image);
}

Result<void> MachineRoot::write_machine(const MachineFacts& facts) const {
  return write_record(file(kMachineFile), facts);
}
Result<void> MachineRoot::write_devices(const DeviceTree& devices) const {
  return write_record(file(kDevicesFile), devices);
}
Result<void> MachineRoot::write_windows_update(const WindowsUpdateState& state) const {
  return write_record(file(kWindowsUpdateFile), state);
}
Result<void> MachineRoot::write_registry(const RegistryStore& registry) const {
  return write_record(file(kRegistryFile), registry);
}
Result<void> MachineRoot::write_restart(const RestartState& state) const {
  return write_record(file(kRestartFile), state);
}
Result<void> MachineRoot::write_boot_environment(const BootEnvironment& environment) const {
  return write_record(file(kBootEnvironmentFile), environment);
}
Result<void> MachineRoot::write_network(const NetworkState& state) const {
  return write_record(file(kNetworkFile), state);
}
Result<void> MachineRoot::write_faults(const FaultSwitches& faults) const {
  return write_record(file(kFaultsFile), faults);
}

Result<void> MachineRoot::write_driver_store(const DriverStoreState& state) const {
  return write_record(file(kDriverStoreFile), state);
}

Result<void> MachineRoot::append_line(std::string_view file_name, std::string_view line) const {
  // O_APPEND with one write per line keeps concurrent callers' lines whole.
  UniqueFd fd(::open(file(file_name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    return fail_system(errno);
  }
  // The newline is joined on before writing, so that line and ending go out together and another
  // writer's line cannot land between them.
  std::string whole(line);
  whole += '\n';
  if (auto written = write_all(fd.get(), whole); !written) {
    return written;
  }
  // The result of closing is passed on, because some file systems report a failed write no earlier
  // than that.
  return fd.close();
}

// Keeps the log and one older generation: a rotation renames the log over the previous one, whose
// lines are then gone. The size is checked before the write, so a log may pass the limit by one
// line. Were the limit 1,000 bytes, a log of 990 would take a line of 50, and the next call would
// rotate it at 1,040.
Result<void> MachineRoot::append_rotated_line(std::string_view file_name, std::string_view line) const {
  const std::filesystem::path path = file(file_name);
  std::filesystem::path previous = path;
  previous += kPreviousLogSuffix;
  std::string whole(line);
  whole += '\n';
  for (int attempt = 0; attempt < kMaxLogOpenAttempts; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The open creates a missing log, so the attempt after a rotation starts a new file.
    if (!fd.valid()) {
      return fail_system(errno);
    }
    // Under the lock, the size check and the rotation are one step among concurrent writers; a
    // writer that opened the log before another rotated it finds its file renamed and opens again.
    if (::flock(fd.get(), LOCK_EX) != 0) {
      return fail_system(errno);
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0) {
      return fail_system(errno);
    }
    // Compares the file that is locked with the one the name leads to now. Inode numbers are
    // unique within one file system only, so the device is compared too. A name that is gone at
    // this moment counts as rotated as well.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
      continue;
    }
    if (static_cast<std::uintmax_t>(held.st_size) >= kMaxLogFileBytes) {
      // Done while the lock is held. Writers waiting for it have the renamed file open, so they
      // fail the identity check above and open the new log.
      if (::rename(path.c_str(), previous.c_str()) != 0) {
        return fail_system(errno);
      }
      // Nothing has been written yet; the next attempt puts the line into the new file.
      continue;
    }
    if (auto written = write_all(fd.get(), whole); !written) {
      return written;
    }
    return fd.close();
  }
  return fail(ErrorKind::busy, "The log " + path.string() + " kept being rotated by other writers.");
}

namespace {

// Puts `source` in place as `target` under a second name of the same file, when both lie on one
// file system and the source already has `mode`. Nothing writes into an installed file: it is only
// ever replaced whole, which gives the target a file of its own.
Result<void> link_into_place(const std::filesystem::path& source, const std::filesystem::path& target, mode_t mode) {
  struct stat held {};
  if (::stat(source.c_str(), &held) != 0) {
    return fail_system(errno);
  }
  // A second name shares the file's permissions with the first, so setting the mode on the target
  // would change the source too. A mismatch is therefore an error here, and install_newer copies
  // instead. The mask leaves out the file type bits.
  if ((held.st_mode & 07777) != mode) {
    return fail("The file " + source.string() + " does not have the mode of an installed one.");
  }
  // Named as every temporary file is, so that one left by a crash is known for what it is.
  auto uuid = base::system_uuid_source().next_v4();
  if (!uuid) {
    return std::unexpected(uuid.error());
  }
  // In the target's own folder, so that the rename below stays within one file system.
  const std::filesystem::path linking = target.parent_path() / (*uuid + std::string(kTemporaryFileSuffix));
  // link does not replace an existing name, so the file gets a temporary name first and the rename
  // then swaps it in. Across file systems link fails, which sends install_newer to the copy.
  if (::link(source.c_str(), linking.c_str()) != 0) {
    return fail_system(errno);
  }
  if (::rename(linking.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may set errno itself.
    const int failure = errno;
    ::unlink(linking.c_str());
    return fail_system(failure);
  }
  return {};
}

// Installs `source` as `target` unless the target is at least as new. A test lays out a machine
// hundreds of times and the program is tens of megabytes, so it is linked where it can be; on
// another file system, or with another mode, it is copied.
Result<void> install_newer(const std::filesystem::path& source, const std::filesystem::path& target, mode_t mode) {
  std::error_code error;
  // Equal times count as up to date. A linked target shares its time with the source, so asking
  // for a strictly later time would install it again on every call. A copy made at 10:05 from a
  // source of 10:00 is kept until the source is rebuilt.
  if (std::filesystem::exists(target, error) &&
      std::filesystem::last_write_time(target, error) >= std::filesystem::last_write_time(source, error)) {
    return {};
  }
  // The reason for a failed link is dropped on purpose: whatever it was, the copy below is tried,
  // and its error is the one reported.
  if (link_into_place(source, target, mode)) {
    return {};
  }
  return replace_file(target, mode, [&](int fd) { return copy_into(fd, source); });
}

}  // namespace

// Puts the program, and the shim if there is one, into the root. Files that are already up to date
// are left alone, so this can be called for a root on every start.
Result<void> install_powershell(const MachineRoot& root, const std::filesystem::path& program) {
  std::error_code error;
  const std::filesystem::path target = root.powershell_program();
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) {
    return fail_system(error.value(), "Cannot install the PowerShell program: ");
  }
  if (auto installed = install_newer(program, target, kProgramMode); !installed) {
    return std::unexpected(with_context("Cannot install the PowerShell program: ", installed.error()));
  }
  // A program without the shim beside it is a test's stand-in for the stand-in, which imports nothing.
  const std::filesystem::path shim = program.parent_path() / kWindowsShimName;
  // The shim is looked for beside the source program and installed beside the target, so the two
  // stay together.
  if (!std::filesystem::exists(shim, error)) {
    return {};
  }
  if (auto installed = install_newer(shim, target.parent_path() / kWindowsShimName, kShimMode); !installed) {
    return std::unexpected(with_context("Cannot install the Windows shim: ", installed.error()));
  }
  return {};
}

namespace {

// Lays out the machine inside `root`'s folder, which exists and is empty.
Result<void> lay_out_machine(const MachineRoot& root, const MachineFacts& facts, const DeviceTree& devices,
                             const std::filesystem::path& powershell) {
  std::error_code error;
  const std::filesystem::path drive = root.folder() / "drive_c";
  // create_directories makes the parents as well and accepts folders that are already there, so
  // the order of this list does not matter. The user's name from the facts becomes one of the
  // folder names.
  for (const std::filesystem::path& each :
       {root.system_directory(), root.inf_directory(), root.driver_store_directory(), drive / "Program Files",
        drive / "ProgramData", drive / "Users" / facts.user_name / "AppData" / "Local" / "Temp"}) {
    std::filesystem::create_directories(each, error);
    if (error) {
      return fail_system(error.value());
    }
  }
  // From here on each step writes one file or program, and the first failure ends the layout. The
  // caller then discards the folder, so nothing is undone here.
  if (auto written = root.write_devices(devices); !written) {
    return written;
  }
  // Where a fresh Windows keeps its machine-wide application data, and that
  // folder's security, which the protected data folder under it is judged by.
  RegistryStore registry;
  registry.keys[std::string(kShellFoldersRegistryKey)][std::string(kCommonAppDataValue)] =
      RegistryValue{.kind = "String", .text = std::string(kCommonAppDataFolder)};
  if (auto written = root.write_registry(registry); !written) {
    return written;
  }
  if (auto written = root.write_object_security(default_object_security()); !written) {
    return written;
  }
  if (auto installed = install_powershell(root, powershell); !installed) {
    return installed;
  }
  // Has to stay last: create_machine_root and current_machine_root take this file as the sign of a
  // finished root.
  return root.write_machine(facts);
}

// Removes a folder that was being made, unless it was moved into place.
class StagingFolder {
 public:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  // A copy would remove the same folder a second time, perhaps while the other object is still
  // filling it.
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  // After a successful rename nothing is left at this path, so the removal does nothing; after a
  // failure it clears the half-made machine. The error code form keeps a file system error from
  // being thrown out of a destructor.
  ~StagingFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

// Makes a complete root at `folder`, or returns the one another process has put there meanwhile. A
// non-empty folder without a machine file is deleted and replaced, so the caller must make sure
// that it holds nothing of the user's; current_machine_root refuses a named folder with other
// files for this reason.
Result<MachineRoot> create_machine_root(const std::filesystem::path& folder, const MachineFacts& facts,
                                        const DeviceTree& devices, const std::filesystem::path& powershell) {
  const std::string failed = "Cannot create the machine root " + folder.string() + ": ";
  std::error_code error;
  // mkdtemp creates just the last folder of its path, so the parent has to be there first.
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) {
    return fail_system(error.value(), failed);
  }
  // The machine is made beside its place and renamed into it whole, so no run ever finds half a root.
  std::string pattern = folder.string() + ".partial-XXXXXX";
  // Replaces the X characters in `pattern` with the name it chose, so `pattern` is the real path
  // afterwards. The folder can be entered by its owner alone, and keeps that mode when it becomes
  // the root.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail_system(errno, failed);
  }
  const StagingFolder staging(pattern);
  // The MachineRoot passed in points at the staging folder and is no use after the rename, so the
  // returned one is built from `folder`.
  if (auto laid = lay_out_machine(MachineRoot(staging.path()), facts, devices, powershell); !laid) {
    return std::unexpected(with_context(failed, laid.error()));
  }
  // Linux lets a folder be renamed over an empty one, so a missing and an empty place both end
  // here.
  if (::rename(staging.path().c_str(), folder.c_str()) == 0) {
    return MachineRoot(folder);
  }
  // These two errors mean that a folder with contents stands in the way, which is looked into
  // below. Other errors are final.
  if (errno != EEXIST && errno != ENOTEMPTY) {
    return fail_system(errno, failed);
  }
  // Roots arrive by rename and complete, so the machine file tells a finished one from leftovers.
  // The machine staged here is then thrown away.
  if (std::filesystem::exists(folder / kMachineFile, error)) {
    // Another process made the root first.
    return MachineRoot(folder);
  }
  // What an older run left half made there is no machine; this one takes its place.
  std::filesystem::remove_all(folder, error);
  if (error) {
    return fail_system(error.value(), failed);
  }
  // Tried once more, now that the place has been cleared.
  if (::rename(staging.path().c_str(), folder.c_str()) != 0) {
    return fail_system(errno, failed);
  }
  return MachineRoot(folder);
}

// Only names the folder and creates nothing. With XDG_DATA_HOME at "/data" the result is
// "/data/quillet-driver/machine"; a relative or empty value is ignored, and the user's home is
// used.
Result<std::filesystem::path> default_machine_root_folder() {
  if (const char* data = ::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "quillet-driver" / "machine";
  }
  auto home = user_home();
  if (!home) {
    return std::unexpected(home.error());
  }
  return *home / ".local" / "share" / "quillet-driver" / "machine";
}

// Works out the root afresh on each call and keeps no result, so a changed environment variable or
// a deleted root is noticed by the next call. A caller that needs one steady root should hold on
// to what it got.
Result<MachineRoot> current_machine_root() {
  const char* named = ::getenv(std::string(kMachineRootVariable).c_str());
  // One thread makes a root; the others wait and then find it.
  static std::mutex creating;
  // Held until the function returns, so the check for a root and its creation are one step among
  // threads. Other processes are not held back by it; create_machine_root settles the race with
  // them through its rename.
  const std::lock_guard lock(creating);
  // Used in the error message about the missing companion, to say which root was to be made and
  // where its name came from.
  std::string described;
  std::filesystem::path folder;
  if (named != nullptr) {
    auto chosen = named_machine_root_folder(named);
    if (!chosen) {
      return std::unexpected(chosen.error());
    }
    folder = std::move(*chosen);
    // Looked at before anything is made, so a variable that points at a folder of other files
    // gives an error and leaves those files alone.
    auto held = named_folder_contents(folder);
    if (!held) {
      return std::unexpected(held.error());
    }
    // A folder that already holds part of a machine is the root as it is; an
    // empty one is made into a root as a missing one is.
    if (*held == FolderContents::machine) {
      // Returned untouched: no machine file is asked for and no PowerShell program is installed or
      // renewed, unlike for a default root.
      return MachineRoot(folder);
    }
    if (*held == FolderContents::other) {
      return fail("The folder " + folder.string() + " named by " + std::string(kMachineRootVariable) +
                  " holds other files but no machine root; name an empty folder, a machine root, or a folder that "
                  "does not exist yet.");
    }
    described = "the machine root " + folder.string() + " named by " + std::string(kMachineRootVariable);
  } else {
    auto chosen = default_machine_root_folder();
    if (!chosen) {
      return std::unexpected(chosen.error());
    }
    folder = std::move(*chosen);
    described = "the default machine root " + folder.string();
  }
  // Looked for beside the running program, the one place from which a root gets its PowerShell.
  const std::filesystem::path program = running_program_folder() / kPowerShellStandInName;
  std::error_code error;
  if (std::filesystem::exists(folder / kMachineFile, error)) {
    MachineRoot root(folder);
    // Renews the installed program when the one beside this executable is newer. Without a
    // companion the root keeps what it has, because it was complete when it was made.
    if (std::filesystem::exists(program, error)) {
      if (auto installed = install_powershell(root, program); !installed) {
        return std::unexpected(installed.error());
      }
    }
    return root;
  }
  // A root without its PowerShell would fail every query, so nothing is made without the companion.
  if (::access(program.c_str(), X_OK) != 0) {
    return fail(ErrorKind::unavailable, "Cannot make " + described + ": the PowerShell stand-in " + program.string() +
                                            " is missing. Keep " + std::string(kPowerShellStandInName) +
                                            " beside this program, or name a machine root in " +
                                            std::string(kMachineRootVariable) + ".");
  }
  const std::filesystem::path sys("/sys");
  // The host's hardware is read just this once, when the root is made. Later runs use the stored
  // files, so edits to them last and new hardware does not show up by itself.
  return create_machine_root(folder, read_host_machine(sys), read_host_devices(sys), program);
}

}  // namespace quillet::platform
