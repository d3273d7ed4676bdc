/*
 * Exercises the way from Catalog search rows to a verdict for each update, using scripted pages
 * and a manual clock. Rows are first merged into candidates and built into a state; a candidate is
 * then resolved from its detail page and, if still worthwhile, its download dialog, and the
 * verdicts go back into the state. The early tests call the merge, rebuild, cache and store
 * functions directly. The first fixture resolves single candidates against a shared guarded state,
 * and the second runs the search and then whole batches, watching what the host receives.
 */
#include "catalog_web/catalog_resolution.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "catalog_search_support.h"
#include "hardware_queries/device_builder.h"

namespace quillet::catalog_web {
namespace {

using namespace std::chrono_literals;
using candidates::VersionRelation;
using hardware_queries::testing_support::make_device;
namespace status = catalog_readers::resolution_status;

// The fixtures start their clocks here, and stored times are set relative to it in whole seconds.
constexpr std::uint64_t kResolutionStart = 1'750'000'000;
constexpr std::string_view kResolutionGpu = "PCI\\VEN_10DE&DEV_2684";
// A 64-digit digest in mixed letter case, so a test can tell whether code lowers it or compares it
// without regard to case.
constexpr std::string_view kSha = "ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

model::SearchRow resolution_row(std::string update_id, std::string version = "32.0.15.6094",
                                std::uint64_t bytes = 700'000) {
  // Braced initialisers run from left to right, so the title copies the version before the later
  // line moves it away. Putting the version first would leave the title reading a moved-from
  // string.
  return model::SearchRow{.update_id = std::move(update_id),
                          .title = "NVIDIA - Display - " + version,
                          .products = "Windows 11",
                          .classification = "Drivers",
                          .version = std::move(version),
                          .bytes = bytes,
                          .last_updated = "5/1/2025"};
}

// The default version equals the one in resolution_row, because a detail page that disagrees with
// its search row is an error. A test that changes one has to change the other, unless the mismatch
// is its subject.
model::CandidateMetadata detail(const std::string& update_id, std::string version = "32.0.15.6094") {
  return model::CandidateMetadata{.update_id = update_id,
                                  .architecture = "AMD64",
                                  .hardware_ids = {std::string(kResolutionGpu)},
                                  .provider = "NVIDIA",
                                  .version = std::move(version),
                                  .driver_class = "Display",
                                  .classification = "Drivers",
                                  .products = "Windows 11"};
}

// Passes all the file rules tested below: exactly one file, a .cab name, a 64-digit digest and an
// address that rules() accepts. Tests break one of these at a time.
model::DownloadMetadata one_cab(const std::string& update_id) {
  return model::DownloadMetadata{
      .update_id = update_id,
      .files = {model::DownloadFile{.url = "https://catalog.s.download.windowsupdate.com/d/msdownload/update/driver/"
                                           "drvs/2025/05/x.cab",
                                    .file_name = "x.cab",
                                    .sha256 = std::string(kSha)}}};
}

model::Inventory inventory() {
  auto gpu = make_device("PCI\\GPU", "Display", {std::string(kResolutionGpu)});
  gpu.provider = "NVIDIA";
  gpu.driver_version = "31.0.15.1000";
  return model::Inventory{.machine = {.architecture = "x64"}, .devices = {gpu}, .scanned_at = kResolutionStart - 60};
}

// Uses the real architecture overlap function but a small address check of its own, which accepts
// one https host and refuses the rest.
ResolutionRules rules() {
  return ResolutionRules{
      .applicability = {.catalog_architectures_overlap = catalog_readers::catalog_architectures_overlap},
      .check_catalog_package_url = [](std::string_view url) -> Result<void> {
        if (!url.starts_with("https://catalog.s.download.windowsupdate.com/")) return fail("refused");
        return {};
      }};
}

// Turns the outer list into queries with ids hwq:0, hwq:1 and so on. Only the first carries the
// display adapter's hardware id, so rows meant to apply to the device in inventory() belong in the
// first list.
model::HardwareCatalogState search_state(std::vector<std::vector<model::SearchRow>> per_query) {
  model::HardwareCatalogState state;
  for (std::size_t i = 0; i < per_query.size(); ++i) {
    state.queries.push_back(
        model::CatalogQuery{.id = "hwq:" + std::to_string(i),
                            .hardware_id = i == 0 ? std::string(kResolutionGpu) : "PCI\\Q" + std::to_string(i),
                            .status = model::QueryStatus::Checked,
                            .rows = std::move(per_query[i])});
  }
  return state;
}

TEST(CatalogCandidates, OneCandidatePerUpdateIdentityWithEveryQueryThatListedIt) {
  // Two queries list u1 and one lists u2, so three rows become two candidates.
  auto collected = catalog_readers::collect_candidates(
      search_state({{resolution_row("u1"), resolution_row("u2", "33.0.0.0")}, {resolution_row("u1")}}));
  ASSERT_TRUE(collected);
  ASSERT_EQ(collected->size(), 2u);
  // The highest version first.
  EXPECT_EQ((*collected)[0].row.update_id, "u2");
  // u1 is merged, not repeated, and remembers both queries that found it.
  EXPECT_EQ((*collected)[1].queries.size(), 2u);
  EXPECT_EQ((*collected)[1].fingerprint.size(), 64u);

  // Both cases name the same update with rows that are not identical. Neither row can be
  // preferred, so the whole collection is refused, not just the one update. The second case shows
  // that u1 and U1 count as one identity even though the difference in spelling is itself a
  // conflict.
  struct Case {
    const char* what;
    model::SearchRow other;
  } conflicts[] = {{"a differing title",
                    [] {
                      auto r = resolution_row("u1");
                      r.title += "!";
                      return r;
                    }()},
                   {"the identity in other letters", [] {
                      auto r = resolution_row("U1");
                      return r;
                    }()}};
  for (const Case& c : conflicts) {
    auto refused = catalog_readers::collect_candidates(search_state({{resolution_row("u1")}, {c.other}}));
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().text, catalog_readers::kConflictingRowsText) << c.what;
  }
}

// One resolved item for the saved-scan choice: a single row for `device` from `provider`.
catalog_readers::CandidateResolution saved_choice_item(std::string update_id, std::string version,
                                                       std::string provider = "NVIDIA", std::string device = "PCI\\GPU",
                                                       VersionRelation relation = VersionRelation::Newer) {
  // Builds an item that qualifies for saving, so a test can spoil one property at a time. The
  // title copies the version here, before the device row below moves it.
  catalog_readers::CandidateResolution resolution;
  resolution.item = candidates::ResolutionCandidate{.query_id = "hwq:0",
                                                    .update_id = std::move(update_id),
                                                    .title = "Driver " + version,
                                                    .status = std::string(status::kReviewable),
                                                    .package_sha256 = std::string(kSha)};
  resolution.item.devices = {candidates::DeviceApplicability{.device_id = std::move(device),
                                                             .name = "GeForce",
                                                             .candidate_version = std::move(version),
                                                             .candidate_provider = std::move(provider),
                                                             .status = relation}};
  return resolution;
}

TEST(SavedCatalogCandidates, KeepTheNewestReviewablePackageOfEachDeviceAndProviderOnce) {
  std::vector<model::SearchRow> listed;
  // The id "unlisted" is missing from these rows on purpose: the item of that name further down
  // has no search row behind it.
  for (const char* id : {"new", "old", "other", "same", "deferred", "nodigest", "odd", "native", "query"}) {
    listed.push_back(resolution_row(id));
  }
  const model::HardwareCatalogState search = search_state({listed});

  std::vector<catalog_readers::CandidateResolution> items = {
      saved_choice_item("new", "32.0.0.0"),
      saved_choice_item("old", "31.0.0.0"),
      saved_choice_item("other", "31.0.0.0", " Contoso "),
      // The same package on the same rows as "new", its digest in other letters.
      saved_choice_item("same", "32.0.0.0"),
      saved_choice_item("deferred", "33.0.0.0"),
      saved_choice_item("nodigest", "33.0.0.0"),
      saved_choice_item("unlisted", "33.0.0.0"),
      saved_choice_item("odd", "33.0"),
      saved_choice_item("native", "30.0.0.0", "NVIDIA", "PCI\\GPU", VersionRelation::NativeReviewRequired),
      saved_choice_item("query", "33.0.0.0"),
  };
  // These changes go by position: 3 is "same", 4 is "deferred", 5 is "nodigest" and 9 is "query".
  // Inserting an item above them shifts the indexes and quietly tests something else. The id hwq:9
  // matches no query, since the search holds only hwq:0.
  items[3].item.package_sha256 = base::ascii_lower(kSha);
  items[4].item.status = status::kDeferred;
  items[5].item.package_sha256.reset();
  items[9].item.query_id = "hwq:9";

  std::vector<std::string> kept;
  for (const model::CatalogEntrySource& entry : catalog_readers::saved_catalog_candidates(search, items))
    kept.push_back(entry.update_id);
  // "old" is older than "new" for the same device and provider; "other" and
  // "native" are the newest of their own keys.
  EXPECT_EQ(kept, (std::vector<std::string>{"new", "other", "native"}));

  // With one item left, the fields can be traced: the hardware id comes from the query, while the
  // version, device id and device name come from the item's device row.
  const auto entries = catalog_readers::saved_catalog_candidates(search, {items[0]});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].query_hardware_id, kResolutionGpu);
  EXPECT_EQ(entries[0].version, "32.0.0.0");
  EXPECT_EQ(entries[0].device_ids, std::vector<std::string>{"PCI\\GPU"});
  EXPECT_EQ(entries[0].device_names, std::vector<std::string>{"GeForce"});
  EXPECT_EQ(entries[0].package_sha256, kSha);
}

