/*
 * Checks the JSON text that write_console_document produces for each kind of record the tests hand
 * it: inventory, updates, network diagnostics, lifecycle response, provider discovery and
 * publisher. Each test fills a record, leaves some members unset on purpose and compares the
 * complete text, so the treatment of unset members is tested together with key names and order.
 * Depending on the member, an unset value appears as null, an empty string, an empty array, zero
 * or false, or its key is left out. The last test covers the writer's refusal of invalid text.
 */
#include "app/console_documents.h"
#include "json/record.h"

#include <gtest/gtest.h>

namespace quillet::app {
namespace {

// The golden documents below were written out by hand from the document tables,
// so a changed key, order, escape or omission shows here byte for byte.

TEST(ConsoleDocuments, InventoryOmitsAbsentBaseboardAndEmptyCompatibleIds) {
  // The baseboard members stay unset for the first document, whose machine object must then lack
  // both keys instead of showing them as null. They are filled in for the second document further
  // down.
  model::Inventory inventory;
  inventory.machine = {.manufacturer = "Velmora",
                       .model = "Test Board",
                       .os = "Microsoft Windows 11 Pro",
                       .build = 22631,
                       .architecture = "x64"};
  // In these ordinary literals "\\" is one backslash, which JSON writes as two, and the raw
  // literals below show those two as they are. The quotes and the line break in the name must come
  // out escaped, while the accented letter stays as plain UTF-8. No compatible ids are given, so
  // that key must be missing.
  inventory.devices.push_back(model::Device{.id = "PCI\\VEN_8086&DEV_15F3\\3&11583659&0&C8",
                                            .name = "Ethernet \"LAN\"\ncontrôleur",
                                            .device_class = "Net",
                                            .manufacturer = "Intel",
                                            .hardware_ids = {"PCI\\VEN_8086&DEV_15F3"},
                                            .driver_version = "1.0.2.3",
                                            .driver_date = "2024-02-01",
                                            .provider = "Intel",
                                            .inf = "oem3.inf",
                                            .is_signed = true,
                                            .present = true,
                                            .problem_code = 0});
  // The opposite case: compatible ids are present and written, while the missing hardware ids
  // still give "hardwareIds":[]. Driver version, date, provider, inf and signature are unset and
  // become null, but the manufacturer, set to an empty string, stays "".
  inventory.devices.push_back(model::Device{.id = "USB\\VID_1234\\X",
                                            .name = "Tab\there",
                                            .device_class = "USB",
                                            .manufacturer = "",
                                            .compatible_ids = {"USB\\Class_FF", "USB\\Class_FF&SubClass_01"},
                                            .present = false,
                                            .problem_code = 28});
  inventory.scanned_at = 1'765'000'000;
  // The adjacent raw literals join into one string with nothing between them, so the document is a
  // single line without spaces around its punctuation. A line may be split anywhere as long as no
  // character is added.
  EXPECT_EQ(*write_console_document(inventory),
            R"({"machine":{"manufacturer":"Velmora","model":"Test Board","os":"Microsoft Windows 11 Pro",)"
            R"("build":22631,"architecture":"x64"},"devices":[{"id":"PCI\\VEN_8086&DEV_15F3\\3&11583659&0&C8",)"
            R"("name":"Ethernet \"LAN\"\ncontrôleur","class":"Net","manufacturer":"Intel",)"
            R"("hardwareIds":["PCI\\VEN_8086&DEV_15F3"],"driverVersion":"1.0.2.3","driverDate":"2024-02-01",)"
            R"("provider":"Intel","inf":"oem3.inf","signed":true,"present":true,"problemCode":0},)"
            R"({"id":"USB\\VID_1234\\X","name":"Tab\there","class":"USB","manufacturer":"","hardwareIds":[],)"
            R"("compatibleIds":["USB\\Class_FF","USB\\Class_FF&SubClass_01"],"driverVersion":null,)"
            R"("driverDate":null,"provider":null,"inf":null,"signed":null,"present":false,"problemCode":28}],)"
            R"("scannedAt":1765000000})");

