/*
 * Covers the steps that choose offers and prepare inventory data: filtering vendor offers by
 * status, reducing source statuses to allowed words, resolving selected ids to current updates,
 * and normalizing hardware ids. The filter and the redaction handle entries one by one, whereas
 * the selection and the id normalization refuse the whole request when one entry fails.
 */
#include "candidates/offer_selection.h"

#include <gtest/gtest.h>

#include "json/record.h"

namespace quillet::candidates {
namespace {

model::Update update(std::string id, bool downloadable = true, bool ignored = false) {
  model::Update u;
  u.id = std::move(id);
  u.title = u.id;
  u.can_download = downloadable;
  u.ignored = ignored;
  return u;
}

TEST(CollectMissingOrNewer, TakesOnlyExactStatuses) {
  std::vector<model::VendorUpdateOffer> offers(5);
  // Exact case matters here: "Newer" is left out although "newer" is taken. The kept offers stay
  // in input order.
  const char* statuses[] = {"newer", "same", "missing", "older", "Newer"};
  for (std::size_t i = 0; i < offers.size(); ++i) {
    offers[i].id = "offer" + std::to_string(i);
    offers[i].version_status = statuses[i];
  }
  const auto candidates = collect_missing_or_newer_candidates(
      offers, [](const model::VendorUpdateOffer& offer) { return update(offer.id); });
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].id, "offer0");
  EXPECT_EQ(candidates[1].id, "offer2");
}

TEST(RedactSourceStatuses, AllowListsOnly) {
  // An id or status that is not on its list, compared by exact case, is replaced by "other" or
  // "unknown". The name and the free text are dropped, so "secret" must not reach the JSON.
  const std::vector<model::SourceStatus> sources{{"amd-graphics-official", "AMD", "checked", "secret", 7},
                                                 {"Windows-Update", "", "partial", "", 8},
                                                 {"hp-deployment", "", "not-checked", "", 9}};
  EXPECT_EQ(json::write(redact_source_statuses(sources)),
            R"([{"checkedAt":7,"id":"other","status":"checked"},{"checkedAt":8,"id":"other","status":"unknown"},)"
            R"({"checkedAt":9,"id":"hp-deployment","status":"not-checked"}])");
  EXPECT_TRUE(redact_source_statuses({}).empty());
}

TEST(SelectCurrentDownloadable, FirstQualifyingEntryInSelectionOrder) {
  // Three entries share the id "a": the first is ignored, the second cannot be downloaded, so the
  // last one, at index 3, is chosen.
  const std::vector<model::Update> updates{update("a", true, true), update("b"), update("a", false), update("a")};
  const std::vector<std::string> selection{"b", "a"};
  const auto selected = select_current_downloadable_updates(selection, updates);
  ASSERT_TRUE(selected);
  ASSERT_EQ(selected->size(), 2u);
  EXPECT_EQ(selected->at(0), updates[1]);
  EXPECT_EQ(selected->at(1), updates[3]);
  // "B" fails because ids compare by exact case. In the second list "b" qualifies but "c" is
  // missing, and no partial selection is returned.
  for (const std::vector<std::string>& refused : {std::vector<std::string>{"B"}, std::vector<std::string>{"b", "c"}}) {
    EXPECT_EQ(select_current_downloadable_updates(refused, updates).error().text, kSelectCurrentDownloadableText);
  }
  const std::vector<model::Update> only_ignored{update("a", true, true)};
  EXPECT_FALSE(select_current_downloadable_updates(selection, only_ignored));
}

TEST(NormalizeInventoryHardwareIds, UpperCasesCheckedIds) {
  // Outer spaces are trimmed and ASCII letters raised; the accented letter keeps its case.
  const std::vector<std::string> ids{"pci\\ven_8086&dev_7d1d", "  usb\\vid_1 ", "hid\\\u00e9"};
  EXPECT_EQ(*normalize_inventory_hardware_ids(ids),
            (std::vector<std::string>{"PCI\\VEN_8086&DEV_7D1D", "USB\\VID_1", "HID\\\u00e9"}));
  EXPECT_TRUE(normalize_inventory_hardware_ids({})->empty());
  struct Case {
    std::string id;
    std::string_view text;
  };
  // The third row has 513 characters before trimming and 511 after, so its refusal shows that the
  // length is checked on the untrimmed text. Blank ids get their own message.
  const std::vector<Case> refused{{"   ", kEmptyHardwareIdText},
                                  {"", kEmptyHardwareIdText},
                                  {" " + std::string(511, 'A') + " ", kUnsupportedInventoryFieldText},
                                  {"PCI\\A\tB", kUnsupportedInventoryFieldText},
                                  {"PCI\\\u0085", kUnsupportedInventoryFieldText}};
  for (const Case& c : refused) {
    const std::vector<std::string> list{"PCI\\OK", c.id};
    EXPECT_EQ(normalize_inventory_hardware_ids(list).error().text, c.text) << c.id;
  }
}

}  // namespace
}  // namespace quillet::candidates
