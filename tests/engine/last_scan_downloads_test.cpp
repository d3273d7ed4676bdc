/*
 * Tests how an offer from a saved last scan becomes a download. prepare_source_reviews() reads the
 * saved entry, asks its source for a current plan and holds a review in the engine state;
 * run_plan_downloads() then takes that review by its own id, checks consent and passes the
 * source's inner id on. The fixtures script the sources and record the calls they receive, so the
 * tests can tell a refusal made beforehand from one made after asking. Smaller tests cover the
 * offer comparison and the licence check directly.
 */
#include "engine/last_scan_downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "json/record.h"
#include "platform/linux/data_protection.h"

namespace quillet::engine {
namespace {

constexpr std::string_view kOfferId = "11111111-2222-4333-8444-555555555555";

model::Entry saved_entry(std::string source = "microsoft-catalog", std::optional<std::string> version = "2.0.0.0") {
  // The targets are listed in the opposite order to the devices of source_plan(), so the plain
  // pair already shows that order does not matter.
  return model::Entry{.view = {.key = "k",
                               .title = "Driver",
                               .source = std::move(source),
                               .version = std::move(version),
                               .can_review = true},
                      .id = std::string(kOfferId),
                      .targets = {"PCI\\B\\1", "PCI\\A\\1"}};
}

SourcePlan source_plan(std::string source = "microsoft-catalog", std::optional<std::string> version = "2.0.0.0") {
  return SourcePlan{.plan = {.id = "inner",
                             .updates = {{.id = std::string(kOfferId),
                                          .target_version = std::move(version),
                                          .source = std::move(source)}}},
                    .device_ids = {"PCI\\A\\1", "PCI\\B\\1"}};
}

TEST(LastScanDownloads, ASourcePlanMatchesOnlyTheSavedOffer) {
  struct Case {
    const char* what;
    model::Entry entry;
    SourcePlan plan;
    bool same;
  };
  std::vector<Case> cases = {
      {"the offer in another order", saved_entry(), source_plan(), true},
      {"a catalog version written differently", saved_entry(), source_plan("microsoft-catalog", "2.00.0.0"), true},
      {"another catalog version", saved_entry(), source_plan("microsoft-catalog", "2.0.0.1"), false},
      {"a catalog plan without a version", saved_entry(), source_plan("microsoft-catalog", std::nullopt), false},
      {"a vendor version written differently", saved_entry("intel-official", "2.0"),
       source_plan("intel-official", "2.00"), false},
      {"a vendor offer without versions", saved_entry("intel-official", std::nullopt),
       source_plan("intel-official", std::nullopt), true},
      {"another source", saved_entry(), source_plan("intel-official"), false},
  };
  // The cases from here on each change one thing in a pair that would otherwise match, so a wrong
  // result points at a single rule.
  Case two_updates{"two updates", saved_entry(), source_plan(), false};
  two_updates.plan.plan.updates.push_back(two_updates.plan.plan.updates.front());
  Case installable{"an installable update", saved_entry(), source_plan(), false};
  // A plan for a saved offer may be downloaded but must not claim that it can install.
  installable.plan.plan.updates.front().can_install = true;
  Case another_id{"another update", saved_entry(), source_plan(), false};
  another_id.plan.plan.updates.front().id = "22222222-2222-4333-8444-555555555555";
  Case fewer_devices{"one device fewer", saved_entry(), source_plan(), false};
  fewer_devices.plan.device_ids.pop_back();
  Case repeated{"a repeated device", saved_entry(), source_plan(), false};
  // The plan now lists A twice against the saved B and A. The counts agree, so comparing sizes
  // alone would not notice it.
  repeated.plan.device_ids.back() = "PCI\\A\\1";
  Case other_case{"a device in other letter case", saved_entry(), source_plan(), false};
  other_case.plan.device_ids.back() = "pci\\b\\1";
  Case no_devices{"no devices on either side", saved_entry(), source_plan(), false};
  // Two empty lists are equal, yet an offer without devices must not match.
  no_devices.entry.targets.clear();
  no_devices.plan.device_ids.clear();
  for (Case* extra : {&two_updates, &installable, &another_id, &fewer_devices, &repeated, &other_case, &no_devices}) {
    cases.push_back(*extra);
  }
  for (const Case& c : cases) EXPECT_EQ(same_catalog_offer(c.entry, c.plan), c.same) << c.what;
}

TEST(LastScanDownloads, OnlyLicenceTextThatIsNotBlankNeedsAcceptance) {
  // The plan starts without any licence text. Spaces, tabs and line breaks count as none too, so
  // the user is not asked to accept an empty page.
  model::UpdatePlan plan = source_plan().plan;
  EXPECT_FALSE(any_entry_with_text(plan));
  plan.updates.front().eula_text = " \t\n ";
  EXPECT_FALSE(any_entry_with_text(plan));
  plan.updates.front().eula_text = "Licence terms";
  EXPECT_TRUE(any_entry_with_text(plan));
}

class LastScanPlanRunTest : public ::testing::Test {
 protected:
  // harness_ is declared before engine_ and is therefore ready when open_ok() is called.
  LastScanPlanRunTest() : engine_(harness_.open_ok()) {}

