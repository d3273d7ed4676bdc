/*
 * Drives the Windows Update search against a fake machine whose services, offers and registry live
 * in state files under the fixture's root. The fixture holds the state in memory and writes it
 * out, and each test edits that copy, saves it again and then calls one of the two search
 * functions. Some tests also read the logged call to see what was sent on standard input. A change
 * to the state has no effect on a search until it is saved.
 */
#include "windows_services/windows_update_search.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/record.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

// Upper case on purpose of the comparison below: the service key is expected to start with the
// same id in lower case.
constexpr const char* kPublicService = "9482F4B4-E343-43B6-B170-9A65BC822C77";
constexpr const char* kPolicyKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";

platform::UpdateOffer offer(std::string uuid, std::uint32_t revision) {
  platform::UpdateOffer each;
  each.update_id = std::move(uuid);
  each.revision = revision;
  // Reads the id back from the offer because the parameter has already been moved from. An id
  // starting 11111111 gives the title "Driver 1111".
  each.title = "Driver " + each.update_id.substr(0, 4);
  each.driver_provider = "Velmora";
  each.max_download_size = 1'000;
  each.driver_hardware_id = "PCI\\VEN_8086&DEV_1234";
  each.driver_class = "Net";
  return each;
}

class WindowsUpdateSearchTest : public test::MachineFixture {
 protected:
  WindowsUpdateSearchTest() {
    state_.services = {{kPublicService, true, false}, {"3da21691-e39d-4da6-8a4b-b43877bcb1b7", false, false}};
    state_.offers = {offer("11111111-1111-4111-8111-111111111111", 1),
                     offer("22222222-2222-4222-8222-222222222222", 200),
                     offer("33333333-3333-4333-8333-333333333333", 3)};
    // The second update supersedes the third, which is left out.
    state_.offers[1].superseded_update_ids = {"33333333-3333-4333-8333-333333333333"};
    // An update with bundled updates is still listed but cannot be downloaded, so the first offer
    // is expected with can_download false.
    state_.offers[0].bundled_update_count = 2;
    save();
  }
  // The assertion returns from this helper alone, which is why it is a separate void function that
  // the constructor can call.
  void save() { ASSERT_TRUE(root_.write_windows_update(state_)); }
  void set_policy(std::uint64_t value) {
    // Starts from an empty registry, so the file written holds just this one policy value.
    platform::RegistryStore registry;
    registry.keys[kPolicyKey]["DeferQualityUpdates"] = platform::RegistryValue{"DWord", std::nullopt, value};
    ASSERT_TRUE(root_.write_registry(registry));
  }
  // Needs at least one logged call, so run a search first.
  std::string last_input() const { return nlohmann::json::parse(logged_calls().back())["standardInput"]; }

  platform::WindowsUpdateState state_;
};

TEST_F(WindowsUpdateSearchTest, LeavesOutSupersededUpdates) {
  auto offers = search_windows_update_offers();
  ASSERT_TRUE(offers) << offers.error().text;
  ASSERT_EQ(offers->size(), 2u);
  EXPECT_EQ((*offers)[0].id, "wu:11111111-1111-4111-8111-111111111111:1");
  EXPECT_FALSE((*offers)[0].can_download);
  EXPECT_EQ((*offers)[1].id, "wu:22222222-2222-4222-8222-222222222222:200");
  EXPECT_TRUE((*offers)[1].can_download);
  EXPECT_EQ((*offers)[1].source, "windows-update");
  EXPECT_EQ((*offers)[1].note, model::kWindowsUpdateNote);
  EXPECT_EQ((*offers)[1].version, std::nullopt);
  EXPECT_TRUE((*offers)[1].device_ids.empty());
}

TEST_F(WindowsUpdateSearchTest, UsesTheLocalDatabaseOnlyForAnUnchangedServiceKey) {
  set_policy(7);
  auto first = search_windows_update_source(std::nullopt, nullptr);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(last_input(), "online\n");
  EXPECT_FALSE(first->local_database);
  // 36 characters of service id, a slash and 64 hexadecimal digits of a SHA-256 digest make 101.
  ASSERT_EQ(first->service.size(), 101u);
  EXPECT_TRUE(first->service.starts_with("9482f4b4-e343-43b6-b170-9a65bc822c77/"));
  EXPECT_EQ(first->updates.size(), 2u);

  auto again = search_windows_update_source(first->service, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(last_input(), first->service + "\n");
  EXPECT_TRUE(again->local_database);
  EXPECT_EQ(again->service, first->service);

  // The policy value feeds the digest, so going from 7 to 8 makes the old key stale: the search
  // leaves the local database and reports a new key.
  set_policy(8);
  auto changed = search_windows_update_source(first->service, nullptr);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->local_database);
  EXPECT_NE(changed->service, first->service);
}

TEST_F(WindowsUpdateSearchTest, GivesNoServiceKeyForAManagedOrAmbiguousService) {
  // In order: a managed default service, two default services at once, and a single default that
  // is not one of the public services.
  const std::vector<std::vector<platform::UpdateService>> cases = {
      {{kPublicService, true, true}},
      {{kPublicService, true, false}, {"7971f918-a847-4430-9279-4a52d1efe18d", true, false}},
      {{"3da21691-e39d-4da6-8a4b-b43877bcb1b7", true, false}},
  };
  for (const auto& services : cases) {
    state_.services = services;
    save();
    auto search = search_windows_update_source("anything", nullptr);
    ASSERT_TRUE(search) << search.error().text;
    EXPECT_EQ(search->service, "");
    EXPECT_FALSE(search->local_database);
  }
}

TEST_F(WindowsUpdateSearchTest, RefusesDuplicateAndInvalidIdentities) {
  // Same id and revision as the first offer. The query itself fails on this, while the malformed
  // id below gets through the query and is refused afterwards, hence the different error texts.
  state_.offers.push_back(offer("11111111-1111-4111-8111-111111111111", 1));
  save();
  auto duplicate = search_windows_update_source(std::nullopt, nullptr);
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().text.starts_with("Windows query failed: Windows could not complete this query"));

  state_.offers.back() = offer("not-a-uuid", 1);
  save();
  auto source = search_windows_update_source(std::nullopt, nullptr);
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().text, "Windows Update returned an invalid package identity.");
  auto offers = search_windows_update_offers();
  ASSERT_FALSE(offers);
  EXPECT_EQ(offers.error().text, "Windows Update returned an invalid package identity.");
}

TEST_F(WindowsUpdateSearchTest, AcceptsTheFullOfferList) {
  state_.offers.clear();
  // One update id with a new revision each time: the identity includes the revision, so these are
  // not duplicates.
  for (std::uint32_t i = 0; i < model::kMaxWindowsSearchOffers; ++i) {
    state_.offers.push_back(offer("44444444-4444-4444-8444-444444444444", i));
  }
  save();
  auto search = search_windows_update_source(std::nullopt, nullptr);
  ASSERT_TRUE(search) << search.error().text;
  EXPECT_EQ(search->updates.size(), model::kMaxWindowsSearchOffers);
}

}  // namespace
}  // namespace quillet::windows_services
