/*
 * Checks the rules for the record of the last accepted catalog in three steps: the bounds a head
 * must meet by itself, the moves allowed from one saved floor and head to the next, and the JSON
 * form of the head inside the settings. The first two are tables whose rows start from one
 * well-formed head and alter it, so that a refusal can be traced to the alteration. Refusals are
 * compared by their text, which shows which rule answered.
 */
#include "engine/catalog_head_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "json/record.h"

namespace quillet::engine {
namespace {

// A head that passes every bound: issued 100 s before it was accepted, valid for one day (86,400
// s) from issue, with two digests of 64 lower-case hexadecimal digits. The default sequence of 5
// matches the floor used in most transition rows.
model::CatalogHead accepted_head(std::uint64_t sequence = 5) {
  return model::CatalogHead{.sequence = sequence,
                            .issued_at = 1'000'000,
                            .expires_at = 1'000'000 + 86'400,
                            .accepted_at = 1'000'100,
                            .payload_sha256 = std::string(64, 'a'),
                            .envelope_sha256 = std::string(64, '0')};
}

TEST(CatalogHeadRulesTest, AHeadIsWellFormedOnlyWithinItsBounds) {
  struct Case {
    const char* what;
    std::function<void(model::CatalogHead&)> change;
    bool well_formed;
  };
  // With acceptance at 1,000,100, an issue time of 1,000,400 passes and 1,000,401 fails; the
  // expiry at 1,086,400 stays later than both, so only the 300 s allowance decides. The lifetime
  // limit is 30 * 86,400 = 2,592,000 s counted from issue, and the limit itself still passes.
  const Case cases[] = {
      {"as accepted", [](model::CatalogHead&) {}, true},
      {"issued 300 s after acceptance", [](model::CatalogHead& h) { h.issued_at = h.accepted_at + 300; }, true},
      {"issued 301 s after acceptance", [](model::CatalogHead& h) { h.issued_at = h.accepted_at + 301; }, false},
      {"valid for exactly 30 days", [](model::CatalogHead& h) { h.expires_at = h.issued_at + 2'592'000; }, true},
      {"valid for 30 days and a second", [](model::CatalogHead& h) { h.expires_at = h.issued_at + 2'592'001; }, false},
      {"expiring when issued",
       [](model::CatalogHead& h) {
         // Issue, acceptance and expiry all become 1,000,100, which leaves a lifetime of zero.
         h.issued_at = h.accepted_at;
         h.expires_at = h.issued_at;
       },
       false},
      {"expiring when accepted", [](model::CatalogHead& h) { h.expires_at = h.accepted_at; }, false},
      {"sequence 0", [](model::CatalogHead& h) { h.sequence = 0; }, false},
      {"accepted at 0", [](model::CatalogHead& h) { h.accepted_at = 0; }, false},
      {"accepted at the end of time",
       [](model::CatalogHead& h) {
         // Puts the times next to the largest 64-bit value. Acceptance plus 300 would wrap round
         // to 298, so a check that adds before comparing would refuse this valid head; the rules
         // have to hold without overflow.
         h.accepted_at = std::numeric_limits<std::uint64_t>::max() - 1;
         h.issued_at = h.accepted_at - 10;
         h.expires_at = h.accepted_at + 1;
       },
       true},
      {"upper-case digest", [](model::CatalogHead& h) { h.payload_sha256[3] = 'A'; }, false},
      {"63-digit digest", [](model::CatalogHead& h) { h.envelope_sha256.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    // Each row changes a fresh head, so no alteration carries over to the next row.
    model::CatalogHead head = accepted_head();
    c.change(head);
    const auto validated = validate_catalog_head(head);
    EXPECT_EQ(validated.has_value(), c.well_formed) << c.what;
    if (!validated) {
      // One text answers for every broken bound, so the row's label is what tells the failures
      // apart.
      EXPECT_EQ(validated.error().text, kMalformedCatalogHeadText) << c.what;
    }
  }
}

TEST(CatalogHeadRulesTest, TheBindingOnlyMovesForward) {
  // Same sequence as the accepted head and one second apart in acceptance time, to show that a
  // head may not change in any way while its sequence stays 5.
  model::CatalogHead later_acceptance = accepted_head();
  ++later_acceptance.accepted_at;
  model::CatalogHead newer = accepted_head(6);
  model::CatalogHead newer_issued_earlier = newer;
  --newer_issued_earlier.issued_at;
  // The sequence fits the new floor of 6, so the zero acceptance time is the only thing wrong with
  // it.
  model::CatalogHead malformed = accepted_head(6);
  malformed.accepted_at = 0;
  using Head = std::optional<model::CatalogHead>;
  struct Case {
    const char* what;
    std::uint64_t old_floor;
    Head old_head;
    std::uint64_t new_floor;
    Head new_head;
    // Empty when the transition is allowed.
    std::optional<std::string_view> refusal;
  };
  // A bound floor has to equal the sequence of its head: going from 5 to 6 with head 6 passes,
  // while floor 7 beside head 6 is refused, and so is a saved floor of 4 beside head 5. An unbound
  // floor may stay or gain a head, but may not move without one. The accepted newer head has the
  // same issue time as the old one, so equal times pass and one second less does not. When head
  // and floor both go back, the floor is the one reported.
  const Case cases[] = {
      {"unbound, unchanged", 7, std::nullopt, 7, std::nullopt, std::nullopt},
      {"unbound floor advanced without a head", 7, std::nullopt, 8, std::nullopt, kCatalogBindingRemovedText},
      {"unbound floor lowered", 7, std::nullopt, 6, std::nullopt, kCatalogFloorDecreaseText},
      {"bound at the same floor", 5, std::nullopt, 5, accepted_head(), std::nullopt},
      {"bound at a higher floor", 4, std::nullopt, 5, accepted_head(), std::nullopt},
      {"bound, unchanged", 5, accepted_head(), 5, accepted_head(), std::nullopt},
      {"head removed at the same floor", 5, accepted_head(), 5, std::nullopt, kCatalogBindingRemovedText},
      {"head changed in its acceptance time", 5, accepted_head(), 5, later_acceptance, kCatalogHeadChangedText},
      {"newer head", 5, accepted_head(), 6, newer, std::nullopt},
      {"newer head issued earlier", 5, accepted_head(), 6, newer_issued_earlier, kCatalogIssueTimeBackwardsText},
      {"new head beside another floor", 5, accepted_head(), 7, newer, kCatalogHeadFloorMismatchText},
      {"saved head beside another floor", 4, accepted_head(), 6, newer, kCatalogHeadFloorMismatchText},
      {"malformed new head", 5, accepted_head(), 6, malformed, kMalformedCatalogHeadText},
      {"lower head and floor", 6, newer, 5, accepted_head(), kCatalogFloorDecreaseText},
  };
  for (const Case& c : cases) {
    const auto checked = check_catalog_head_transition(c.old_floor, c.old_head, c.new_floor, c.new_head);
    // Stops the test on a mismatch, because the next check reads the error, which exists only when
    // the transition was refused.
    ASSERT_EQ(checked.has_value(), !c.refusal.has_value()) << c.what;
    if (c.refusal) {
      EXPECT_EQ(checked.error().text, *c.refusal) << c.what;
    }
  }
}

TEST(CatalogHeadRulesTest, TheSavedHeadIsReadAsNullOrAWholeHead) {
  const std::string head_json = json::write(accepted_head());
  // The input has no ignoredUpdates, yet it is accepted; the write below puts the key back as an
  // empty list.
  auto with_head =
      json::read<model::Settings>(R"({"ignoredDevices":[],"catalogSequence":5,"catalogHead":)" + head_json + "}");
  ASSERT_TRUE(with_head) << with_head.error().text;
  EXPECT_EQ(with_head->catalog_head, accepted_head());
  EXPECT_EQ(json::write(*with_head),
            R"({"ignoredDevices":[],"catalogSequence":5,"catalogHead":)" + head_json + R"(,"ignoredUpdates":[]})");

  // Space, tab, carriage return and line feed are the four whitespace characters JSON allows, and
  // each may stand before the null.
  auto spaced_null =
      json::read<model::Settings>("{\"ignoredDevices\":[],\"catalogSequence\":0,\"catalogHead\": \t\r\n null}");
  ASSERT_TRUE(spaced_null) << spaced_null.error().text;
  EXPECT_EQ(spaced_null->catalog_head, std::nullopt);

  std::string extra_key = head_json;
  // Inserting one character before the end puts the new key just inside the closing brace, so the
  // text is still well-formed JSON and is refused for the unknown key.
  extra_key.insert(extra_key.size() - 1, R"(,"signer":"x")");
  // An object with a key too many, an empty object, a number and the string "null" are all
  // refused; only a bare null means that there is no head.
  for (const std::string& refused : {extra_key, std::string("{}"), std::string("0"), std::string(R"("null")")}) {
    EXPECT_FALSE(
        json::read<model::Settings>(R"({"ignoredDevices":[],"catalogSequence":5,"catalogHead":)" + refused + "}"))
        << refused;
  }
}

}  // namespace
}  // namespace quillet::engine