  // Puts a review straight into the state, as if a saved offer had just been prepared. It is known
  // as "plan" to the caller and as "inner" to its source, and it has 600 seconds left.
  void hold(bool license_required) {
    test_support::with_state(*engine_, [&](EngineState& state) {
      state.source_reviews = LastScanReview{.inner_review_id = "inner",
                                            .review_id = "plan",
                                            .source = "microsoft-catalog",
                                            .expires_at = harness_.clock.now_unix_seconds() + 600,
                                            .license_required = license_required};
    });
  }

  bool held() {
    bool kept = false;
    test_support::with_state(*engine_, [&](EngineState& state) { kept = state.source_reviews.has_value(); });
    return kept;
  }

  // Answers `results` for the inner review, counting the runs.
  LastScanCatalogOperations catalog(model::CatalogPackageResults results) {
    // The results are captured by value, since the returned function is called after catalog() has
    // ended.
    return {.download = [this, results](std::string_view review_id) -> Result<model::CatalogPackageResults> {
      ran_.emplace_back(review_id);
      return results;
    }};
  }

  test_support::EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
  std::vector<std::string> ran_;
};

TEST_F(LastScanPlanRunTest, AReviewWithLicenceTermsRunsOnlyOnceTheyAreAccepted) {
  hold(true);
  const auto operations = catalog({});
  // The last two arguments are the user's confirmation and the acceptance of the licence. Here the
  // first is given and the second is missing.
  auto refused = run_plan_downloads(*engine_, {.catalog = operations}, "plan", true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kLastScanLicense);
  EXPECT_TRUE(held()) << "the user may still accept the terms";
  EXPECT_TRUE(ran_.empty());

  // A run that stopped before its first package has nothing to answer.
  auto stopped = run_plan_downloads(*engine_, {.catalog = operations}, "plan", true, true);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, kCatalogDownloadStoppedText);
  // One run under the inner id, from this second call. The review is used up even though the
  // download brought no package.
  EXPECT_EQ(ran_, std::vector<std::string>{"inner"});
  EXPECT_FALSE(held());
}

TEST_F(LastScanPlanRunTest, TheFirstPackageDecidesTheOutcome) {
  // Builds a package result; without a payload status the payload check is left unset.
  const auto result = [](std::string status, std::optional<std::string> payload) {
    model::PackageResult package{
        .update_id = std::string(kOfferId), .title = "Driver", .status = std::move(status), .message = "what happened"};
    if (payload) package.payload_verification = model::PayloadCheck{.status = *payload};
    return package;
  };
  const struct {
    // Verified metadata alone gives partial. Success also needs a verified payload, and any of the
    // other statuses tried here gives failed.
    model::PackageResult first;
    std::string_view outcome;
  } cases[] = {{result("metadataVerified", "verified"), "success"},
               {result("metadataVerified", "unavailable"), "partial"},
               {result("metadataVerified", std::nullopt), "partial"},
               {result("notApplicable", std::nullopt), "failed"},
               {result("failed", std::nullopt), "failed"}};
  for (const auto& c : cases) {
    // Each run uses up the held review, so every case needs a new one. It needs no licence, which
    // is why the runs below pass false for it.
    hold(false);
    // The second package always fails, so a success or partial outcome shows that it has no say.
    auto ran = run_plan_downloads(
        *engine_, {.catalog = catalog({.packages = {c.first, result("failed", std::nullopt)}})}, "plan", true, false);
    ASSERT_TRUE(ran) << c.first.status;
    // The result carries the id the caller knows, not the inner one that the catalog was run with.
    EXPECT_EQ(ran->operation_id, "plan");
    EXPECT_EQ(ran->outcome, c.outcome) << c.first.status;
    EXPECT_EQ(ran->message, "what happened");
    EXPECT_FALSE(ran->reboot_required);
    ASSERT_EQ(ran->updates.size(), 1u);
    EXPECT_EQ(ran->updates[0].id, kOfferId);
    EXPECT_EQ(ran->updates[0].result, c.first.status);
  }
}

}  // namespace
}  // namespace quillet::engine

