/*
 * Checks the catalog library from its rules to its stored text: check_library judges a library in
 * memory, read_library and write_library turn it from and into JSON, and add_library_records
 * merges new results. The helpers build one record that satisfies the rules, and a table of small
 * changes then shows which are accepted and which error the others give. The last test covers the
 * binding that ties a library to an inventory.
 */
#include "model/catalog/catalog_library.h"
#include "json/record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

// A binding is 64 lowercase hex digits; the same digits with upper-case letters are refused.
// kDigest has the same form, so it serves below as a second valid binding.
constexpr std::string_view kBinding = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kDigest = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
// The third group begins with 1, which marks a version-1 UUID. That is accepted for an update
// identifier, whereas a cab name made from a version-1 UUID is refused; the one in kCabName is
// version 4.
constexpr std::string_view kUpdateId = "5d3c6a2e-1b7f-11ee-9c1a-0242ac120002";
constexpr std::string_view kCabName = "3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.cab";

// Leaves the result's file_name unset, because a result that keeps a path is refused.
PackageResult result_for(std::string_view update_id) {
  return PackageResult{.update_id = std::string(update_id),
                       .title = "Display driver",
                       .status = "metadataVerified",
                       .message = "Verified",
                       .devices = {DeviceResult{.name = "GPU", .package_version = "31.0.1.1"}},
                       .publisher = "Microsoft Windows Hardware Compatibility Publisher",
                       .payload_verification = PayloadCheck{.status = "verified", .file_count = 4, .bytes = 100}};
}

// The valid base that the tests alter. It carries a complete receipt of file name, digest and
// size, and its size sits on the lower limit: 36 passes and 35 is refused.
LibraryRecord record_with_cab() {
  return LibraryRecord{.inventory_binding = std::string(kBinding),
                       .saved_at = 1700000000,
                       .file_name = std::string(kCabName),
                       .sha256 = std::string(kDigest),
                       .size_bytes = 36,
                       .result = result_for(kUpdateId)};
}

Library library_of(std::vector<LibraryRecord> records) { return Library{.schema = 1, .records = std::move(records)}; }

TEST(CatalogLibrary, EmptyLibraryReadsAndWritesBackByteForByte) {
  const std::string document = R"({"schema":1,"records":[]})";
  auto library = read_library(document);
  ASSERT_TRUE(library) << library.error().text;
  EXPECT_TRUE(library->records.empty());
  EXPECT_EQ(write_library(*library), document);
}

TEST(CatalogLibrary, RecordWritesEveryKeyAndReadsBack) {
  LibraryRecord record = record_with_cab();
  // Emptying the optional members shows that they are written as null and not left out. The
  // fileName inside the result is a separate member from the record's own, which holds the cab
  // name.
  record.result.devices[0].installed_version = std::nullopt;
  record.result.publisher = std::nullopt;
  record.result.payload_verification = std::nullopt;
  const std::string written = *write_library(library_of({record}));
  EXPECT_EQ(written,
            R"({"schema":1,"records":[{"inventoryBinding":")" + std::string(kBinding) +
                R"(","savedAt":1700000000,"fileName":")" + std::string(kCabName) + R"(","sha256":")" +
                std::string(kDigest) + R"(","sizeBytes":36,"result":{"dmaRemappingReviewRequired":false,"updateId":")" +
                std::string(kUpdateId) +
                R"(","title":"Display driver","status":"metadataVerified","fileName":null,"message":"Verified",)"
                R"("devices":[{"name":"GPU","installedVersion":null,"packageVersion":"31.0.1.1","newer":false,)"
                R"("missing":false,"replacement":false}],"publisher":null,"payloadVerification":null}}]})");
  auto back = read_library(written);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->records, std::vector<LibraryRecord>{record});
}

TEST(CatalogLibrary, PackageResultDefaultsAndNulls) {
  auto result =
      json::read<PackageResult>(R"({"updateId":"u","title":"t","status":"pending","message":"m","devices":[],)"
                                R"("fileName":null,"publisher":null,"payloadVerification":null})");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(json::write(*result),
            R"({"dmaRemappingReviewRequired":false,"updateId":"u","title":"t","status":"pending","fileName":null,)"
            R"("message":"m","devices":[],"publisher":null,"payloadVerification":null})");
  // The first document left this flag out and got false; that default does not extend to an
  // explicit null.
  EXPECT_FALSE(json::read<PackageResult>(R"({"dmaRemappingReviewRequired":null,"updateId":"u","title":"t",)"
                                         R"("status":"s","message":"m","devices":[]})"));
  // The array form has eight values for nine fields. payloadVerification gets none, and the result
  // is refused instead of being filled up with null.
  EXPECT_FALSE(json::read<PackageResult>(R"([false,"u","t","s",null,"m",[],null])"));
}