TEST(CatalogCandidates, RebuildingKeepsVerdictsOnlyForTheSameInventoryScanAndRows) {
  // The three rows cover the size rule: 700,000 bytes is allowed, 0 is not, and 536,870,913 is one
  // byte more than 512 MiB. The usable row has the highest version, which puts it at index 0.
  const auto candidates = *catalog_readers::collect_candidates(search_state(
      {{resolution_row("u1"), resolution_row("zero", "1.0.0.0", 0), resolution_row("huge", "1.0.0.0", 536'870'913)}}));
  auto state = catalog_readers::build_state(inventory(), {}, candidates, nullptr);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->items[0].item.status, status::kPending);
  EXPECT_EQ(state->items[1].item.status, status::kExcluded);
  EXPECT_EQ(state->items[2].item.message, catalog_readers::kOutsideSizeLimitMessage);
  // Excluded items are never picked, so the batch holds index 0 alone.
  EXPECT_EQ(catalog_readers::select_batch(*state, candidates, 0ns), std::vector<std::size_t>{0});

  // A status that a fresh build would not give, which makes it visible whether the rebuild took
  // over the earlier verdict.
  state->items[0].item.status = status::kFailed;
  auto same = catalog_readers::build_state(inventory(), {}, candidates, &*state);
  EXPECT_EQ(same->items[0].item.status, status::kFailed);
  // Failed items are retried only when nothing is pending.
  EXPECT_EQ(catalog_readers::select_batch(*same, candidates, 0ns), std::vector<std::size_t>{0});
  auto rescanned = inventory();
  // One second is enough to count as another scan, though the devices are identical; the failed
  // verdict is dropped and the item is pending again.
  rescanned.scanned_at += 1;
  EXPECT_EQ(catalog_readers::build_state(rescanned, {}, candidates, &*state)->items[0].item.status, status::kPending);
}

