/*
 * Checks the folder that stands in for a Windows machine on Linux, from reading the host's devices
 * to keeping its call log. The device tests write a small sysfs tree and read it back as Windows
 * ids, names and drivers. Later tests lay a root out with create_machine_root, or let
 * current_machine_root find it through QUILLET_MACHINE_ROOT or the user's home. Failures come back
 * as values whose text is compared. Environment variables belong to the whole process, so tests
 * that change them must put them back before the next one runs.
 */
#include "platform/linux/standin/machine_root.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/standin/host_devices.h"
#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

using test::TempFolder;
using test::write_file;

// Sets or unsets one environment variable for a test and restores it after.
class ScopedVariable {
 public:
  // Reads the old value before changing anything; the destructor depends on it. An absent value
  // unsets the variable, while an empty string sets it to nothing, and the tests below treat the
  // two as different cases.
  ScopedVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str()); old != nullptr) {
      old_ = old;
    }
    set(value);
  }
  // A copy would restore the variable a second time, perhaps over a value set since.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
  }

  std::string name_;
  // Empty when the variable was not set, so the destructor unsets it again.
  std::optional<std::string> old_{};
};

// Lays out a device folder as sysfs shows it: one file per attribute, each ending in a newline
// that the reader has to strip. A vendor of 0x8086 becomes a file vendor holding 0x8086 and a line
// break.
void write_attributes(const std::filesystem::path& folder,
                      std::initializer_list<std::pair<const char*, const char*>> attributes) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, value] : attributes) {
    write_file(folder / name, std::string(value) + "\n");
  }
}

// Finds the first device whose id starts with the given text, or null. Tests give just the front
// part because a full id goes on with revision and instance. An empty text would match the first
// device of whatever kind.
const DeviceNode* find_device(const DeviceTree& tree, std::string_view id_start) {
  for (const DeviceNode& device : tree.devices) {
    if (device.id.starts_with(id_start)) {
      return &device;
    }
  }
  return nullptr;
}

TEST(HostDevices, NamesPciAndUsbDevicesAsWindowsDoes) {
  TempFolder sys;
  // The last field of the expected id is this address without its punctuation, in upper case:
  // 0000:00:1f.3 gives 0000001F3.
  write_attributes(sys.path() / "bus/pci/devices/0000:00:1f.3", {{"vendor", "0x8086"},
                                                                 {"device", "0x51c8"},
                                                                 {"subsystem_vendor", "0x1043"},
                                                                 {"subsystem_device", "0x1e63"},
                                                                 {"revision", "0x01"},
                                                                 {"class", "0x040380"}});
  write_attributes(sys.path() / "bus/usb/devices/1-4", {{"idVendor", "046d"},
                                                        {"idProduct", "c52b"},
                                                        {"bcdDevice", "1211"},
                                                        {"bDeviceClass", "00"},
                                                        {"bDeviceSubClass", "00"},
                                                        {"bDeviceProtocol", "00"},
                                                        {"product", "USB Receiver"}});
  write_attributes(sys.path() / "bus/usb/devices/usb1", {{"idVendor", "1d6b"}, {"idProduct", "0002"}});
  write_attributes(sys.path() / "bus/usb/devices/1-0:1.0", {{"bInterfaceClass", "09"}});
  // board_name holds nothing but a line break, which has to read as no board name at all and not
  // as an empty one.
  write_attributes(sys.path() / "class/dmi/id", {{"sys_vendor", "ASUS"}, {"board_name", ""}});

  const DeviceTree tree = read_host_devices(sys.path());
  const DeviceNode* audio = find_device(tree, "PCI\\");
  ASSERT_NE(audio, nullptr);
  // SUBSYS puts the subsystem device before its vendor, the reverse of the order in VEN and DEV:
  // 1e63 and 1043 give 1E631043.
  EXPECT_EQ(audio->id, "PCI\\VEN_8086&DEV_51C8&SUBSYS_1E631043&REV_01\\3&0&0&0000001F3");
  // Order counts here and in the compatible ids: both lists run from the most specific id to the
  // least. The shorter class form drops the last two digits, so 040380 gives CC_0403.
  EXPECT_EQ(audio->hardware_ids,
            (std::vector<std::string>{"PCI\\VEN_8086&DEV_51C8&SUBSYS_1E631043&REV_01",
                                      "PCI\\VEN_8086&DEV_51C8&SUBSYS_1E631043", "PCI\\VEN_8086&DEV_51C8&CC_040380",
                                      "PCI\\VEN_8086&DEV_51C8&CC_0403"}));
  EXPECT_EQ(audio->compatible_ids, (std::vector<std::string>{"PCI\\VEN_8086&DEV_51C8&REV_01", "PCI\\VEN_8086&DEV_51C8",
                                                             "PCI\\VEN_8086&CC_040380", "PCI\\VEN_8086&CC_0403",
                                                             "PCI\\VEN_8086", "PCI\\CC_040380", "PCI\\CC_0403"}));
  // A driverless device keeps the bus's generic name and has no setup class.
  EXPECT_EQ(audio->name, "Multimedia Audio Controller");
  EXPECT_EQ(audio->device_class, "");
  EXPECT_EQ(audio->problem_code, 28u);
  EXPECT_FALSE(audio->driver);

  const DeviceNode* receiver = find_device(tree, "USB\\");
  ASSERT_NE(receiver, nullptr);
  EXPECT_EQ(receiver->hardware_ids,
            (std::vector<std::string>{"USB\\VID_046D&PID_C52B&REV_1211", "USB\\VID_046D&PID_C52B"}));
  // Taken from the product attribute, whereas the PCI device has no name of its own and gets one
  // derived from its numbers.
  EXPECT_EQ(receiver->name, "USB Receiver");
  EXPECT_EQ(receiver->device_class, "");
  EXPECT_FALSE(receiver->driver);
  // Linux's own root hubs are not Windows devices.
  EXPECT_EQ(find_device(tree, "USB\\VID_1D6B"), nullptr);

  const MachineFacts facts = read_host_machine(sys.path());
  EXPECT_EQ(facts.manufacturer, "ASUS");
  EXPECT_EQ(facts.model, "");
  EXPECT_EQ(facts.baseboard_product, std::nullopt);
}