TEST(CatalogLibrary, DocumentsThatDoNotReadAreMalformed) {
  // 4294967296 is 2^32, one more than 32 unsigned bits hold. The others have a negative schema, no
  // records, an unknown key at the top or inside a device, and a payloadVerification without
  // fileCount.
  const std::string_view documents[] = {
      R"({"schema":4294967296,"records":[]})",
      R"({"schema":-1,"records":[]})",
      R"({"schema":1})",
      R"({"schema":1,"records":[],"extra":0})",
      R"({"schema":1,"records":[{"inventoryBinding":"b","savedAt":1,"result":{"updateId":"u","title":"t",)"
      R"("status":"s","message":"m","devices":[{"name":"n","packageVersion":"1","newer":false,"missing":false,)"
      R"("replacement":false,"extra":1}]}}]})",
      R"({"schema":1,"records":[{"inventoryBinding":"b","savedAt":1,"result":{"updateId":"u","title":"t",)"
      R"("status":"s","message":"m","devices":[],"payloadVerification":{"status":"verified","bytes":0,"message":"m"}}}]})",
  };
  for (const auto document : documents) {
    auto library = read_library(document);
    ASSERT_FALSE(library) << document;
    // Whichever of these faults a document has, the caller gets the same message and not the
    // reader's detail.
    EXPECT_EQ(library.error().text, "Catalog library is malformed") << document;
  }
}