// Feeds package results back into a state of two reviewable items and one deferred item. An item
// is excluded only if it is reviewable, its own package failed, the run was not cancelled and the
// attempt was made against the same inventory.
TEST(CatalogCandidates, AFailedPackageAttemptExcludesOnlyItsReviewableCandidate) {
  const auto candidates = *catalog_readers::collect_candidates(
      search_state({{resolution_row("u1"), resolution_row("u2"), resolution_row("u3")}}));
  auto base = *catalog_readers::build_state(inventory(), {}, candidates, nullptr);
  // The digest and family key are filled in so that the test can see them being cleared on
  // exclusion.
  for (auto& item : base.items) {
    item.item.status = status::kReviewable;
    item.item.package_sha256 = std::string(kSha);
    item.family_key = std::string(64, 'a');
  }
  base.items[2].item.status = status::kDeferred;
  struct Case {
    const char* what;
    model::CatalogPackageResults results;
    model::Inventory attempted;
    // The expected statuses of u1, u2 and u3, in that order.
    std::vector<std::string_view> after;
  } cases[] = {
      {"not applicable, in other letters",
       {.packages = {{.update_id = "U1", .status = "notApplicable"}}},
       inventory(),
       {status::kExcluded, status::kReviewable, status::kDeferred}},
      {"payload unavailable",
       {.packages = {{.update_id = "u2",
                      .status = "metadataVerified",
                      .payload_verification = model::PayloadCheck{.status = "unavailable"}}}},
       inventory(),
       {status::kReviewable, status::kExcluded, status::kDeferred}},
      {"verified",
       {.packages = {{.update_id = "u2",
                      .status = "metadataVerified",
                      .payload_verification = model::PayloadCheck{.status = "verified"}}}},
       inventory(),
       {status::kReviewable, status::kReviewable, status::kDeferred}},
      {"deferred stays",
       {.packages = {{.update_id = "u3", .status = "failed"}}},
       inventory(),
       {status::kReviewable, status::kReviewable, status::kDeferred}},
      {"cancelled",
       {.cancelled = true, .packages = {{.update_id = "u1", .status = "failed"}}},
       inventory(),
       {status::kReviewable, status::kReviewable, status::kDeferred}},
      {"another inventory",
       {.packages = {{.update_id = "u1", .status = "failed"}}},
       [] {
         // The scan time stays the same and only a driver version differs, so comparing scan times
         // would not be enough to tell the two inventories apart.
         auto other = inventory();
         other.devices[0].driver_version = "9.9.9.9";
         return other;
       }(),
       {status::kReviewable, status::kReviewable, status::kDeferred}},
  };
  for (const Case& c : cases) {
    // Each case works on its own copy, so an exclusion in one does not leak into the next.
    auto state = base;
    // The call succeeds even where it changes nothing, as for a cancelled run or another
    // inventory.
    ASSERT_TRUE(catalog_readers::catalog_package_attempt_outcome(state, c.attempted, c.results)) << c.what;
    std::vector<std::string_view> after;
    for (const auto& item : state.items) after.push_back(item.item.status);
    EXPECT_EQ(after, c.after) << c.what;
    // Only the first case reaches this. An excluded item must not keep a digest or family key, or
    // it could still pass for a usable package. The setup above changed statuses without touching
    // the counters, so the 1 has to come from a recount: u2 is the one left.
    if (c.after[0] == status::kExcluded) {
      EXPECT_EQ(state.items[0].item.message, catalog_readers::kAttemptFailedMessage);
      EXPECT_FALSE(state.items[0].item.package_sha256 || state.items[0].family_key);
      EXPECT_EQ(state.status.reviewable, 1u);
    }
  }
}