namespace quillet::engine {
namespace {

constexpr std::string_view kWindowsOfferId = "wu:11111111-1111-4111-8111-111111111111:1";
constexpr std::string_view kWindowsDevice = "PCI\\VEN_8086&DEV_15F3\\3&11583659&0&C8";

// A saved last scan holding one Windows Update entry, and a recheck that answers as scripted.
class LastScanWindowsTest : public ::testing::Test {
 protected:
  LastScanWindowsTest() : engine_(harness_.open_ok()) {}

  // Writes the scan file that store_ reads. The name holds the same user id that store_ was given,
  // and the content is protected with the same key file, so both must change together.
  void save(std::optional<model::WindowsIdentity> identity) {
    model::Entry entry{.view = {.key = "wu",
                                .title = "Intel - Net",
                                .source = "windows-update",
                                .version = "2.0.0.0",
                                .device_names = {"Intel Ethernet"},
                                .can_review = true},
                       .id = std::string(kWindowsOfferId),
                       .targets = {std::string(kWindowsDevice)},
                       .windows = std::move(identity)};
    model::Saved saved{.summary = {.record_key = "scan", .scanned_at = harness_.clock.now_unix_seconds()},
                       .offers = {entry}};
    // Kept in step with the single offer in the list.
    saved.summary.update_count = 1;
    test::write_file(harness_.file("last-scan-s-1-5-21-1001.bin"), *protection_.protect(json::write(saved)));
  }

  // The recheck's plan, with the devices Windows confirmed.
  LastScanWindowsOperations windows(std::vector<std::string> confirmed, bool can_install = false) {
    return {.recheck = [this, confirmed, can_install](const model::Update& offer) -> Result<model::UpdatePlan> {
              rechecked_.push_back(offer);
              // Ids count up from inner-1 with each recheck. The licence text is set on every
              // plan, so a download of it needs acceptance.
              model::UpdatePlan plan{.id = "inner-" + std::to_string(rechecked_.size()),
                                     .expires_at = harness_.clock.now_unix_seconds() + 600,
                                     .updates = {{.id = offer.id,
                                                  .target_version = offer.version,
                                                  .source = offer.source,
                                                  .can_install = can_install,
                                                  .eula_text = "Licence terms",
                                                  .device_ids = confirmed}}};
              return plan;
            },
            .download = [this](std::string_view review_id, bool accept_eula) -> Result<model::OperationResult> {
              // Records the acceptance as part of the entry, so one comparison checks both the id
              // and the consent that was passed on.
              downloaded_.emplace_back(std::string(review_id) + (accept_eula ? " accepted" : ""));
              return model::OperationResult{.operation_id = std::string(review_id), .outcome = "success"};
            }};
  }

