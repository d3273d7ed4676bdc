/*
 * Tests how an excluded update gets a stable key and how a stored exclusion is matched against
 * offered updates. persist_update_record turns an offer into a stored record with its key,
 * update_has_key checks that key against the record's fields, and same_update decides whether the
 * record covers an offer. Canonical versions and the per-source id grammars support these steps.
 * The source rows are shared by the whole process and must be handed over before these tests run,
 * since the driver sources are known only through them.
 */
#include "candidates/update_identity.h"

#include <cctype>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "candidates/text_rules.h"
#include "model/scan/update_id_grammars.h"

namespace quillet::candidates {
namespace {

// Sixty-four lower-case hex digits, the form that the vendor ids below require after their prefix.
const std::string kDigest(64, 'a');

// Leaves the key empty, so a record built here suits update_identity_key and same_update;
// update_has_key needs one from persist_update_record.
model::UpdateExclusion exclusion(std::string source, std::string update_id, std::optional<std::string> version,
                                 std::vector<std::string> devices) {
  model::UpdateExclusion record;
  record.source = std::move(source);
  record.update_id = std::move(update_id);
  record.title = "A driver";
  record.version = std::move(version);
  record.device_ids = std::move(devices);
  return record;
}

model::Update offer(std::string source, std::string id, std::optional<std::string> version,
                    std::vector<std::string> devices) {
  model::Update update;
  update.source = std::move(source);
  update.id = std::move(id);
  update.title = "A driver";
  update.version = std::move(version);
  update.device_ids = std::move(devices);
  return update;
}

// Keys already stored in settings.json must keep verifying. The inputs and
// digests are in tests/candidates/exclusion_key_golden.txt, computed with sha256sum.
TEST(ExclusionKey, StoredKeysKeepTheirDigest) {
  // The inputs deliberately mix letter case, device order and outer spaces, so a change in any
  // normalization step can show up as a changed digest. A failure here means that keys users have
  // already saved would no longer verify.
  const auto wu = update_identity_key(exclusion("windows-update", "wu:1F2E3D4C-5B6A-4978-8899-AABBCCDDEEFF:200",
                                                std::nullopt, {"PCI\\VEN_8086&DEV_15F3", "pci\\ven_10de&dev_2684"}));
  ASSERT_TRUE(wu);
  EXPECT_EQ(*wu, "7f5f35b9b3c0b3c2b01645bc49b68fd5e0603fbd92ee8a2fea92513a52d80524");
  const auto amd = update_identity_key(
      exclusion("amd-chipset-official", "amdchipset:1.0.0.5:gpio2", " 1.0.0.5 ", {"ACPI\\AMDI0030"}));
  ASSERT_TRUE(amd);
  EXPECT_EQ(*amd, "a0ee90e9176c8a025b2c062a8e4d30bceff862a116fbe39bdceff677d2bdb24e");
  // Only the quotation mark and the reverse solidus are escaped; "/" and "É" are written as they are.
  const auto literal =
      update_identity_key(exclusion("manufacturer-catalog", "oem:lan-2_1", " A/\"É\"1 ",
                                    {"USB\\VID_0BDA&PID_8153", "ACPI\\MSFT0101", "usb\\vid_0bda&pid_8153"}));
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal, "e02df9e07debd78406b5034fa75618bdae231138b2af9b542698d7767bcab84b");
}

// The rows are the registrations' in every rule of a run: a second hand-over is refused and changes
// nothing, and without the driver sources' rows only the model's own sources are excludable.
TEST(SourceRows, AreHandedOverOnceAndTheModelAloneKnowsNoDriverSource) {
  namespace source = model::update_source;
  const source::SourceRows* handed = &source::source_rows();
  // The refused rows are empty of driver sources. Had they replaced the current ones, the
  // intel-official check below would fail.
  EXPECT_FALSE(source::hand_over_source_rows(source::SourceRows{}));
  EXPECT_EQ(&source::source_rows(), handed);
  EXPECT_TRUE(is_excludable_update_id("intel-official", "vendor:intel:" + kDigest));

  // A default-constructed table carries just the model's own sources, which makes it possible to
  // check them without touching the shared rows.
  const source::SourceRows model_only;
  EXPECT_NE(model_only.find("windows-update"), nullptr);
  EXPECT_NE(model_only.find("manufacturer-catalog"), nullptr);
  EXPECT_EQ(model_only.find("intel-official"), nullptr);
  EXPECT_FALSE(model_only.is_driver_source("manufacturer-catalog"));
  EXPECT_FALSE(model_only.is_reported_status_id("oem-deployment"));
  EXPECT_TRUE(model_only.is_reported_status_id("windows-update"));
}

TEST(CanonicalVersion, NumericAndLiteralForms) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {" 31.0.101.5186 ", "numeric:31.0.101.5186"},
      {"1.2.0.0", "numeric:1.2"},
      {"01.002", "numeric:1.2"},
      {"0.0", "numeric:0"},
      {"+7.1", "numeric:7.1"},
      {"\u00a01.2\u3000", "numeric:1.2"},
      {"1.2.3.4.5.6", "numeric:1.2.3.4.5.6"},
      {"1.2.3.4.5.6.7", "literal:1.2.3.4.5.6.7"},
      {"1..2", "literal:1..2"},
      {"4294967296", "literal:4294967296"},
      {"4294967295", "numeric:4294967295"},
      {"+", "literal:+"},
      {"R1.2a", "literal:r1.2a"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(canonical_version_part(input), expected) << input;
}

TEST(AmdChipsetIdentity, ComponentGrammar) {
  EXPECT_EQ(parse_component_update_id("amd-chipset-official", "amdchipset:1.2.3.4:gpio2"), "gpio2");
  EXPECT_EQ(parse_component_update_id("amd-chipset-official", "amdchipset:01.2.3.65535:pt-gpio"), "pt-gpio");
  // The id needs exactly four version parts up to 65535 and one lower-case component name. A plus
  // sign is refused here although canonical versions accept it. The last row has small numbers but
  // too many leading zeros, so the length of the version text is limited as well.
  for (const char* invalid :
       {"amdchipset:1.2.3:gpio2", "amdchipset:1.2.3.65536:psp", "amdchipset:1.2.3.4:GPIO2", "amdchipset:1.2.3.4:psp:x",
        "amdchipset:1.2.3.+4:psp", "amdchipset:1.2.3.4", "amdchipset:00000000001.2.3.000000000004:psp"}) {
    EXPECT_FALSE(parse_component_update_id("amd-chipset-official", invalid)) << invalid;
  }
}

TEST(ExclusionKey, EquivalentVersionsShareAKeyAndTitleTakesNoPart) {
  // Dereferences the result at once, so it must be called with values that form a valid record.
  const auto key_for = [](std::string version, std::string title = "A driver") {
    auto record = exclusion("nvidia-official", "vendor:nvidia:" + kDigest, std::move(version), {"PCI\\VEN_10DE"});
    record.title = std::move(title);
    return *update_identity_key(record);
  };
  EXPECT_EQ(key_for("1.2"), key_for(" 1.02.0.0 "));
  EXPECT_EQ(key_for("1.2"), key_for("1.2.0"));
  EXPECT_EQ(key_for("1.2a"), key_for("1.2A"));
  // "1.2" is numeric and "1.2a" is literal, so the two cannot share a key.
  EXPECT_NE(key_for("1.2"), key_for("1.2a"));
  EXPECT_EQ(key_for("1.2", "one"), key_for("1.2", "two"));
}

TEST(ExclusionKey, RecordBoundsAndIdentifierGrammar) {
  // The baseline must be accepted by itself; otherwise the refused rows below would prove nothing
  // about the field they change.
  const auto valid = exclusion("intel-official", "vendor:intel:" + kDigest, "1.0", {"PCI\\VEN_8086"});
  ASSERT_TRUE(update_identity_key(valid));
  struct Case {
    const char* name;
    void (*change)(model::UpdateExclusion&);
    bool accepted;
  };
  // Limits come in pairs, one value at the limit and one just beyond it. The nvidia names count
  // the whole id: the prefix has 14 characters, so 63 digits give 77 and 65 give 79, either side
  // of the required 78. The oem names count only the part after "oem:". The title is bounded
  // although it takes no part in the key. A Windows Update revision may carry a plus sign but must
  // fit in 32 bits, so 4294967296 is refused.
  const std::vector<Case> cases{
      {"version 128", [](auto& r) { r.version = std::string(128, '1'); }, true},
      {"version 129", [](auto& r) { r.version = std::string(129, '1'); }, false},
      {"empty version", [](auto& r) { r.version = ""; }, false},
      {"version with C1 control", [](auto& r) { r.version = "1.0\u0085"; }, false},
      {"device 2048", [](auto& r) { r.device_ids = {std::string(2048, 'a')}; }, true},
      {"device 2049", [](auto& r) { r.device_ids = {std::string(2049, 'a')}; }, false},
      {"200 devices", [](auto& r) { r.device_ids.assign(200, "a"); }, true},
      {"201 devices", [](auto& r) { r.device_ids.assign(201, "a"); }, false},
      {"no devices", [](auto& r) { r.device_ids.clear(); }, false},
      {"device with tab", [](auto& r) { r.device_ids = {"a\tb"}; }, false},
      {"title 1200", [](auto& r) { r.title = std::string(1200, 't'); }, true},
      {"title 1201", [](auto& r) { r.title = std::string(1201, 't'); }, false},
      {"microsoft-catalog", [](auto& r) { r.source = "microsoft-catalog"; }, false},
      {"upper-case hex", [](auto& r) { r.update_id = "vendor:intel:" + std::string(64, 'A'); }, false},
      {"ethernet", [](auto& r) { r.update_id = "vendor:intel-ethernet:" + kDigest; }, true},
      {"nvidia 77",
       [](auto& r) { r.source = "nvidia-official", r.update_id = "vendor:nvidia:" + std::string(63, 'a'); }, false},
      {"nvidia 79",
       [](auto& r) { r.source = "nvidia-official", r.update_id = "vendor:nvidia:" + std::string(65, 'a'); }, false},
      {"oem alone", [](auto& r) { r.source = "manufacturer-catalog", r.update_id = "oem:"; }, false},
      {"oem dot", [](auto& r) { r.source = "manufacturer-catalog", r.update_id = "oem:a.b"; }, false},
      {"oem 96", [](auto& r) { r.source = "manufacturer-catalog", r.update_id = "oem:" + std::string(96, 'Z'); }, true},
      {"oem 97", [](auto& r) { r.source = "manufacturer-catalog", r.update_id = "oem:" + std::string(97, 'Z'); },
       false},
      {"realtek lan", [](auto& r) { r.source = "msi-realtek-official", r.update_id = "msi-realtek:lan:" + kDigest; },
       true},
      {"realtek wifi", [](auto& r) { r.source = "msi-realtek-official", r.update_id = "msi-realtek:wifi:" + kDigest; },
       false},
      {"wu +revision",
       [](auto& r) { r.source = "windows-update", r.update_id = "wu:1f2e3d4c-5b6a-4978-8899-aabbccddeeff:+1"; }, true},
      {"wu big revision",
       [](auto& r) { r.source = "windows-update", r.update_id = "wu:1f2e3d4c-5b6a-4978-8899-aabbccddeeff:4294967296"; },
       false},
      {"amd graphics",
       [](auto& r) { r.source = "amd-graphics-official", r.update_id = "vendor:amd-graphics:" + kDigest; }, true},
  };
  for (const Case& c : cases) {
    // Each row changes its own copy, so the changes do not add up.
    auto record = valid;
    c.change(record);
    const auto key = update_identity_key(record);
    EXPECT_EQ(key.has_value(), c.accepted) << c.name;
    if (!key) {
      EXPECT_EQ(key.error().text, kUnsupportedExclusionText) << c.name;
    }
  }
}

TEST(PersistUpdateRecord, BuildsTheStoredForm) {
  // The version holds only spaces and is stored as absent. The first two device ids differ only in
  // case and become one entry.
  auto update = offer("nvidia-official", "vendor:nvidia:" + kDigest, "   ",
                      {"PCI\\VEN_10DE&DEV_2684", "pci\\ven_10de&dev_2684", "PCI\\VEN_10DE&DEV_0001"});
  update.title = std::string(400, 'x');
  const auto record = persist_update_record(update);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title.size(), 300u);
  EXPECT_FALSE(record->version);
  // Device ids are stored in lower case, sorted and without duplicates, so the order in which an
  // offer lists its devices does not matter.
  EXPECT_EQ(record->device_ids, (std::vector<std::string>{"pci\\ven_10de&dev_0001", "pci\\ven_10de&dev_2684"}));
  EXPECT_TRUE(update_has_key(*record));
  // Matched by identifier, as the version was only spaces.
  EXPECT_TRUE(same_update(*record, update));