TEST(CatalogMetadataCache, ServesFreshMatchingEntriesAndEvictsEntriesWithoutFilesFirst) {
  catalog_readers::MetadataCache cache;
  // Leaving out the files makes an entry that knows the detail page but not the download dialog.
  const auto entry = [](std::string id, std::chrono::nanoseconds at, bool files) {
    return std::make_shared<const catalog_readers::MetadataCacheEntry>(catalog_readers::MetadataCacheEntry{
        .detail = {.update_id = id, .version = "32.0.15.6094"},
        .files = files ? std::optional(model::DownloadMetadata{.update_id = id}) : std::nullopt,
        .fetched_at = at});
  };
  catalog_readers::cache_candidate_metadata(cache, "a", entry("a", 0s, false));
  // An entry fetched at 0s is served at 599s and refused at 600s, so the ten-minute limit is
  // exclusive. A version that differs from the wanted one also refuses it, while passing no
  // version skips that comparison.
  EXPECT_TRUE(catalog_readers::cached_metadata(cache, "a", "32.0.15.6094", 599s));
  EXPECT_FALSE(catalog_readers::cached_metadata(cache, "a", "32.0.15.6094", 600s));
  EXPECT_FALSE(catalog_readers::cached_metadata(cache, "a", "32.0.15.6095", 1s));
  EXPECT_TRUE(catalog_readers::cached_metadata(cache, "a", std::nullopt, 1s));
  catalog_readers::cache_candidate_metadata(cache, "b", entry("b", 5s, true));
  // Together with "a" and "b" these make 16,384 entries, so "d" is the one that forces an
  // eviction. "a" has no files and must go; "b" is the oldest entry with files and must stay.
  for (int i = 0; i < 16'382; ++i)
    catalog_readers::cache_candidate_metadata(cache, "c" + std::to_string(i),
                                              entry("c" + std::to_string(i), 10s, true));
  catalog_readers::cache_candidate_metadata(cache, "d", entry("d", 20s, true));
  EXPECT_FALSE(cache.entries.contains("a"));
  EXPECT_TRUE(cache.entries.contains("b"));
  EXPECT_EQ(cache.entries.size(), catalog_readers::kMaxCachedMetadataEntries);
  // An entry filed under another update is never cached.
  catalog_readers::cache_candidate_metadata(cache, "e", entry("f", 20s, true));
  EXPECT_FALSE(cache.entries.contains("e"));
}

// Covers both ends of the age rule: 2,592,000 seconds is exactly 30 days and already too old, one
// second less is kept, and a time ahead of the clock is dropped too.
TEST(CatalogMetadataStore, LoadsOnlyEntriesYoungerThanThirtyDays) {
  test::TempFolder folder;
  model::CatalogMetadataDocument document;
  // The key and the update id differ only in letter case, which does not count as a mismatch.
  document["kept"] = model::Stored{.at = kResolutionStart - 2'591'999, .detail = detail("KEPT")};
  document["old"] = model::Stored{.at = kResolutionStart - 2'592'000, .detail = detail("old")};
  document["ahead"] = model::Stored{.at = kResolutionStart + 1, .detail = detail("ahead")};
  // Young enough, but its files belong to update x, so the entry contradicts itself and is
  // dropped.
  document["other"] = model::Stored{.at = kResolutionStart, .detail = detail("other"), .files = one_cab("x")};
  ASSERT_TRUE(save_catalog_metadata(folder.path(), document));
  const auto loaded = load_catalog_metadata(folder.path(), kResolutionStart);
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded.contains("kept"));
  // A damaged file gives an empty document instead of an error, so a caller carries on as if
  // nothing had been stored.
  test::write_file(folder.path() / "catalog-metadata.json", "{not json");
  EXPECT_TRUE(load_catalog_metadata(folder.path(), kResolutionStart).empty());
}