TEST(HostDevices, GivesWindowsOwnDriversOnlyToDevicesItDrivesOutOfTheBox) {
  // One folder to write and the device expected from it. An absent inf means that no driver is
  // expected, which also fixes the problem code; an empty id_start marks a folder that adds to
  // another case and has no device of its own to look for.
  struct Case {
    const char* folder;
    std::initializer_list<std::pair<const char*, const char*>> attributes;
    std::string_view id_start;
    std::string_view name;
    std::string_view device_class;
    std::optional<std::string> provider;
    std::optional<std::string> inf;
  };
  // The two class 0x020000 controllers differ in vendor and device, and just one gets a driver, so
  // class alone does not decide. The USB device 1-5 gives class 00; that it is an input device
  // shows only in class 03 of its interface, the folder 1-5:1.0 in the last case.
  const Case cases[] = {
      {"bus/pci/devices/0000:00:1c.0",
       {{"vendor", "0x8086"}, {"device", "0x7ab8"}, {"class", "0x060400"}},
       "PCI\\VEN_8086&DEV_7AB8",
       "PCI Express Root Port",
       "System",
       "Microsoft",
       "pci.inf"},
      {"bus/pci/devices/0000:00:14.0",
       {{"vendor", "0x8086"}, {"device", "0x7ae0"}, {"class", "0x0c0330"}},
       "PCI\\VEN_8086&DEV_7AE0",
       "USB xHCI Compliant Host Controller",
       "USB",
       "Microsoft",
       "usbxhci.inf"},
      {"bus/pci/devices/0000:01:00.0",
       {{"vendor", "0x144d"}, {"device", "0xa80a"}, {"class", "0x010802"}},
       "PCI\\VEN_144D&DEV_A80A",
       "Standard NVM Express Controller",
       "SCSIAdapter",
       "Microsoft",
       "stornvme.inf"},
      {"bus/pci/devices/0000:03:00.0",
       {{"vendor", "0x10ec"}, {"device", "0x8168"}, {"class", "0x020000"}},
       "PCI\\VEN_10EC&DEV_8168",
       "Realtek PCIe GbE Family Controller",
       "Net",
       "Realtek",
       "rt640x64.inf"},
      // A network controller Windows has no driver for stays driverless.
      {"bus/pci/devices/0000:04:00.0",
       {{"vendor", "0x1af4"}, {"device", "0x1041"}, {"class", "0x020000"}},
       "PCI\\VEN_1AF4&DEV_1041",
       "Ethernet Controller",
       "",
       std::nullopt,
       std::nullopt},
      {"bus/usb/devices/1-5",
       {{"idVendor", "046d"}, {"idProduct", "c077"}, {"bDeviceClass", "00"}},
       "USB\\VID_046D&PID_C077",
       "USB Input Device",
       "HIDClass",
       "Microsoft",
       "input.inf"},
      {"bus/usb/devices/1-5:1.0", {{"bInterfaceClass", "03"}}, "", "", "", std::nullopt, std::nullopt},
  };
  TempFolder sys;
  // Write all the folders before the one read, because 1-5 has to be found together with its
  // interface.
  for (const Case& each : cases) {
    write_attributes(sys.path() / each.folder, each.attributes);
  }
  const DeviceTree tree = read_host_devices(sys.path());
  for (const Case& each : cases) {
    if (each.id_start.empty()) {
      continue;
    }
    const DeviceNode* device = find_device(tree, each.id_start);
    ASSERT_NE(device, nullptr) << each.folder;
    EXPECT_EQ(device->name, each.name) << each.folder;
    EXPECT_EQ(device->device_class, each.device_class) << each.folder;
    EXPECT_EQ(device->problem_code, each.inf ? 0u : 28u) << each.folder;
    ASSERT_EQ(device->driver.has_value(), each.inf.has_value()) << each.folder;
    if (device->driver) {
      EXPECT_EQ(device->driver->provider, each.provider) << each.folder;
      EXPECT_EQ(device->driver->inf, each.inf) << each.folder;
      EXPECT_TRUE(device->driver->version && device->driver->date) << each.folder;
      EXPECT_EQ(device->driver->is_signed, true) << each.folder;
    }
  }

  // Every PC shows the device tree's root and the devices Windows and the firmware enumerate.
  ASSERT_FALSE(tree.devices.empty());
  EXPECT_EQ(tree.devices.front().id, "HTREE\\ROOT\\0");
  EXPECT_EQ(tree.devices.front().device_class, "");
  for (std::string_view fixed : {"ROOT\\ACPI_HAL\\0000", "ACPI_HAL\\PNP0C08\\0", "ACPI\\PNP0A08\\0"}) {
    const DeviceNode* device = find_device(tree, fixed);
    ASSERT_NE(device, nullptr) << fixed;
    EXPECT_EQ(device->driver->provider, "Microsoft") << fixed;
  }
}

