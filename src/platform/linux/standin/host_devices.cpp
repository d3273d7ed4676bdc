/*
 * Turns a Linux host's sysfs tree into the device tree and machine facts that a Windows PC would
 * report. A constant set of root and ACPI devices goes in first; then the PCI and USB folders are
 * walked in sorted order, a node is built from each folder's attribute files, and constant tables
 * are searched for a driver Windows would bring itself. A PCI or USB node starts out driverless
 * with a problem code, and a table match overwrites that. Unreadable attributes become absent
 * values: a missing vendor or product number drops the device, other gaps turn into zeros or blank
 * text.
 */
#include "platform/linux/standin/host_devices.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/ascii.h"

namespace quillet::platform {

namespace {

// A sysfs attribute is one short line; anything longer is not one we know.
inline constexpr std::size_t kMaxAttributeBytes = 256;

// Windows reports a device that has no driver installed with this problem code.
inline constexpr std::uint32_t kNoDriverProblem = 28;

// What the default machine says it runs; the hardware is real, Windows is not.
inline constexpr std::string_view kDefaultOs = "Microsoft Windows 11 Pro";
inline constexpr std::uint32_t kDefaultBuild = 22631;

// Gives the trimmed first line, or nothing when the file cannot be opened, holds no line or has a
// line over the limit. A blank line gives an empty string, which is not the same as nothing;
// non_empty folds the two together where the difference must not show.
std::optional<std::string> read_attribute(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line.size() > kMaxAttributeBytes) {
    return std::nullopt;
  }
  return std::string(base::trim_ascii_white_space(line));
}

// The 0x prefix is optional, because PCI attributes carry it ("0x8086") and USB ones do not
// ("1d6b"). A number too large for unsigned gives nothing.
std::optional<unsigned> read_hex_attribute(const std::filesystem::path& path) {
  auto text = read_attribute(path);
  if (!text) {
    return std::nullopt;
  }
  std::string_view digits = *text;
  if (digits.starts_with("0x")) {
    digits.remove_prefix(2);
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // from_chars stops at the first character it cannot use and still reports success, so the end is
  // compared as well; without that, "12 34" would pass as 0x12.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// The ID strings need upper-case digits padded with zeros: hex(0x3f, 4) gives "003F". The width is
// a minimum, so a larger value is not cut. A 32-bit value has at most eight digits and callers ask
// for six at most, so the text fits the buffer.
std::string hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// Directory iteration has no fixed order, so sorting keeps the device order the same from run to
// run. A missing folder sets the error at once and gives an empty list.
std::vector<std::filesystem::path> sorted_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The generic name the PCI bus gives a device of each base class while no
// driver is installed; such a device has no setup class.
struct PciClass {
  unsigned base;
  std::string_view name;
};

constexpr PciClass kPciClasses[] = {
    {0x01, "Mass Storage Controller"},
    {0x02, "Ethernet Controller"},
    {0x03, "Video Controller"},
    {0x04, "Multimedia Audio Controller"},
    {0x05, "PCI Memory Controller"},
    {0x06, "PCI Bridge"},
    {0x07, "PCI Simple Communications Controller"},
    {0x08, "Base System Device"},
    {0x0C, "Universal Serial Bus (USB) Controller"},
    {0x0D, "Network Controller"},
    {0x10, "PCI Encryption/Decryption Controller"},
    {0x11, "PCI Data Acquisition and Signal Processing Controller"},
    {0x12, "Processing Accelerator"},
};

// What Microsoft's own in-box drivers report: the version of the Windows 11
// release the default machine runs and the date Windows gives all of them.
inline constexpr std::string_view kInBoxProvider = "Microsoft";
inline constexpr std::string_view kInBoxVersion = "10.0.22621.2506";
inline constexpr std::string_view kInBoxDate = "2006-06-21";

// A driver that Windows installs from its own Driver Store, with the name,
// setup class and manufacturer its INF gives the device.
struct InBoxDriver {
  // The views point at string literals, which live as long as the program. The last three members
  // have defaults, so an entry can stop after four strings; the two Ethernet entries give all
  // seven.
  std::string_view name;
  std::string_view device_class;
  std::string_view manufacturer;
  std::string_view inf;
  std::string_view provider = kInBoxProvider;
  std::string_view version = kInBoxVersion;
  std::string_view date = kInBoxDate;
};

DriverNode driver_node(const InBoxDriver& driver) {
  return DriverNode{.version = std::string(driver.version),
                    .date = std::string(driver.date),
                    .provider = std::string(driver.provider),
                    .inf = std::string(driver.inf),
                    .is_signed = true};
}

// Has to run after the node's own name and manufacturer are filled in, because it overwrites both:
// a USB mouse with a product name of its own ends up as "USB Input Device". The problem code is
// cleared in the same step that sets the driver, so the two do not contradict each other.
void install_in_box_driver(DeviceNode& node, const InBoxDriver& driver) {
  node.name = driver.name;
  node.device_class = driver.device_class;
  node.manufacturer = driver.manufacturer;
  node.problem_code = 0;
  node.driver = driver_node(driver);
}

// PCI devices that Windows drives out of the box, by class code (base class,
// subclass and, where `mask` covers it, programming interface) and, for
// network controllers, by vendor: bridges, USB host controllers, the standard
// storage controllers, the basic display adapter and the common Ethernet chips.
struct PciInBoxDriver {
  // Compared with the device's code after masking, so bits outside `mask` have to be zero here; an
  // entry with kAnyInterface and a nonzero last byte would never match.
  unsigned class_code;
  unsigned mask;
  unsigned vendor;  // 0 for any vendor
  InBoxDriver driver;
};

// Drops the programming interface: 0x060401 & 0xFFFF00 is 0x060400, which matches the root port
// entry. With kExactInterface, 0x030001 stays as it is and misses the display entry 0x030000.
inline constexpr unsigned kAnyInterface = 0xFFFF00;
inline constexpr unsigned kExactInterface = 0xFFFFFF;
inline constexpr unsigned kIntelVendor = 0x8086;
inline constexpr unsigned kRealtekVendor = 0x10EC;

// read_pci_device takes the first match. No two of these entries match the same device, but a
// vendor's entry added for a class that also has an any-vendor entry must come before it.
constexpr PciInBoxDriver kPciInBoxDrivers[] = {
    {0x060000,
     kAnyInterface,
     0,
     {"PCI standard host CPU bridge", "System", "(Standard system devices)", "machine.inf"}},
    {0x060100, kAnyInterface, 0, {"PCI standard ISA bridge", "System", "(Standard system devices)", "machine.inf"}},
    {0x060400, kAnyInterface, 0, {"PCI Express Root Port", "System", "(Standard system devices)", "pci.inf"}},
    {0x0C0300,
     kExactInterface,
     0,
     {"Standard Universal PCI to USB Host Controller", "USB", "(Standard USB Host Controller)", "usbport.inf"}},
    {0x0C0310,
     kExactInterface,
     0,
     {"Standard OpenHCD USB Host Controller", "USB", "(Standard USB Host Controller)", "usbport.inf"}},
    {0x0C0320,
     kExactInterface,
     0,
     {"Standard Enhanced PCI to USB Host Controller", "USB", "(Standard USB Host Controller)", "usbport.inf"}},
    {0x0C0330,
     kExactInterface,
     0,
     {"USB xHCI Compliant Host Controller", "USB", "Generic USB xHCI Host Controller", "usbxhci.inf"}},
    {0x010100,
     kAnyInterface,
     0,
     {"Standard Dual Channel PCI IDE Controller", "hdc", "(Standard IDE ATA/ATAPI controllers)", "mshdc.inf"}},
    {0x010601,
     kExactInterface,
     0,
     {"Standard SATA AHCI Controller", "hdc", "Standard SATA AHCI Controller", "mshdc.inf"}},
    {0x010802,
     kExactInterface,
     0,
     {"Standard NVM Express Controller", "SCSIAdapter", "Standard NVM Express Controller", "stornvme.inf"}},
    {0x030000,
     kExactInterface,
     0,
     {"Microsoft Basic Display Adapter", "Display", "(Standard display types)", "display.inf"}},
    {0x020000,
     kAnyInterface,
     kIntelVendor,
     {"Intel(R) Ethernet Connection", "Net", "Intel", "e1d68x64.inf", "Intel", "12.19.2.45", "2022-09-07"}},
    {0x020000,
     kAnyInterface,
     kRealtekVendor,
     {"Realtek PCIe GbE Family Controller", "Net", "Realtek", "rt640x64.inf", "Realtek", "10.68.815.2023",
      "2023-08-15"}},
};

// Devices that every Windows PC shows whatever its hardware: the device tree's
// root, the devices Windows enumerates itself and the firmware's ACPI devices.
struct FixedDevice {
  std::string_view id;
  std::string_view hardware_id;
  std::string_view compatible_id;
  InBoxDriver driver;
};

constexpr FixedDevice kFixedDevices[] = {
    {"ROOT\\ACPI_HAL\\0000", "acpiapic", "", {"ACPI x64-based PC", "Computer", "(Standard computers)", "hal.inf"}},
    {"ROOT\\BASICDISPLAY\\0000",
     "ROOT\\BasicDisplay",
     "",
     {"Microsoft Basic Display Driver", "System", "(Standard system devices)", "basicdisplay.inf"}},
    {"ROOT\\BASICRENDER\\0000",
     "ROOT\\BasicRender",
     "",
     {"Microsoft Basic Render Driver", "SoftwareDevice", "Microsoft", "basicrender.inf"}},
    {"ROOT\\COMPOSITEBUS\\0000",
     "ROOT\\CompositeBus",
     "",
     {"Composite Bus Enumerator", "System", "Microsoft", "compositebus.inf"}},
    {"ROOT\\SYSTEM\\0000",
     "ROOT\\SWENUM",
     "",
     {"Plug and Play Software Device Enumerator", "System", "(Standard system devices)", "swenum.inf"}},
    {"ROOT\\UMBUS\\0000", "root\\umbus", "", {"UMBus Root Bus Enumerator", "System", "Microsoft", "umbus.inf"}},
    {"ROOT\\VDRVROOT\\0000",
     "ROOT\\vdrvroot",
     "",
     {"Microsoft Virtual Drive Enumerator", "System", "Microsoft", "vdrvroot.inf"}},
    {"ACPI_HAL\\PNP0C08\\0",
     "ACPI_HAL\\PNP0C08",
     "*PNP0C08",
     {"Microsoft ACPI-Compliant System", "System", "Microsoft", "acpi.inf"}},
    {"ACPI\\PNP0A08\\0",
     "ACPI\\PNP0A08",
     "*PNP0A03",
     {"PCI Express Root Complex", "System", "(Standard system devices)", "pci.inf"}},
    {"ACPI\\PNP0C02\\0",
     "ACPI\\PNP0C02",
     "*PNP0C02",
     {"Motherboard resources", "System", "(Standard system devices)", "machine.inf"}},
    {"ACPI\\PNP0103\\0",
     "ACPI\\PNP0103",
     "*PNP0103",
     {"High precision event timer", "System", "(Standard system devices)", "machine.inf"}},
    {"ACPI\\PNP0B00\\0",
     "ACPI\\PNP0B00",
     "*PNP0B00",
     {"System CMOS/real time clock", "System", "(Standard system devices)", "machine.inf"}},
    {"ACPI\\PNP0C0C\\2&DABA3FF&1",
     "ACPI\\PNP0C0C",
     "*PNP0C0C",
     {"ACPI Power Button", "System", "(Standard system devices)", "machine.inf"}},
    {"ACPI\\PNP0C14\\WMIID",
     "ACPI\\PNP0C14",
     "*PNP0C14",
     {"Microsoft Windows Management Interface for ACPI", "System", "Microsoft", "wmiacpi.inf"}},
};

// The device tree's root carries no name, class or driver of its own.
inline constexpr std::string_view kDeviceTreeRoot = "HTREE\\ROOT\\0";

// These nodes go in without a look at the host, so a system with no readable sysfs still gets a
// usable tree. The root node comes first and carries just an ID and the present flag.
void add_fixed_devices(DeviceTree& tree) {
  DeviceNode root;
  root.id = kDeviceTreeRoot;
  root.present = true;
  tree.devices.push_back(std::move(root));
  for (const FixedDevice& fixed : kFixedDevices) {
    DeviceNode node;
    node.id = fixed.id;
    node.hardware_ids = {std::string(fixed.hardware_id)};
    if (!fixed.compatible_id.empty()) {
      node.compatible_ids = {std::string(fixed.compatible_id)};
    }
    node.present = true;
    install_in_box_driver(node, fixed.driver);
    tree.devices.push_back(std::move(node));
  }
}

// The vendor and device numbers are required because the IDs begin with them. The other numbers
// fall back to zero, so a device without a subsystem gets "&SUBSYS_00000000".
std::optional<DeviceNode> read_pci_device(const std::filesystem::path& folder) {
  const auto vendor = read_hex_attribute(folder / "vendor");
  const auto device = read_hex_attribute(folder / "device");
  if (!vendor || !device) {
    return std::nullopt;
  }
  const unsigned subsystem_vendor = read_hex_attribute(folder / "subsystem_vendor").value_or(0);
  const unsigned subsystem_device = read_hex_attribute(folder / "subsystem_device").value_or(0);
  const unsigned revision = read_hex_attribute(folder / "revision").value_or(0);
  const unsigned class_code = read_hex_attribute(folder / "class").value_or(0);

  const std::string ven = "PCI\\VEN_" + hex(*vendor, 4);
  const std::string ven_dev = ven + "&DEV_" + hex(*device, 4);
  // The subsystem's device number comes before its vendor number, the reverse of VEN and DEV:
  // vendor 0x1234 with device 0x0056 gives "&SUBSYS_00561234".
  const std::string subsys = "&SUBSYS_" + hex(subsystem_device, 4) + hex(subsystem_vendor, 4);
  const std::string rev = "&REV_" + hex(revision, 2);
  const std::string cc_full = "&CC_" + hex(class_code, 6);
  // Dropping the low byte leaves base class and subclass: 0x0C0330 gives "&CC_0C0330" above and
  // "&CC_0C03" here.
  const std::string cc_short = "&CC_" + hex(class_code >> 8, 4);

  DeviceNode node;
  // Both lists run from the most specific ID to the least. Windows ranks a driver match by its
  // position in them, hardware IDs ahead of compatible ones, so a new order would change which
  // driver counts as the best.
  node.hardware_ids = {ven_dev + subsys + rev, ven_dev + subsys, ven_dev + cc_full, ven_dev + cc_short};
  node.compatible_ids = {ven_dev + rev,
                         ven_dev,
                         ven + cc_full,
                         ven + cc_short,
                         ven,
                         "PCI\\CC_" + hex(class_code, 6),
                         "PCI\\CC_" + hex(class_code >> 8, 4)};
  // The instance part stands in for Windows' bus-location suffix: the sysfs
  // address "0000:00:1f.3" keeps it unique and stable across runs.
  std::string location = folder.filename().string();
  // The example address becomes "0000001f3" here and "0000001F3" in the ID.
  std::erase_if(location, [](char c) { return c == ':' || c == '.'; });
  node.id = ven_dev + subsys + rev + "\\3&0&0&" + base::ascii_upper(location);
  node.name = "PCI Device";
  for (const PciClass& known : kPciClasses) {
    if (known.base == class_code >> 16) {
      node.name = known.name;
    }
  }
  node.present = true;
  node.problem_code = kNoDriverProblem;
  for (const PciInBoxDriver& in_box : kPciInBoxDrivers) {
    // An Ethernet controller of class 0x020000 from a vendor other than the two listed passes the
    // mask test but fails the vendor test, so it keeps its generic name and its problem code.
    if ((class_code & in_box.mask) == in_box.class_code && (in_box.vendor == 0 || in_box.vendor == *vendor)) {
      install_in_box_driver(node, in_box.driver);
      break;
    }
  }
  return node;
}

// The vendor that Linux gives its own root hubs; Windows names those itself.
inline constexpr unsigned kLinuxFoundationVendor = 0x1D6B;

// USB devices that Windows drives out of the box, by the class of the device or,
// where the device leaves its class to its interfaces, of its one interface; a
// device of several interfaces gets the composite parent driver.
inline constexpr unsigned kUsbHubClass = 0x09;
inline constexpr InBoxDriver kUsbHub{"Generic USB Hub", "USB", "(Generic USB Hub)", "usb.inf"};
inline constexpr InBoxDriver kUsbComposite{"USB Composite Device", "USB", "(Standard USB Host Controller)", "usb.inf"};

struct UsbInterfaceDriver {
  unsigned interface_class;
  InBoxDriver driver;
};

constexpr UsbInterfaceDriver kUsbInterfaceDrivers[] = {
    {0x03, {"USB Input Device", "HIDClass", "(Standard system devices)", "input.inf"}},
    {0x08, {"USB Mass Storage Device", "USB", "Compatible USB storage device", "usbstor.inf"}},
};

// Returns a pointer into the constant tables, which the caller does not own, or null for a device
// that stays driverless. The hub class decides first, and another nonzero device class gets
// nothing. For device class 0, interfaces {0x03} give the input driver, {0x03, 0x08} the composite
// one, and {0xFF} or an empty list null.
const InBoxDriver* usb_in_box_driver(unsigned device_class, const std::vector<unsigned>& interface_classes) {
  if (device_class == kUsbHubClass) {
    return &kUsbHub;
  }
  if (device_class != 0 || interface_classes.empty()) {
    return nullptr;
  }
  if (interface_classes.size() > 1) {
    return &kUsbComposite;
  }
  for (const UsbInterfaceDriver& known : kUsbInterfaceDrivers) {
    if (known.interface_class == interface_classes.front()) {
      return &known.driver;
    }
  }
  return nullptr;
}

// The classes of a USB device's interfaces, which sysfs lists beside it as
// "<device>:<configuration>.<interface>".
std::vector<unsigned> usb_interface_classes(const std::vector<std::filesystem::path>& entries,
                                            const std::filesystem::path& device) {
  // The colon keeps a device apart from those plugged in behind it: "1-1:" matches the interface
  // "1-1:1.0" but not the device "1-1.2" or its interface "1-1.2:1.0".
  const std::string prefix = device.filename().string() + ":";
  std::vector<unsigned> classes;
  for (const auto& entry : entries) {
    if (entry.filename().string().starts_with(prefix)) {
      // An interface whose class cannot be read is not counted, and the count decides between the
      // composite driver and a single interface's driver.
      if (auto interface_class = read_hex_attribute(entry / "bInterfaceClass")) {
        classes.push_back(*interface_class);
      }
    }
  }
  return classes;
}

// Interface folders stand in the same listing but have no idVendor, so they drop out here and do
// not become nodes of their own. The root hubs drop out by their vendor number.
std::optional<DeviceNode> read_usb_device(const std::filesystem::path& folder,
                                          const std::vector<unsigned>& interface_classes) {
  const auto vendor = read_hex_attribute(folder / "idVendor");
  const auto product = read_hex_attribute(folder / "idProduct");
  if (!vendor || !product || *vendor == kLinuxFoundationVendor) {
    return std::nullopt;
  }
  const unsigned revision = read_hex_attribute(folder / "bcdDevice").value_or(0);
  const unsigned device_class = read_hex_attribute(folder / "bDeviceClass").value_or(0);
  const unsigned sub_class = read_hex_attribute(folder / "bDeviceSubClass").value_or(0);
  const unsigned protocol = read_hex_attribute(folder / "bDeviceProtocol").value_or(0);

  const std::string vid_pid = "USB\\VID_" + hex(*vendor, 4) + "&PID_" + hex(*product, 4);
  const std::string usb_class = "USB\\Class_" + hex(device_class, 2);
  DeviceNode node;
  node.hardware_ids = {vid_pid + "&REV_" + hex(revision, 4), vid_pid};
  node.compatible_ids = {usb_class + "&SubClass_" + hex(sub_class, 2) + "&Prot_" + hex(protocol, 2),
                         usb_class + "&SubClass_" + hex(sub_class, 2), usb_class};
  // The port path tells two identical devices apart: "1-1.4" becomes "1&1&4", so the ID ends in
  // "\5&0&0&1&1&4".
  std::string location = folder.filename().string();
  std::replace(location.begin(), location.end(), '-', '&');
  std::replace(location.begin(), location.end(), '.', '&');
  node.id = vid_pid + "\\5&0&0&" + location;
  node.name = read_attribute(folder / "product").value_or("");
  node.manufacturer = read_attribute(folder / "manufacturer").value_or("");
  node.present = true;
  node.problem_code = kNoDriverProblem;
  if (const InBoxDriver* driver = usb_in_box_driver(device_class, interface_classes)) {
    install_in_box_driver(node, *driver);
  }
  return node;
}

// Lets a baseboard with a blank name look the same in the machine facts as one with no name at
// all.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) {
    return std::nullopt;
  }
  return text;
}

// Follows the target this program was built for, not the processor it runs on: a 32-bit x86 build
// gives 0 on a 64-bit machine too. A target outside the three named gives 0xFFFF.
std::uint32_t host_architecture() {
#if defined(__x86_64__)
  return 9;
#elif defined(__aarch64__)
  return 12;
#elif defined(__i386__)
  return 0;
#else
  return 0xFFFF;
#endif
}

}  // namespace