// Resolves one candidate at a time. Nothing here adds a verdict to the shared state, so a test
// that needs an earlier verdict to count has to push it in itself.
class CandidateRulesTest : public ::testing::Test {
 protected:
  // Leaving out the entry makes the candidate go through the scripted pages; passing one supplies
  // metadata that is already known.
  Result<ResolvedCandidate> resolve(const catalog_readers::CatalogCandidate& candidate,
                                    catalog_readers::SharedMetadata entry = nullptr) {
    const CandidateContext context{index, held, settings, state, pages, resolution_rules, clock};
    return resolve_candidate(context, candidate, std::move(entry), 30s, cancelled);
  }
  catalog_readers::CatalogCandidate candidate(std::string update_id, std::string version = "32.0.15.6094") {
    return catalog_readers::CatalogCandidate{.query_id = "hwq:0",
                                             .queries = {{"hwq:0", std::string(kResolutionGpu)}},
                                             .row = resolution_row(std::move(update_id), std::move(version))};
  }

  // Only the detail page gets a default answer. Tests that can get as far as the download dialog
  // set that answer themselves.
  void SetUp() override {
    pages.on_detail = [](const std::string& id) { return detail(id); };
  }

  test::SharedManualClock clock{kResolutionStart};
  test::ScriptedPages pages{clock};
  model::Inventory held = inventory();
  // Members are initialised in the order they are declared, so the inventory has to stay above the
  // index built from it, just as the clock stays above the pages. The index is built once; a test
  // that changes the inventory would have to build it again.
  catalog_readers::DeviceIdIndex index = catalog_readers::index_device_hardware_ids(held);
  model::Settings settings{};
  ResolutionRules resolution_rules = rules();
  base::Guarded<catalog_readers::ResolutionState> state{};
  std::atomic<bool> cancelled{false};
};

TEST_F(CandidateRulesTest, ANewerDriverWithOneSupportedCabIsReviewable) {
  // The candidate asks for U1 and the page answers as u1. That is accepted as the same update, and
  // the verdict takes the page's spelling, as checked below.
  pages.on_detail = [](const std::string& id) { return detail("U1" == id ? "u1" : id); };
  pages.on_dialog = [](const std::string& id) { return one_cab(id); };
  auto resolved = resolve(candidate("U1"));
  ASSERT_TRUE(resolved) << resolved.error().text;
  const auto& item = resolved->verdict.item;
  EXPECT_EQ(item.status, status::kReviewable) << item.message;
  EXPECT_EQ(item.update_id, "u1");
  // The dialog gives the digest in mixed case; the verdict holds it in lower case.
  EXPECT_EQ(item.package_sha256, base::ascii_lower(kSha));
  ASSERT_EQ(item.devices.size(), 1u);
  EXPECT_EQ(item.devices[0].status, VersionRelation::Newer);
  EXPECT_EQ(resolved->verdict.family_key, catalog_readers::package_family_key(detail("u1")));
  // The metadata comes back with the verdict, files included, so it can be reused without asking
  // the pages again.
  ASSERT_TRUE(resolved->metadata && resolved->metadata->files);
}

