/*
 * Finds out whether the Realtek LAN or audio driver in the board vendor's archives suits a device
 * of the scanned PC, and turns the answer into offers and status rows. The scan enters through
 * MsiScanSource::check, which refuses unsupported boards and ambiguous inventories before anything
 * is fetched. Each table row with a plausible device then gets a task of its own: it reads the
 * archive's directory, INF and catalog, verifies the INF against the catalog, and only then
 * matches devices. A row's failure becomes that row's error status and leaves the other row alone.
 * Rows share only the constant table and the caller's inventory, network policy and clock, which
 * have to outlive the tasks.
 */
#include "vendors/msi/msi_board_source.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/scoped_task.h"
#include "hardware_queries/query_planner.h"
#include "trust/catalog_membership.h"
#include "vendors/common/inf_membership.h"
#include "vendors/msi/msi_archive_transfer.h"

namespace quillet::vendors::msi {

// The receipt written from this table is what the download binding is taken over, so renaming,
// reordering or dropping a key changes those bytes for an otherwise equal package.
const json::RecordTable<MsiOfferPackage> MsiOfferPackage::json_table{
    "MsiOfferPackage",
    json::Strict,
    json::field("id", &MsiOfferPackage::id),
    json::field("title", &MsiOfferPackage::title),
    json::field("packageUrl", &MsiOfferPackage::package_url),
    json::field("archiveEtag", &MsiOfferPackage::archive_etag),
    json::field("archiveSize", &MsiOfferPackage::archive_size),
    json::field("infName", &MsiOfferPackage::inf_name),
    json::field("infArchivePath", &MsiOfferPackage::inf_archive_path),
    json::field("infSha256", &MsiOfferPackage::inf_sha256),
    json::field("catalogName", &MsiOfferPackage::catalog_name),
    json::field("catalogArchivePath", &MsiOfferPackage::catalog_archive_path),
    json::field("catalogSha256", &MsiOfferPackage::catalog_sha256),
    json::field("catalogSigner", &MsiOfferPackage::catalog_signer),
    json::field("version", &MsiOfferPackage::version),
    json::field("driverDate", &MsiOfferPackage::driver_date),
    json::field("deviceIds", &MsiOfferPackage::device_ids),
    json::field("manufacturerReplacement", &MsiOfferPackage::manufacturer_replacement),
    json::field("usesCompatibleId", &MsiOfferPackage::uses_compatible_id)};

namespace {

// Letter case matters here. inf_path has to be lower case, because zip_name_ends_with lowers only
// the archive name, and both hardware IDs have to be upper case, because they are compared with
// upper-cased device IDs. The kind becomes part of offer keys and status ids.
constexpr std::array<MsiBoardPackage, 2> kBoardPackages{{
    {.inf_path = "/win10/64/rt640x64.inf",
     .archive_url = "https://download.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip",
     .driver_class = "Net",
     .driver_name = "Realtek PCI-E Ethernet Driver",
     .base_hardware_id = "PCI\\VEN_10EC&DEV_8125",
     .board_hardware_id = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462",
     .kind = "lan"},
    {.inf_path = "/win64/hdxmsi.inf",
     .archive_url = "https://download.msi.com/dvr_exe/mb/realtek_audio_R.zip",
     .driver_class = "MEDIA",
     .driver_name = "Realtek High Definition Audio Driver",
     .base_hardware_id = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897",
     .board_hardware_id = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897&SUBSYS_14629E28",
     .kind = "audio"},
}};

constexpr std::string_view kSourceName = "MSI Realtek driver metadata";
constexpr std::string_view kUnsupportedText =
    "This source currently verifies Realtek LAN/audio on MSI PRO B650M-B with supported Windows 11 x64. Other boards "
    "remain unchecked.";
constexpr std::string_view kInventoryText = "The hardware inventory is ambiguous or exceeds supported limits.";
constexpr std::string_view kCheckedText =
    "Fresh official archive revision and base INF/catalog signature checked. This does not assert that every "
    "Realtek component or other PC device is current.";
constexpr std::string_view kReplacementNote =
    "An exact MSI hardware match is available for the Microsoft generic audio driver. This is a manufacturer-driver "
    "replacement, not a numeric-version upgrade. The base INF is authenticated against its Microsoft-signed catalog; "
    "full-package verification is still required before installation.";
constexpr std::string_view kUpgradeNote =
    "MSI base-driver package for a missing driver or a newer installed-provider version, with an exact hardware or "
    "unambiguous vendor/device/revision match. The base INF is authenticated against its Microsoft-signed catalog. "
    "Full-package verification is still required before installation.";
constexpr std::string_view kLanRevisionPrefix = "PCI\\VEN_10EC&DEV_8125&REV_";
// The builds of Windows 11 whose Realtek packages the board source has been checked against.
constexpr std::array<std::uint32_t, 5> kSupportedBuilds{22000, 22621, 22631, 26100, 26200};
// Both ends are included: 26300 and 26399 are accepted, 26400 is not.
constexpr std::uint32_t kFirstInsiderBuild = 26300;
constexpr std::uint32_t kLastInsiderBuild = 26399;

// Picks the branch where the two rows differ: only LAN may match through a compatible revision ID,
// and only the other row may replace the Microsoft generic driver.
bool is_lan(const MsiBoardPackage& row) { return row.driver_class == "Net"; }

// A device without a driver may not report the row's class, so one the planner calls unknown and
// driverless passes whatever its class. The hardware ID tests of the callers then decide.
bool has_row_class(const model::Device& device, const MsiBoardPackage& row) {
  return base::equal_ignore_ascii_case(device.device_class, row.driver_class) ||
         hardware_queries::device_is_unknown_without_driver(device);
}

// Equal to `prefix`, or `prefix` followed by "&".
bool names_model(std::string_view upper_id, std::string_view prefix) {
  // The "&" boundary keeps a longer device number from matching: with the prefix
  // PCI\VEN_10EC&DEV_8125, an ID going on with &REV_05 matches, while PCI\VEN_10EC&DEV_81251 does
  // not.
  return upper_id == prefix ||
         (upper_id.starts_with(prefix) && upper_id.size() > prefix.size() && upper_id[prefix.size()] == '&');
}

// Needs inf.hardware_ids sorted in ascending byte order and in upper case. An unsorted list would
// not raise an error; it would just miss IDs.
bool in_inf(const MsiInfSummary& inf, std::string_view upper_id) {
  return std::ranges::binary_search(inf.hardware_ids, upper_id);
}

// The exact length is tested first, which makes the two digit positions valid to index. An ID
// ending in REV_05 passes; one with a further &-part after the digits fails on its length.
bool is_revision_id(std::string_view upper_id) {
  return upper_id.size() == kMsiLanRevisionIdBytes && upper_id.starts_with(kLanRevisionPrefix) &&
         base::is_ascii_hex_digit(upper_id[kMsiLanRevisionIdBytes - 2]) &&
         base::is_ascii_hex_digit(upper_id[kMsiLanRevisionIdBytes - 1]);
}

// How many present devices carry the ID as a hardware or compatible ID.
std::size_t carriers(std::span<const model::Device> devices, std::string_view upper_id) {
  // Counts devices, not IDs: a device that lists the ID twice, or in both lists, still counts
  // once.
  return static_cast<std::size_t>(std::ranges::count_if(devices, [&](const model::Device& device) {
    const auto carries = [&](const std::string& id) { return base::equal_ignore_ascii_case(id, upper_id); };
    return device.present &&
           (std::ranges::any_of(device.hardware_ids, carries) || std::ranges::any_of(device.compatible_ids, carries));
  }));
}

model::SourceStatus status(std::string id, std::string name, std::string_view value, std::string message,
                           std::uint64_t now) {
  return model::SourceStatus{.id = std::move(id),
                             .name = std::move(name),
                             .status = std::string(value),
                             .message = std::move(message),
                             .checked_at = now};
}

// The offer can be downloaded but not installed from here. The archive's own hash stays unset
// because only ranges of it have been read, not the whole file.
model::Update offer_update(const MsiOfferPackage& package, const MsiBoardPackage& row) {
  return model::Update{.id = package.id,
                       .title = package.title,
                       .provider = "Realtek",
                       .version = package.version,
                       .size_bytes = package.archive_size,
                       .device_ids = package.device_ids,
                       .hardware_id = std::nullopt,
                       .driver_class = std::string(row.driver_class),
                       .source = std::string(kMsiSourceId),
                       .can_download = true,
                       .can_install = false,
                       .ignored = false,
                       .package_sha256 = std::nullopt,
                       .note = std::string(package.manufacturer_replacement ? kReplacementNote : kUpgradeNote)};
}

// Null means either no match or more than one, so callers treat an ambiguous archive like an
// incomplete one. The result points into entries and is valid only while that vector lives
// unchanged.
const formats::zip::ZipEntry* unique_entry(const std::vector<formats::zip::ZipEntry>& entries, auto matches) {
  const formats::zip::ZipEntry* found = nullptr;
  for (const formats::zip::ZipEntry& entry : entries) {
    if (!matches(entry.name)) continue;
    if (found != nullptr) return nullptr;
    found = &entry;
  }
  return found;
}

}  // namespace

// The rows have static storage, so pointers to them, such as MsiPackageCheck::row, stay valid
// after the call.
std::span<const MsiBoardPackage> msi_board_package_table() { return kBoardPackages; }

// Unlike the receipt writer below, this goes through the checked writer, so a package that cannot
// be written comes back as an error.
Result<json::WrittenJson> serialize_msi_offer_package(const MsiOfferPackage& package) {
  auto text = json::write_checked(package);
  if (!text) return fail(text.error());
  return json::WrittenJson::from_text(std::move(*text));
}

// Appends to out and keeps what is already there; a caller that wants the receipt alone passes an
// empty string.
void serialize_msi_offer_package_receipt(const MsiOfferPackage& package, std::string& out) {
  json::append(out, package);
}

// Maker and product must be reported and match to the letter, while architecture and system name
// ignore case. The build number alone does not tell a server system from a desktop one, hence the
// separate test for "server" in the name.
bool is_supported_msi_board(const model::Machine& machine) {
  const auto& maker = machine.baseboard_manufacturer;
  const auto& product = machine.baseboard_product;
  const std::string os = base::ascii_lower(machine.os);
  const bool build = std::ranges::find(kSupportedBuilds, machine.build) != kSupportedBuilds.end() ||
                     (machine.build >= kFirstInsiderBuild && machine.build <= kLastInsiderBuild);
  return maker && (*maker == "Micro-Star International Co., Ltd." || *maker == "Micro-Star International Co., Ltd") &&
         product && (*product == "PRO B650M-B" || *product == "PRO B650M-B (MS-7E28)") &&
         base::equal_ignore_ascii_case(machine.architecture, "x64") && os.contains("windows 11") &&
         !os.contains("server") && build;
}

// Only the name is lowered, so the suffix must already be lower case. The table's suffixes start
// with a slash: pkg/win64/hdxmsi.inf matches /win64/hdxmsi.inf, but win64/hdxmsi.inf at the
// archive root does not.
bool zip_name_ends_with(std::string_view name, std::string_view suffix) {
  return base::ascii_lower(name).ends_with(suffix);
}

void drop_msi_realtek_keys(std::vector<std::string>& keys) {
  std::erase_if(keys, [](const std::string& key) -> bool {
    // A key that is just the bare prefix goes too. The colon belongs to the prefix, so the source
    // id msi-realtek-official is kept.
    return key.size() > kMsiOfferKeyPrefix.size() - 1 && key.starts_with(kMsiOfferKeyPrefix);
  });
}

// A coarse test that decides whether the archive is fetched at all. It ignores the board's
// subsystem and the "&" boundary, so it lets through every device match_msi_package_devices could
// offer, and perhaps some it will reject. Tightening it beyond that function would lose offers
// silently.
bool msi_package_has_candidate(const model::Inventory& inventory, const MsiBoardPackage& row) {
  return std::ranges::any_of(inventory.devices, [&](const model::Device& device) {
    return device.present && has_row_class(device, row) &&
           std::ranges::any_of(device.hardware_ids, [&](const std::string& id) {
             return base::ascii_upper(id).starts_with(row.base_hardware_id);
           });
  });
}

// Takes each device through three gates: basic eligibility, a hardware match to board and INF, and
// a need for the driver. Failing a gate skips that device only; the one error is an INF version
// that cannot be parsed.
Result<MsiDeviceMatch> match_msi_package_devices(std::span<const model::Device> devices, const MsiBoardPackage& row,
                                                 const MsiInfSummary& inf) {
  const auto offered_version = parse_msi_driver_version(inf.version);
  if (!offered_version) return fail("Invalid MSI driver version");
  MsiDeviceMatch match;
  for (const model::Device& device : devices) {
    // Problem code 0 is a working device and 28 is the Windows code for a missing driver; a device
    // with another problem, such as a disabled one, is passed over. Oversized or empty identity
    // data skips the device and does not fail the row.
    if (!device.present || !has_row_class(device, row) || (device.problem_code != 0 && device.problem_code != 28) ||
        device.hardware_ids.empty() || device.hardware_ids.size() > kMaxMsiDeviceHardwareIds || device.id.empty() ||
        device.id.size() > kMaxMsiDeviceIdBytes) {
      continue;
    }
    std::vector<std::string> upper_ids;
    for (const std::string& id : device.hardware_ids) {
      // An overlong ID is dropped on its own; the device can still match through its other IDs.
      if (id.size() <= kMaxMsiMatchedIdBytes) upper_ids.push_back(base::ascii_upper(id));
    }
    // Required on both matching paths: the device must carry this board's subsystem. The same
    // Realtek chip on an add-in card with another subsystem stops here.
    if (std::ranges::none_of(upper_ids,
                             [&](const std::string& id) { return names_model(id, row.board_hardware_id); })) {
      continue;
    }
    bool through_compatible = false;
    // One and the same ID has to name the model and be listed in the INF; two IDs that each meet
    // half of this do not count.
    const bool inf_match = std::ranges::any_of(
        upper_ids, [&](const std::string& id) { return names_model(id, row.base_hardware_id) && in_inf(inf, id); });
    if (!inf_match) {
      // The LAN fallback for an INF that lists the chip by revision only. Say the INF has
      // PCI\VEN_10EC&DEV_8125&REV_05 and the device holds that only as a compatible ID: it matches
      // here if no other present device carries it.
      if (!is_lan(row) || device.compatible_ids.empty() || device.compatible_ids.size() > kMaxMsiDeviceCompatibleIds) {
        continue;
      }
      const auto first_revision = std::ranges::find_if(device.compatible_ids, [&](const std::string& id) {
        const std::string upper = base::ascii_upper(id);
        // The count includes this device itself, so 1 means it is the sole carrier. With two
        // present controllers sharing the revision ID the count is 2, and neither matches this
        // way.
        return is_revision_id(upper) && in_inf(inf, upper) && carriers(devices, upper) == 1;
      });
      if (first_revision == device.compatible_ids.end()) continue;
      through_compatible = true;
    }
    bool offer = false;
    // Code 28 with a driver version still on record does not qualify here and falls through to the
    // provider tests.
    if (device.problem_code == 28 && !device.driver_version) {
      offer = true;
    } else if (!is_lan(row) && device.provider && base::equal_ignore_ascii_case(*device.provider, "microsoft") &&
               device.inf && base::equal_ignore_ascii_case(*device.inf, "hdaudio.inf")) {
      offer = true;
      // One flag serves the whole row, so a single replaced device gives the offer the replacement
      // note.
      match.manufacturer_replacement = true;
    } else if (device.provider && (base::equal_ignore_ascii_case(*device.provider, "Realtek Semiconductor Corp.") ||
                                   base::equal_ignore_ascii_case(*device.provider, "Realtek"))) {
      // A missing or unreadable installed version leaves the device neither offered nor listed as
      // checked, since nothing was compared.
      const auto installed = device.driver_version ? parse_msi_driver_version(*device.driver_version) : std::nullopt;
      if (installed) {
        // Recorded before the comparison, so a device that is already up to date still counts as
        // examined. An equal version gives no offer.
        match.version_checked_ids.push_back(device.id);
        offer = *installed < *offered_version;
      }
    }
    if (!offer) continue;
    match.offered_ids.push_back(device.id);
    // Set only once the device is offered; a compatible match that needs no driver leaves the flag
    // alone.
    if (through_compatible) match.uses_compatible_id = true;
  }
  return match;
}

// Runs from cheap to costly and stops at the first failure. Devices are matched only after the
// catalog has vouched for the INF, so no version or hardware ID from an unverified INF reaches an
// offer. An empty package in a successful answer means no device needs the driver.
Result<MsiRowCheck> build_msi_realtek_offers(const model::Inventory& inventory, const MsiBoardPackage& row,
                                             const downloads::NetworkPolicy& network) {
  auto metadata = fetch_msi_zip_metadata(row.archive_url, network);
  if (!metadata) return fail(metadata.error());
  const formats::zip::ZipEntry* inf_entry =
      unique_entry(metadata->entries, [&](const std::string& name) { return zip_name_ends_with(name, row.inf_path); });
  if (inf_entry == nullptr) return fail("MSI archive no longer contains one supported base-driver INF");
  auto inf_bytes = read_remote_zip_member(*metadata, *inf_entry);
  if (!inf_bytes) return fail(inf_bytes.error());
  auto inf = check_msi_inf(*inf_bytes, inventory.machine.build);
  if (!inf) return fail(inf.error());
  // The INF's own class must agree with the row, since device matching and the offer both rely on
  // the row's class.
  if (!base::equal_ignore_ascii_case(inf->driver_class, row.driver_class))
    return fail("MSI archive driver class changed");
  // Splits the entry name into directory and file. For pkg/win64/hdxmsi.inf the last slash is at
  // 9, so the catalog is looked for under pkg/win64/ and the INF name is hdxmsi.inf.
  const std::size_t slash = inf_entry->name.rfind('/');
  if (slash == std::string::npos) return fail("INF is not in the expected package directory");
  const std::string catalog_path = inf_entry->name.substr(0, slash) + "/" + inf->catalog_name;
  // Compares the whole path, so a catalog of the same name in another directory is not taken. Two
  // entries differing only in case count as ambiguous and fail.
  const formats::zip::ZipEntry* catalog_entry = unique_entry(
      metadata->entries, [&](const std::string& name) { return base::equal_ignore_ascii_case(name, catalog_path); });
  if (catalog_entry == nullptr) return fail("MSI INF does not have a unique adjacent catalog");
  auto catalog_bytes = read_remote_zip_member(*metadata, *catalog_entry);
  if (!catalog_bytes) return fail(catalog_bytes.error());
  const std::string inf_name = inf_entry->name.substr(slash + 1);
  if (inf_name.empty()) return fail("Missing INF basename");
  // Verifies the very bytes that were parsed above and are hashed below, so the offer's hashes
  // describe what was checked.
  auto signer = trust::verify_staged_inf_catalog(inf_name, *inf_bytes, inf->catalog_name, *catalog_bytes,
                                                 kInfMembershipRefusedPrefix);
  if (!signer) return fail(signer.error());
  auto match = match_msi_package_devices(inventory.devices, row, *inf);
  if (!match) return fail(match.error());
  MsiRowCheck check{.package = std::nullopt, .version_checked_ids = std::move(match->version_checked_ids)};
  // The compared device IDs are still returned, so the scan knows these devices were examined
  // although nothing is offered.
  if (match->offered_ids.empty()) return check;
  const std::string inf_sha256 = base::sha256_hex(*inf_bytes);
  // The key has the form msi-realtek:lan: followed by the INF's hash, so a changed INF yields a
  // new key. Entity tag and size record which archive revision was examined.
  check.package = MsiOfferPackage{.id = std::string(kMsiOfferKeyPrefix) + std::string(row.kind) + ":" + inf_sha256,
                                  .title = std::string(row.driver_name),
                                  .package_url = std::string(row.archive_url),
                                  .archive_etag = metadata->etag,
                                  .archive_size = metadata->total_size,
                                  .inf_name = inf_name,
                                  .inf_archive_path = inf_entry->name,
                                  .inf_sha256 = inf_sha256,
                                  .catalog_name = inf->catalog_name,
                                  .catalog_archive_path = catalog_entry->name,
                                  .catalog_sha256 = base::sha256_hex(*catalog_bytes),
                                  .catalog_signer = std::move(*signer),
                                  .version = inf->version,
                                  .driver_date = inf->driver_date,
                                  .device_ids = std::move(match->offered_ids),
                                  .manufacturer_replacement = match->manufacturer_replacement,
                                  .uses_compatible_id = match->uses_compatible_id};
  return check;
}

// Gives each candidate row its own task, then joins them in table order, so the answers stay LAN
// before audio whichever finishes first. tasks and rows grow together and share an index.
std::vector<MsiPackageCheck> msi_board_packages(const model::Inventory& inventory, const MsiSourceServices& services) {
  std::vector<std::unique_ptr<base::ScopedTask<Result<MsiRowCheck>>>> tasks;
  std::vector<const MsiBoardPackage*> rows;
  for (const MsiBoardPackage& row : kBoardPackages) {
    if (!msi_package_has_candidate(inventory, row)) continue;
    rows.push_back(&row);
    // The task borrows inventory, row and services; all three outlive it because every task is
    // joined before the function returns.
    tasks.push_back(std::make_unique<base::ScopedTask<Result<MsiRowCheck>>>(
        [&inventory, &row, &services] { return build_msi_realtek_offers(inventory, row, services.network); }));
  }
  std::vector<MsiPackageCheck> checks;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto result = tasks[i]->join();
    // A join without a value means the task produced no answer; it becomes an ordinary row error
    // and so shows up as a status.
    checks.push_back(MsiPackageCheck{
        .row = rows[i], .result = result ? std::move(*result) : fail(std::string(kMsiSourceUnfinishedText))});
  }
  return checks;
}