TEST(MachineRoot, LaysOutTheMachineAndReadsWhatItWrote) {
  TempFolder folder;
  const std::filesystem::path program = folder.path() / "program";
  // The text serves as a mark: reading the same bytes back from the root shows that this file went
  // in.
  write_file(program, "#!/bin/sh\n");
  MachineFacts facts;
  facts.user_name = "tester";
  DeviceTree devices;
  devices.devices.push_back(DeviceNode{.id = "ROOT\\0"});
  auto root = create_machine_root(folder.path() / "machine", facts, devices, program);
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "machine/drive_c/Users/tester/AppData/Local/Temp"));
  EXPECT_EQ(test::read_file(root->powershell_program()), "#!/bin/sh\n");
  EXPECT_EQ(root->read_devices()->devices.at(0).id, "ROOT\\0");
  // Files a test has not written read as the machine's defaults.
  EXPECT_EQ(root->read_windows_update()->result_code, 2u);
  EXPECT_TRUE(root->read_faults()->scripts.empty());
  // As on a fresh Windows: the common application-data folder is named, with its security written out.
  EXPECT_EQ(root->read_registry()->keys.at(std::string(kShellFoldersRegistryKey)).at("Common AppData").text,
            "C:\\ProgramData");
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "machine/drive_c/ProgramData"));
  EXPECT_EQ(root->read_object_security()->objects.at("C:\\ProgramData"),
            default_object_security().objects.at("C:\\ProgramData"));

  // The text is valid JSON, so it is refused for its members and not for its syntax.
  write_file(root->file(kRestartFile), "{\"rebootRequired\":true,\"unknown\":1}");
  auto restart = root->read_restart();
  ASSERT_FALSE(restart);
  EXPECT_TRUE(restart.error().text.starts_with("Invalid machine file ")) << restart.error().text;

  ::setenv(std::string(kMachineRootVariable).c_str(), root->folder().c_str(), 1);
  auto current = current_machine_root();
  ::unsetenv(std::string(kMachineRootVariable).c_str());
  // Checked after the variable is unset: a failed ASSERT returns at once and would leave the
  // variable to the tests that follow.
  ASSERT_TRUE(current);
  EXPECT_EQ(current->system_directory(), folder.path() / "machine/drive_c/Windows/System32");
}