// The first three cases are errors, where the pages cannot be relied on and no verdict is given.
// The other five are proper verdicts that exclude the candidate with a message.
TEST_F(CandidateRulesTest, EachUnprovenPartGivesItsOwnVerdictOrError) {
  // Wraps a small edit of the good single-cab answer into a dialog script, so a case states just
  // what is wrong with it.
  const auto with = [](auto change) {
    return [change](const std::string& id) {
      auto files = one_cab(id);
      change(files);
      return Result<model::DownloadMetadata>(files);
    };
  };
  struct Case {
    const char* what;
    std::function<Result<model::CandidateMetadata>(const std::string&)> detail_page;
    std::function<Result<model::DownloadMetadata>(const std::string&)> dialog;
    std::string_view expected;  // a message, or the error text when error is set
    bool error = false;
  } cases[] = {
      {"another update's detail", [](const std::string&) { return detail("u9"); }, one_cab,
       "Catalog document identity mismatch", true},
      {"a detail version that does not parse", [](const std::string& id) { return detail(id, "32.0"); }, one_cab,
       "Unsupported Catalog version", true},
      {"versions that disagree", [](const std::string& id) { return detail(id, "32.0.15.6095"); }, one_cab,
       "Catalog search and detail versions disagree; search again", true},
      {"two files", [](const std::string& id) { return detail(id); },
       with([](model::DownloadMetadata& f) { f.files.push_back(f.files[0]); }), kSingleCabMessage},
      {"not a cab", [](const std::string& id) { return detail(id); },
       with([](model::DownloadMetadata& f) { f.files[0].file_name = "x.exe"; }), kNoSupportedCabMessage},
      {"a 63-digit digest", [](const std::string& id) { return detail(id); },
       with([](model::DownloadMetadata& f) { f.files[0].sha256->pop_back(); }), kNoSupportedCabMessage},
      {"an address the policy refuses", [](const std::string& id) { return detail(id); },
       with([](model::DownloadMetadata& f) { f.files[0].url = "http://example.com/x.cab"; }), kNoSupportedCabMessage},
      {"an older driver", [](const std::string& id) { return detail(id, "30.0.0.0"); }, one_cab,
       kNothingEstablishedMessage},
  };
  for (const Case& c : cases) {
    pages.on_detail = c.detail_page;
    pages.on_dialog = c.dialog;
    const bool older = c.expected == kNothingEstablishedMessage;
    auto resolved = resolve(candidate("u1", older ? "30.0.0.0" : "32.0.15.6094"));
    if (c.error) {
      ASSERT_FALSE(resolved) << c.what;
      EXPECT_EQ(resolved.error().text, c.expected) << c.what;
      continue;
    }
    ASSERT_TRUE(resolved) << c.what << ": " << resolved.error().text;
    EXPECT_EQ(resolved->verdict.item.status, status::kExcluded) << c.what;
    EXPECT_EQ(resolved->verdict.item.message, c.expected) << c.what;
    // Exclusion keeps the device row, so the verdict still shows which device was considered.
    EXPECT_EQ(resolved->verdict.item.devices.size(), 1u) << c.what;
  }
  // Only a proven detail with a newer driver is worth a download dialog.
  EXPECT_EQ(pages.calls("dialog").size(), 4u);
}

