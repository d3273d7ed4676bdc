/*
 * Checks the rules a resumable pack download depends on, first as plain functions and then over a
 * real cache folder. The first group feeds response heads and strings to the classifier and
 * parsers, and needs no files or server. The second mostly saves a checkpoint over a partial file,
 * then loads, replaces, damages or discards it and looks at what is left on disk. Both groups
 * compare exact refusal texts, so a rewording in the tested code has to be matched here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vendors/oem/pack_cache.h"
#include "vendors/oem/pack_fixture.h"
#include "vendors/oem/pack_requests.h"

namespace quillet::vendors::oem {
namespace {

// The headers stay a list in the given order, so a case can send the same name twice, as the
// repeated ETag one does.
platform::HttpsResponseHead head_with(std::vector<std::pair<std::string, std::string>> headers) {
  platform::HttpsResponseHead head;
  head.headers = std::move(headers);
  return head;
}

// Sets the three fields the cases rely on: a checkpoint at 100 of 200 stands for bytes 0 to 99
// held and 100 to 199 still wanted.
Checkpoint checkpoint_at(std::uint64_t offset, std::uint64_t total) {
  return Checkpoint{.etag = "\"v1\"", .total = total, .offset = offset};
}

// Each row is one response judged against an optional checkpoint, an optional size from the
// offer's metadata and a budget of 1,000 bytes.
TEST(PackResponseTest, ClassifiesEachAnswerByTheRangeAndSizeRules) {
  const Checkpoint resumed = checkpoint_at(100, 200);
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    const Checkpoint* checkpoint;
    std::optional<std::uint64_t> expected;
    // The failure text, or none for an accepted answer.
    std::optional<std::string> refusal;
  };
  // With 100 of 200 bytes held, the accepted range is exactly 100-199/200. Ending at 198 is
  // refused even though it starts in the right place, and so is the W/ tag, because a weak tag
  // does not promise identical bytes. A plus sign is refused in a range number yet accepted in
  // Content-Length, so the two are not read by the same rule.
  const std::vector<Case> cases{
      {"exact remaining range",
       206,
       {{"ETag", "\"v1\""}, {"Content-Range", "bytes 100-199/200"}, {"Content-Length", "100"}},
       &resumed,
       200,
       std::nullopt},
      {"range one byte short",
       206,
       {{"ETag", "\"v1\""}, {"Content-Range", "bytes 100-198/200"}},
       &resumed,
       std::nullopt,
       "The OEM byte range does not match the exact requested offset and total."},
      {"signed range number",
       206,
       {{"ETag", "\"v1\""}, {"Content-Range", "bytes +100-199/200"}},
       &resumed,
       std::nullopt,
       "Malformed OEM range number"},
      {"weak tag",
       206,
       {{"ETag", "W/\"v1\""}, {"Content-Range", "bytes 100-199/200"}},
       &resumed,
       std::nullopt,
       "The OEM range validator changed; restart the download."},
      {"unsolicited range",
       206,
       {{"ETag", "\"v1\""}},
       nullptr,
       std::nullopt,
       "The OEM server returned an unsolicited partial response"},
      {"missing range", 206, {{"ETag", "\"v1\""}}, &resumed, std::nullopt, "Missing OEM Content-Range"},
      {"encoded",
       200,
       {{"Content-Encoding", "gzip"}},
       nullptr,
       std::nullopt,
       "Encoded OEM payloads cannot be resumed or verified as byte ranges."},
      {"repeated tag",
       200,
       {{"ETag", "\"a\""}, {"ETag", "\"b\""}},
       nullptr,
       std::nullopt,
       "The OEM response repeats an integrity header."},
      {"control byte",
       200,
       {{"ETag", "\"a\x01\""}},
       nullptr,
       std::nullopt,
       "The OEM response contains a malformed header."},
      {"full with range",
       200,
       {{"Content-Range", "bytes 0-1/2"}},
       nullptr,
       std::nullopt,
       "A full OEM response unexpectedly contains a byte range."},
      {"zero length",
       200,
       {{"Content-Length", "0"}},
       nullptr,
       std::nullopt,
       "The OEM response size differs from its metadata or remaining cache budget."},
      {"length beside metadata",
       200,
       {{"Content-Length", "199"}},
       nullptr,
       200,
       "The OEM response size differs from its metadata or remaining cache budget."},
      {"bad length", 200, {{"Content-Length", "12a"}}, nullptr, std::nullopt, "Invalid OEM Content-Length"},
      {"plus length", 200, {{"Content-Length", "+200"}}, nullptr, std::nullopt, std::nullopt},
      {"not found", 404, {}, nullptr, std::nullopt, "The OEM package server returned HTTP 404."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = classify_pack_response(c.status, head_with(c.headers), c.checkpoint, c.expected, 1'000);
    if (c.refusal) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().text, *c.refusal);
    } else {
      ASSERT_TRUE(plan) << plan.error().text;
      EXPECT_TRUE(plan->total_known);
      // Both accepted rows give 200, the size of the whole pack. For the 206 that is not its
      // Content-Length, which is 100 and covers the remaining bytes alone.
      EXPECT_EQ(plan->total, 200u);
      EXPECT_EQ(plan->continues_checkpoint, c.status == 206);
    }
  }
  const auto unknown = classify_pack_response(200, head_with({}), nullptr, std::nullopt, 1'000);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->total_known) << "an answer of no stated length has no total, and no error";
  const auto over = classify_pack_response(200, head_with({{"Content-Length", "1001"}}), nullptr, std::nullopt, 1'000);
  ASSERT_FALSE(over);
}

// The largest 64-bit value, 2^64 - 1, still parses, and the next number is reported as overflow
// instead of wrapping to 0. Empty text, blanks and signs are malformed.
TEST(PackResponseTest, RangeNumbersAreDigitsThatFit) {
  EXPECT_EQ(parse_range_number("18446744073709551615").value(), 18'446'744'073'709'551'615u);
  EXPECT_EQ(parse_range_number("18446744073709551616").error().text, "OEM range number overflow");
  for (const std::string_view bad : {"", " 1", "-1", "+1", "1 "}) {
    EXPECT_EQ(parse_range_number(bad).error().text, "Malformed OEM range number") << bad;
  }
  EXPECT_TRUE(is_strong_etag("\"x\""));
  EXPECT_FALSE(is_strong_etag("W/\"x\""));
  EXPECT_FALSE(is_strong_etag("\"a\"b\""));
  // A missing ETag counts as different, so an answer without one cannot confirm a stored tag. The
  // header name is matched in any letter case.
  EXPECT_TRUE(header_differs(head_with({}), "\"x\""));
  EXPECT_FALSE(header_differs(head_with({{"etag", "\"x\""}}), "\"x\""));
}

// The manufacturer's name is matched exactly, so "dell" has no policy. The comparison helper
// ignores ASCII case but still tells "ab" from "abc".
TEST(PackResponseTest, EachManufacturerHasItsOwnSigners) {
  EXPECT_EQ(oem_vendor_names("Dell").value(),
            (std::vector<std::string>{"Dell Technologies Inc.", "Dell Inc.", "Dell Inc"}));
  EXPECT_EQ(oem_vendor_names("HP").value(), std::vector<std::string>{"HP Inc."});
  EXPECT_EQ(oem_vendor_names("dell").error().text, "No verified publisher policy exists for this OEM.");
  EXPECT_TRUE(ascii_differs_ignore_case("ab", "abc"));
  EXPECT_FALSE(ascii_differs_ignore_case("AbC", "aBc"));
}

// The checkpoint files, and the cache's lock, quota and maintenance, over a real cache folder.
class PackCacheTest : public PackFixture {
 protected:
  // A checkpoint saved for the fixture's offer, over a partial of `bytes`.
  void save_checkpoint(const std::string& bytes, std::uint64_t total) {
    auto folder = downloads::open_cache_directory(cache(), true);
    ASSERT_TRUE(folder);
    auto partial = downloads::open_cache_file_exclusive(*folder, std::string(kToken) + ".part", true, true);
    ASSERT_TRUE(partial);
    ASSERT_TRUE(partial->write_all(std::as_bytes(std::span(bytes))));
    // The hash has to cover the same bytes as the offset passed below, since the checkpoint
    // vouches for that prefix of the partial.
    base::Hasher prefix(base::DigestAlgorithm::sha256);
    prefix.update(bytes);
    Checkpoint checkpoint = fresh_checkpoint(total);
    auto saved = write_checkpoint(*folder, *partial, checkpoint, bytes.size(), prefix, policy, {clock, uuids});
    ASSERT_TRUE(saved) << saved.error().text;
  }

  // Offset and prefix hash are left unset, since write_checkpoint receives both as arguments and a
  // later load returns them. The binding is computed from the offer, so the checkpoint matches
  // that offer when compared.
  Checkpoint fresh_checkpoint(std::uint64_t total) const {
    const model::VendorOffer o = offer();
    return Checkpoint{.schema = 1,
                      .token = std::string(kToken),
                      .offer_id = o.id,
                      .title = o.title,
                      .vendor = o.vendor,
                      .offer_binding = bind_oem_offer(o).value(),
                      .original_url = o.package_url,
                      .final_url = o.package_url,
                      .metadata_sha256 = *o.metadata_sha256,
                      .etag = "\"v1\"",
                      .total = total};
  }

  Result<Checkpoint> load() {
    auto folder = downloads::open_cache_directory(cache(), true);
    if (!folder) return fail(folder.error());
    return load_checkpoint(*folder, checkpoint_name(), policy);
  }

  // Names the partial file. It must be lower case, as loading refuses an upper-case token, and its
  // first group is the text that one damaged case below replaces.
  static constexpr std::string_view kToken = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
};

// The saved text is 11 bytes long, so the load gives offset 11 and the hash of those bytes. Trust,
// version and metadata hash are part of the match, so a change in one of them keeps an old partial
// from being taken for the new offer's.
TEST_F(PackCacheTest, ASavedCheckpointLoadsAndMatchesOnlyItsOffer) {
  save_checkpoint("first bytes", signed_pack().size());
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ(loaded->offset, 11u);
  EXPECT_EQ(loaded->prefix_sha256, base::sha256_hex("first bytes"));
  EXPECT_EQ(files(), (std::set<std::string>{std::string(kToken) + ".part", checkpoint_name()}))
      << "no temporary outlives its save";

  model::VendorOffer o = offer();
  EXPECT_TRUE(checkpoint_matches_offer(*loaded, o).value());
  o.title = "renamed";
  EXPECT_TRUE(checkpoint_matches_offer(*loaded, o).value()) << "the title is not bound";
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type.
  for (auto change :
       {+[](model::VendorOffer& x) { x.trust = "changed"; }, +[](model::VendorOffer& x) { x.version = "A02"; },
        +[](model::VendorOffer& x) { x.metadata_sha256.reset(); }}) {
    model::VendorOffer changed = o;
    change(changed);
    EXPECT_FALSE(checkpoint_matches_offer(*loaded, changed).value());
  }
}

TEST_F(PackCacheTest, AFailedSaveLeavesThePreviousCheckpointWhole) {
  save_checkpoint("first bytes", signed_pack().size());
  const std::string before = test::read_file(cache() / checkpoint_name());
  auto folder = downloads::open_cache_directory(cache(), false);
  ASSERT_TRUE(folder);
  auto partial = downloads::open_cache_file_exclusive(*folder, std::string(kToken) + ".part", true, false);
  ASSERT_TRUE(partial);
  Checkpoint oversized = fresh_checkpoint(signed_pack().size());
  // The title, tag and final address alone come to 4,000 + 252 + 12,043 = 16,295 characters, with
  // the other fields on top, against the 16,384 bytes a load accepts.
  oversized.title = std::string(4'000, 't');
  oversized.etag = "\"" + std::string(250, 'e') + "\"";
  oversized.final_url = oversized.original_url + std::string(12'000, 'x');
  base::Hasher prefix(base::DigestAlgorithm::sha256);

  // Offset 20 is ahead of the saved 11, so being an older state cannot be the reason for this
  // refusal. The file on disk must stay byte for byte, or a failed save would cost the resume
  // point that worked.
  const auto refused = write_checkpoint(*folder, *partial, oversized, 20, prefix, policy, {clock, uuids});

  ASSERT_FALSE(refused);
  EXPECT_EQ(test::read_file(cache() / checkpoint_name()), before);
  EXPECT_EQ(files().size(), 2u);
}

// A save puts its checkpoint in place only over an earlier state of the same transfer.
TEST_F(PackCacheTest, ASaveNeverReplacesACheckpointThatVouchesForMore) {
  save_checkpoint("first bytes", signed_pack().size());
  const std::string before = test::read_file(cache() / checkpoint_name());
  auto folder = downloads::open_cache_directory(cache(), false);
  ASSERT_TRUE(folder);
  auto partial = downloads::open_cache_file_exclusive(*folder, std::string(kToken) + ".part", true, false);
  ASSERT_TRUE(partial);
  base::Hasher prefix(base::DigestAlgorithm::sha256);
  prefix.update("first");
  Checkpoint older = fresh_checkpoint(signed_pack().size());

  // Offset 5 is behind the saved 11, so putting this checkpoint in place would give up six bytes
  // already vouched for.
  const auto refused = write_checkpoint(*folder, *partial, older, 5, prefix, policy, {clock, uuids});

  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Cannot commit the OEM checkpoint");
  EXPECT_EQ(test::read_file(cache() / checkpoint_name()), before);
  EXPECT_EQ(files().size(), 2u) << "the refused temporary is gone";
  prefix.update(" bytes and more");
  EXPECT_TRUE(write_checkpoint(*folder, *partial, older, 26, prefix, policy, {clock, uuids}));
}

TEST_F(PackCacheTest, LoadingRefusesWhatItCannotVouchFor) {
  save_checkpoint("first bytes", signed_pack().size());
  const std::string good = test::read_file(cache() / checkpoint_name());
  struct Case {
    const char* name;
    std::string bytes;
    std::string file;
    std::string refusal;
  };
  std::string upper_token = good;
  upper_token.replace(upper_token.find("0a1b2c3d"), 8, "0A1B2C3D");
  std::string extra_key = good;
  // Goes in just before the closing brace, so the text is still valid JSON and only the unknown
  // key is wrong.
  extra_key.insert(extra_key.size() - 1, ",\"more\":1");
  std::string zero_offset = good;
  zero_offset.replace(zero_offset.find("\"offset\":11"), 11, "\"offset\":0");
  // The contents under this name are the good ones, so what fails is the match between the stored
  // offer id and the file name.
  const std::string other_name = "resume-" + std::string(64, 'a') + ".json";
  const std::vector<Case> cases{
      {"upper-case token", upper_token, checkpoint_name(), "The interrupted OEM download has an invalid checkpoint."},
      {"unknown key", extra_key, checkpoint_name(),
       "The OEM checkpoint is corrupt; preserve it for diagnostics or discard the interrupted download."},
      {"no bytes vouched for", zero_offset, checkpoint_name(),
       "The interrupted OEM download has an invalid checkpoint."},
      {"another offer's name", good, other_name, "The OEM checkpoint identity does not match its filename."},
      {"over the size limit", good + std::string(16'385 - good.size(), ' '), checkpoint_name(),
       "The OEM checkpoint exceeds its size limit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(cache() / c.file, c.bytes);
    auto folder = downloads::open_cache_directory(cache(), false);
    ASSERT_TRUE(folder);
    const auto loaded = load_checkpoint(*folder, c.file, policy);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, c.refusal);
    std::filesystem::remove(cache() / c.file);
  }
  std::string padded = good;
  // Spaces before the closing brace are legal JSON, so this file is valid and sits exactly on the
  // limit; the refused case above is one byte longer.
  padded.insert(padded.size() - 1, std::string(16'384 - good.size(), ' '));
  test::write_file(cache() / checkpoint_name(), padded);
  EXPECT_TRUE(load()) << "exactly 16,384 bytes still load";
}

TEST_F(PackCacheTest, TheLockRefusesASecondHolderAndAnyContent) {
  {
    // Listing takes the lock itself, so it fails while this block holds it. The lock goes at the
    // closing brace, and the next call works.
    auto folder = downloads::open_cache_directory(cache(), true);
    ASSERT_TRUE(folder);
    auto held = lock_cache(*folder);
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_EQ(list_pending_downloads(cache(), policy).error().text,
              "The OEM download cache is busy or cannot be locked.");
  }
  EXPECT_TRUE(list_pending_downloads(cache(), policy)) << "closing the lock file releases it";
  test::write_file(cache() / std::string(kLockFileName), "x");
  EXPECT_EQ(discard_all_downloads(cache()).error().text, "The OEM cache lock contains unexpected data.");
}

TEST_F(PackCacheTest, TheQuotaRefusesFoldersAndLinks) {
  std::filesystem::create_directories(cache() / "sub");
  EXPECT_EQ(list_pending_downloads(cache(), policy).error().text,
            "The OEM cache contains an unexpected directory or link.");
  // Both refusals have the same text, so the folder must be gone before the link is tried, or it
  // would answer in the link's place.
  std::filesystem::remove(cache() / "sub");
  std::filesystem::create_symlink("/etc/hostname", cache() / "link");
  auto folder = downloads::open_cache_directory(cache(), false);
  ASSERT_TRUE(folder);
  EXPECT_EQ(check_oem_cache_quota(*folder).error().text, "The OEM cache contains an unexpected directory or link.");
  std::filesystem::remove(cache() / "link");
  // Files f0 to f63 make 64, which is still accepted; f64 is the 65th and is refused.
  for (int i = 0; i < 64; ++i) test::write_file(cache() / ("f" + std::to_string(i)), "x");
  EXPECT_EQ(check_oem_cache_quota(*folder).value().files, 64u);
  test::write_file(cache() / "f64", "x");
  // The refusal says what fills the cache and where the files it does not know are.
  EXPECT_EQ(check_oem_cache_quota(*folder).error().text,
            "The OEM package cache is full. Clear previously downloaded packs before continuing. It holds 0 stored "
            "packs and 65 files this program did not make. Remove stored packs on the Updates page, or clear the "
            "other files from " +
                cache().string() + ".");
}

// Discard all takes every file of a transfer or a stored pack, and nothing
// else: the lock file and a name this cache never makes stay.
TEST_F(PackCacheTest, DiscardAllRemovesTransfersAndStoredPacksOnly) {
  save_checkpoint("first bytes", signed_pack().size());
  const std::string verified = "11111111-2222-4333-8444-555555555555.verified";
  const std::string temporary = "11111111-2222-4333-8444-666666666666.resume.tmp";
  test::write_file(cache() / verified, "pack");
  test::write_file(cache() / temporary, "{");
  test::write_file(cache() / "resume-stray.json", "{");

  // A malformed id is an error, while a well-formed one with no transfer answers false.
  EXPECT_EQ(discard_download(cache(), "abc", policy).error().text, "Invalid interrupted OEM offer identity.");
  EXPECT_FALSE(discard_download(cache(), "provider:dell:" + std::string(64, '0'), policy).value());
  const auto all = discard_all_downloads(cache());

  ASSERT_TRUE(all) << all.error().text;
  // The partial, its checkpoint, the verified pack and the save's temporary make four. The stray
  // name is not counted, and it is still there when the second call finds 0.
  EXPECT_EQ(*all, 4u);
  EXPECT_EQ(files(), (std::set<std::string>{"resume-stray.json"}));
  EXPECT_TRUE(std::filesystem::exists(cache() / std::string(kLockFileName)));
  EXPECT_EQ(discard_all_downloads(cache()).value(), 0u);
}

TEST_F(PackCacheTest, DiscardOneRemovesThePartialAndItsCheckpoint) {
  save_checkpoint("first bytes", signed_pack().size());
  // One id takes both files of the transfer, since a partial left without its checkpoint would
  // have nothing to vouch for its bytes.
  const auto discarded = discard_download(cache(), offer().id, policy);
  ASSERT_TRUE(discarded) << discarded.error().text;
  EXPECT_TRUE(*discarded);
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(list_pending_downloads(cache(), policy).value().empty());
}

}  // namespace
}  // namespace quillet::vendors::oem