// The program goes in under a second name where it can and is copied where it cannot: either way
// the root holds a runnable program and its shim, and nothing half-installed beside them.
TEST(MachineRoot, InstallsTheProgramAndItsShimWhicheverWayTheyGoIn) {
  // 0755 can be installed as it is. A second name shares its mode with the first, so 0700 can only
  // become the 0755 expected below as a copy, unless the user's own program is changed too.
  for (const std::filesystem::perms mode : {std::filesystem::perms(0755), std::filesystem::perms(0700)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempFolder folder;
    const std::filesystem::path program = folder.path() / "program";
    write_file(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, mode);
    // The shim is looked for beside the program, so it has to be there before the root is made.
    write_file(folder.path() / std::string(kWindowsShimName), "# shim\n");
    auto root = create_machine_root(folder.path() / "machine", MachineFacts{}, {}, program);
    ASSERT_TRUE(root) << root.error().text;
    EXPECT_EQ(test::read_file(root->powershell_program()), "#!/bin/sh\n");
    EXPECT_EQ(std::filesystem::status(root->powershell_program()).permissions(), std::filesystem::perms(0755));
    std::vector<std::string> installed;
    for (const auto& entry : std::filesystem::directory_iterator(root->powershell_program().parent_path())) {
      installed.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order. Comparing the whole list also catches a temporary
    // file left by the install.
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, (std::vector<std::string>{std::string(kWindowsShimName), "powershell.exe"}));
    EXPECT_EQ(test::read_file(root->powershell_program().parent_path() / std::string(kWindowsShimName)), "# shim\n");
  }
}

// running_image_file turns a Linux program into the Windows image that the desktop names for it.
// One match gives that image's place under drive_c, none gives the program itself, and several are
// an error since nothing says which one to run as.
TEST(MachineRoot, AProgramTheDesktopNamesForAnImageRunsAsThatImage) {
  TempFolder folder;
  const std::filesystem::path program = folder.path() / "program";
  write_file(program, "#!/bin/sh\n");
  auto root = create_machine_root(folder.path() / "machine", MachineFacts{}, {}, program);
  ASSERT_TRUE(root) << root.error().text;
  // running_image_file is given no root and finds it through this variable, which therefore has to
  // be set before the loop.
  const ScopedVariable named(std::string(kMachineRootVariable), root->folder().string());
  const std::filesystem::path other = folder.path() / "other";
  // Same content as program, so a match by content instead of by file would fail the second case.
  write_file(other, "#!/bin/sh\n");
  const std::string image = "C:\\Program Files\\Quillet Driver\\Quillet Driver.exe";
  struct Case {
    std::string label;
    std::map<std::string, std::string> programs;
    // The expected path or, where the call fails, the error text; the check below folds both into
    // one string.
    std::string answer;
  };
  const std::vector<Case> cases{
      {"no image named", {}, program.string()},
      {"another program's image", {{image, other.string()}}, program.string()},
      // Named through another path to the same file.
      {"its image",
       {{image, (folder.path() / "." / "program").string()}},
       (root->folder() / "drive_c/Program Files/Quillet Driver/Quillet Driver.exe").string()},
      {"two images",
       {{image, program.string()}, {"C:\\Apps\\b.exe", program.string()}},
       "The machine's desktop names more than one Windows image for the program " + program.string() + "."},
  };
  for (const Case& each : cases) {
    ASSERT_TRUE(root->write_desktop(DesktopSession{.programs = each.programs}));
    auto file = running_image_file(program);
    EXPECT_EQ(file ? file->string() : file.error().text, each.answer) << each.label;
  }
}

TEST(MachineRoot, LeavesNothingWhenMadeOnlyHalfway) {
  TempFolder folder;
  MachineFacts facts;
  facts.user_name = "tester";
  auto root = create_machine_root(folder.path() / "machine", facts, {}, folder.path() / "missing-program");
  ASSERT_FALSE(root);
  EXPECT_TRUE(root.error().text.starts_with("Cannot create the machine root " + (folder.path() / "machine").string()))
      << root.error().text;
  // Neither the root nor the folder it was being made in stays behind for a later run to trip over.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(MachineRoot, ReplacesARootThatAnOlderRunLeftHalfMade) {
  TempFolder folder;
  const std::filesystem::path program = folder.path() / "program";
  write_file(program, "#!/bin/sh\n");
  const std::filesystem::path machine = folder.path() / "machine";
  // Half a root: part of the drive and the device list, but no machine file and no program. Both
  // entries have a root's own names, unlike the folder of notes in the next test.
  std::filesystem::create_directories(machine / "drive_c/Windows");
  write_file(machine / kDevicesFile, "{\"devices\":[]}");
  MachineFacts facts;
  facts.user_name = "tester";

  auto root = create_machine_root(machine, facts, {}, program);
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_EQ(root->read_machine()->user_name, "tester");
  EXPECT_EQ(test::read_file(root->powershell_program()), "#!/bin/sh\n");
  // A second maker finds the whole root and keeps it.
  write_file(root->file(kRestartFile), "{}");
  // A rebuild would drop the restart file written just above, so its presence shows that the first
  // root was kept.
  ASSERT_TRUE(create_machine_root(machine, facts, {}, program));
  EXPECT_TRUE(std::filesystem::exists(root->file(kRestartFile)));
  // Two entries, the program and the machine: the folder a root is built in is gone again.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

TEST(MachineRoot, RefusesANamedRootItCannotUse) {
  TempFolder folder;
  write_file(folder.path() / "file", "");
  const std::string file = (folder.path() / "file").string();
  // This path runs through a regular file, so the system fails with ENOTDIR, number 20 on Linux,
  // before anything could be created.
  const std::string below_file = file + "/machine";
  // Someone's folder of other things, named by mistake, is never taken for a machine.
  const std::filesystem::path others = folder.path() / "documents";
  std::filesystem::create_directory(others);
  write_file(others / "notes.txt", "");
  const struct {
    std::string named;
    std::string error;
  } cases[] = {
      {"",
       "QUILLET_MACHINE_ROOT is set but empty. Set it to the absolute path of a machine root, or unset it to use "
       "the default root."},
      {"machine",
       "The machine root \"machine\" named by QUILLET_MACHINE_ROOT is a relative path. Name the folder by "
       "its absolute path."},
      {below_file,
       "Cannot open the machine root " + below_file + " named by QUILLET_MACHINE_ROOT: Not a directory (os error 20)."},
      {file, "The machine root " + file + " named by QUILLET_MACHINE_ROOT is not a folder."},
      {others.string(), "The folder " + others.string() +
                            " named by QUILLET_MACHINE_ROOT holds other files but no machine root; name an empty "
                            "folder, a machine root, or a folder that does not exist yet."},
  };
  for (const auto& each : cases) {
    const ScopedVariable named(std::string(kMachineRootVariable), each.named);
    auto root = current_machine_root();
    ASSERT_FALSE(root) << each.named;
    EXPECT_EQ(root.error().text, each.error);
  }
}

// A named folder not there yet, or there and empty, is made as the default root is, so it needs the
// PowerShell stand-in beside the program too; this test program has none, and nothing is made.
TEST(MachineRoot, MakesANamedRootThatIsNotThereYetOrEmptyOnlyAsTheDefaultRootIsMade) {
  TempFolder folder;
  // Two levels are missing, so the check on new at the end also catches a parent made too early.
  const std::filesystem::path missing = folder.path() / "new" / "machine";
  const std::filesystem::path empty = folder.path() / "empty";
  std::filesystem::create_directory(empty);
  for (const std::filesystem::path& named_folder : {missing, empty}) {
    const ScopedVariable named(std::string(kMachineRootVariable), named_folder.string());
    auto root = current_machine_root();
    ASSERT_FALSE(root) << named_folder;
    EXPECT_TRUE(root.error().text.starts_with("Cannot make the machine root " + named_folder.string() +
                                              " named by QUILLET_MACHINE_ROOT: the PowerShell stand-in "))
        << root.error().text;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "new"));
  EXPECT_TRUE(std::filesystem::is_empty(empty));
}

TEST(MachineRoot, PlacesTheDefaultRootInTheUsersHome) {
  // Points into storage that a later getpwuid call may overwrite, so the home is copied into
  // from_database before the calls under test.
  const struct passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const std::filesystem::path from_database =
      std::filesystem::path(user->pw_dir) / ".local/share/quillet-driver/machine";
  // XDG_DATA_HOME takes the place of .local/share, so /data gives /data/quillet-driver/machine. A
  // relative value counts as not set for either variable; taken as it is, it would put the root
  // under the working directory.
  const struct {
    std::optional<std::string> home;
    std::optional<std::string> data_home;
    std::filesystem::path folder;
  } cases[] = {
      {"/home/tester", std::nullopt, "/home/tester/.local/share/quillet-driver/machine"},
      {"/home/tester", "/data", "/data/quillet-driver/machine"},
      // Without a usable HOME the password database names the home, never the file system's root.
      {std::nullopt, std::nullopt, from_database},
      {"", std::nullopt, from_database},
      {"relative", "relative", from_database},
  };
  for (const auto& each : cases) {
    const ScopedVariable home("HOME", each.home);
    const ScopedVariable data_home("XDG_DATA_HOME", each.data_home);
    auto folder = default_machine_root_folder();
    ASSERT_TRUE(folder) << folder.error().text;
    EXPECT_EQ(*folder, each.folder) << each.home.value_or("(unset)");
  }
}

TEST(MachineRoot, MakesNoDefaultRootWithoutThePowerShellBesideTheProgram) {
  // This test program has no PowerShell stand-in beside it, like an executable copied away alone.
  TempFolder home;
  // All three variables are needed: a named root would win over the default one, and XDG_DATA_HOME
  // would lead away from the temporary home.
  const ScopedVariable named(std::string(kMachineRootVariable), std::nullopt);
  const ScopedVariable home_variable("HOME", home.path().string());
  const ScopedVariable data_home("XDG_DATA_HOME", std::nullopt);
  auto root = current_machine_root();
  ASSERT_FALSE(root);
  EXPECT_TRUE(root.error().text.starts_with("Cannot make the default machine root " +
                                            (home.path() / ".local/share/quillet-driver/machine").string() +
                                            ": the PowerShell stand-in "))
      << root.error().text;
  // The beginning and the end are compared apart because the folder of this test program stands
  // between them and depends on the build.
  EXPECT_TRUE(root.error().text.ends_with(
      "/quillet-powershell is missing. Keep quillet-powershell beside this program, or name a machine root in "
      "QUILLET_MACHINE_ROOT."))
      << root.error().text;
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(MachineRoot, RotatesTheCallLogAtItsLimit) {
  TempFolder folder;
  // Made straight from a folder, with no layout: the log needs nothing else of a root.
  const MachineRoot root(folder.path());
  const std::filesystem::path log = root.file(kPowerShellLogFile);
  std::filesystem::path previous = log;
  previous += kPreviousLogSuffix;
  // Lines of an eighth of the limit, each told apart by its last character.
  const std::size_t line_bytes = kMaxLogFileBytes / 8;
  constexpr int kLines = 20;
  for (int line = 0; line < kLines; ++line) {
    ASSERT_TRUE(
        root.append_rotated_line(kPowerShellLogFile, std::string(line_bytes - 2, 'x') + static_cast<char>('a' + line)));
  }
  // Eight lines reach the limit, so lines 16 to 19 make the log and lines 8 to 15 its previous part.
  const std::string current = test::read_file(log);
  const std::string older = test::read_file(previous);
  EXPECT_EQ(current.size(), 4 * line_bytes);
  EXPECT_EQ(older.size(), 8 * line_bytes);
  EXPECT_EQ(current.substr(current.size() - 2), "t\n");
  EXPECT_EQ(older.substr(line_bytes - 2, 2), "i\n");
  EXPECT_EQ(older.substr(older.size() - 2), "p\n");
}

}  // namespace
}  // namespace quillet::platform