TEST(CatalogLibrary, KeeperRefusesLibrariesThatBreakTheirRules) {
  struct Case {
    const char* what;
    void (*change)(Library&);
    const char* error;  // nullptr: accepted
  };
  // Several limits appear as the last accepted value and the first refused one: fileCount 4,096
  // and 4,097, status 64 and 65 bytes, size 536,870,912 and 536,870,913. The refused payload of
  // 2,147,483,649 bytes is 2^31 + 1. Text may hold tab, line feed and carriage return, while
  // U+0007 (written \a), U+001B, U+007F and U+0085 are refused.
  const Case cases[] = {
      {"valid", [](Library&) {}, nullptr},
      {"schema 2", [](Library& l) { l.schema = 2; }, "Unsupported catalog library schema or size"},
      {"129 records",
       [](Library& l) {
         l.records.clear();
         for (int i = 0; i < 129; ++i) {
           LibraryRecord r = record_with_cab();
           // Counting from 1000 keeps the number at four digits, 1000 to 1128, so the identifiers
           // stay canonical and distinct and nothing but the count of 129 breaks a rule.
           r.result.update_id = "5d3c6a2e-1b7f-11ee-9c1a-0242ac12" + std::to_string(1000 + i);
           l.records.push_back(r);
         }
       },
       "Unsupported catalog library schema or size"},
      {"binding in upper case",
       [](Library& l) {
         l.records[0].inventory_binding = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
       },
       "Invalid catalog library identity"},
      {"update identifier not canonical",
       [](Library& l) { l.records[0].result.update_id = "5D3C6A2E-1B7F-11EE-9C1A-0242AC120002"; },
       "Invalid catalog library result fields"},
      {"same binding and update twice", [](Library& l) { l.records.push_back(l.records[0]); },
       "Invalid catalog library identity"},
      {"same update under another binding",
       [](Library& l) {
         // Binding and update together identify a record, so the copy is a duplicate until its
         // binding changes.
         l.records.push_back(l.records[0]);
         l.records[1].inventory_binding = std::string(kDigest);
       },
       nullptr},
      {"fileName without sha256", [](Library& l) { l.records[0].sha256.reset(); }, "Incomplete catalog file receipt"},
      {"sha256 and size without fileName", [](Library& l) { l.records[0].file_name.reset(); },
       "Incomplete catalog file receipt"},
      {"no receipt at all",
       [](Library& l) {
         // The receipt is all or nothing: with its three members gone the record passes, but
         // without just the digest or just the name it does not.
         l.records[0].file_name.reset();
         l.records[0].sha256.reset();
         l.records[0].size_bytes.reset();
       },
       nullptr},
      {"size 35", [](Library& l) { l.records[0].size_bytes = 35; }, "Incomplete catalog file receipt"},
      {"size 536,870,912", [](Library& l) { l.records[0].size_bytes = 536'870'912; }, nullptr},
      {"size 536,870,913", [](Library& l) { l.records[0].size_bytes = 536'870'913; },
       "Incomplete catalog file receipt"},
      {"path in fileName", [](Library& l) { l.records[0].file_name = "../3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b.cab"; },
       "Invalid generated catalog filename"},
      {"no extension", [](Library& l) { l.records[0].file_name = "3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c"; },
       "Invalid cached catalog basename"},
      {"UUID in upper case", [](Library& l) { l.records[0].file_name = "3F2C8E4A-9B1D-4C6E-8F7A-1D2E3F4A5B6C.cab"; },
       "Invalid generated catalog filename"},
      {"extension in upper case",
       [](Library& l) { l.records[0].file_name = "3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.CAB"; },
       "Invalid cached catalog basename"},
      {"version-1 UUID", [](Library& l) { l.records[0].file_name = "3f2c8e4a-9b1d-1c6e-8f7a-1d2e3f4a5b6c.cab"; },
       "Invalid generated catalog filename"},
      {"result keeps a path", [](Library& l) { l.records[0].result.file_name = "C:\\x.cab"; },
       "Invalid catalog library identity"},
      {"fileCount 4,096", [](Library& l) { l.records[0].result.payload_verification->file_count = 4096; }, nullptr},
      {"fileCount 4,097", [](Library& l) { l.records[0].result.payload_verification->file_count = 4097; },
       "Invalid catalog library result fields"},
      {"payload bytes over 2 GiB", [](Library& l) { l.records[0].result.payload_verification->bytes = 2'147'483'649; },
       "Invalid catalog library result fields"},
      {"status of 64 bytes", [](Library& l) { l.records[0].result.status = std::string(64, 's'); }, nullptr},
      {"status of 65 bytes", [](Library& l) { l.records[0].result.status = std::string(65, 's'); },
       "Invalid catalog library result fields"},
      {"status with U+0007", [](Library& l) { l.records[0].result.status = "pend\ading"; },
       "Invalid catalog library result fields"},
      {"status with tab and line feed", [](Library& l) { l.records[0].result.status = "a\tb\nc\r"; }, nullptr},
      {"message with U+0085", [](Library& l) { l.records[0].result.message = "next\xC2\x85line"; },
       "Invalid catalog library result fields"},
      {"message with U+00A0",
       [](Library& l) {
         // The literal is split because \xA0b would be read as one longer hex escape, b being a
         // hex digit. U+00A0 lies just past the control range that ends at U+009F, and it is
         // accepted.
         l.records[0].result.message =
             "no\xC2\xA0"
             "break";
       },
       nullptr},
      {"publisher with U+007F", [](Library& l) { l.records[0].result.publisher = "pub\x7F"; },
       "Invalid catalog library result fields"},
      {"title of 1,025 bytes", [](Library& l) { l.records[0].result.title = std::string(1025, 't'); },
       "Invalid catalog library result fields"},
      {"device name with U+001B", [](Library& l) { l.records[0].result.devices[0].name = "\x1B[31m"; },
       "Invalid catalog library result fields"},
      {"installed version of 65 bytes",
       [](Library& l) { l.records[0].result.devices[0].installed_version = std::string(65, '1'); },
       "Invalid catalog library result fields"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one change cannot reach the next.
    Library library = library_of({record_with_cab()});
    c.change(library);
    auto checked = check_library(library);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().text, c.error) << c.what;
      // The keeper applies the same rules to what it reads.
      auto read = read_library(json::write(library));
      // The text was made by json::write, which does not apply the library's rules, so the broken
      // library does reach read_library. It still fits the record tables, hence the rule's own
      // error and not the malformed one.
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error().text, c.error) << c.what;
    }
  }
}

TEST(CatalogLibrary, NewerResultForTheSameUpdateReplacesTheOlderAtTheEnd) {
  LibraryRecord first = record_with_cab();
  LibraryRecord other = record_with_cab();
  // Another update under the same binding, which the new result must leave alone.
  other.result.update_id = "11111111-2222-4333-8444-555555555555";
  Library library = library_of({first, other});
  LibraryRecord newer = first;
  newer.saved_at = 1700000100;
  newer.result.status = "notApplicable";
  ASSERT_TRUE(add_library_records(library, {newer}));
  // newer goes to the end instead of taking the old place, so the front of the list holds what was
  // added longest ago.
  EXPECT_EQ(library.records, (std::vector<LibraryRecord>{other, newer}));
}

