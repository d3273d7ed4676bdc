#include "vendors/oem/provider_pack.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "vendors/oem/pack_fixture.h"

namespace quillet::vendors::oem {
namespace {

constexpr std::string_view kPausedText = "OEM transfer paused. A resume checkpoint was saved; nothing was installed.";

using ProviderPackTest = PackFixture;

TEST_F(ProviderPackTest, StoresAVerifiedPackAndLeavesNothingElse) {
  const auto verified = download(offer());

  ASSERT_TRUE(verified) << verified.error().text;
  const std::string name = "00000001-1111-4222-8333-444455556666.verified";
  EXPECT_EQ(verified->file_name, name);
  EXPECT_EQ(verified->offer_id, offer().id);
  EXPECT_EQ(verified->sha256, base::sha256_hex(signed_pack()));
  EXPECT_EQ(verified->size, signed_pack().size());
  EXPECT_EQ(verified->publisher.name, "Dell Inc.");
  EXPECT_EQ(files(), stored(name));
  EXPECT_EQ(test::read_file(cache() / name), signed_pack());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().done, signed_pack().size());
  const std::vector<test::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].user_agent, "Harnel/0.1");
  EXPECT_EQ(requests[0].accept_encoding, "identity");
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

// The final verification reads the time as it starts: the cache then is what a
// kill at that moment would leave, and no name there may claim the pack verified.
TEST_F(ProviderPackTest, ThePackIsNamedVerifiedOnlyAfterItsFinalVerification) {
  std::set<std::string> at_verification;
  clock.on_read = [&] { at_verification = files(); };

  const auto verified = download(offer());

  ASSERT_TRUE(verified) << verified.error().text;
  EXPECT_EQ(at_verification, std::set<std::string>{"00000001-1111-4222-8333-444455556666.part"});
  EXPECT_EQ(files(), stored(verified->file_name));
}

TEST_F(ProviderPackTest, APausedDownloadResumesFromItsCheckpointWithTheSameToken) {
  const std::uint64_t cut = 600'000;
  const auto paused = download(offer(), cut);

  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().text, kPausedText);
  const std::string partial = "00000001-1111-4222-8333-444455556666.part";
  EXPECT_EQ(files(), (std::set<std::string>{partial, checkpoint_name()}));
  auto listed = list_pending_downloads(cache(), policy);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->size(), 1u);
  const std::uint64_t saved = (*listed)[0].downloaded_bytes;
  EXPECT_GE(saved, cut);
  EXPECT_EQ((*listed)[0].total_bytes, signed_pack().size());

  const auto resumed = download(offer());

  ASSERT_TRUE(resumed) << resumed.error().text;
  EXPECT_EQ(resumed->file_name, "00000001-1111-4222-8333-444455556666.verified");
  EXPECT_EQ(files(), stored(resumed->file_name));
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(saved) + "-"}));
  const test::LoggedRequest last = server.requests().back();
  bool conditional = false;
  for (const auto& [header, value] : last.headers) conditional |= header == "if-range" && value == "\"pack-v1\"";
  EXPECT_TRUE(conditional) << "the range is asked only under the checkpoint's entity tag";
}

// A download paused once its last byte arrived holds every byte yet was never
// verified: its row says so, and only the verified pack's row reads as stored.
TEST_F(ProviderPackTest, OnlyAVerifiedPackIsListedAsStored) {
  const std::uint64_t whole = signed_pack().size();
  ASSERT_FALSE(download(offer(), whole));
  ASSERT_TRUE(files().contains(checkpoint_name()));
  const auto paused = list_pending_downloads(cache(), policy);
  ASSERT_TRUE(paused) << paused.error().text;
  ASSERT_EQ(paused->size(), 1u);
  EXPECT_EQ((*paused)[0].downloaded_bytes, whole);
  EXPECT_EQ((*paused)[0].total_bytes, whole);
  EXPECT_FALSE((*paused)[0].stored);

  const auto verified = download(offer());
  ASSERT_TRUE(verified) << verified.error().text;
  const auto listed = list_pending_downloads(cache(), policy);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].downloaded_bytes, whole);
  EXPECT_TRUE((*listed)[0].stored);
  EXPECT_EQ((*listed)[0].updated_at, verified->verified_at);
}

