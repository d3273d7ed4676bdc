/*
 * Checks how the catalog host is turned into addresses: which answers are permitted, how long a
 * caller waits, and what happens to a lookup that outlives its caller. The fixture passes made-up
 * lookups to the resolver, along with a quick clock and a cancel flag, so no real name service is
 * asked. At most one lookup is admitted at a time, tracked by a flag that is not part of the
 * fixture. Tests therefore wait for that flag to clear before they resolve again, and the
 * tear-down does so too.
 */
#include "downloads/endpoint_resolution.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quillet::downloads {
namespace {

using namespace std::chrono_literals;

// A mistyped address throws, so it cannot pass for an address that the policy refused.
platform::IpAddress ip(const char* text) {
  auto parsed = platform::parse_ip_address(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

std::vector<Endpoint> endpoints(std::initializer_list<const char*> texts) {
  std::vector<Endpoint> list;
  for (const char* text : texts) list.push_back(Endpoint{ip(text), 443});
  return list;
}

// Time that runs ten times faster than real time, so that the five-second
// bound takes half a real second; `jump` moves it on at once.
class FastClock final : public base::MonotonicClock {
 public:
  std::chrono::nanoseconds now() override {
    return (std::chrono::steady_clock::now() - start_) * 10 + std::chrono::nanoseconds(jumped_.load());
  }
  void jump(std::chrono::nanoseconds by) { jumped_ += by.count(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // Atomic because a lookup moves the clock on from its own thread while the caller is reading it.
  std::atomic<std::int64_t> jumped_{0};
};

// A lookup that does not answer until released, like a resolver stuck on the network.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_changed;
  bool opened = false;

  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    // The flag stays true, so a lookup that arrives after this call passes straight through.
    // Waking all waiters after the lock is released spares them from blocking on it at once.
    opened_changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping and after each wake-up, so neither an early open()
    // nor a spurious wake-up can mislead it.
    opened_changed.wait(lock, [&] { return opened; });
  }
};

void wait_until_no_lookup_runs() {
  // Measured in real time and not on the quick clock, so a lookup that never ends fails the test
  // after ten seconds instead of blocking it.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (catalog_resolution_in_flight().load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  // A fatal assertion leaves only this helper; the calling test is marked as failed but goes on.
  ASSERT_FALSE(catalog_resolution_in_flight().load());
}

class EndpointResolutionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The gate must open before the wait, or a hanging lookup would never end. Left running, it
    // would make the next test's call be refused and could use the fixture's clock after its end.
    gate->open();
    wait_until_no_lookup_runs();
  }

  HostLookup answering(std::vector<Endpoint> answer) {
    return [answer](const std::string&) -> Result<std::vector<Endpoint>> { return answer; };
  }
  HostLookup hanging() {
    // The lookup holds its own share of the gate, so it can still wait on it after the caller has
    // given up or the test has put a new gate in place.
    return [gate = gate](const std::string&) -> Result<std::vector<Endpoint>> {
      gate->wait();
      return endpoints({"8.8.8.8"});
    };
  }
  Result<std::vector<Endpoint>> resolve(const HostLookup& lookup, std::chrono::nanoseconds deadline_in = 60s) {
    // The resolver takes a point in time, so the length is added to the clock at the moment of the
    // call. The default of 60 s is well past the five-second bound.
    return resolve_catalog_endpoint("www.catalog.update.microsoft.com", clock.now() + deadline_in, cancelled, clock,
                                    lookup);
  }

  FastClock clock;
  std::atomic<bool> cancelled{false};
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST(EndpointPolicyTest, AcceptsOnlyPublicGlobalUnicastAddressesOnPort443) {
  for (const char* refused :
       {"198.18.0.1", "198.19.255.254", "192.0.0.9", "192.88.99.1", "10.0.0.1", "127.0.0.1", "2001:0:1::1",
        "2001:1ff::1", "2002::1", "3fff::1", "2001:db8::1", "::ffff:8.8.8.8", "fe80::1", "fc00::1", "4000::1"}) {
    EXPECT_FALSE(check_catalog_endpoint_addresses(endpoints({refused}))) << refused;
  }
  for (const char* accepted : {"198.20.0.1", "8.8.8.8", "2001:200::1", "2600::1"}) {
    EXPECT_TRUE(check_catalog_endpoint_addresses(endpoints({accepted}))) << accepted;
  }
  EXPECT_FALSE(check_catalog_endpoint_addresses({Endpoint{ip("8.8.8.8"), 80}})) << "another port";
}

TEST(EndpointPolicyTest, OneRefusedAddressOrAWrongCountRefusesTheWholeAnswer) {
  std::vector<Endpoint> thirty_two(32, Endpoint{ip("8.8.8.8"), 443});
  EXPECT_TRUE(check_catalog_endpoint_addresses(thirty_two));
  std::vector<Endpoint> tainted(30, Endpoint{ip("8.8.8.8"), 443});
  // This makes 31 addresses, within the limit of 32, so only the private one in the middle can be
  // the reason for the refusal. A check of just the first or last entry would miss it.
  tainted.insert(tainted.begin() + 15, Endpoint{ip("10.0.0.1"), 443});
  for (const std::vector<Endpoint>& answer :
       {std::vector<Endpoint>{}, std::vector<Endpoint>(33, Endpoint{ip("8.8.8.8"), 443}), tainted}) {
    const auto checked = check_catalog_endpoint_addresses(answer);
    ASSERT_FALSE(checked) << answer.size();
    EXPECT_EQ(checked.error().text,
              "The catalog endpoint resolved outside the permitted public network or address limit.");
  }
}

TEST_F(EndpointResolutionTest, AnswersThePermittedAddressesOrTheLookupsRefusal) {
  const std::vector<Endpoint> public_answer = endpoints({"8.8.8.8", "2600::1"});
  const auto resolved = resolve(answering(public_answer));
  ASSERT_TRUE(resolved) << resolved.error().text;
  EXPECT_EQ(*resolved, public_answer);
  // The answer can reach the caller slightly before the lookup counts as finished, and a call in
  // that moment would be refused as overlapping.
  wait_until_no_lookup_runs();

  const auto private_answer = resolve(answering(endpoints({"8.8.8.8", "192.168.1.1"})));
  ASSERT_FALSE(private_answer);
  EXPECT_EQ(private_answer.error().text,
            "The catalog endpoint resolved outside the permitted public network or address limit.");
  wait_until_no_lookup_runs();

  const auto too_many = resolve(answering(std::vector<Endpoint>(40, Endpoint{ip("8.8.8.8"), 443})));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().text,
            "The catalog endpoint resolved outside the permitted public network or address limit.");
  wait_until_no_lookup_runs();

  const auto failed =
      resolve([](const std::string&) -> Result<std::vector<Endpoint>> { return fail("Name or service not known."); });
  ASSERT_FALSE(failed);
  // The lookup's own words are not passed on; the caller gets one general text.
  EXPECT_EQ(failed.error().text, "The catalog endpoint could not be resolved.");
}

TEST_F(EndpointResolutionTest, ACancelledCallerStartsNoLookup) {
  cancelled = true;
  bool looked_up = false;
  const auto resolved = resolve([&](const std::string&) -> Result<std::vector<Endpoint>> {
    looked_up = true;
    return endpoints({"8.8.8.8"});
  });
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().text, "Catalog refresh cancelled.");
  // The flag is checked as well as the lookup itself, since a claim made and not given back would
  // block later calls.
  EXPECT_FALSE(catalog_resolution_in_flight().load());
  EXPECT_FALSE(looked_up);
}