TEST_F(CandidateRulesTest, AnIgnoredDeviceExcludesTheCandidate) {
  // Written in lower case while the device id is PCI\GPU, so the match has to ignore letter case.
  settings.ignored_devices = {"pci\\gpu"};
  pages.on_dialog = [](const std::string& id) { return one_cab(id); };
  auto resolved = resolve(candidate("u1"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->verdict.item.message, kPreferenceMessage);
}

TEST_F(CandidateRulesTest, AnOlderVersionOfAReviewableFamilyIsDeferredWithoutADialog) {
  pages.on_dialog = [](const std::string& id) { return one_cab(id); };
  pages.on_detail = [](const std::string& id) { return detail(id, id == "u1" ? "32.0.15.6094" : "33.0.0.0"); };
  // u2 comes with its detail and files already known. Its verdict is then put into the shared
  // state, where the next candidate can find it as a reviewable member of the same family.
  auto newer = resolve(candidate("u2", "33.0.0.0"),
                       std::make_shared<const catalog_readers::MetadataCacheEntry>(catalog_readers::MetadataCacheEntry{
                           .detail = detail("u2", "33.0.0.0"), .files = one_cab("u2")}));
  ASSERT_TRUE(newer);
  (*state.lock())->items.push_back(newer->verdict);
  // Counted here so that the later comparison covers only what resolving u1 adds.
  const std::size_t dialogs = pages.calls("dialog").size();
  auto older = resolve(candidate("u1"));
  ASSERT_TRUE(older);
  EXPECT_EQ(older->verdict.item.status, status::kDeferred);
  // The deferral names the update it gives way to, and the lapse check further down looks that
  // name up.
  EXPECT_EQ(older->verdict.superseded_by, std::vector<std::string>{"u2"});
  EXPECT_EQ(pages.calls("dialog").size(), dialogs);
  // The same version is not superseded.
  auto same = resolve(candidate("u3", "33.0.0.0"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->verdict.item.status, status::kReviewable);
  // A deferral lapses once its reviewable alternative is gone.
  std::map<std::string, const catalog_readers::CandidateResolution*> items{{"u2", &newer->verdict}};
  EXPECT_FALSE(catalog_readers::deferral_lapsed(items, older->verdict));
  // A copy, so the original verdict stays reviewable. The map stores pointers, which means both
  // verdicts must outlive its use.
  auto excluded = newer->verdict;
  excluded.item.status = status::kExcluded;
  items["u2"] = &excluded;
  EXPECT_TRUE(catalog_readers::deferral_lapsed(items, older->verdict));
}

// Wires a real search and a real resolution to a recording host. The declaration order matters:
// the search takes the host, pages and clock, and the resolution takes the search, so each must
// already exist.
class ResolutionBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.held_inventory = inventory();
    pages.on_search = [](const std::string& id, int) -> Result<model::SearchPage> {
      model::SearchPage page{.query = id, .page = 1};
      if (id == kResolutionGpu) page.rows = {resolution_row("u1"), resolution_row("u2", "31.5.0.0")};
      return page;
    };
    // Repeats the version of each search row; otherwise the candidates would fail for disagreeing
    // versions.
    pages.on_detail = [](const std::string& id) { return detail(id, id == "u2" ? "31.5.0.0" : "32.0.15.6094"); };
    pages.on_dialog = [](const std::string& id) { return one_cab(id); };
  }
  test::SharedManualClock clock{kResolutionStart};
  test::RecordingHost host;
  test::ScriptedPages pages{clock};
  HardwareCatalogSearch search{host, pages, {clock, clock, clock}};
  CatalogResolution resolution{search, rules()};
};

TEST_F(ResolutionBatchTest, SearchesThenResolvesEveryCandidateAndPublishesTheFinding) {
  // Runs the search and the resolving in one call, unlike the tests below that start the two steps
  // separately.
  auto searched = resolution.thread_main();
  ASSERT_TRUE(searched) << searched.error().text;
  auto state = resolution.get_catalog_resolution_state();
  ASSERT_TRUE(state && *state);
  const auto& items = (*state)->items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].item.status, status::kReviewable);
  // The older one is deferred only when the newer verdict arrived first; the
  // two are resolved side by side.
  EXPECT_TRUE(items[1].item.status == status::kDeferred || items[1].item.status == status::kReviewable)
      << items[1].item.status;
  EXPECT_FALSE((*state)->status.running);
  EXPECT_EQ((*state)->status.pending, 0u);
  ASSERT_FALSE(host.progress.empty());
  // One finding is published even if both items ended up reviewable: the newest version for the
  // device.
  EXPECT_EQ(host.progress.back().found.size(), 1u);
  EXPECT_EQ(host.progress.back().found[0].version, "32.0.15.6094");
  // The details the search prefetched are not fetched again.
  EXPECT_EQ(pages.calls("detail").size(), 2u);
  const auto written = catalog_readers::write_resolution_status(**state);
  EXPECT_TRUE(written.starts_with("{\"inventoryScannedAt\":"));
}