  test_support::EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
  // The members below depend on the order of declaration: the key path needs harness_, and store_
  // needs protection_.
  platform::KeyFileDataProtection protection_{harness_.app_dir().parent_path() / "user.key"};
  const LastScanStore store_{protection_, "s-1-5-21-1001"};
  std::vector<model::Update> rechecked_;
  std::vector<std::string> downloaded_;
};

const model::WindowsIdentity kSavedWindowsIdentity{
    .hardware_id = "PCI\\VEN_8086&DEV_15F3", .driver_class = "Net", .provider = "Velmora", .size_bytes = 1'000};

TEST_F(LastScanWindowsTest, AWindowsEntryIsRecheckedAndDownloadedThroughItsPlan) {
  save(kSavedWindowsIdentity);
  const auto operations = windows({std::string(kWindowsDevice)});
  auto plan = prepare_source_reviews(*engine_, store_, {.windows = operations}, "wu");
  ASSERT_TRUE(plan.has_value()) << plan.error().text;
  ASSERT_EQ(rechecked_.size(), 1u);
  // The offer handed to the recheck is rebuilt from the saved entry: title, version and devices
  // come from its general part, while provider, class, hardware id and size come from the Windows
  // identity.
  const model::Update& offer = rechecked_.front();
  EXPECT_EQ(offer.id, kWindowsOfferId);
  EXPECT_EQ(offer.title, "Intel - Net");
  EXPECT_EQ(offer.provider, "Velmora");
  EXPECT_EQ(offer.hardware_id, "PCI\\VEN_8086&DEV_15F3");
  EXPECT_EQ(offer.driver_class, "Net");
  EXPECT_EQ(offer.size_bytes, 1'000u);
  EXPECT_EQ(offer.device_ids, std::vector<std::string>{std::string(kWindowsDevice)});
  EXPECT_TRUE(offer.can_download && offer.can_install && !offer.ignored);
  // The caller gets an id of the held review, so the inner id stays between the engine and the
  // source.
  EXPECT_NE(plan->id, "inner-1");

  // The refusal keeps the review, which is why the same plan id works in the accepted run that
  // follows.
  auto unlicensed = run_plan_downloads(*engine_, {.windows = operations}, plan->id, true, false);
  ASSERT_FALSE(unlicensed.has_value());
  EXPECT_EQ(unlicensed.error().text, kLastScanLicense);
  auto ran = run_plan_downloads(*engine_, {.windows = operations}, plan->id, true, true);
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_EQ(downloaded_, std::vector<std::string>{"inner-1 accepted"});
}

// Everything here ends in the same text, so the number of rechecks tells the cases apart: without
// a saved identity there is nothing to ask with and the recheck is not called, while the others
// are refused on its answer.
TEST_F(LastScanWindowsTest, AWindowsEntryThatCannotBeConfirmedHasChanged) {
  const struct {
    const char* what;
    std::optional<model::WindowsIdentity> identity;
    std::vector<std::string> confirmed;
    bool can_install;
    std::size_t rechecks;
  } cases[] = {
      {"no Windows identity", std::nullopt, {std::string(kWindowsDevice)}, false, 0},
      {"devices confirmed in another letter case",
       kSavedWindowsIdentity,
       {"pci\\ven_8086&dev_15f3\\3&11583659&0&c8"},
       false,
       1},
      {"another device confirmed", kSavedWindowsIdentity, {"PCI\\VEN_8086&DEV_15F3\\3&2"}, false, 1},
      {"an installable plan", kSavedWindowsIdentity, {std::string(kWindowsDevice)}, true, 1},
  };
  for (const auto& each : cases) {
    // The fixture lives through all the cases, so the calls of the previous one must not be
    // counted again.
    rechecked_.clear();
    save(each.identity);
    auto plan = prepare_source_reviews(*engine_, store_, {.windows = windows(each.confirmed, each.can_install)}, "wu");
    ASSERT_FALSE(plan.has_value()) << each.what;
    EXPECT_EQ(plan.error().text, kLastScanChanged) << each.what;
    EXPECT_EQ(rechecked_.size(), each.rechecks) << each.what;
  }
}

}  // namespace
}  // namespace quillet::engine

namespace quillet::engine {
namespace {

constexpr std::string_view kSourceOfferId = "vendor:offer:1";
constexpr std::string_view kSourceDevice = "PCI\\VEN_10DE&DEV_2684\\4&1";

// A saved last scan holding one offer of the source in question, and every source of the saved
// offers scripted to review that offer and to record the download it was given.
class LastScanSourcesTest : public ::testing::Test {
 public:
  LastScanSourcesTest() : engine_(harness_.open_ok()) {
    // The handlers keep these names as views, which is fine because string literals live as long
    // as the program.
    for (const std::string_view source : {"intel-official", "nvidia-official", "amd-chipset-official",
                                          "amd-graphics-official", "msi-realtek-official"}) {
      own_.add(source,
               {.review =
                    [this, source](sources::SourceHost&, std::string_view offer_id) {
                      reviewed_.push_back(std::string(source) + " " + std::string(offer_id));
                      return answered_plan(std::string(offer_id), std::string(source));
                    },
                .download =
                    [this, source](sources::SourceHost&, std::string_view review_id, sources::UserConsent consent) {
                      // Both parts of the consent must arrive for the record to say accepted, so a
                      // lost flag shows up in the comparison.
                      return record_download(std::string(source), review_id,
                                             consent.confirmed && consent.licence_accepted);
                    }});
    }
  }