  std::string multibyte;
  // The 300 letters take 600 bytes in UTF-8. The title must come back whole, because its limit of
  // 300 counts characters and not bytes; a cut by bytes would lose half of it.
  for (int i = 0; i < 300; ++i) multibyte += "\u00e9";
  update.title = multibyte;
  EXPECT_EQ(persist_update_record(update)->title, multibyte);

  update.source = "microsoft-catalog";
  EXPECT_EQ(persist_update_record(update).error().text, kUnsupportedExclusionText);
}

TEST(UpdateHasKey, RefusesAKeyThatDiffersInAnyByte) {
  auto record = *persist_update_record(offer("nvidia-official", "vendor:nvidia:" + kDigest, "1.0", {"PCI\\A"}));
  EXPECT_TRUE(update_has_key(record));
  // Raises the hex letters of the key without changing the value they spell; the comparison must
  // still refuse it. The cast to unsigned char is needed because std::toupper is undefined for
  // negative values other than EOF.
  for (char& c : record.key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(update_has_key(record).error().text, kInvalidSavedExclusionText);
  // The record now has two faults, no devices and an upper-case key. The expected error is the one
  // for unsupported fields, so these are checked before the key is compared.
  record.device_ids.clear();
  EXPECT_EQ(update_has_key(record).error().text, kUnsupportedExclusionText);
}

TEST(SameUpdate, CoverageRules) {
  const std::string nvidia = "vendor:nvidia:" + kDigest;
  const std::string other = "vendor:nvidia:" + std::string(64, 'b');
  // Without a version the exclusion applies to one update id. With a version, as in by_version, it
  // applies to that version under any id from the same source, and for the chipset source the
  // component must agree too.
  const auto by_id = exclusion("nvidia-official", nvidia, std::nullopt, {"pci\\ven_10de&dev_2684"});
  const auto by_version = exclusion("nvidia-official", nvidia, "551.23", {"pci\\ven_10de&dev_2684"});
  const auto gpio = exclusion("amd-chipset-official", "amdchipset:1.0.0.5:gpio2", "1.0.0.5", {"acpi\\amdi0030"});
  struct Case {
    const char* name;
    // A reference, so the three exclusions above must outlive the table.
    const model::UpdateExclusion& exclusion;
    model::Update update;
    bool covered;
  };
  // Coverage needs the same source and at least one shared device, compared without regard to
  // case. With by_version, "551.23.0" becomes "numeric:551.23" and matches despite the other id,
  // while "551.24" fails despite the same id. An offer without a version is not covered by a
  // versioned exclusion, even when the id is equal. In the last row "1.0.5" has three parts, so no
  // component can be read and the offer stays uncovered.
  const std::vector<Case> cases{
      {"same id other case", by_id, offer("nvidia-official", ascii_upper(nvidia), "1", {"PCI\\VEN_10DE&DEV_2684"}),
       true},
      {"other id", by_id, offer("nvidia-official", other, "1", {"PCI\\VEN_10DE&DEV_2684"}), false},
      {"no shared device", by_id, offer("nvidia-official", nvidia, "1", {"PCI\\VEN_10DE&DEV_0001"}), false},
      {"update without devices", by_id, offer("nvidia-official", nvidia, "1", {}), false},
      {"other source", by_id, offer("intel-official", nvidia, "1", {"PCI\\VEN_10DE&DEV_2684"}), false},
      {"equal version any id", by_version, offer("nvidia-official", other, "551.23.0", {"pci\\ven_10de&dev_2684"}),
       true},
      {"other version", by_version, offer("nvidia-official", nvidia, "551.24", {"pci\\ven_10de&dev_2684"}), false},
      {"update without version", by_version, offer("nvidia-official", nvidia, std::nullopt, {"pci\\ven_10de&dev_2684"}),
       false},
      {"same component", gpio, offer("amd-chipset-official", "amdchipset:1.0.0.5:gpio2", "1.0.0.5", {"ACPI\\AMDI0030"}),
       true},
      {"other component", gpio, offer("amd-chipset-official", "amdchipset:1.0.0.5:psp", "1.0.0.5", {"ACPI\\AMDI0030"}),
       false},
      {"unparsable component", gpio,
       offer("amd-chipset-official", "amdchipset:1.0.5:gpio2", "1.0.0.5", {"ACPI\\AMDI0030"}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_update(c.exclusion, c.update), c.covered) << c.name;
}

}  // namespace
}  // namespace quillet::candidates
