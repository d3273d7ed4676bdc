/*
 * Checks the planner that turns a device inventory into a bounded list of catalog queries and one
 * route per device, and the predicates that decide which devices may be searched or are left to
 * Windows. Inventories are built in memory, planned through one helper, and compared by status,
 * notes, counts and query order. Planning settles some devices by presence, identity or class,
 * then grades the IDs of the rest and hands out queries level by level: the best ID of every
 * device before the second ID of any. Devices that want the same ID share one query, which is why
 * query order and device order differ.
 */
#include "hardware_queries/query_planner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "hardware_queries/device_builder.h"
#include "json/record.h"

namespace quillet::hardware_queries {
namespace {

using model::RouteNote;
using model::RouteStatus;
using testing_support::make_device;
using Notes = std::vector<RouteNote>;

// Stays false for the whole run, so a plan made with it can only succeed or fail for a reason
// other than cancellation.
const std::atomic<bool> kNotCancelled{false};

// The machine fields are short enough to pass the planner's length limits, and the scan time is
// fixed, so two plans of one inventory can be compared byte for byte without the clock playing a
// part.
model::Inventory make_inventory(std::vector<model::Device> devices) {
  model::Inventory inventory;
  inventory.machine.os = "Microsoft Windows 11 Pro";
  inventory.machine.build = 26100;
  inventory.machine.architecture = "x64";
  inventory.devices = std::move(devices);
  inventory.scanned_at = 1'700'000'000;
  return inventory;
}

// A fatal assertion cannot be used in a function that returns a value, so a failed plan is
// recorded here and an empty plan is returned. The test then goes on without reading a result that
// is not there.
HardwareQueryPlan plan_of(const model::Inventory& inventory, std::size_t limit = kMaxCatalogQueries) {
  auto plan = plan_catalog_queries(inventory, limit, kNotCancelled);
  EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().text);
  return plan ? *plan : HardwareQueryPlan{};
}

// The hash covers the ID exactly as given, so callers must pass the upper-case form the planner
// stores. The lower-case spelling from the inventory would give another query ID.
std::string query_id(std::string_view hardware_id) { return "hwq:" + sha256_hex_text(hardware_id); }

TEST(PlanCatalogQueriesTest, RoutesEveryDeviceAndSharesQueries) {
  // The first two devices overlap in one ID, and the others each end without a query for a
  // different reason. Two of them mix or repeat IDs to show how the counts are kept: "ROOT\VMBUS"
  // in two spellings counts as two reserved IDs.
  const model::Inventory inventory = make_inventory({
      make_device("PCI\\GPU", "Display", {"pci\\ven_10de&dev_2684&subsys_16f110de&rev_a1", "PCI\\VEN_10DE&DEV_2684"}),
      make_device("PCI\\GPU2", "Display", {"PCI\\VEN_10DE&DEV_2684"}),
      make_device("ACPI\\CPU", "PROCESSOR", {"ACPI\\GenuineIntel_-_Intel64"}),
      make_device("ACPI\\FW", "firmware", {"UEFI\\RES_{A}"}),
      make_device("ROOT\\NONE", "System", {}),
      make_device("ROOT\\VIRT", "System", {"ROOT\\VMBUS", "root\\vmbus"}),
      make_device("ROOT\\BAD", "System", {"ROOT\\VMBUS", "PCI\\VEN_8086"}),
      make_device("X\\UNKNOWN", "System", {"XYZ\\ABC"}),
  });
  const HardwareQueryPlan plan = plan_of(inventory);

  // Three wanted IDs make two queries because both display devices want the plain model. On the
  // first level device 0 takes its full form and device 1 the plain model. Device 0 reaches the
  // plain model only on the second level, so it joins that query behind device 1 and the indices
  // read 1, 0.
  ASSERT_EQ(plan.queries.size(), 2u);
  EXPECT_EQ(plan.queries[0].hardware_id, "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1");
  EXPECT_EQ(plan.queries[0].id, query_id("PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1"));
  EXPECT_EQ(plan.queries[0].rank, 600);
  // The shared model query lists both devices in inventory order.
  EXPECT_EQ(plan.queries[1].device_indices, (std::vector<std::uint64_t>{1, 0}));

  struct Expected {
    RouteStatus status;
    Notes notes;
    std::uint64_t eligible, rejected, os_managed;
  };
  // Processor and firmware devices keep all counts at zero because their IDs are not graded. A
  // device whose IDs are all reserved is left to the OS, but one rejected ID among them makes it
  // unsupported, and both notes are kept. "PCI\VEN_8086" has a known prefix in a bad form, while
  // "XYZ\ABC" is not recognised at all, hence the different notes.
  const std::vector<Expected> expected{
      {RouteStatus::CatalogSearch, {RouteNote::PrimaryHardwareIdsOnly}, 2, 0, 0},
      {RouteStatus::CatalogSearch, {RouteNote::PrimaryHardwareIdsOnly}, 1, 0, 0},
      {RouteStatus::ProcessorManaged, {RouteNote::ProcessorUsesWindowsServicing}, 0, 0, 0},
      {RouteStatus::FirmwareManaged, {RouteNote::FirmwareRequiresSeparateWorkflow}, 0, 0, 0},
      {RouteStatus::NoHardwareIds, {RouteNote::MissingHardwareIds}, 0, 0, 0},
      {RouteStatus::OsManaged, {RouteNote::ReservedWindowsIdentity}, 0, 0, 2},
      {RouteStatus::UnsupportedHardwareIds,
       {RouteNote::ReservedWindowsIdentity, RouteNote::InvalidIdentityFormat},
       0,
       1,
       1},
      {RouteStatus::UnsupportedHardwareIds, {RouteNote::UnrecognizedIdentityFormat}, 0, 1, 0},
  };
  ASSERT_EQ(plan.routes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const model::CatalogRoute& route = plan.routes[i];
    EXPECT_EQ(route.inventory_index, i);
    EXPECT_EQ(route.status, expected[i].status) << i;
    EXPECT_EQ(route.notes, expected[i].notes) << i;
    EXPECT_EQ(route.eligible_hardware_id_count, expected[i].eligible) << i;
    EXPECT_EQ(route.rejected_hardware_id_count, expected[i].rejected) << i;
    EXPECT_EQ(route.os_managed_id_count, expected[i].os_managed) << i;
  }
  // A route lists its queries from the most specific ID to the least, which here is also their
  // order in the plan.
  EXPECT_EQ(plan.routes[0].query_ids, (std::vector<std::string>{plan.queries[0].id, plan.queries[1].id}));
  // Every present device is either routed or unrouted, so 2 and 6 must add up to 8.
  EXPECT_EQ(plan.present_device_count, 8u);
  EXPECT_EQ(plan.routed_device_count, 2u);
  EXPECT_EQ(plan.unrouted_device_count, 6u);
  EXPECT_EQ(plan.planner_version, 1u);
  EXPECT_EQ(plan.grammar_version, 1u);

  // Caches are keyed by the plan: the same inventory gives the same bytes.
  EXPECT_EQ(json::write(plan), json::write(plan_of(inventory)));
}

TEST(PlanCatalogQueriesTest, AmbiguousAndUnusableDeviceIdentities) {
  // Has the same identity as the first device below but is not present. It must come out as not
  // present, with no note about the clash.
  model::Device absent = make_device("PCI\\SAME", "Display", {"PCI\\VEN_10DE&DEV_2684"});
  absent.present = false;
  model::Device unprintable = make_device("PCI\\\x01", "Display", {"PCI\\VEN_10DE&DEV_2684"});
  model::Device oversized = make_device("PCI\\BIG", "Display", {"PCI\\VEN_10DE&DEV_2684"});
  // 65 compatible IDs put the device over the per-device list limit, although they all repeat one
  // valid ID.
  oversized.compatible_ids.assign(65, "PCI\\VEN_10DE&DEV_2684");
  const HardwareQueryPlan plan = plan_of(make_inventory({
      make_device("PCI\\SAME", "Display", {"PCI\\VEN_10DE&DEV_2684"}),
      make_device("pci\\same", "Display", {"PCI\\VEN_10DE&DEV_2685"}),
      absent,
      unprintable,
      oversized,
      make_device("PCI\\ONE", "Display", {"PCI\\VEN_10DE&DEV_2686"}),
  }));
  // The first two identities differ only in case, so neither device can be told from the other and
  // both are refused, even though their hardware IDs differ and are valid. The last device shows
  // that bad neighbours do not stop a good one from being planned.
  const std::vector<RouteStatus> statuses{RouteStatus::InvalidDeviceData, RouteStatus::InvalidDeviceData,
                                          RouteStatus::NonPresent,        RouteStatus::InvalidDeviceData,
                                          RouteStatus::InvalidDeviceData, RouteStatus::CatalogSearch};
  for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(plan.routes[i].status, statuses[i]) << i;
  EXPECT_EQ(plan.routes[0].notes, Notes{RouteNote::DeviceIdentityAmbiguous});
  EXPECT_TRUE(plan.routes[2].notes.empty());
  // An identity with a control character is left out of the route, so the route can be tied to its
  // device only by its inventory index.
  EXPECT_FALSE(plan.routes[3].device_id);
  EXPECT_EQ(plan.routes[3].notes, Notes{RouteNote::DeviceIdentityAmbiguous});
  EXPECT_EQ(plan.routes[4].notes, Notes{RouteNote::DeviceDataExceedsLimit});
  EXPECT_EQ(plan.queries.size(), 1u);
  // Devices with invalid data still count as present. Only the absent one is left out of the six.
  EXPECT_EQ(plan.present_device_count, 5u);
}

TEST(PlanCatalogQueriesTest, QueryLimitDefersLeastSpecificIdsFirst) {
  // B lists three IDs, but two differ only in case, so it has two eligible ones: the interface
  // form with MI_02 and the plain model that A also wants.
  const model::Inventory inventory = make_inventory({
      make_device("USB\\A", "USB", {"USB\\VID_046D&PID_C52B"}),
      make_device("USB\\B", "USB",
                  {"USB\\VID_046D&PID_C52B&MI_02", "usb\\vid_046d&pid_c52b", "USB\\VID_046D&PID_C52B"}),
  });
  // A limit of zero is valid input. The IDs are still graded and counted, but all of them are
  // deferred, so both devices end as deferred and not as unsupported.
  const HardwareQueryPlan none = plan_of(inventory, 0);
  EXPECT_TRUE(none.queries.empty());
  EXPECT_EQ(none.routes[1].status, RouteStatus::CatalogDeferred);
  EXPECT_EQ(none.routes[1].eligible_hardware_id_count, 2u);
  EXPECT_EQ(none.routes[1].deferred_hardware_id_count, 2u);
  EXPECT_EQ(none.routes[1].notes, (Notes{RouteNote::PrimaryHardwareIdsOnly, RouteNote::QueryCapacityReached}));
  EXPECT_EQ(none.deferred_device_count, 2u);

  // With one query left, B's best ID is new and deferred, but its second joins A's query.
  const HardwareQueryPlan one = plan_of(inventory, 1);
  // The limit counts queries, not the devices that use them. A and B therefore both get an answer
  // from the single query, and B keeps one deferred ID while still counting as searched.
  ASSERT_EQ(one.queries.size(), 1u);
  EXPECT_EQ(one.queries[0].device_indices, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(one.routes[1].status, RouteStatus::CatalogSearch);
  EXPECT_EQ(one.routes[1].deferred_hardware_id_count, 1u);
  EXPECT_EQ(one.routes[1].query_ids, std::vector<std::string>{one.queries[0].id});
}

TEST(PlanCatalogQueriesTest, AnchoredCompatibleModelsJoinTheEligibleIds) {
  // Of the three compatible IDs, the revision form and the plain model are backed by the first
  // hardware ID, which has the same model, a subsystem and REV_20. The vendor and class form names
  // no model and is dropped, so 2 hardware IDs and 2 compatible ones give 4.
  model::Device controller = make_device(
      "PCI\\USB", "USB", {"PCI\\VEN_8086&DEV_A0ED&SUBSYS_72708086&REV_20", "PCI\\VEN_8086&DEV_A0ED&CC_0C0330"},
      {"PCI\\VEN_8086&DEV_A0ED&REV_20", "PCI\\VEN_8086&DEV_A0ED", "PCI\\VEN_8086&CC_0C0330"});
  model::Device speaker = make_device("HDAUDIO\\SPK", "MEDIA", {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256&SUBSYS_10431234"},
                                      {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256"});
  const HardwareQueryPlan plan = plan_of(make_inventory({controller, speaker}));
  EXPECT_EQ(plan.routes[0].eligible_hardware_id_count, 4u);
  EXPECT_EQ(plan.routes[0].notes, Notes{RouteNote::AnchoredPciCompatibleModel});
  EXPECT_EQ(plan.routes[1].eligible_hardware_id_count, 2u);
  EXPECT_EQ(plan.routes[1].notes, Notes{RouteNote::AnchoredAudioCompatibleModel});
  // The speaker has only two IDs, so it takes part in the first two levels and the controller's
  // last two IDs follow each other at the end.
  std::vector<std::string> searched;
  for (const PlannedQuery& query : plan.queries) searched.push_back(query.hardware_id);
  // Level by level; within a device by rank, then by text.
  EXPECT_EQ(searched, (std::vector<std::string>{"PCI\\VEN_8086&DEV_A0ED&SUBSYS_72708086&REV_20",
                                                "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256&SUBSYS_10431234",
                                                "PCI\\VEN_8086&DEV_A0ED&REV_20", "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256",
                                                "PCI\\VEN_8086&DEV_A0ED", "PCI\\VEN_8086&DEV_A0ED&CC_0C0330"}));
}

TEST(PlanCatalogQueriesTest, RefusesLimitsAggregateBoundAndCancellation) {
  // One ID of exactly 16 MiB plans (and is rejected); one byte more fails.
  model::Inventory inventory = make_inventory({make_device("X\\BIG", "System", {std::string(16'777'216, 'A')})});
  // The ID text alone fills the bound of 16,777,216 bytes and still passes, so the device's own
  // identity and class name are not counted in it.
  const HardwareQueryPlan plan = plan_of(inventory);
  EXPECT_EQ(plan.routes[0].status, RouteStatus::UnsupportedHardwareIds);
  EXPECT_EQ(plan.routes[0].notes, Notes{RouteNote::InvalidIdentityFormat});
  // A single byte in the compatible list tips the sum over, so both ID lists are added together.
  // The whole plan fails then, not just this device.
  inventory.devices[0].compatible_ids.push_back("A");
  EXPECT_EQ(plan_catalog_queries(inventory, 0, kNotCancelled).error().text,
            "Hardware identity input exceeds its aggregate bound");
  // Devices over the per-device ID limits add nothing to the aggregate.
  inventory.devices[0].compatible_ids.assign(65, "A");
  // The device still holds its 16 MiB hardware ID, but 65 compatible IDs take it out of the sum,
  // so planning succeeds again.
  EXPECT_TRUE(plan_catalog_queries(inventory, 0, kNotCancelled));

  const std::string limits = "Hardware query inventory or planner limits are invalid";
  // 20,000 devices and 4,096 queries are both the highest accepted values. The two refusals that
  // follow go one over in a single value, so neither can hide behind the other.
  model::Inventory large = make_inventory(std::vector<model::Device>(20'000, make_device("", "", {})));
  EXPECT_TRUE(plan_catalog_queries(large, 4'096, kNotCancelled));
  EXPECT_EQ(plan_catalog_queries(large, 4'097, kNotCancelled).error().text, limits);
  large.devices.emplace_back();
  EXPECT_EQ(plan_catalog_queries(large, 4'096, kNotCancelled).error().text, limits);
  model::Inventory machine = make_inventory({});
  machine.machine.os = std::string(257, 'W');
  EXPECT_EQ(plan_catalog_queries(machine, 0, kNotCancelled).error().text, limits);
  // The OS text is brought back to 256 bytes before the architecture grows to 33, so that the OS
  // text is not what the last refusal is about.
  machine.machine.os = std::string(256, 'W');
  machine.machine.architecture = std::string(33, 'x');
  EXPECT_EQ(plan_catalog_queries(machine, 0, kNotCancelled).error().text, limits);

  const std::atomic<bool> cancelled{true};
  // The inventory is empty, so the flag must be looked at even when there is no device to plan.
  // The error kind lets a caller tell a cancelled plan from bad input.
  const Error stopped = plan_catalog_queries(make_inventory({}), 0, cancelled).error();
  EXPECT_EQ(stopped, (Error{"Hardware query planning cancelled", ErrorKind::cancelled}));
}

TEST(PlanCatalogQueriesTest, RoutesSettledBeforeAnyQuery) {
  model::Device absent = make_device("PCI\\GONE", "Display", {"PCI\\VEN_10DE&DEV_2684"});
  absent.present = false;
  // Statuses and notes are matched to devices by position, so both lists need one entry per
  // device.
  struct Case {
    std::string name;
    std::vector<model::Device> devices;
    std::vector<RouteStatus> statuses;
    std::vector<Notes> notes;
  };
  // These cases fix which test wins. A clash of identities comes before the unrecognised ID of the
  // second device, and the processor class comes before a PCI ID that could otherwise be searched.
  // In the last case one unknown ID is enough to move a device from OS managed to unsupported.
  const std::vector<Case> cases{
      {"no present device", {absent, absent}, {RouteStatus::NonPresent, RouteStatus::NonPresent}, {{}, {}}},
      {"ids equal but for case",
       {make_device("USB\\Dup", "USB", {"USB\\VID_046D&PID_C52B"}), make_device("usb\\dUP", "USB", {"XYZ\\ABC"})},
       {RouteStatus::InvalidDeviceData, RouteStatus::InvalidDeviceData},
       {{RouteNote::DeviceIdentityAmbiguous}, {RouteNote::DeviceIdentityAmbiguous}}},
      {"processor in any case",
       {make_device("ACPI\\CPU0", "pRoCeSsOr", {"PCI\\VEN_8086&DEV_1234", "ROOT\\VMBUS", "XYZ\\ABC"})},
       {RouteStatus::ProcessorManaged},
       {{RouteNote::ProcessorUsesWindowsServicing}}},
      {"reserved only, then one unrecognised",
       {make_device("ROOT\\R1", "System", {"ROOT\\VMBUS", "*PNP0C0A"}),
        make_device("ROOT\\R2", "System", {"ROOT\\VMBUS", "*PNP0C0A", "XYZ\\ABC"})},
       {RouteStatus::OsManaged, RouteStatus::UnsupportedHardwareIds},
       {{RouteNote::ReservedWindowsIdentity},
        {RouteNote::ReservedWindowsIdentity, RouteNote::UnrecognizedIdentityFormat}}},
  };
  for (const Case& c : cases) {
    const HardwareQueryPlan plan = plan_of(make_inventory(c.devices));
    EXPECT_TRUE(plan.queries.empty()) << c.name;
    // Stops the test before the loop below can index past the end of a route list that is too
    // short.
    ASSERT_EQ(plan.routes.size(), c.statuses.size()) << c.name;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      EXPECT_EQ(plan.routes[i].status, c.statuses[i]) << c.name << " " << i;
      EXPECT_EQ(plan.routes[i].notes, c.notes[i]) << c.name << " " << i;
      EXPECT_TRUE(plan.routes[i].query_ids.empty()) << c.name << " " << i;
      EXPECT_EQ(plan.routes[i].eligible_hardware_id_count, 0u) << c.name << " " << i;
    }
    EXPECT_EQ(plan.routed_device_count, 0u) << c.name;
    // Absent devices are neither routed nor unrouted, so the equality also holds for the first
    // case, where both counts are zero.
    EXPECT_EQ(plan.unrouted_device_count, plan.present_device_count) << c.name;
  }
  EXPECT_EQ(plan_of(make_inventory(cases[0].devices)).present_device_count, 0u);
}

TEST(PlanCatalogQueriesTest, FullCapacityServesEveryFirstRankedIdBeforeAnySecond) {
  // More devices than queries, each with two IDs of its own: the first level
  // alone fills the capacity, so no second-ranked ID gets a query.
  constexpr std::size_t kDevices = kMaxCatalogQueries + 3;
  std::vector<model::Device> devices;
  for (std::size_t i = 0; i < kDevices; ++i) {
    // Room for four hexadecimal digits and the terminating zero. The planner accepts at most 4,096
    // queries, so the highest index stays within four digits, and index 10 gives "000A".
    char model[5];
    std::snprintf(model, sizeof model, "%04zX", i);
    const std::string base = std::string("USB\\VID_1234&PID_") + model;
    // The second-ranked ID comes first in the device's own order.
    devices.push_back(make_device("USB\\" + std::to_string(i), "USB", {base, base + "&MI_00"}));
  }
  const model::Inventory inventory = make_inventory(devices);
  const HardwareQueryPlan plan = plan_of(inventory);
  ASSERT_EQ(plan.queries.size(), kMaxCatalogQueries);
  for (std::size_t i = 0; i < kDevices; ++i) {
    const model::CatalogRoute& route = plan.routes[i];
    // With one new ID per device on the first level, query i belongs to device i. Its plain model
    // is then the one deferred ID. The last three devices find no query left on either level and
    // have both IDs deferred.
    if (i < kMaxCatalogQueries) {
      EXPECT_EQ(plan.queries[i].rank, 340) << i;
      EXPECT_EQ(plan.queries[i].device_indices, std::vector<std::uint64_t>{i}) << i;
      EXPECT_EQ(route.status, RouteStatus::CatalogSearch) << i;
      EXPECT_EQ(route.deferred_hardware_id_count, 1u) << i;
    } else {
      EXPECT_EQ(route.status, RouteStatus::CatalogDeferred) << i;
      EXPECT_EQ(route.deferred_hardware_id_count, 2u) << i;
      EXPECT_TRUE(route.query_ids.empty()) << i;
    }
    EXPECT_EQ(route.notes, (Notes{RouteNote::PrimaryHardwareIdsOnly, RouteNote::QueryCapacityReached})) << i;
  }
  // A device counts as deferred as soon as one of its IDs is, even if another ID is searched. The
  // deferred count therefore overlaps the routed one, while routed and unrouted together still
  // give all devices.
  EXPECT_EQ(plan.routed_device_count, kMaxCatalogQueries);
  EXPECT_EQ(plan.deferred_device_count, kDevices);
  EXPECT_EQ(plan.unrouted_device_count, 3u);
  EXPECT_EQ(json::write(plan), json::write(plan_of(inventory)));
}

TEST(PlanCatalogQueriesTest, ArchitectureIsCodedAfterFoldingToLowerCase) {
  struct Case {
    std::string architecture;
    std::uint8_t code;
  };
  // Code 3 is the fallback: "ia64" and an empty text both get it, and planning does not fail for
  // an unknown architecture.
  for (const Case& c : std::vector<Case>{{"AMD64", 0}, {"x64", 0}, {"X86", 1}, {"ARM64", 2}, {"ia64", 3}, {"", 3}}) {
    model::Inventory inventory = make_inventory({});
    inventory.machine.architecture = c.architecture;
    EXPECT_EQ(plan_of(inventory).architecture, c.code) << c.architecture;
  }
}

TEST(DeviceSearchEligibilityTest, SelectsAnchoredCompatibleIdsByClassAndState) {
  // This hardware ID carries the subsystem and the revision, so it can back both compatible forms
  // below. Only compatible IDs are returned by the search; the hardware ID itself does not appear
  // in the results.
  const std::vector<std::string> npu_hw{"PCI\\VEN_8086&DEV_7D1D&SUBSYS_00000000&REV_04"};
  const std::vector<std::string> npu_compat{"pci\\ven_8086&dev_7d1d", "PCI\\VEN_8086&DEV_7D1D&REV_04"};
  model::Device npu = make_device("PCI\\NPU", "ComputeAccelerator", npu_hw, npu_compat);
  // Only the whole NPU model ID, not its revision form, is searched for an accelerator.
  EXPECT_EQ(device_search_eligibility(npu), std::vector<std::string>{"PCI\\VEN_8086&DEV_7D1D"});
  // A display device may also be searched by the revision form, so the class alone changes the
  // answer from one ID to two.
  npu.device_class = "Display";
  // Repeats in any case are searched once.
  npu.compatible_ids.push_back("PCI\\VEN_8086&DEV_7D1D&rev_04");
  npu.compatible_ids.push_back("PCI\\VEN_8086&DEV_7D1D");
  EXPECT_EQ(device_search_eligibility(npu),
            (std::vector<std::string>{"PCI\\VEN_8086&DEV_7D1D", "PCI\\VEN_8086&DEV_7D1D&REV_04"}));
  // The IDs are unchanged and still backed by the hardware ID, but this class is not open to the
  // search.
  npu.device_class = "Battery";
  EXPECT_TRUE(device_search_eligibility(npu).empty());
  npu.device_class = "Display";
  // The class is put back first, so the problem code is the sole reason for the empty answer.
  npu.problem_code = 10;
  EXPECT_TRUE(device_search_eligibility(npu).empty());
  // A device identity of 199 bytes is still accepted and one of 200 is not. The problem code is
  // cleared before the check so that only the length counts.
  npu.id = std::string(199, 'P');
  npu.problem_code = 0;
  EXPECT_FALSE(device_search_eligibility(npu).empty());
  npu.id = std::string(200, 'P');
  EXPECT_TRUE(device_search_eligibility(npu).empty());

  // The compatible ID names a vendor and a class code but no model. It is accepted here because of
  // the device's provider, so the loops below change nothing else.
  model::Device amd =
      make_device("PCI\\ACP", "System", {"PCI\\VEN_1002&DEV_15E3&SUBSYS_18C31462&REV_00"}, {"PCI\\VEN_1002&CC_040300"});
  // The provider's words are split at Unicode white space, not only at the ASCII space.
  for (const char* provider : {" amd ", "AMD\u00a0", "\u3000Amd\u3000", "\u00a0 AMD\u2009"}) {
    amd.provider = provider;
    EXPECT_EQ(device_search_eligibility(amd), std::vector<std::string>{"PCI\\VEN_1002&CC_040300"}) << provider;
  }
  // The provider must be the one word AMD in any case. A second word, a zero-width space or a tab
  // keeps it from matching.
  for (const char* provider : {"Advanced Micro Devices", "AMD\u00a0Inc", "AMD\u200b", "AMD\t"}) {
    amd.provider = provider;
    EXPECT_TRUE(device_search_eligibility(amd).empty()) << provider;
  }

  // An unknown device without a driver may be searched by its audio model.
  model::Device unknown = make_device("HDAUDIO\\X", " Other ", {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256&SUBSYS_10431234"},
                                      {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256"});
  // The class and IDs already fit, but the device still has a driver version and not the problem
  // code set below, so it does not count as unknown.
  EXPECT_TRUE(device_search_eligibility(unknown).empty());
  unknown.problem_code = 28;
  unknown.driver_version.reset();
  EXPECT_TRUE(device_is_unknown_without_driver(unknown));
  // The class is trimmed of Unicode white space and compared without case. A class that is blank
  // after trimming counts as unknown too.
  for (const char* device_class : {"\u00a0Other\u3000", "\u2028unknown", "\u3000"}) {
    unknown.device_class = device_class;
    EXPECT_TRUE(device_is_unknown_without_driver(unknown)) << device_class;
  }
  unknown.device_class = " Other ";
  EXPECT_EQ(device_search_eligibility(unknown), std::vector<std::string>{"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256"});
}

TEST(IsOsManagedDeviceTest, RecognisesOnlyTheListedInboxDevices) {
  // Gives a device the signature and provider that the inbox rules ask for, so a case built with
  // it fails only over its identity, class, INF name or ID lists.
  const auto inbox = [](std::string id, std::string device_class, std::string inf, std::vector<std::string> hardware,
                        std::vector<std::string> compatible = {}) {
    model::Device device =
        make_device(std::move(id), std::move(device_class), std::move(hardware), std::move(compatible));
    device.is_signed = true;
    device.provider = "Microsoft";
    device.inf = std::move(inf);
    return device;
  };
  const std::string guid = "{4D36E96C-E325-11CE-BFC1-08002BE10318}";
  struct Case {
    model::Device device;
    bool os_managed;
  };
  model::Device unsigned_button = inbox("ACPI\\B", "System", "machine.inf", {"ACPI\\FixedButton"});
  // An unset signature state is not the same as signed, so the button is not left to the OS
  // although all else fits.
  unsigned_button.is_signed.reset();
  // The ID lists must fit as a whole. One extra compatible ID spoils the ACPI bus device, a
  // shortened GUID spoils the computer, and the print queue fails once one of its three hardware
  // IDs is gone. The HTREE root passes with no hardware ID and without the signature helper.
  const std::vector<Case> cases{
      {make_device("HTREE\\ROOT\\0", "system", {}), true},
      {make_device("htree\\root\\0", "Other", {"X"}), false},
      {inbox("ACPI\\B", "System", "MACHINE.INF", {"acpi\\fixedbutton", "*FixedButton"}), true},
      {unsigned_button, false},
      {inbox("ACPI\\B", "System", "machine.inf", {"*FixedButton"}), false},
      {inbox("ACPI\\P", "system", "acpi.inf", {"*PNP0C08", "ACPI_HAL\\PNP0C08"}), true},
      {inbox("ACPI\\P", "system", "acpi.inf", {"*PNP0C08"}, {"X"}), false},
      {inbox("C\\1", "Computer", "compdev.inf", {"COMPUTER\\" + guid}, {"COMPUTER\\Generic", "SWD\\Generic"}), true},
      {inbox("C\\1", "Computer", "compdev.inf", {"COMPUTER\\{4D36E96C}"}, {"COMPUTER\\Generic"}), false},
      {inbox("Q\\1", "PrintQueue", "printqueue.inf", {"PRINTENUM\\LocalPrintQueue", guid, "PRINTENUM\\" + guid},
             {"GenPrintQueue"}),
       true},
      {inbox("Q\\1", "PrintQueue", "printqueue.inf", {"PRINTENUM\\LocalPrintQueue", guid}, {"GenPrintQueue"}), false},
      {inbox("SWD\\X", "SoftwareDevice", "c_swdevice.inf", {}, {"SWD\\GenericRaw", "SWD\\Generic"}), true},
      {inbox("ROOT\\X", "SoftwareDevice", "c_swdevice.inf", {}, {"SWD\\GenericRaw"}), false},
      {inbox("N\\1", "Net", "netvwifimp.inf", {"ROOT\\X"}), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(is_os_managed_device(cases[i].device), cases[i].os_managed) << i;
}

}  // namespace
}  // namespace quillet::hardware_queries