TEST_F(ResolutionBatchTest, TheTimingLineTellsHowLongTheInventoryCheckTookFromTheTimeItLeft) {
  struct Case {
    const char* name;
    std::optional<std::string> timing;
    std::chrono::milliseconds check_takes;
    // The trailing space in the expected text ends the number, so 1500 would not match 15000.
    std::optional<std::string> inventory_ms;
  };
  const Case cases[] = {
      {"within the deadline", "THIS_PC", 1'500ms, "inventoryMs=1500 "},
      {"past the deadline, no time left", "READ_ONLY", 130'000ms, "inventoryMs=130000 "},
      {"another value prints nothing", "1", 1'500ms, std::nullopt},
  };
  for (const Case& each : cases) {
    host.timing = each.timing;
    host.on_live_inventory = [&](const std::atomic<bool>&) -> Result<model::Inventory> {
      // Time passes on the manual clock inside the inventory check, so the reported duration is
      // exactly this amount.
      clock.sleep_for(each.check_takes);
      return inventory();
    };
    ASSERT_TRUE(search.run_hardware_catalog_search(false)) << each.name;
    // Drops lines left by the search or by the previous case, so the count below belongs to this
    // batch alone.
    host.timing_lines.clear();
    ASSERT_TRUE(resolution.resolve_candidates()) << each.name;
    if (!each.inventory_ms) {
      EXPECT_TRUE(host.timing_lines.empty()) << each.name;
      continue;
    }
    ASSERT_EQ(host.timing_lines.size(), 1u) << each.name;
    EXPECT_TRUE(host.timing_lines[0].starts_with("Catalog batch: storeLoadMs=")) << host.timing_lines[0];
    EXPECT_NE(host.timing_lines[0].find(*each.inventory_ms), std::string::npos) << host.timing_lines[0];
  }
}

// A batch that cannot confirm its inventory ends with an error of its own. It must not raise the
// host's cancel flag, which would stop the user's scan as well, and it publishes no progress.
TEST_F(ResolutionBatchTest, AChangedInventoryStopsTheBatchButNotTheUsersScan) {
  ASSERT_TRUE(search.run_hardware_catalog_search(true));
  host.on_live_inventory = [](const std::atomic<bool>&) -> Result<model::Inventory> {
    auto changed = inventory();
    changed.devices.pop_back();
    return changed;
  };
  auto batch = resolution.resolve_candidates();
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().text, kInventoryChangedText);
  EXPECT_FALSE(host.cancelled.load());
  EXPECT_TRUE(host.progress.empty());
  // When the live inventory itself fails, its error text is passed on unchanged.
  host.on_live_inventory = [](const std::atomic<bool>&) -> Result<model::Inventory> { return fail("No devices."); };
  EXPECT_EQ(resolution.resolve_candidates().error().text, "No devices.");
  EXPECT_FALSE(host.cancelled.load());
}

TEST_F(ResolutionBatchTest, CandidateErrorsBecomeFailedItemsAndUserCancelEndsTheBatchUnpublished) {
  ASSERT_TRUE(search.run_hardware_catalog_search(false));
  // Replaced after the search, so both candidates fail when the batch asks for their details. The
  // batch as a whole still succeeds, and each failure is stored on its item with the page's text.
  pages.on_detail = [](const std::string&) -> Result<model::CandidateMetadata> { return fail("Catalog busy."); };
  auto batch = resolution.resolve_candidates();
  ASSERT_TRUE(batch) << batch.error().text;
  EXPECT_EQ(batch->status.failed, 2u);
  EXPECT_EQ(batch->items[0].item.message, "Catalog busy.");
  const std::size_t publications = host.progress.size();
  // Sets the host's cancel flag, then waits for the batch's own stop flag. The wait ends only if
  // the batch passes the cancel on to a check already in progress; otherwise the test would hang
  // here.
  host.on_live_inventory = [&](const std::atomic<bool>& stop) -> Result<model::Inventory> {
    host.cancelled = true;
    while (!stop.load()) std::this_thread::yield();
    return fail("Hardware catalog search cancelled");
  };
  EXPECT_FALSE(resolution.resolve_candidates());
  // A cancelled batch must not publish, so the count taken before it is unchanged.
  EXPECT_EQ(host.progress.size(), publications);
}

TEST_F(ResolutionBatchTest, WithoutASearchThereIsNothingToResolve) {
  host.held_inventory.reset();
  EXPECT_EQ(resolution.resolve_candidates().error().text, kNoSearchStateText);
  // Having no state yet is not an error: the call succeeds and holds an empty value, so callers
  // must check both layers.
  auto state = resolution.get_catalog_resolution_state();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value());
}

}  // namespace
}  // namespace quillet::catalog_web
