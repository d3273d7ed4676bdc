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

std::optional<std::string> read_attribute(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line.size() > kMaxAttributeBytes) {
    return std::nullopt;
  }
  return std::string(base::trim_ascii_white_space(line));
}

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
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::string hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

std::vector<std::filesystem::path> sorted_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct PciClass {
  unsigned base;
  std::string_view device_class;
  std::string_view name;
};

// The Windows setup class and the generic name Windows gives a PCI device of
// each base class before a driver is installed.
constexpr PciClass kPciClasses[] = {
    {0x01, "SCSIAdapter", "Mass Storage Controller"},
    {0x02, "Net", "Ethernet Controller"},
    {0x03, "Display", "Video Controller"},
    {0x04, "MEDIA", "Multimedia Audio Controller"},
    {0x05, "System", "PCI Memory Controller"},
    {0x06, "System", "PCI Bridge"},
    {0x07, "Ports", "PCI Simple Communications Controller"},
    {0x08, "System", "Base System Device"},
    {0x0C, "USB", "Universal Serial Bus (USB) Controller"},
    {0x0D, "Net", "Network Controller"},
    {0x10, "System", "PCI Encryption/Decryption Controller"},
    {0x11, "System", "PCI Data Acquisition and Signal Processing Controller"},
    {0x12, "System", "Processing Accelerator"},
};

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
  const std::string subsys = "&SUBSYS_" + hex(subsystem_device, 4) + hex(subsystem_vendor, 4);
  const std::string rev = "&REV_" + hex(revision, 2);
  const std::string cc_full = "&CC_" + hex(class_code, 6);
  const std::string cc_short = "&CC_" + hex(class_code >> 8, 4);

  DeviceNode node;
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
  std::erase_if(location, [](char c) { return c == ':' || c == '.'; });
  node.id = ven_dev + subsys + rev + "\\3&0&0&" + base::ascii_upper(location);
  node.device_class = "System";
  node.name = "PCI Device";
  for (const PciClass& known : kPciClasses) {
    if (known.base == class_code >> 16) {
      node.device_class = known.device_class;
      node.name = known.name;
    }
  }
  node.present = true;
  node.problem_code = kNoDriverProblem;
  return node;
}

// The vendor that Linux gives its own root hubs; Windows names those itself.
inline constexpr unsigned kLinuxFoundationVendor = 0x1D6B;

std::optional<DeviceNode> read_usb_device(const std::filesystem::path& folder) {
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
  std::string location = folder.filename().string();
  std::replace(location.begin(), location.end(), '-', '&');
  std::replace(location.begin(), location.end(), '.', '&');
  node.id = vid_pid + "\\5&0&0&" + location;
  node.name = read_attribute(folder / "product").value_or("");
  node.manufacturer = read_attribute(folder / "manufacturer").value_or("");
  node.device_class = "USB";
  node.present = true;
  node.problem_code = kNoDriverProblem;
  return node;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) {
    return std::nullopt;
  }
  return text;
}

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
  for (const auto& folder : sorted_entries(sys / "bus" / "pci" / "devices")) {
    if (auto node = read_pci_device(folder)) {
      tree.devices.push_back(std::move(*node));
    }
  }
  for (const auto& folder : sorted_entries(sys / "bus" / "usb" / "devices")) {
    if (auto node = read_usb_device(folder)) {
      tree.devices.push_back(std::move(*node));
    }
  }
  return tree;
}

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
  facts.user_name = user != nullptr ? user : "User";
  facts.user_sid = "S-1-5-21-1000-1000-1000-" + std::to_string(::getuid());
  return facts;
}

}  // namespace quillet::platform
