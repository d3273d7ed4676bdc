/*
 * Checks a PC's devices against the pinned Ethernet kit and Intel's driver-support catalog and
 * reports offers, update candidates and one status row. The Ethernet review runs first, device by
 * device. The catalog is fetched only when some other Intel device is present; its three JSON
 * members are read, one OS entry is chosen, and each usable device gets the package with the
 * highest driver version. Failures become a status word and a sentence instead of leaving the
 * function. The selected packages are borrowed from the parsed catalog, which must outlive the
 * walk.
 */
#include "vendors/intel/intel_updates.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/white_space.h"
#include "formats/url.h"
#include "formats/zip/zip_reader.h"
#include "json/record.h"
#include "vendors/intel/intel_catalog_records.h"
#include "vendors/intel/intel_hosts.h"
#include "vendors/intel/intel_package_address.h"

namespace quillet::vendors::intel {
namespace {

namespace status = model::source_status;

// Length of a date such as 2024-05-31; is_release_date expects its dashes at positions 4 and 7.
constexpr std::size_t kCatalogDateBytes = 10;
constexpr std::size_t kMinCreatedBytes = 10;
constexpr std::size_t kMaxCreatedBytes = 40;
// Length of both prefixes that has_catalog_device compares, PCI\VEN_8086& and USB\VID_8087&.
constexpr std::size_t kMinIntelIdBytes = 13;
constexpr std::size_t kMaxConfigurationPathBytes = 256;
constexpr std::size_t kMinPackageFileNameBytes = 4;
constexpr std::size_t kMaxPackageFileNameBytes = 128;
constexpr std::size_t kSha1HexDigits = 40;
// Length of VEN_8086&DEV_ and of VID_8087&PID_, so a shorter value could not hold either prefix.
constexpr std::size_t kMinDetectionValueBytes = 13;
constexpr std::size_t kMaxDetectionValueBytes = 64;
constexpr std::size_t kMaxOfferNameBytes = 160;
constexpr std::size_t kMaxOfferVersionBytes = 32;
constexpr std::string_view kConfigurationPagePath = "/content/www/us/en/download/";
constexpr std::string_view kEthernetSentenceTail =
    " Ethernet device(s) matched the reviewed Windows 11 x64 base INFs in Intel bundle 31.3.";

bool is_status(std::string_view text, std::string_view word) { return text == word; }

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Step 4: a present device outside the Ethernet kit with an Intel PCI or USB hardware ID.
bool has_catalog_device(const model::Inventory& inventory) {
  // Devices the Ethernet kit covers do not count, so a PC whose only Intel devices are those
  // causes no catalog download.
  return std::ranges::any_of(inventory.devices, [&](const model::Device& device) {
    return device.present && !match_intel_ethernet_adapters(inventory, device) &&
           std::ranges::any_of(device.hardware_ids, [](const std::string& id) {
             // An ID shorter than the prefix cannot match. Only the first 13 bytes are
             // upper-cased, which makes the comparison ignore case.
             if (id.size() < kMinIntelIdBytes) return false;
             const std::string prefix = base::ascii_upper(std::string_view(id).substr(0, kMinIntelIdBytes));
             return prefix == "PCI\\VEN_8086&" || prefix == "USB\\VID_8087&";
           });
  });
}

// What the catalog half of the check yields. The facts are keyed by offer id, and an empty message
// lets the caller supply its own sentence.
struct CatalogPart {
  std::string status{};
  std::string message{};
  std::vector<model::VendorUpdateOffer> offers{};
  std::map<std::string, IntelPackageFacts, std::less<>> facts{};
};

// Ends the catalog half without offers. When walk_devices returns this in the middle of its loop,
// the offers gathered so far are dropped with it.
CatalogPart ended(std::string_view status_word, std::string_view message) {
  return CatalogPart{.status = std::string(status_word), .message = std::string(message)};
}

// The catalog archive's body, bounded before and while it is read.
Result<std::string> fetch_catalog(const IntelCheckServices& services) {
  const std::string address =
      "https://" + std::string(hosts::kIntelDsaDataHost) + std::string(hosts::kIntelCatalogPath);
  auto url = formats::parse_absolute_url(address);
  if (!url) return fail(kInvalidIntelCatalogAddressText);
  auto response = downloads::fetch_official_metadata(*url, kIntelCatalogTimeouts, services.network,
                                                     downloads::official_cancel_flag(services.cancel));
  if (!response) return fail(response.error());
  // The answer's head is judged before the body is read, so an answer refused here costs no body
  // transfer.
  if (!downloads::is_whole_metadata_answer((*response)->head(), kMaxIntelCatalogBytes)) {
    return fail(ErrorKind::unavailable, kIntelCatalogUnavailableText);
  }
  auto body = downloads::read_official_body(**response, kMaxIntelCatalogBytes);
  // The reader's own error is replaced by one fixed sentence of kind io, whereas a failed request
  // above keeps its error.
  if (!body) return fail(ErrorKind::io, kCannotReadIntelCatalogText);
  if (body->empty() || body->size() > kMaxIntelCatalogBytes) return fail(kIntelCatalogSizeText);
  return body;
}

bool is_64_bit_client_windows(const model::Machine& machine) {
  // The OS name must contain "windows" and not "server" in any case: "Microsoft Windows 11 Pro"
  // passes, "Windows Server 2022" does not, and an empty name fails.
  const std::string os = base::ascii_lower(machine.os);
  return machine.architecture.size() == 3 && base::equal_ignore_ascii_case(machine.architecture, "x64") &&
         os.find("windows") != std::string::npos && os.find("server") == std::string::npos &&
         machine.os.size() <= kMaxIntelOsTextBytes;
}

bool describes_machine(const IntelOs& os, std::uint32_t build) {
  // Windows 11 also reports version 10.0, so the build number tells releases apart. A lower bound
  // is required and an absent upper bound leaves the range open: with a minimum of 22000 and no
  // maximum, build 26100 fits.
  return os.can_match && os.is_64_bit && !os.is_server && os.version == "10.0" && os.build_min &&
         build >= *os.build_min && (!os.build_max || build <= *os.build_max);
}

// The one OS entry that describes this PC, or none.
const IntelOs* select_os(const IntelOsList& list, const model::Machine& machine) {
  if (!is_64_bit_client_windows(machine)) return nullptr;
  const IntelOs* selected = nullptr;
  for (const IntelOs& os : list.operating_systems) {
    if (!describes_machine(os, machine.build)) continue;
    // Two entries that both fit give no basis for a choice, so the result is none and not the
    // first of them.
    if (selected) return nullptr;
    selected = &os;
  }
  return selected;
}

bool is_evaluated_device(const model::Device& device) {
  // Only a working device or one without a driver is evaluated; any other problem code skips it.
  // The ID goes into offers and into the hashed offer identity, so it must be non-empty printable
  // ASCII.
  return device.present && (device.problem_code == 0 || device.problem_code == kIntelNoDriverProblemCode) &&
         device.hardware_ids.size() <= kMaxIntelDeviceHardwareIds && !device.id.empty() &&
         device.id.size() <= kMaxIntelDeviceIdBytes &&
         std::ranges::all_of(device.id, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool is_configuration_page(const std::optional<std::string>& url) {
  if (!url) return false;
  // The prefix ends in a slash after a fixed host and path, so a longer host name that merely
  // begins like Intel's cannot pass.
  const std::string prefix = "https://" + std::string(hosts::kIntelWebHost) + std::string(kConfigurationPagePath);
  if (!url->starts_with(prefix)) return false;
  const std::string_view rest = std::string_view(*url).substr(prefix.size());
  // The allowed characters leave out "?", "#" and "%", so the page address carries no query,
  // fragment or escape.
  return rest.size() <= kMaxConfigurationPathBytes && rest.find("..") == std::string_view::npos &&
         std::ranges::all_of(rest, [](char c) { return is_letter_or_digit(c) || c == '-' || c == '.' || c == '/'; });
}

bool is_considered_configuration(const IntelConfiguration& configuration) {
  // This also guarantees that the url is present; walk_devices dereferences it later without
  // asking again. Packages limited to Intel systems or to certain boards or models are passed
  // over, as are betas.
  return is_configuration_page(configuration.url) && !configuration.is_beta && !configuration.intel_system_only &&
         configuration.board_numbers == 0 && configuration.model_numbers == 0 && !configuration.files.empty();
}

bool is_mirror_file_url(const IntelConfiguration& configuration, std::string_view url) {
  // The folder must be the configuration's own id: for id 12345 only files directly under /12345/
  // on the mirror fit. The name below may hold no slash, which rules out deeper folders.
  const std::string prefix =
      "https://" + std::string(hosts::kIntelDownloadMirrorHost) + "/" + std::to_string(configuration.id) + "/";
  if (!url.starts_with(prefix)) return false;
  const std::string_view name = url.substr(prefix.size());
  return name.size() >= kMinPackageFileNameBytes && name.size() <= kMaxPackageFileNameBytes &&
         name.find("..") == std::string_view::npos && name.ends_with(".exe") &&
         std::ranges::all_of(name, [](char c) { return is_letter_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

bool holds(const std::vector<std::string>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

// The configuration's one package file for the selected OS, when it passes the mirror rules.
const IntelPackageFile* package_file_for(const IntelConfiguration& configuration, std::string_view dsa_id) {
  const IntelPackageFile* found = nullptr;
  for (const IntelPackageFile& file : configuration.files) {
    if (!holds(file.operating_systems, dsa_id)) continue;
    // A second file for the same OS makes the choice unclear, so the configuration gives no
    // package at all.
    if (found) return nullptr;
    found = &file;
  }
  // The null test comes first because the others read the file. The address must also pass the
  // shared package rule, which the registered offer_address applies to catalog offers too. The
  // hash may be in either case here and is lower-cased when the facts are stored.
  if (!found || !is_mirror_file_url(configuration, found->url) || !check_intel_package_address(found->url) ||
      !base::is_hex_any_case(found->hash, kSha1HexDigits) || found->size < 1 || found->size > kMaxIntelPackageBytes) {
    return nullptr;
  }
  return found;
}

std::string_view class_of_category(std::string_view category) {
  if (category == "Bluetooth") return "Bluetooth";
  if (category == "Graphics") return "Display";
  if (category == "Wireless") return "Net";
  // An empty class makes considered_component_version drop the component, so other categories
  // never produce an offer.
  return {};
}

std::optional<IntelVersion> considered_component_version(const IntelComponent& component, const model::Device& device,
                                                         std::string_view dsa_id) {
  const std::string_view device_class = class_of_category(component.category);
  // An empty override list means no OS restriction; otherwise it must name the selected OS. The
  // installed class must agree with the category, except for a device without a driver, which is
  // not held to it. The version is tested for presence last, since the return below dereferences
  // it.
  if (device_class.empty() || component.detection_type != "Default" || component.version_comparison_mask ||
      component.detection_values.empty() || component.detection_values.size() > kMaxIntelDetectionValues ||
      !(component.operating_system_overrides.empty() || holds(component.operating_system_overrides, dsa_id)) ||
      (device.problem_code != kIntelNoDriverProblemCode &&
       !base::equal_ignore_ascii_case(device.device_class, device_class)) ||
      !component.version) {
    return std::nullopt;
  }
  // A version that is not four parts of one to five digits ends as nothing, just like a component
  // that does not apply.
  return parse_intel_version(*component.version);
}

// The bus prefix a usable detection value takes, or nothing.
std::optional<std::string_view> detection_prefix(std::string_view value) {
  if (value.size() < kMinDetectionValueBytes || value.size() > kMaxDetectionValueBytes) return std::nullopt;
  // Lower-case letters and backslashes are refused, so the value cannot bring a bus prefix of its
  // own.
  if (!std::ranges::all_of(value, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&' || c == '*' || c == '_';
      })) {
    return std::nullopt;
  }
  // Catalog values come without the bus: VEN_8086&DEV_A0F0 is matched as PCI\VEN_8086&DEV_A0F0.
  if (value.starts_with("VEN_8086&DEV_")) return "PCI\\";
  if (value.starts_with("VID_8087&PID_")) return "USB\\";
  return std::nullopt;
}

// The best package found so far for one device. The pointers borrow from the configurations being
// searched, and a null configuration means that nothing matched.
struct Selection {
  const IntelConfiguration* configuration = nullptr;
  const IntelPackageFile* file = nullptr;
  const IntelComponent* component = nullptr;
  std::string detection_value{};
  IntelVersion version{};
  bool ambiguous = false;
};

void consider(Selection& selection, const IntelConfiguration& configuration, const IntelPackageFile& file,
              const IntelComponent& component, std::string_view value, const IntelVersion& version) {
  if (!selection.configuration || version > selection.version) {
    selection = Selection{&configuration, &file, &component, std::string(value), version, false};
  } else if (version == selection.version && file.url != selection.file->url) {
    selection.ambiguous = true;
  }
}

Selection select_package(const model::Device& device, std::span<const IntelConfiguration> configurations,
                         std::string_view dsa_id) {
  Selection selection;
  for (const IntelConfiguration& configuration : configurations) {
    if (!is_considered_configuration(configuration)) continue;
    // The file depends on the configuration and OS alone, so it is settled once, before any
    // component is looked at.
    const IntelPackageFile* file = package_file_for(configuration, dsa_id);
    if (!file) continue;
    for (const IntelComponent& component : configuration.components) {
      const auto version = considered_component_version(component, device, dsa_id);
      if (!version) continue;
      for (const std::string& value : component.detection_values) {
        const auto prefix = detection_prefix(value);
        if (!prefix || !device_matches_intel_pattern(device, std::string(*prefix) + value)) continue;
        consider(selection, configuration, *file, component, value, *version);
        // One matching value is enough: the component's other values would bring the same version
        // and file, which consider ignores.
        break;
      }
    }
  }
  return selection;
}

// The version word of a selected device (step 16), or none.
std::optional<std::string_view> catalog_status(const model::Device& device, const IntelVersion& offered) {
  if (device.problem_code == kIntelNoDriverProblemCode) {
    // A device that reports no driver but still names a provider contradicts itself and gets no
    // offer.
    return device.provider ? std::nullopt : std::optional(model::version_status::kMissing);
  }
  if (!device.provider) return std::nullopt;
  // Windows' own driver counts as no Intel driver, so the package is offered as missing and no
  // versions are compared.
  if (*device.provider == "Microsoft") return model::version_status::kMissing;
  if (*device.provider == "Intel" || *device.provider == "Intel Corporation") {
    const auto installed = device.driver_version ? parse_intel_version(*device.driver_version) : std::nullopt;
    // An absent or unreadable installed version is still reported, but as unknown, which
    // walk_devices does not make downloadable.
    if (!installed) return model::version_status::kUnknown;
    return compare_intel_versions(offered, *installed);
  }
  // A driver from any other provider, such as a PC maker, yields no offer.
  return std::nullopt;
}

// Names lose the marks Intel decorates them with, and runs of white space become one space.
std::string cleaned_name(std::string_view name) {
  // "Intel® Wi-Fi*  Driver" becomes "Intel Wi-Fi Driver": marks go first, then the words are
  // joined again.
  std::string stripped;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '*') continue;
    if (name.substr(i).starts_with("\u00AE")) {
      // One less than the mark's length, because the loop's own increment steps over the last
      // byte: the two-byte ® adds 1, the three-byte ™ adds 2.
      i += std::string_view("\u00AE").size() - 1;
      continue;
    }
    if (name.substr(i).starts_with("\u2122")) {
      i += std::string_view("\u2122").size() - 1;
      continue;
    }
    stripped += name[i];
  }
  std::string joined;
  std::size_t position = 0;
  for (std::string_view word = base::next_word(stripped, position); !word.empty();
       word = base::next_word(stripped, position)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

bool is_displayable_name(std::string_view name) {
  // The limit counts UTF-8 bytes, not characters. Control bytes and angle brackets are refused
  // below, while other multi-byte characters pass.
  if (name.empty() || name.size() > kMaxOfferNameBytes) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '<' || byte == '>') return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return true;
}

bool is_release_date(std::string_view date) {
  // Only the shape of the first ten bytes is checked. Text after them, such as a time of day, is
  // allowed, and walk_devices cuts it off.
  if (date.size() < kCatalogDateBytes) return false;
  for (std::size_t i = 0; i < kCatalogDateBytes; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : !(date[i] >= '0' && date[i] <= '9')) return false;
  }
  return true;
}

std::string size_in_megabytes(std::uint64_t size) {
  // One digit after the point, truncated as the decimal division gives it.
  const std::uint64_t tenths = size / 100'000;
  // 350,780,000 bytes give 3507 tenths and read "350.7 MB"; anything under 100,000 bytes reads
  // "0.0 MB".
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// The inventory, configurations and OS entry are borrowed from the caller and must live until
// walk_devices returns; the date is a copy.
struct CatalogInputs {
  const model::Inventory& inventory;
  std::span<const IntelConfiguration> configurations;
  const IntelOs& os;
  std::string catalog_date;
  std::uint64_t started;
};

// Steps 15 to 19 over the read catalog.
CatalogPart walk_devices(const CatalogInputs& in) {
  CatalogPart part;
  std::vector<std::string> notes;
  std::size_t matched = 0;
  std::map<std::string_view, std::size_t> counts;
  // Written once because every offer's identity contains it. A failure counts only when a device
  // reaches the identity step, so a walk without such a device still succeeds.
  auto machine = json::write_checked(in.inventory.machine);
  for (const model::Device& device : in.inventory.devices) {
    if (!is_evaluated_device(device)) continue;
    const Selection selection = select_package(device, in.configurations, in.os.dsa_id);
    if (!selection.configuration) continue;
    // An ambiguous device leaves a note and is not counted as matched.
    if (selection.ambiguous) {
      notes.push_back("Intel lists more than one package with the same driver version for " + device.name + ".");
      continue;
    }
    const auto version_status = catalog_status(device, selection.version);
    if (!version_status) continue;
    // Counted before the name, version and date are checked, so this total can be larger than the
    // five status counts together.
    ++matched;
    const IntelConfiguration& configuration = *selection.configuration;
    const std::string name = cleaned_name(configuration.name);
    const std::string_view version = base::trim_white_space(configuration.version);
    if (!is_displayable_name(name) || version.empty() || version.size() > kMaxOfferVersionBytes ||
        !is_release_date(configuration.display_release_date)) {
      notes.push_back("Intel lists an unsupported name, date or version for package " +
                      std::to_string(configuration.id) + ".");
      continue;
    }
    const IntelPackageFile& file = *selection.file;
    const std::string available = intel_version_text(selection.version);
    auto url_text = json::write_checked(file.url);
    auto hash_text = json::write_checked(file.hash);
    auto device_text = json::write_checked(device);
    // One value that cannot be written as JSON ends the whole catalog half with an error, not just
    // this device.
    for (const Result<std::string>* written : {&machine, &url_text, &hash_text, &device_text}) {
      if (!*written) return ended(status::kError, written->error().text);
    }
    // The identity is a JSON array of package id, URL, hash, version, machine and device. Its
    // digest forms the offer id, so a change in any of these gives a new id. The version is quoted
    // by hand because it holds only digits and dots.
    const std::string identity = "[" + std::to_string(configuration.id) + "," + *url_text + "," + *hash_text + "," +
                                 "\"" + available + "\"," + *machine + "," + *device_text + "]";
    // The mirror rule has already required a slash before the name, so rfind finds one.
    const std::string file_name = file.url.substr(file.url.rfind('/') + 1);
    const bool missing = *version_status == model::version_status::kMissing;
    // Each result is offered for display, but only a missing or newer driver can be downloaded;
    // same, older and unknown stay informational. The configuration page serves as both metadata
    // and license address.
    model::VendorUpdateOffer offer{
        .id = std::string(kIntelCatalogOfferPrefix) + base::sha256_hex(identity),
        .vendor = std::string(kIntelVendor),
        .device_ids = {device.id},
        .device_names = {device.name},
        .title = name + " " + std::string(version),
        .installed_version = device.driver_version,
        .installed_display_version = std::nullopt,
        .available_version = available,
        .version_status = std::string(*version_status),
        .channel = std::string(kIntelDsaChannel),
        .release_date = configuration.display_release_date.substr(0, kCatalogDateBytes),
        .metadata_url = *configuration.url,
        .package_url = file.url,
        .license_url = *configuration.url,
        .size_display = size_in_megabytes(file.size),
        .hardware_match = "Intel's Driver & Support Assistant catalog lists " + selection.detection_value +
                          " for this " + base::ascii_lower(selection.component->category) +
                          " package, whose driver version is " + available + ".",
        .os_match = "Intel lists " + in.os.dsa_id + " for " + file_name + ".",
        .can_download = missing || *version_status == model::version_status::kNewer,
        .can_install = false,
        .caveats = {"Download only. The Intel installer is kept as an inert file after its Intel Corporation "
                    "signature, exact size (" +
                        std::to_string(file.size) +
                        " bytes) and Intel's published SHA-1 are verified. No driver is installed.",
                    missing ? std::string("No Intel driver is installed for this device (no driver, or Windows' own "
                                          "driver).")
                            : "Installed Intel driver " + device.driver_version.value_or("unknown") +
                                  "; Intel's package carries " + available + ".",
                    "Intel's license terms are shown by its installer; downloading does not record acceptance. PC "
                    "makers may customize Intel drivers, and Intel recommends checking with them first."},
        .checked_at = in.started};
    ++counts[*version_status];
    // The facts must be stored before the next line moves the offer away, since they are keyed by
    // its id. Lower-casing the hash gives the form IntelPackageFacts asks for.
    part.facts.insert_or_assign(offer.id, IntelPackageFacts{base::ascii_lower(file.hash), file.size});
    part.offers.push_back(std::move(offer));
  }
  // The catalog was read, so the status is checked even when no device matched. Indexing counts
  // below yields 0 for a word that never occurred.
  part.status = std::string(status::kChecked);
  part.message = std::to_string(matched) +
                 " Intel graphics, Wi-Fi and Bluetooth devices matched Intel's Driver & Support Assistant catalog of " +
                 in.catalog_date + ": " + std::to_string(counts[model::version_status::kNewer]) + " newer, " +
                 std::to_string(counts[model::version_status::kMissing]) + " without an Intel driver, " +
                 std::to_string(counts[model::version_status::kSame]) + " same, " +
                 std::to_string(counts[model::version_status::kOlder]) + " older, " +
                 std::to_string(counts[model::version_status::kUnknown]) + " incomparable.";
  // The number covers all notes, but only the first one is spelled out.
  if (!notes.empty()) part.message += " " + std::to_string(notes.size()) + " device(s) skipped: " + notes.front();
  return part;
}

// Steps 4 to 19.
CatalogPart catalog_part(const model::Inventory& inventory, const IntelCheckServices& services, std::uint64_t started) {
  // Decided before any network use. The empty message makes the caller put in its sentence for a
  // PC without such a device.
  if (inventory.devices.empty() || !has_catalog_device(inventory)) return ended(status::kNotApplicable, "");
  auto body = fetch_catalog(services);
  if (!body) return ended(status::kError, body.error().text);
  // The members are read back by position below, so this order and the indexes 0, 1 and 2 must
  // change together.
  const std::array<std::string, 3> names{"meta.json", "os.json", "software-configurations.json"};
  auto members = formats::zip::read_metadata_members(*body, names, kZipNoDirectoryText);
  if (!members) return ended(status::kError, members.error().text);
  auto meta = read_intel_catalog_meta((*members)[0]);
  if (!meta) return ended(status::kError, kInvalidIntelMetadataText);
  // The catalog date is the first ten bytes, which must not split a character.
  if (!meta->created || meta->created->size() < kMinCreatedBytes || meta->created->size() > kMaxCreatedBytes ||
      (meta->created->size() > kCatalogDateBytes &&
       (static_cast<unsigned char>((*meta->created)[kCatalogDateBytes]) & 0xC0) == 0x80)) {
    return ended(status::kError, kIntelMetadataCreatedText);
  }
  // Both values must match exactly; another data version is refused before the two other members
  // are parsed.
  if (meta->data_version != "1.0" || meta->source_environment != "Prod") {
    return ended(status::kError, kIntelCatalogFormatText);
  }
  auto os_list = read_intel_os_list((*members)[1]);
  if (!os_list) return ended(status::kError, kInvalidIntelOsListText);
  auto configurations = read_intel_configurations((*members)[2]);
  if (!configurations) return ended(status::kError, kInvalidIntelConfigurationsText);
  // An empty configuration list is an error, not a catalog without matches. The upper limits bound
  // the work of the nested search that follows.
  if (configurations->empty() || configurations->size() > kMaxIntelConfigurations ||
      os_list->operating_systems.size() > kMaxIntelOsEntries) {
    return ended(status::kError, kIntelCatalogLimitsText);
  }
  const IntelOs* os = select_os(*os_list, inventory.machine);
  // A PC that no single OS entry describes ends in an error, because its Intel devices could not
  // be compared.
  if (!os) return ended(status::kError, kIntelWindowsReleaseText);
  if (inventory.devices.size() > kMaxIntelDevices) return ended(status::kError, kIntelDeviceBoundText);
  // The pointer and span passed here reach into os_list and configurations, which stay alive until
  // the walk returns.
  return walk_devices(CatalogInputs{.inventory = inventory,
                                    .configurations = *configurations,
                                    .os = *os,
                                    .catalog_date = meta->created->substr(0, kCatalogDateBytes),
                                    .started = started});
}

}  // namespace

IntelCheck evaluate_official_vendor_metadata(const model::Inventory& inventory, const IntelCheckServices& services) {
  // Read once so that all offers of one check carry the same time; the status row takes a later
  // reading at the end.
  const std::uint64_t started = services.clock.now_unix_seconds();
  IntelCheck check;
  std::string status_word;
  std::string message;
  // Past the device limit neither half runs, and the result is one error row without offers.
  if (inventory.devices.size() > kMaxIntelDevices) {
    status_word = status::kError;
    message = kIntelDeviceBoundText;
  } else {
    std::vector<model::VendorUpdateOffer> ethernet;
    std::optional<std::string> ethernet_failure;
    for (const model::Device& device : inventory.devices) {
      auto offer = review_intel_ethernet_kit(inventory, device, started, services.ethernet);
      if (!offer) {
        // The Ethernet half is all or nothing: one failure drops the offers already gathered and
        // stops the loop. The catalog half still runs afterwards.
        ethernet_failure = offer.error().text;
        ethernet.clear();
        break;
      }
      // A successful but empty answer means there is no offer for this device, which is not a
      // failure.
      if (*offer) ethernet.push_back(std::move(**offer));
    }
    CatalogPart catalog = catalog_part(inventory, services, started);
    // Catalog offers are kept whatever the Ethernet half gave, so a row with status error can come
    // with offers.
    check.offers = std::move(catalog.offers);
    check.package_facts = std::move(catalog.facts);
    if (ethernet_failure) {
      status_word = status::kError;
      message = *ethernet_failure;
    } else if (!ethernet.empty()) {
      message = catalog.message;
      if (!message.empty()) message += ' ';
      message += std::to_string(ethernet.size()) + std::string(kEthernetSentenceTail);
      // Ethernet offers beside a failed catalog make the result partial. A catalog that did not
      // apply still counts as checked.
      status_word = is_status(catalog.status, status::kError) ? status::kPartial : status::kChecked;
      // Appended after the catalog's offers and before the loop below, so that they too can become
      // update candidates.
      std::ranges::move(ethernet, std::back_inserter(check.offers));
    } else {
      status_word = catalog.status;
      message = catalog.message.empty() ? std::string(kNoIntelDeviceText) : catalog.message;
    }
  }
  for (const model::VendorUpdateOffer& offer : check.offers) {
    // Only downloadable offers become candidates; the others remain in check.offers as version
    // information.
    if (offer.can_download) check.updates.push_back(intel_offer_to_candidate(offer));
  }
  check.statuses.push_back(model::SourceStatus{.id = std::string(kIntelSourceId),
                                               .name = std::string(kIntelSourceName),
                                               .status = std::move(status_word),
                                               .message = std::move(message),
                                               .checked_at = services.clock.now_unix_seconds()});
  return check;
}

sources::SourceAnswer intel_source_answer(const IntelCheck& check) {
  // The names shift here: candidates go out as offers, while the full offers, including those that
  // cannot be downloaded, go out as version checks.
  sources::SourceAnswer answer;
  answer.offers = check.updates;
  answer.rows = check.statuses;
  answer.version_checks = check.offers;
  return answer;
}

sources::SourceAnswer IntelScanSource::check(const model::Inventory& inventory,
                                             const sources::SourceCheckContext& context) {
  // The context's cancel flag goes along by address, so a cancelled scan can also stop the catalog
  // request.
  return intel_source_answer(evaluate_official_vendor_metadata(
      inventory, IntelCheckServices{.network = network_, .clock = context.clock, .cancel = &context.cancel.flag()}));
}

}  // namespace quillet::vendors::intel