TEST(CatalogLibrary, OldestRecordsFallBeyond128AndLargeRunsAreRefused) {
  auto numbered = [](int i) {
    LibraryRecord r = record_with_cab();
    r.result.update_id = "5d3c6a2e-1b7f-11ee-9c1a-0242ac12" + std::to_string(1000 + i);
    return r;
  };
  Library library;
  for (int i = 0; i < 128; ++i) {
    library.records.push_back(numbered(i));
  }
  // 128 + 2 makes 130, so numbers 0 and 1 at the front are dropped and number 2 becomes the first.
  ASSERT_TRUE(add_library_records(library, {numbered(128), numbered(129)}));
  ASSERT_EQ(library.records.size(), 128u);
  EXPECT_EQ(library.records.front(), numbered(2));
  EXPECT_EQ(library.records.back(), numbered(129));

  // 129 results in one call are refused as a whole and not trimmed, although older records in the
  // library would be.
  std::vector<LibraryRecord> run;
  for (int i = 0; i < 129; ++i) {
    run.push_back(numbered(i));
  }
  const Library before = library;
  auto refused = add_library_records(library, run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Too many catalog results to save");
  LibraryRecord broken = numbered(500);
  // A name and a size without the digest make an incomplete receipt, so new records are held to
  // the same rules as stored ones.
  broken.sha256.reset();
  auto invalid = add_library_records(library, {broken});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text, "Incomplete catalog file receipt");
  // Compared after both refusals: a failed call must leave the library as it was, with no old
  // record dropped and no new one added.
  EXPECT_EQ(library, before);
}

TEST(CatalogLibrary, LibraryOverTwoMebibytesIsNotWritten) {
  LibraryRecord record = record_with_cab();
  // The names alone come to 8,192 * 512 = 4,194,304 bytes, twice the limit of 2 MiB.
  record.result.devices.assign(8'192, DeviceResult{.name = std::string(512, 'n'), .package_version = "1"});
  auto written = write_library(library_of({record}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Catalog library exceeds size limit");
}

TEST(CatalogLibraryBinding, IgnoresScanTimeAndDeviceOrderWithinItsLimits) {
  const Device a{.id = "PCI\\A", .name = "A", .device_class = "Display", .hardware_ids = {"PCI\\VEN_1"}};
  const Device b{.id = "pci\\b", .name = "B", .device_class = "Net", .hardware_ids = {"PCI\\VEN_2"}};
  const Machine machine{.manufacturer = "Acme", .model = "M", .os = "Windows", .build = 1, .architecture = "x64"};
  // The two inventories differ in scan time and device order at once. Their bindings must still be
  // equal, or a new scan of an unchanged machine would no longer match its saved library.
  auto first = bind_library_to_inventory(Inventory{.machine = machine, .devices = {a, b}, .scanned_at = 1});
  auto second = bind_library_to_inventory(Inventory{.machine = machine, .devices = {b, a}, .scanned_at = 2});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // The binding equals the fingerprint of the inventory with scanned_at set to 0.
  EXPECT_EQ(*first,
            inventory_fingerprint(Inventory{.machine = machine, .devices = {a, b}, .scanned_at = 0}).value_or(""));

  auto crowded = bind_library_to_inventory(Inventory{.machine = machine, .devices = std::vector<Device>(8'193, a)});
  ASSERT_FALSE(crowded);
  EXPECT_EQ(crowded.error().text, "Inventory exceeds library binding limits");
  Device bulky = a;
  // One device is no problem by number, so its name of 16 MiB meets the limit on size, which has
  // an error of its own.
  bulky.name = std::string(16'777'216, 'n');
  auto oversized = bind_library_to_inventory(Inventory{.machine = machine, .devices = {bulky}});
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().text, "Inventory binding exceeds size limits");
  Device unwritable = a;
  // A lone \xc3 is not valid UTF-8, so the name cannot go into JSON unchanged; the caller gets an
  // error about the binding, not about the text.
  unwritable.name = "A \xc3";
  auto refused = bind_library_to_inventory(Inventory{.machine = machine, .devices = {unwritable}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Cannot bind catalog library to this inventory");
}

}  // namespace
}  // namespace quillet::model