// Each server fault on the resumed request ends in its own decision, and every
// one of them still ends with the verified pack.
TEST_F(ProviderPackTest, AResumeMeetsEachServerFaultWithItsDecision) {
  struct Case {
    const char* name;
    PackServing resumed;
    // The ranges asked after the pause.
    std::vector<std::string> ranges;
  };
  const std::vector<Case> cases{
      {"ignored range restarts from zero", {.ignore_range = true}, {"bytes="}},
      {"changed tag is asked again whole", {.ranged_etag = "\"pack-v2\""}, {"bytes=", ""}},
      {"honoured range continues", {}, {"bytes="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache());
    serve(PackServing{});
    ASSERT_FALSE(download(offer(), 400'000));
    const std::size_t before = server.requests().size();
    serve(c.resumed);

    const auto finished = download(offer());

    ASSERT_TRUE(finished) << finished.error().text;
    EXPECT_EQ(test::read_file(cache() / finished->file_name), signed_pack());
    const std::vector<std::string> all = ranges();
    const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(after.size(), c.ranges.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(after[i].starts_with(c.ranges[i])) << after[i];
    EXPECT_EQ(files(), stored(finished->file_name));
  }
}

TEST_F(ProviderPackTest, ACutBodyKeepsItsCheckpointAndTheNextAttemptFinishes) {
  serve({.cut_after = 700'000});
  const auto cut = download(offer());

  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text == "The OEM package is incomplete. A supported checkpoint can resume it." ||
              cut.error().text == kPausedText)
      << cut.error().text;
  EXPECT_TRUE(files().contains(checkpoint_name()));

  serve(PackServing{});
  const auto resumed = download(offer());
  ASSERT_TRUE(resumed) << resumed.error().text;
  EXPECT_EQ(test::read_file(cache() / resumed->file_name), signed_pack());
  // The cut itself saves the checkpoint, so almost nothing that arrived is asked for again.
  const std::string range = ranges().back();
  ASSERT_TRUE(range.starts_with("bytes="));
  const std::uint64_t resent = 700'000 - std::min<std::uint64_t>(700'000, std::stoull(range.substr(6)));
  EXPECT_LT(resent, signed_pack().size() / 100);
}

TEST_F(ProviderPackTest, ATransferWithoutEntityTagCannotPauseAndLeavesNothing) {
  server.script(std::string(kPackPath), test::ScriptedResponse{.body = signed_pack()});

  const auto stopped = download(offer(), 300'000);

  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "OEM transfer interrupted. This response cannot be resumed; nothing was installed.");
  EXPECT_TRUE(files().empty());
}

// A forked child can meet an allocator lock that another thread of the parent (the test server's)
// held at the fork, and then waits for ever; the alarm ends such a child, which counts as killed.
constexpr unsigned kChildSecondsLimit = 60;

// A transfer that cannot pause, killed once its last byte arrived, leaves a
// partial that no checkpoint names: the next listing removes it rather than
// count it against the cache while showing nothing.
TEST_F(ProviderPackTest, APartialThatNoCheckpointNamesGoesAtTheNextLook) {
  server.script(std::string(kPackPath), test::ScriptedResponse{.body = signed_pack()});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(kChildSecondsLimit);
    (void)download_oem_provider_pack(
        offer(), cache(), cancel,
        [](std::uint64_t done, std::optional<std::uint64_t> total) {
          if (total && done == *total) ::raise(SIGKILL);
        },
        context());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(files(), std::set<std::string>{"00000001-1111-4222-8333-444455556666.part"});

  const auto listed = list_pending_downloads(cache(), policy);

  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(files().empty());
}

// Thirty downloads killed in a child process at points spread over a whole
// download (every progress report, clock reading and drawn name is one), then
// seventy whole ones. After each, the cache holds only what the listing shows:
// an interrupted download (its checkpoint and partial) or a stored pack (its
// pack, its receipt kept beside the cache), each of which a discard removes; a repeated download of a
// stored pack asks nothing and adds nothing, so the cache never fills.
TEST_F(ProviderPackTest, KilledAndRepeatedDownloadsLeaveOnlyWhatTheListingShows) {
  std::size_t seen = 0;
  std::size_t kill_at = 0;
  const auto event = [&] {
    if (++seen == kill_at) ::raise(SIGKILL);
  };
  clock.on_read = event;
  uuids.on_draw = event;
  const auto run = [&] {
    return download_oem_provider_pack(
        offer(), cache(), cancel, [&](std::uint64_t, std::optional<std::uint64_t>) { event(); }, context());
  };
  ASSERT_TRUE(run());
  const std::size_t whole = seen;
  std::filesystem::remove_all(cache());

  const auto listed_only = [&]() -> std::optional<DownloadProgress> {
    const auto listed = list_pending_downloads(cache(), policy);
    EXPECT_TRUE(listed) << listed.error().text;
    if (!listed || listed->empty()) {
      EXPECT_TRUE(files().empty());
      EXPECT_TRUE(receipt_files().empty());
      return std::nullopt;
    }
    EXPECT_EQ(listed->size(), 1u);
    const std::set<std::string> left = files();
    const bool complete = (*listed)[0].stored;
    EXPECT_EQ(left.size(), complete ? 1u : 2u);
    EXPECT_EQ(receipt_files(), complete ? std::set<std::string>{receipt_name()} : std::set<std::string>{});
    for (const std::string& name : left) {
      const bool allowed =
          complete ? name.ends_with(".verified") : (name == checkpoint_name() || name.ends_with(".part"));
      EXPECT_TRUE(allowed) << name;
    }
    return (*listed)[0];
  };
  // A resumed download has fewer events than a whole one, so a point past its
  // end lets it finish; the stored pack is then discarded and the same point
  // is tried on a fresh transfer.
  std::size_t killed = 0;
  for (std::size_t attempt = 0; killed < 30 && attempt < 60; ++attempt) {
    SCOPED_TRACE(attempt);
    seen = 0;
    kill_at = whole - killed * whole / 30;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(kChildSecondsLimit);
      ::_exit(run() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    killed += WIFSIGNALED(status) ? 1 : 0;
    const std::optional<DownloadProgress> left = listed_only();
    // A stored pack is discarded so that the next kill meets a transfer again.
    if (left && left->stored) {
      EXPECT_TRUE(discard_download(cache(), offer().id, policy).value());
      EXPECT_TRUE(files().empty());
      EXPECT_TRUE(receipt_files().empty());
    }
  }
  EXPECT_EQ(killed, 30u);

  kill_at = 0;
  const auto first = run();
  ASSERT_TRUE(first) << first.error().text;
  const std::size_t asked = server.requests().size();
  for (int i = 0; i < 70; ++i) {
    const auto again = run();
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again->file_name, first->file_name);
    EXPECT_EQ(again->publisher.name, "Dell Inc.");
  }
  EXPECT_EQ(server.requests().size(), asked) << "a stored pack is reused, not fetched again";
  EXPECT_EQ(files(), stored(first->file_name));
  const std::optional<DownloadProgress> shown = listed_only();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->total_bytes, signed_pack().size());
  {
    auto folder = downloads::open_cache_directory(cache(), false);
    ASSERT_TRUE(folder);
    EXPECT_EQ(check_oem_cache_quota(*folder).value().files, 1u);
  }
  EXPECT_EQ(discard_all_downloads(cache()).value(), 2u);
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(receipt_files().empty());
}

// A stored pack whose bytes changed no longer passes: it gives way to a fresh
// download, and one of an offer that changed is replaced, never kept beside.
TEST_F(ProviderPackTest, AStoredPackThatNoLongerFitsIsDownloadedAgain) {
  const auto first = download(offer());
  ASSERT_TRUE(first) << first.error().text;
  std::string bytes = signed_pack();
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  test::write_file(cache() / first->file_name, bytes);

  const auto fresh = download(offer());

  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_NE(fresh->file_name, first->file_name);
  EXPECT_EQ(test::read_file(cache() / fresh->file_name), signed_pack());
  EXPECT_EQ(files(), stored(fresh->file_name));
  EXPECT_EQ(server.requests().size(), 2u);

  model::VendorOffer revised = offer();
  revised.version = "A02";
  const auto replaced = download_oem_provider_pack(
      revised, cache(), cancel, [](std::uint64_t, std::optional<std::uint64_t>) {}, context());
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(files(), stored(replaced->file_name));
  EXPECT_EQ(server.requests().size(), 3u);
}

// Another file signed in the maker's name, put in place of a stored pack with
// its receipt rewritten to vouch for it (the offer binding kept): the catalog's
// digest, not the receipt's, decides, so the substitute is never answered.
// A changed catalog digest for the same offer fetches anew as well.
TEST_F(ProviderPackTest, AStoredPackAnswersOnlyTheDigestTheCatalogNamesNow) {
  const auto first = download(offer());
  ASSERT_TRUE(first) << first.error().text;
  const std::string substitute = [] {
    const test::Signer signer = test::TestPki::shared().publisher({"Dell Inc.", "Dell Inc."});
    return test::sign_pe(test::make_test_pe(std::string(200'000, 'S')), signer, {"sha256", std::time(nullptr) - 60});
  }();
  const auto substitute_pack = [&] {
    test::write_file(cache() / first->file_name, substitute);
    auto folder = downloads::open_cache_directory(receipts(), false);
    ASSERT_TRUE(folder);
    auto receipt = load_pack_receipt(*folder, receipt_name());
    ASSERT_TRUE(receipt) << receipt.error().text;
    receipt->sha256 = base::sha256_hex(substitute);
    receipt->size = substitute.size();
    CountingUuids temporaries;
    temporaries.drawn = 100;
    ASSERT_TRUE(write_pack_receipt(*folder, *receipt, temporaries));
  };
  substitute_pack();

  const auto again = download(offer());

  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->sha256, base::sha256_hex(signed_pack()));
  EXPECT_EQ(test::read_file(cache() / again->file_name), signed_pack());
  EXPECT_EQ(server.requests().size(), 2u) << "the substitute gave way to a fresh download";
  EXPECT_EQ(files(), stored(again->file_name));

  // The catalog now names the substitute's bytes for the same offer: the stored
  // pack no longer answers, and what the server sends now is fetched.
  server.script(std::string(kPackPath), [&substitute](const test::LoggedRequest&) {
    return test::ScriptedResponse{.status = 200, .body = substitute};
  });
  model::VendorOffer renamed = offer();
  renamed.metadata_sha256 = base::sha256_hex(substitute);
  renamed.size_bytes = substitute.size();
  const auto fetched = download(renamed);
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(fetched->sha256, base::sha256_hex(substitute));
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(files(), stored(fetched->file_name));
}

// A pack named verified that no receipt names is what a download killed
// before its receipt left; the next look removes it, as it does a receipt
// whose pack is gone.
TEST_F(ProviderPackTest, APackOrReceiptWithoutItsPartnerGoesAtTheNextLook) {
  const auto first = download(offer());
  ASSERT_TRUE(first) << first.error().text;
  std::filesystem::remove(receipts() / receipt_name());
  ASSERT_EQ(files(), std::set<std::string>{first->file_name});

  EXPECT_TRUE(list_pending_downloads(cache(), policy).value().empty());
  EXPECT_TRUE(files().empty());

  const auto second = download(offer());
  ASSERT_TRUE(second) << second.error().text;
  std::filesystem::remove(cache() / second->file_name);
  EXPECT_TRUE(list_pending_downloads(cache(), policy).value().empty());
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(receipt_files().empty());
}

// Without a stated size or length, only a body the server ended properly is whole.
TEST_F(ProviderPackTest, ACutBodyOfNoStatedLengthIsNeverTakenAsComplete) {
  model::VendorOffer unsized = offer();
  unsized.size_bytes.reset();
  unsized.metadata_sha256.reset();
  server.script(std::string(kPackPath), test::ScriptedResponse{.headers = {{"ETag", "\"pack-v1\""}},
                                                               .body = signed_pack(),
                                                               .chunked = true,
                                                               .close_after = signed_pack().size() / 2});

  const auto cut = download(unsized);

  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text, "OEM transfer interrupted. This response cannot be resumed; nothing was installed.");
  EXPECT_TRUE(files().empty());
}

TEST_F(ProviderPackTest, AChangedPartialIsRejectedAndRemoved) {
  ASSERT_FALSE(download(offer(), 300'000));
  const std::string partial = "00000001-1111-4222-8333-444455556666.part";
  std::string bytes = test::read_file(cache() / partial);
  bytes[10] = static_cast<char>(bytes[10] ^ 0x55);
  test::write_file(cache() / partial, bytes);

  const auto rejected = download(offer());

  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().text, "The interrupted OEM partial changed. It was rejected; start a new download.");
  EXPECT_TRUE(files().empty());
}

TEST_F(ProviderPackTest, ACompletePartialIsFinishedWithoutARequest) {
  serve({.cut_after = 100'000});
  ASSERT_FALSE(download(offer()));
  // The checkpoint now vouches for every byte: as if the last one was saved just before the end was seen.
  const std::string partial = "00000001-1111-4222-8333-444455556666.part";
  {
    auto folder = downloads::open_cache_directory(cache(), false);
    ASSERT_TRUE(folder);
    auto checkpoint = load_checkpoint(*folder, checkpoint_name(), policy);
    ASSERT_TRUE(checkpoint) << checkpoint.error().text;
    test::write_file(cache() / partial, signed_pack());
    auto file = downloads::open_cache_file_exclusive(*folder, partial, true, false);
    ASSERT_TRUE(file);
    base::Hasher whole(base::DigestAlgorithm::sha256);
    whole.update(signed_pack());
    ASSERT_TRUE(write_checkpoint(*folder, *file, *checkpoint, signed_pack().size(), whole, policy, {clock, uuids}));
  }
  const std::size_t before = server.requests().size();

  const auto finished = download(offer());

  ASSERT_TRUE(finished) << finished.error().text;
  EXPECT_EQ(server.requests().size(), before);
}

// The name is taken by another offer's stored pack, which its receipt keeps.
TEST_F(ProviderPackTest, AnExistingVerifiedFileIsNeverReplaced) {
  std::filesystem::create_directories(cache());
  const std::string taken = "00000001-1111-4222-8333-444455556666.verified";
  test::write_file(cache() / taken, "someone else's");
  const std::string other = vendors::oem::provider_offer_id("Dell", "https://dl.dell.com/FOLDER02/1/Pack_B01.exe");
  {
    auto folder = downloads::open_cache_directory(cache(), false);
    ASSERT_TRUE(folder);
    CountingUuids temporaries;
    temporaries.drawn = 100;
    ASSERT_TRUE(write_pack_receipt(*folder,
                                   {.schema = kPackReceiptSchema,
                                    .token = "00000001-1111-4222-8333-444455556666",
                                    .offer_id = other,
                                    .title = "Another pack",
                                    .vendor = "Dell",
                                    .offer_binding = std::string(64, 'a'),
                                    .sha256 = base::sha256_hex("someone else's"),
                                    .size = 14,
                                    .verified_at = 1},
                                   temporaries));
  }
  const std::string other_receipt = pack_receipt_file_name(other);

  const auto refused = download(offer());

  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Cannot finalize the OEM package without overwriting another file");
  EXPECT_EQ(test::read_file(cache() / taken), "someone else's");
  EXPECT_EQ(files(), (std::set<std::string>{taken, other_receipt}));
}

// Each stored pack costs the cache one file, its receipt kept beside it, so
// sixty distinct ones fit beside a transfer; once the cache is full the refusal
// counts them, and removing one makes room again. All but the downloads the
// case is about are stored as a download stores them: a copy of a downloaded
// pack under a token of its own, with its offer's receipt.
TEST_F(ProviderPackTest, SixtyDistinctStoredPacksFitAndAnotherAfterARemoval) {
  const auto offer_at = [&](int number) {
    char path[40];
    std::snprintf(path, sizeof path, "/FOLDER%02d/1/Pack_A01.exe", number);
    server.script(path, test::ScriptedResponse{.headers = {{"ETag", "\"pack-v1\""}}, .body = signed_pack()});
    model::VendorOffer each = offer();
    each.package_url = "https://dl.dell.com" + std::string(path);
    each.id = provider_offer_id("Dell", each.package_url);
    return each;
  };
  const auto first = download(offer_at(1));
  ASSERT_TRUE(first) << first.error().text;
  const auto store_copy = [&](int number) {
    char token[40];
    std::snprintf(token, sizeof token, "%08x-aaaa-4bbb-8ccc-dddddddddddd", number);
    std::filesystem::copy_file(cache() / first->file_name, cache() / (std::string(token) + ".verified"));
    auto folder = downloads::open_cache_directory(receipts(), false);
    ASSERT_TRUE(folder);
    const model::VendorOffer each = offer_at(number);
    CountingUuids temporaries;
    temporaries.drawn = 1000 + number;
    ASSERT_TRUE(write_pack_receipt(*folder,
                                   {.schema = kPackReceiptSchema,
                                    .token = token,
                                    .offer_id = each.id,
                                    .title = each.title,
                                    .vendor = each.vendor,
                                    .offer_binding = bind_oem_offer(each).value(),
                                    .sha256 = first->sha256,
                                    .size = first->size,
                                    .verified_at = 1},
                                   temporaries));
  };
  for (int number = 2; number < 60; ++number) store_copy(number);
  ASSERT_TRUE(download(offer_at(60)));
  EXPECT_EQ(files().size(), 60u);
  EXPECT_EQ(receipt_files().size(), 60u);
  EXPECT_EQ(list_pending_downloads(cache(), policy).value().size(), 60u);

  ASSERT_TRUE(discard_download(cache(), offer_at(2).id, policy).value());
  const auto sixty_first = download(offer_at(61));
  ASSERT_TRUE(sixty_first) << sixty_first.error().text;
  // The quota's files are the packs; two more still leave room for a transfer's three files.
  store_copy(62);
  store_copy(63);
  const std::size_t asked = server.requests().size();
  const auto refused = download(offer_at(64));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "The OEM cache has no room for a safe download checkpoint. It holds 62 stored packs. Remove stored "
            "packs on the Updates page.");
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_EQ(list_pending_downloads(cache(), policy).value().size(), 62u);
}

// A torn receipt and a torn checkpoint each show as one broken entry beside the
// stored pack, and removing one takes that record alone; the sweep goes on past
// them, keeping only the files of their kind that they might name.
TEST_F(ProviderPackTest, AnUnreadableRecordHidesOnlyItself) {
  const auto stored_pack = download(offer());
  ASSERT_TRUE(stored_pack) << stored_pack.error().text;
  const std::string other = provider_offer_id("Dell", "https://dl.dell.com/FOLDER02/1/Pack_B01.exe");
  const std::string torn_receipt = pack_receipt_file_name(other);
  const std::string torn_checkpoint = checkpoint_file_name(other);
  test::write_file(receipts() / torn_receipt, "{\"schema\":1,\"tok");
  test::write_file(cache() / torn_checkpoint, "{\"schema\":");
  const std::string orphan_pack = "00000077-1111-4222-8333-444455556666.verified";
  const std::string orphan_partial = "00000078-1111-4222-8333-444455556666.part";
  const std::string temporary = "00000079-1111-4222-8333-444455556666.resume.tmp";
  for (const std::string& name : {orphan_pack, orphan_partial, temporary}) test::write_file(cache() / name, "x");

  const auto listed = list_pending_downloads(cache(), policy);

  ASSERT_TRUE(listed) << listed.error().text;
  std::set<std::string> broken;
  std::size_t kept = 0;
  for (const DownloadProgress& each : *listed) {
    if (each.broken) broken.insert(each.offer_id);
    kept += each.stored ? 1 : 0;
  }
  EXPECT_EQ(broken, (std::set<std::string>{torn_receipt, torn_checkpoint}));
  EXPECT_EQ(kept, 1u);
  // The temporary went; the pack and the partial that a torn record might name stay.
  EXPECT_EQ(files(), (std::set<std::string>{stored_pack->file_name, torn_checkpoint, orphan_pack, orphan_partial}));

  EXPECT_TRUE(discard_download(cache(), torn_receipt, policy).value());
  EXPECT_EQ(receipt_files(), std::set<std::string>{receipt_name()});
  EXPECT_FALSE(files().contains(orphan_pack)) << "no unreadable receipt may name it any more";
  EXPECT_TRUE(files().contains(orphan_partial));
  EXPECT_TRUE(discard_download(cache(), torn_checkpoint, policy).value());
  EXPECT_EQ(files(), std::set<std::string>{stored_pack->file_name});
  EXPECT_EQ(list_pending_downloads(cache(), policy).value().size(), 1u);
  const auto again = download(offer());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->file_name, stored_pack->file_name);

  // The offer's own receipt torn: it vouches for nothing, and the pack is fetched again.
  test::write_file(receipts() / receipt_name(), "{\"schema\"");
  const std::size_t asked = server.requests().size();
  const auto fetched = download(offer());
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(server.requests().size(), asked + 1);
  EXPECT_EQ(files(), stored(fetched->file_name));
}

// Files the program never makes in the cache are listed by name with the folder
// to clear them from, even past the quota, and the refusal of a download counts them.
TEST_F(ProviderPackTest, ForeignFilesShowInTheListingWithTheirFolder) {
  std::filesystem::create_directories(cache());
  for (int i = 0; i < 65; ++i) test::write_file(cache() / ("Thumbs-" + std::to_string(i) + ".db"), "x");

  const auto listed = list_pending_downloads(cache(), policy);

  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->size(), 65u);
  std::set<std::string> named;
  for (const DownloadProgress& each : *listed) {
    EXPECT_TRUE(each.foreign);
    EXPECT_EQ(each.folder, cache().string());
    named.insert(each.title);
  }
  EXPECT_TRUE(named.contains("Thumbs-64.db"));
  const auto refused = download(offer());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "The OEM package cache is full. Clear previously downloaded packs before continuing. It holds 0 stored "
            "packs and 65 files this program did not make. Remove stored packs on the Updates page, or clear the "
            "other files from " +
                cache().string() + ".");
  EXPECT_TRUE(server.requests().empty());
}

// A pack stored while receipts were kept in the cache itself is still read
// there: listed, answered without a request, and removed with its receipt.
TEST_F(ProviderPackTest, APackStoredWithItsReceiptInTheCacheStillAnswers) {
  const auto first = download(offer());
  ASSERT_TRUE(first) << first.error().text;
  std::filesystem::rename(receipts() / receipt_name(), cache() / receipt_name());
  ASSERT_EQ(files(), (std::set<std::string>{first->file_name, receipt_name()}));

  const auto listed = list_pending_downloads(cache(), policy);
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].stored);
  const auto again = download(offer());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->file_name, first->file_name);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(discard_download(cache(), offer().id, policy).value());
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(receipt_files().empty());
}