  model::Entry entry(std::string source) {
    model::Entry saved{.view = {.key = "offer",
                                .title = "Driver",
                                .source = std::move(source),
                                .version = version_,
                                .device_names = {"Device"},
                                .can_review = true},
                       .id = std::string(kSourceOfferId),
                       .targets = {std::string(kSourceDevice)}};
    // Only catalog and Windows entries get an identity of their own; vendor offers are found by
    // source and offer id.
    if (saved.view.source == "microsoft-catalog") {
      saved.catalog = model::CatalogIdentity{.hardware_id = "PCI\\VEN_10DE&DEV_2684", .sha256 = std::string(64, 'a')};
    }
    if (saved.view.source == "windows-update") saved.windows = model::WindowsIdentity{.provider = "Maker"};
    return saved;
  }

  void save(const model::Entry& saved_entry) {
    model::Saved saved{.summary = {.record_key = "scan", .scanned_at = harness_.clock.now_unix_seconds()},
                       .offers = {saved_entry}};
    saved.summary.update_count = 1;
    test::write_file(harness_.file("last-scan-s-1-5-21-1001.bin"), *protection_.protect(json::write(saved)));
  }

  // The source's current offer: the saved one unless a case changed it.
  Result<model::UpdatePlan> answered_plan(std::string id, std::string source) {
    // A scripted refusal comes before any plan, so the test can check that the source's own words
    // reach the caller.
    if (refusal_) return fail(*refusal_);
    return model::UpdatePlan{.id = "inner-" + source,
                             .expires_at = harness_.clock.now_unix_seconds() + 600,
                             .updates = {{.id = std::move(id),
                                          .target_version = current_version_,
                                          .source = std::move(source),
                                          .eula_text = eula_,
                                          .device_ids = current_devices_}}};
  }

  Result<model::OperationResult> record_download(std::string source, std::string_view review_id, bool accept_eula) {
    downloaded_.push_back(source + " " + std::string(review_id) + (accept_eula ? " accepted" : ""));
    return model::OperationResult{.operation_id = std::string(review_id), .outcome = "success", .message = source};
  }