TEST_F(EndpointResolutionTest, TheWaitEndsAtTheCallersDeadlineOrFiveSeconds) {
  // The earlier of the two limits wins: 2 s against the fixed 5 s gives 2, and 60 s gives 5. These
  // are seconds of the quick clock, so the two waits take about 0.2 and 0.5 real seconds.
  for (const auto& [deadline, expected_wait] : {std::pair{2s, 2s}, std::pair{60s, 5s}}) {
    const auto started = clock.now();
    const auto resolved = resolve(hanging(), deadline);
    const auto waited = clock.now() - started;
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().text, "Catalog refresh exceeded its time limit.");
    EXPECT_GE(waited, expected_wait);
    EXPECT_LT(waited, expected_wait + 2s);

    // This lookup would answer at once, so the refusal is due only to the earlier one, which still
    // sits at its gate after its caller has left.
    const auto while_stuck = resolve(answering(endpoints({"8.8.8.8"})));
    ASSERT_FALSE(while_stuck) << "the abandoned lookup still runs";
    EXPECT_EQ(while_stuck.error().text, "A previous catalog name resolution is still finishing. Try again later.");

    gate->open();
    wait_until_no_lookup_runs();
    // The old gate is opened and its lookup awaited before the swap, because the fixture's pointer
    // is the test's only way to reach it. The next round needs a gate that is still closed.
    gate = std::make_shared<Gate>();
  }
  EXPECT_TRUE(resolve(answering(endpoints({"8.8.8.8"})))) << "admitted again once the lookup ended";
}

TEST_F(EndpointResolutionTest, AnAnswerAfterTheDeadlineIsDiscarded) {
  FastClock& shared_clock = clock;
  const auto resolved = resolve(
      [&shared_clock](const std::string&) -> Result<std::vector<Endpoint>> {
        // The jump of 10 s passes the 3 s deadline while the lookup is running. The address itself
        // would be permitted, so only the late arrival can cause the refusal.
        shared_clock.jump(10s);
        return endpoints({"8.8.8.8"});
      },
      3s);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().text, "Catalog refresh exceeded its time limit.");
}

}  // namespace
}  // namespace quillet::downloads