  // Once set, both baseboard keys appear between "model" and "os", so their place in the order is
  // checked as well as their presence.
  inventory.machine.baseboard_product = "B650";
  inventory.machine.baseboard_manufacturer = "Micro\x01Star";
  // An empty device list keeps its key and is written as [], unlike the empty compatible ids,
  // which vanish with theirs.
  inventory.devices.clear();
  EXPECT_EQ(*write_console_document(inventory),
            R"({"machine":{"manufacturer":"Velmora","model":"Test Board","baseboardProduct":"B650",)"
            R"("baseboardManufacturer":"Micro\u0001Star","os":"Microsoft Windows 11 Pro","build":22631,)"
            R"("architecture":"x64"},"devices":[],"scannedAt":1765000000})");
}

TEST(ConsoleDocuments, UpdatesAreAnArrayAndNoOffersIsEmpty) {
  EXPECT_EQ(*write_console_document(std::vector<model::Update>{}), "[]");
  // Version, driver class and package hash are left unset and must be written as null; the install
  // and ignore flags are left at false and still appear. The slash in the title must stay
  // unescaped, although JSON would also allow it with a backslash.
  const model::Update update{.id = "wu:1",
                             .title = "Realtek - Net - 10.1/2",
                             .provider = "Realtek",
                             .size_bytes = 4096,
                             .device_ids = {"PCI\\A", "PCI\\B"},
                             .hardware_id = "PCI\\A",
                             .source = "windows-update",
                             .can_download = true,
                             .note = "n"};
  EXPECT_EQ(*write_console_document(std::vector<model::Update>{update}),
            R"([{"id":"wu:1","title":"Realtek - Net - 10.1/2","provider":"Realtek","version":null,"sizeBytes":4096,)"
            R"("deviceIds":["PCI\\A","PCI\\B"],"hardwareId":"PCI\\A","driverClass":null,"source":"windows-update",)"
            R"("canDownload":true,"canInstall":false,"ignored":false,"packageSha256":null,"note":"n"}])");
}

TEST(ConsoleDocuments, NetworkWritesNullCountsAndConstantReachability) {
  // The routing counts are unset and must read null, meaning unknown, whereas the adapter's unset
  // counts are plain numbers and read 0. The finding is filled by position, so its four strings
  // depend on the member order code, severity, title, detail.
  windows_services::NetworkDiagnostics diagnostics{
      .checked_at = 7,
      .summary = "s",
      // The document states what was not tested, whatever the record holds.
      .internet_reachability = "reached",
      .dns_resolution = "resolved",
      .routing = {.status = windows_services::NetworkRoutingStatus::Unavailable, .detail = "d"},
      .adapters = {{.name = "lo",
                    .kind = "loopback",
                    .link_state = "up",
                    .ipv4_link_local = false,
                    .ipv6_link_local = true,
                    .findings = {{"specialInterface", "info", "T", "D"}}}}};
  EXPECT_EQ(*write_console_document(diagnostics),
            R"({"checkedAt":7,"summary":"s","internetReachability":"notTested","dnsResolution":"notTested",)"
            R"("routing":{"status":"unavailable","ipv4DefaultRouteCount":null,"ipv6DefaultRouteCount":null,)"
            R"("matchedUpAdapterCount":null,"detail":"d"},"adapters":[{"name":"lo","kind":"loopback","linkState":"up",)"
            R"("ipv4AddressCount":0,"ipv6AddressCount":0,"ipv4LinkLocal":false,"ipv6LinkLocal":true,)"
            R"("tentativeOrDuplicateAddressCount":0,"gatewayCount":0,"dnsServerCount":0,)"
            R"("findings":[{"code":"specialInterface","severity":"info","title":"T","detail":"D"}]}]})");
}

TEST(ConsoleDocuments, LifecycleWritesNegativeHresultsAndNullRestorePoints) {
  // The action is an enumerator in the record but text in the document: RecoveryList must come out
  // as "recoveryList".
  model::LifecycleResponse response{.operation_id = "0f8fad5b-d9cb-469f-a165-70867728950e",
                                    .action = model::LifecycleAction::RecoveryList,
                                    .status = "ok",
                                    .message = "m"};
  // A failure HRESULT has its top bit set and is therefore negative as a signed 32-bit number. The
  // document must keep -2145124329 and not turn it into 2149842967. The result code beside it is
  // unset and stays null, so the two are independent.
  response.updates.push_back(model::LifecycleUpdate{.id = "u",
                                                    .title = "t",
                                                    .provider = "p",
                                                    .hardware_id = "h",
                                                    .status = "failed",
                                                    .h_result = -2145124329,
                                                    .before_state = {{.device_id = "D", .problem_code = 3}}});
  // Only three members are given. Status and message then read "", the counts 0 and the flags
  // false, and only the restore point id is null, which keeps "no restore point" apart from an id
  // of 0.
  response.recovery.push_back(model::RecoveryEntry{.operation_id = "o", .created_at = 5, .device_names = {"n"}});
  EXPECT_EQ(*write_console_document(response),
            R"({"operationId":"0f8fad5b-d9cb-469f-a165-70867728950e","action":"recoveryList","status":"ok",)"
            R"("message":"m","updates":[{"id":"u","title":"t","provider":"p","hardwareId":"h","deviceIds":[],)"
            R"("sizeBytes":0,"downloaded":false,"eulaAccepted":false,"eulaText":null,"backupInfs":[],)"
            R"("status":"failed","resultCode":null,"hResult":-2145124329,"rebootRequired":false,)"
            R"("beforeState":[{"deviceId":"D","inf":null,"version":null,"provider":null,"problemCode":3}],)"
            R"("afterState":[]}],"recovery":[{"operationId":"o","createdAt":5,"status":"","message":"",)"
            R"("updateCount":0,"restorePointId":null,"backupFileCount":0,"backupsVerified":false,)"
            R"("canRestore":false,"rebootRequired":false,"deviceNames":["n"]}],"rebootRequired":false})");
}

TEST(ConsoleDocuments, ProvidersAndPublisher) {
  const model::SourceStatus source{.id = "dell", .name = "Dell", .status = "checked", .message = "", .checked_at = 9};
  // Version, release date and metadata hash are unset and become null, while the unset note
  // becomes "" and the download flag false.
  const model::VendorOffer offer{.id = "provider:dell:ab",
                                 .vendor = "Dell",
                                 .title = "Pack",
                                 .metadata_url = "https://x/a.xml",
                                 .package_url = "https://x/a.cab",
                                 .size_bytes = 12,
                                 .format = "cab",
                                 .applicability = "model",
                                 .trust = "signed"};
  EXPECT_EQ(*write_console_document(ProviderDiscovery{{source}, {offer}}),
            R"({"sources":[{"id":"dell","name":"Dell","status":"checked","message":"","checkedAt":9}],)"
            R"("offers":[{"id":"provider:dell:ab","vendor":"Dell","title":"Pack","version":null,"releaseDate":null,)"
            R"("metadataUrl":"https://x/a.xml","packageUrl":"https://x/a.cab","metadataSha256":null,"sizeBytes":12,)"
            R"("format":"cab","applicability":"model","trust":"signed","canDownload":false,"note":""}]})");
  // The argument names no type, so the compiler picks the overload from the member names in the
  // braces. Renaming one of those members breaks this call.
  EXPECT_EQ(*write_console_document(
                {.subject = "CN=A", .name = "A", .thumbprint = "AB", .timestamped = true, .issuer = "CN=I"}),
            R"({"subject":"CN=A","name":"A","thumbprint":"AB","timestamped":true,"issuer":"CN=I"})");
}

TEST(ConsoleDocuments, TextThatIsNotUtf8FailsTheWriter) {
  model::Inventory inventory;
  // The byte 0xFF cannot occur anywhere in UTF-8, so this one field is enough to make the whole
  // inventory unwritable.
  inventory.machine.model = "bad \xFF byte";
  auto written = write_console_document(inventory);
  // Must stop the test on failure, since error() may be read only when there is no value.
  ASSERT_FALSE(written);
  // The JSON layer's sentence has to arrive unchanged, with no context added in front of it.
  EXPECT_EQ(written.error().text, json::kInvalidUtf8Text);
}

}  // namespace
}  // namespace quillet::app