  // The handlers read the fixture's fields when they are called, so a case can change
  // current_version_ or refusal_ beforehand. They and the pointer to own_ are valid only while the
  // fixture lives.
  LastScanSources sources() {
    return {.catalog = {.review = [this](const model::CatalogIdentity&, std::string_view update_id, std::string_view,
                                         const std::vector<std::string>&) -> Result<SourcePlan> {
                          reviewed_.push_back("microsoft-catalog " + std::string(update_id));
                          auto plan = answered_plan(std::string(update_id), "microsoft-catalog");
                          if (!plan) return fail(plan.error());
                          // The catalog hands over the devices beside the plan as well, while the
                          // other sources give them only inside the update.
                          return SourcePlan{.plan = *plan, .device_ids = current_devices_};
                        },
                        .download = [this](std::string_view review_id) -> Result<model::CatalogPackageResults> {
                          downloaded_.push_back("microsoft-catalog " + std::string(review_id));
                          // The message names the source, because the first package's message
                          // becomes that of the whole result.
                          return model::CatalogPackageResults{.packages = {{.update_id = std::string(kSourceOfferId),
                                                                            .title = "Driver",
                                                                            .status = "metadataVerified",
                                                                            .message = "microsoft-catalog"}}};
                        }},
            .windows = {.recheck =
                            [this](const model::Update& offer) {
                              reviewed_.push_back("windows-update " + offer.id);
                              return answered_plan(offer.id, "windows-update");
                            },
                        .download =
                            [this](std::string_view review_id, bool accept_eula) {
                              return record_download("windows-update", review_id, accept_eula);
                            }},
            .own = &own_};
  }

  bool held() {
    bool kept = false;
    test_support::with_state(*engine_, [&](EngineState& state) { kept = state.source_reviews.has_value(); });
    return kept;
  }