DeviceTree read_host_devices(const std::filesystem::path& sys) {
  DeviceTree tree;
  add_fixed_devices(tree);
  for (const auto& folder : sorted_entries(sys / "bus" / "pci" / "devices")) {
    if (auto node = read_pci_device(folder)) {
      tree.devices.push_back(std::move(*node));
    }
  }
  // Listed once and kept, because the same folder holds both the devices and the interfaces that
  // usb_interface_classes looks for.
  const std::vector<std::filesystem::path> usb_entries = sorted_entries(sys / "bus" / "usb" / "devices");
  for (const auto& folder : usb_entries) {
    if (auto node = read_usb_device(folder, usb_interface_classes(usb_entries, folder))) {
      tree.devices.push_back(std::move(*node));
    }
  }
  return tree;
}

// Missing DMI files do not fail the call: manufacturer and model fall back to blank text, while
// the two baseboard values become absent.
MachineFacts read_host_machine(const std::filesystem::path& sys) {
  const std::filesystem::path dmi = sys / "class" / "dmi" / "id";
  MachineFacts facts;
  facts.manufacturer = read_attribute(dmi / "sys_vendor").value_or("");
  facts.model = read_attribute(dmi / "product_name").value_or("");
  facts.baseboard_product = non_empty(read_attribute(dmi / "board_name"));
  facts.baseboard_manufacturer = non_empty(read_attribute(dmi / "board_vendor"));
  facts.os = kDefaultOs;
  facts.build = kDefaultBuild;
  facts.processor_architecture = host_architecture();
  const char* user = ::getenv("USER");
  // The name also becomes a folder under drive_c/Users when a root is laid out from these facts.
  facts.user_name = user != nullptr ? user : "User";
  // Ends in the Linux user number, so two users of one host get different SIDs: user 1000 gets
  // "S-1-5-21-1000-1000-1000-1000".
  facts.user_sid = "S-1-5-21-1000-1000-1000-" + std::to_string(::getuid());
  return facts;
}

}  // namespace quillet::platform
