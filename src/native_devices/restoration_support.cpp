/*
 * Decides whether a device's earlier driver can be put back, by asking cheap questions first and
 * the system-wide one last. check_restoration_support goes from the recorded package to the
 * device's own properties, then to its class and driver keys in the registry, and ends with a scan
 * of the other devices. The class GUID text made near the start ties these steps together: it is
 * compared with the package, completes the registry path, names a registry value and must match
 * the driver key. The helpers read without a buffer where only presence matters, and an unexpected
 * error counts as a refusal.
 */
#include "native_devices/restoration_support.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/ascii.h"
#include "native_devices/recorded_device.h"

namespace quillet::native_devices {
namespace {

// The trailing backslash lets a class GUID or a whole driver key be appended as it stands, giving
// "...\Class\{guid}" or "...\Class\{guid}\0003".
inline constexpr std::string_view kClassKeyPrefix = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
inline constexpr std::string_view kCoDeviceInstallersKey = "SYSTEM\\CurrentControlSet\\Control\\CoDeviceInstallers";
// The order matters to the user only in that the first value found is the one named in the
// refusal.
inline constexpr std::array<std::string_view, 5> kClassKeyValues{"Installer32", "EnumPropPages32", "CoInstallers32",
                                                                 "UpperFilters", "LowerFilters"};
inline constexpr std::array<std::string_view, 3> kDriverKeyValues{"CoInstallers32", "Installer32", "EnumPropPages32"};
// The instance part of a driver key: "0000" to "9999".
inline constexpr std::size_t kDriverKeyInstanceDigits = 4;

struct AbsentProperty {
  platform::DeviceProperty property;
  std::string_view name;
};
// The names carry their own article because device_property_refusal puts them straight after "The
// device has ".
inline constexpr std::array<AbsentProperty, 3> kAbsentProperties{{
    {platform::DeviceProperty::Service, "an associated service"},
    {platform::DeviceProperty::UpperFilters, "upper filters"},
    {platform::DeviceProperty::LowerFilters, "lower filters"},
}};

// Case is folded first, so "MONITOR.INF" passes while "monitor.sys" does not. Only the ending of
// the name is judged, not the content.
bool is_metadata_file(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  return lower.size() >= 4 && (lower.ends_with(".inf") || lower.ends_with(".cat"));
}

// Absent: not set at all, or set with no bytes.
bool property_absent(const platform::DeviceInfoSet& set, const platform::DeviceInfoData& device,
                     platform::DeviceProperty property) {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // The empty buffer asks for the size alone. Any error other than "not found", including a
  // complaint about the buffer, leaves the property counted as present.
  const std::uint32_t error = set.get_property(device, property, type, {}, size);
  return error == platform::kErrorNotFound || (error == platform::kErrorSuccess && size == 0);
}

// A state without a recorded INF matches nothing, so a missing name cannot make two packages look
// shared.
bool names_inf(const std::optional<std::string>& inf, std::string_view name) {
  return inf && base::equal_ignore_ascii_case(*inf, name);
}

// Whether another device of the system uses the live or the previous package.
Result<void> check_shared_package_use(const model::DriverState& live, const model::DriverState& previous) {
  auto scan = platform::DeviceInfoSet::all_classes();
  if (!scan) {
    return fail(windows_error(kCannotInspectSharedUseText, scan.error()));
  }
  for (std::uint32_t index = 0;; ++index) {
    platform::DeviceInfoData other;
    // The loop has no bound of its own: success comes only from "no more items". Any other error
    // refuses, because the devices not yet seen could be using one of the packages.
    if (const std::uint32_t error = scan->enum_device(index, other); error != platform::kErrorSuccess) {
      if (error == platform::kErrorNoMoreItems) return {};
      return fail(windows_error(kSharedEnumerationIncompleteText, error));
    }
    // Tested after the enumeration has returned a device, so exactly 20,000 devices (indexes 0 to
    // 19,999) still pass and a device at index 20,000 refuses.
    if (index == kMaxSharedScanDevices) {
      return fail(kSharedEnumerationLimitText);
    }
    auto id = read_recorded_device_text(*scan, other, platform::DeviceProperty::InstanceId);
    if (!id) {
      return fail(id.error());
    }
    // The selected device normally uses the live package itself and would otherwise be reported as
    // sharing it. An unreadable ID refuses above, since the device could not be told apart from
    // the others.
    if (base::equal_ignore_ascii_case(*id, live.device_id)) {
      continue;
    }
    auto inf = read_recorded_device_text(*scan, other, platform::DeviceProperty::DriverInfPath);
    if (!inf) {
      // A failed text read does not say why it failed, so the property is queried again directly.
      // Only "not found" means a device with no INF, which can be passed over. An empty property
      // is not enough here, unlike in property_absent.
      std::uint32_t type = 0;
      std::uint32_t size = 0;
      if (scan->get_property(other, platform::DeviceProperty::DriverInfPath, type, {}, size) ==
          platform::kErrorNotFound) {
        continue;
      }
      return fail(kOtherDeviceUnverifiedText);
    }
    // Either package is enough. With live "oem12.inf" and previous "oem7.inf", another device on
    // "OEM7.INF" refuses.
    if (names_inf(live.inf, *inf) || names_inf(previous.inf, *inf)) {
      return fail(kSharedPackageText);
    }
  }
}

}  // namespace

// One sentence covers both presence and doubt because property_absent answers a plain bool and
// does not keep the two apart.
std::string device_property_refusal(std::string_view property_name) {
  return "The device has " + std::string(property_name) +
         ", or Windows could not prove its absence. This restoration subset excludes services, filters and custom "
         "installers.";
}

// The name may also be a class GUID, as the CoDeviceInstallers check passes one.
std::string registration_refusal(std::string_view value_name) {
  return "The live device/class registration contains " + std::string(value_name) +
         ", or its absence cannot be verified. Custom installers and filter effects are outside this restoration path.";
}

// The text has 38 characters: 32 hexadecimal digits, four hyphens and two braces. The 39th place
// in the array holds the NUL from snprintf, which the returned string leaves out.
std::string class_guid_text(const platform::Guid& guid) {
  std::array<char, 39> text{};
  std::snprintf(text.data(), text.size(), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.data1, guid.data2,
                guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                guid.data4[6], guid.data4[7]);
  return std::string(text.data(), 38);
}

Result<void> check_live_registration_value(std::string_view key_path, std::string_view value_name) {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  const std::uint32_t error = platform::get_machine_registry_value(key_path, value_name, type, {}, size);
  // Any other error, such as denied access, falls through to the refusal, so a value that cannot
  // be examined is treated like one that is set.
  if (error == platform::kErrorFileNotFound || (error == platform::kErrorSuccess && size == 0)) {
    return {};
  }
  return fail(registration_refusal(value_name));
}

// `device` must be an element of `set`, and `live.device_id` must identify that same device: the
// property reads use the first, while the final scan uses the second to leave it out.
Result<void> check_restoration_support(const platform::DeviceInfoSet& set, const platform::DeviceInfoData& device,
                                       const model::DriverState& live, const model::DriverState& previous,
                                       const catalog_readers::CatalogSignature& staged_package) {
  const catalog_readers::InfReview& effects = staged_package.effects;
  // All three facts are needed. An analysis that ended in an error refuses even when the subset
  // flag is set.
  if (!staged_package.authenticated || !effects.within_minimal_inf_subset || effects.analysis_error) {
    return fail(kUnsupportedPackageEffectsText);
  }
  const std::string class_text = class_guid_text(device.class_guid);
  // The package's spelling of the GUID may differ in case, so this comparison ignores it. The next
  // one can be exact, because class_guid_text writes lower-case digits and both constants are
  // lower-case.
  if (!effects.class_guid || !base::equal_ignore_ascii_case(*effects.class_guid, class_text)) {
    return fail(kPackageClassDiffersText);
  }
  if (class_text != kMonitorClassGuidText && class_text != kUsbDeviceClassGuidText) {
    return fail(kUnsupportedClassText);
  }
  if (!std::all_of(
          staged_package.files.begin(), staged_package.files.end(),
          [](const catalog_readers::PackageFileCheck& file) { return is_metadata_file(file.relative_name); })) {
    return fail(kPayloadFilesText);
  }
  for (const AbsentProperty& each : kAbsentProperties) {
    if (!property_absent(set, device, each.property)) {
      return fail(device_property_refusal(each.name));
    }
  }
  const std::string class_key = std::string(kClassKeyPrefix) + class_text;
  // These values sit on the class key and apply to the whole device class, so they count even when
  // the device's own properties are clear.
  for (const std::string_view value : kClassKeyValues) {
    if (auto checked = check_live_registration_value(class_key, value); !checked) {
      return checked;
    }
  }
  // Under this key the value names are themselves class GUIDs, so the class text is passed as the
  // value name and not as part of the path.
  if (auto checked = check_live_registration_value(kCoDeviceInstallersKey, class_text); !checked) {
    return checked;
  }
  auto driver_key = read_recorded_device_text(set, device, platform::DeviceProperty::Driver);
  if (!driver_key) {
    return fail(driver_key.error());
  }
  // The expected form is "{class guid}\0003". Splitting at the first backslash leaves any further
  // one in the instance part, where "0003\x" fails both the length and the digit test.
  const std::size_t backslash = driver_key->find('\\');
  if (backslash == std::string::npos) {
    return fail(kIncompleteDriverKeyText);
  }
  const std::string_view key_class = std::string_view(*driver_key).substr(0, backslash);
  const std::string_view instance = std::string_view(*driver_key).substr(backslash + 1);
  // This has to come before the loop below, which appends the text to a registry path. Once it
  // passes, the text can only be this device's class GUID, a backslash and four digits.
  if (!base::equal_ignore_ascii_case(key_class, class_text) || instance.size() != kDriverKeyInstanceDigits ||
      !std::all_of(instance.begin(), instance.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(kUnsupportedDriverKeyText);
  }
  for (const std::string_view value : kDriverKeyValues) {
    if (auto checked = check_live_registration_value(std::string(kClassKeyPrefix) + *driver_key, value); !checked) {
      return checked;
    }
  }
  // Left until last because it reads properties of the system's other devices, which is wasted
  // work if an earlier check refuses.
  return check_shared_package_use(live, previous);
}

}  // namespace quillet::native_devices