  test_support::EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
  platform::KeyFileDataProtection protection_{harness_.app_dir().parent_path() / "user.key"};
  const LastScanStore store_{protection_, "s-1-5-21-1001"};
  sources::SourceDownloads own_;
  std::optional<std::string> version_ = "31.0.15.5222";
  // Copied from version_, so it has to be declared after it. The saved and the current offer then
  // agree until a case changes this one.
  std::optional<std::string> current_version_ = version_;
  std::vector<std::string> current_devices_{std::string(kSourceDevice)};
  std::optional<std::string> eula_ = "Licence terms";
  std::optional<std::string> refusal_;
  std::vector<std::string> reviewed_;
  std::vector<std::string> downloaded_;
};

// The five sources registered in own_, plus Windows Update and the catalog, which have handlers of
// their own in sources().
constexpr std::string_view kSavedSources[] = {"windows-update",       "intel-official",       "nvidia-official",
                                              "microsoft-catalog",    "amd-chipset-official", "msi-realtek-official",
                                              "amd-graphics-official"};

TEST_F(LastScanSourcesTest, EverySourceReviewsAndDownloadsItsOwnSavedOffer) {
  for (const std::string_view source : kSavedSources) {
    const std::string what(source);
    reviewed_.clear();
    downloaded_.clear();
    save(entry(what));
    auto plan = prepare_source_reviews(*engine_, store_, sources(), "offer");
    ASSERT_TRUE(plan) << what << ": " << plan.error().text;
    // Exactly one source was asked, with the saved offer id, for example "intel-official
    // vendor:offer:1".
    EXPECT_EQ(reviewed_, std::vector<std::string>{what + " " + std::string(kSourceOfferId)});
    EXPECT_NE(plan->id, "inner-" + what) << what;

    // Each row lacks one consent, and the text must name the one that is missing.
    const struct {
      bool confirmed;
      bool accept_eula;
      std::string_view text;
    } refusals[] = {{false, true, kLastScanConfirm}, {true, false, kLastScanLicense}};
    for (const auto& refusal : refusals) {
      auto refused = run_plan_downloads(*engine_, sources(), plan->id, refusal.confirmed, refusal.accept_eula);
      ASSERT_FALSE(refused) << what;
      EXPECT_EQ(refused.error().text, refusal.text) << what;
      // The user can still agree, so neither refusal may use up the review.
      EXPECT_TRUE(held()) << what;
    }
    EXPECT_TRUE(downloaded_.empty()) << what;

    auto ran = run_plan_downloads(*engine_, sources(), plan->id, true, true);
    ASSERT_TRUE(ran) << what << ": " << ran.error().text;
    EXPECT_EQ(ran->message, what);
    // Only the catalog's package results are rebuilt into a result of the saved review.
    EXPECT_EQ(ran->operation_id, source == "microsoft-catalog" ? plan->id : "inner-" + what);
    // The catalog's download function takes no licence flag, so its record cannot show the
    // acceptance.
    const std::string accepted = source == "microsoft-catalog" ? "" : " accepted";
    EXPECT_EQ(downloaded_, std::vector<std::string>{what + " inner-" + what + accepted});
    // The finished run used up the review, so the same plan id cannot start a second download.
    auto again = run_plan_downloads(*engine_, sources(), plan->id, true, true);
    ASSERT_FALSE(again) << what;
    EXPECT_EQ(again.error().text, kLastScanChanged) << what;
  }
}

TEST_F(LastScanSourcesTest, AnOfferThatNoLongerMatchesOrAReviewThatEndedIsRefused) {
  const struct {
    const char* what;
    std::string source;
    std::function<void(LastScanSourcesTest&)> change;
    std::string_view text;
  } cases[] = {
      {"another current version", "nvidia-official",
       [](LastScanSourcesTest& t) { t.current_version_ = "31.0.15.5223"; }, kLastScanChanged},
      {"a version written differently", "amd-graphics-official",
       [](LastScanSourcesTest& t) { t.current_version_ = "31.00.15.5222"; }, kLastScanChanged},
      {"another device", "intel-official",
       [](LastScanSourcesTest& t) { t.current_devices_ = {"PCI\\VEN_8086&DEV_15F3\\1"}; }, kLastScanChanged},
      {"the source's own refusal", "msi-realtek-official",
       [](LastScanSourcesTest& t) { t.refusal_ = "Scan again before reviewing this offer."; },
       "Scan again before reviewing this offer."},
      {"a manufacturer deployment offer", "dell-deployment", [](LastScanSourcesTest&) {}, kLastScanChanged},
      {"a manufacturer catalog offer", "manufacturer-catalog", [](LastScanSourcesTest&) {}, kLastScanChanged},
  };
  for (const auto& c : cases) {
    reviewed_.clear();
    // Undoes the change of the previous case, which would otherwise cause the next refusal.
    current_version_ = version_;
    current_devices_ = {std::string(kSourceDevice)};
    refusal_.reset();
    c.change(*this);
    // The saved entry uses version_ and the fixed device, so the change made just before affects
    // the current offer alone.
    save(entry(c.source));
    auto plan = prepare_source_reviews(*engine_, store_, sources(), "offer");
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(plan.error().text, c.text) << c.what;
    EXPECT_FALSE(held()) << c.what;
  }
  EXPECT_TRUE(downloaded_.empty());
  // A source that this build does not reach cannot review its saved offer either.
  save(entry("amd-chipset-official"));
  // The same saved entry is accepted further down once sources() is passed, so the missing source
  // is the sole reason for this refusal.
  auto unreached = prepare_source_reviews(*engine_, store_, {}, "offer");
  ASSERT_FALSE(unreached);
  EXPECT_EQ(unreached.error().text, kLastScanChanged);

  // A review that expired with its source's plan is gone for the download.
  auto plan = prepare_source_reviews(*engine_, store_, sources(), "offer");
  ASSERT_TRUE(plan) << plan.error().text;
  // Moves the clock by the same 600 seconds that answered_plan() added for the expiry, so reaching
  // the limit already counts as expired. Both consents are given, which leaves the time as the
  // cause.
  harness_.clock.advance(std::chrono::seconds(600));
  auto late = run_plan_downloads(*engine_, sources(), plan->id, true, true);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, kLastScanChanged);
  EXPECT_TRUE(downloaded_.empty());
}

}  // namespace
}  // namespace quillet::engine