// An unsupported board or an unusable inventory gives one status for the whole source; otherwise
// there is one per candidate row. A supported board without a candidate device gives no status at
// all.
MsiSourceResult check_msi_realtek_source(const model::Inventory& inventory, const MsiSourceServices& services) {
  MsiSourceResult result;
  if (!is_supported_msi_board(inventory.machine)) {
    result.statuses.push_back(status(std::string(kMsiSourceId), std::string(kSourceName),
                                     model::source_status::kUnsupported, std::string(kUnsupportedText),
                                     services.clock.now_unix_seconds()));
    return result;
  }
  std::set<std::string> ids;
  // Results refer to devices by id, so ids must be unique, ignoring case. An inventory over the
  // limit starts as false and leaves the loop at once, without filling the set.
  bool distinct = inventory.devices.size() <= kMaxMsiDevices;
  for (const model::Device& device : inventory.devices) {
    if (!distinct) break;
    distinct = ids.insert(base::ascii_upper(device.id)).second;
  }
  if (!distinct) {
    result.statuses.push_back(status(std::string(kMsiSourceId), std::string(kSourceName), model::source_status::kError,
                                     std::string(kInventoryText), services.clock.now_unix_seconds()));
    return result;
  }
  for (MsiPackageCheck& check : msi_board_packages(inventory, services)) {
    const std::string row_id = std::string(kMsiSourceId) + "-" + std::string(check.row->kind);
    const std::string row_name = "MSI Realtek " + std::string(check.row->kind);
    if (!check.result) {
      result.statuses.push_back(status(row_id, row_name, model::source_status::kError, check.result.error().text,
                                       services.clock.now_unix_seconds()));
      continue;
    }
    for (std::string& id : check.result->version_checked_ids) result.version_checked_ids.push_back(std::move(id));
    result.statuses.push_back(status(row_id, row_name, model::source_status::kChecked, std::string(kCheckedText),
                                     services.clock.now_unix_seconds()));
    if (check.result->package) {
      // The update copies from the package, so it has to be built before the next line moves the
      // package away. Offers and packages stay in step, index by index.
      result.offers.push_back(offer_update(*check.result->package, *check.row));
      result.packages.push_back(std::move(*check.result->package));
    }
  }
  return result;
}

// package_identified is true only when something is offered; a row that was checked and found
// current does not set it, but its devices still appear in examined_device_ids.
sources::SourceAnswer msi_source_answer(const MsiSourceResult& result) {
  return sources::SourceAnswer{.offers = result.offers,
                               .rows = result.statuses,
                               .version_checks = {},
                               .package_identified = !result.packages.empty(),
                               .examined_device_ids = result.version_checked_ids,
                               .provider_offers = {}};
}

sources::SourceAnswer MsiScanSource::check(const model::Inventory& inventory,
                                           const sources::SourceCheckContext& context) {
  return msi_source_answer(check_msi_realtek_source(inventory, MsiSourceServices{network_, context.clock}));
}

}  // namespace quillet::vendors::msi