TEST_F(ProviderPackTest, TheCacheBudgetDecidesBeforeAnyRequest) {
  std::filesystem::create_directories(cache());
  for (int i = 0; i < 62; ++i) test::write_file(cache() / ("other-" + std::to_string(i)), "x");

  const auto crowded = download(offer());

  ASSERT_FALSE(crowded);
  EXPECT_EQ(crowded.error().text,
            "The OEM cache has no room for a safe download checkpoint. It holds 0 stored packs and 62 files this "
            "program did not make. Remove stored packs on the Updates page, or clear the other files from " +
                cache().string() + ".");
  model::VendorOffer huge = offer();
  huge.size_bytes = kMaxPackBytes;
  std::filesystem::remove_all(cache());
  std::filesystem::create_directories(cache());
  test::write_file(cache() / "big", "");
  std::filesystem::resize_file(cache() / "big", kMaxCacheBytes - kMaxPackBytes);
  const auto too_big = download(huge);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text, "This OEM pack exceeds the remaining cache budget.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProviderPackTest, AnIneligibleOfferIsRefusedUnfetched) {
  const auto with = [this](auto change) {
    model::VendorOffer changed = offer();
    change(changed);
    return changed;
  };
  const std::vector<model::VendorOffer> refused{
      with([](model::VendorOffer& o) { o.can_download = false; }),
      with([](model::VendorOffer& o) { o.format = "EXE"; }),
      with([](model::VendorOffer& o) { o.trust = "https-metadata-only"; }),
      with([](model::VendorOffer& o) {
        o.id = vendors::oem::provider_offer_id("Dell", "https://DL.dell.com" + std::string(kPackPath));
      }),
      with([](model::VendorOffer& o) { o.metadata_sha256 = "abc"; }),
      with([](model::VendorOffer& o) { o.size_bytes = 0; }),
  };
  for (const model::VendorOffer& o : refused) {
    const auto answer = download(o);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "This OEM offer is not eligible for a verified download.");
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quillet::vendors::oem
