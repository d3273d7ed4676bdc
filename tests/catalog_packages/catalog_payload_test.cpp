/*
 * Checks that the members of a cabinet are authenticated by the signed catalogs found among them,
 * and that temporary files are gone afterwards whatever the outcome. The fixture signs catalogs
 * with test certificates, and authenticate() passes the members on with a shared cancel flag and
 * clock. The tests follow the order of the work: first the list of names, sizes and counts, then
 * staging to disk, then the publisher check and the match of files to catalogs. After success and
 * refusal alike they look at temporary_entries() for leftovers.
 */
#include "catalog_packages/catalog_payload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "trust/publisher.h"
#include "trust/trust_harness.h"

namespace quillet::catalog_packages {
namespace {

const std::string kPayloadInf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile=net.cat\r\n";
const std::string kSys = "MZ driver image";
const std::string kReadme = "Release notes";

// A clock that calls `on_read` with the number of times it has been read.
class WatchedClock final : public base::MonotonicClock {
 public:
  explicit WatchedClock(std::function<void(int)> on_read) : on_read_(std::move(on_read)) {}
  std::chrono::nanoseconds now() override {
    // The callback runs before now_ is returned, so a callback that advances the clock changes the
    // very reading that triggered it. Counting starts at 1.
    on_read_(++reads_);
    return now_;
  }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

 private:
  std::function<void(int)> on_read_;
  int reads_ = 0;
  std::chrono::nanoseconds now_{};
};

class CatalogPayloadTest : public trust::TrustHarness {
 protected:
  // Entries are made from file contents and carry no member names, so a member is matched by its
  // bytes and may have any name or folder. The signature is time-stamped one minute ago.
  std::string catalog_of(const std::vector<std::string>& listed, const test::Signer& signer) {
    std::vector<test::CatalogEntry> entries;
    for (const std::string& bytes : listed) entries.push_back(test::catalog_entry_for(bytes));
    return test::make_catalog(entries, signer, a_minute_ago());
  }

  Result<PayloadAuthentication> authenticate(const std::vector<CabMember>& members) {
    return authenticate_catalog_payload(members, cancel_, clock_, base::system_uuid_source());
  }

  std::atomic<bool> cancel_{false};
  base::ManualClock clock_;
};

std::string payload_error(const Result<PayloadAuthentication>& result) {
  return result ? std::string("(passed)") : result.error().text;
}

TEST_F(CatalogPayloadTest, AuthenticatesEveryMemberAndLeavesNothingBehind) {
  const std::vector<CabMember> members = {{"Driver\\net.inf", kPayloadInf},
                                          {"net.sys", kSys},
                                          {"readme", kReadme},
                                          {"net.cat", catalog_of({kPayloadInf, kSys, kReadme}, hardware_publisher())}};
  const auto answer = authenticate(members);
  ASSERT_TRUE(answer) << answer.error().text;
  // The numbers match one catalog and the three other members it lists.
  EXPECT_EQ(*answer, (PayloadAuthentication{1, 3}));
  EXPECT_TRUE(temporary_entries().empty());
}

TEST_F(CatalogPayloadTest, NamesEveryMemberNoTrustedCatalogLists) {
  // The two catalogs cover different files: a.cat lists the INF and net.sys, b.cat lists the
  // readme. A member needs to be in just one of them. Five count as authenticated, namely these
  // three files and the two catalogs, and extra.dll is the sixth.
  const std::vector<CabMember> members = {{"net.inf", kPayloadInf},
                                          {"a.cat", catalog_of({kPayloadInf, kSys}, hardware_publisher())},
                                          {"net.sys", kSys},
                                          {"extra.dll", "not listed anywhere"},
                                          {"b.cat", catalog_of({kReadme}, hardware_publisher())},
                                          {"readme.txt", kReadme}};
  EXPECT_EQ(payload_error(authenticate(members)),
            "Complete CAB authentication failed: 5 file(s) authenticated; 1 file(s) not authenticated by any trusted "
            "package catalog: extra.dll");
  EXPECT_TRUE(temporary_entries().empty());
}

TEST_F(CatalogPayloadTest, RefusesCatalogsWindowsWouldNotTrust) {
  const test::Signer revoked = test::TestPki::shared().publisher(
      {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
  // The trust store is installed anew with this signer's certificate in the revoked list. It has
  // to happen before the loop, since the third row expects the revocation to be found.
  test::install_trust_store(machine_.path(), test::TestPki::shared(), {&revoked.certificate});
  struct Case {
    const char* label;
    std::string catalog;
    std::string text;
  };
  // Each catalog does list the INF correctly, so the refusal comes from the signer or the lacking
  // time stamp and not from unlisted content.
  const std::vector<Case> cases = {
      {"another publisher", catalog_of({kPayloadInf}, nvidia()), std::string(trust::kRequirementText)},
      {"no time stamp", test::make_catalog({test::catalog_entry_for(kPayloadInf)}, hardware_publisher(), std::nullopt),
       std::string(trust::kRequirementText)},
      {"revoked signer", catalog_of({kPayloadInf}, revoked),
       "Publisher verification failed (0x800B010C). A trusted signature and available revocation information are "
       "required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(payload_error(authenticate({{"net.inf", kPayloadInf}, {"net.cat", c.catalog}})), c.text);
    EXPECT_TRUE(temporary_entries().empty());
  }
}

TEST_F(CatalogPayloadTest, ChecksTheListBeforeWritingAnything) {
  const CabMember inf{"net.inf", kPayloadInf};
  // These bytes are no signed catalog. A row that slipped past the list checks would fail with the
  // publisher text instead of its own, which is how the test shows that the list is checked first.
  const CabMember cat{"net.cat", "catalog"};
  // Numbered names such as m0.sys and m1.sys keep the members distinct, so the duplicate rule
  // cannot fire before the count rule under test.
  auto many = [](std::string_view suffix, int count) {
    std::vector<CabMember> members;
    for (int i = 0; i < count; ++i) members.push_back({"m" + std::to_string(i) + std::string(suffix), "x"});
    return members;
  };
  auto with = [&](std::vector<CabMember> members, std::vector<CabMember> more) {
    members.insert(members.end(), more.begin(), more.end());
    return members;
  };
  struct Case {
    const char* label;
    std::vector<CabMember> members;
    std::string_view text;
  };
  // Several rows sit right at a bound. 2 + 127 members make 129, and 237 letters plus ".sys" make
  // 241 bytes. The duplicate row differs in case and slash direction, yet both names come down to
  // driver/a.inf. Nine catalogs with one INF make ten members, well within the member count, so
  // the limit on catalogs is what refuses them.
  const std::vector<Case> cases = {
      {"one member", {inf}, kPayloadCountText},
      {"129 members", with({inf, cat}, many(".sys", 127)), kPayloadCountText},
      {"case and separator duplicates",
       {{"Driver\\a.INF", kPayloadInf}, {"driver/a.inf", kPayloadInf}, cat},
       kPayloadNameText},
      {"a space", {{"net drv.inf", kPayloadInf}, cat}, kPayloadNameText},
      {"a dot-dot component", {inf, {"a/../b.sys", "x"}, cat}, kPayloadNameText},
      {"a leading dot", {inf, {".hidden.sys", "x"}, cat}, kPayloadNameText},
      {"a trailing dot", {inf, {"dir./x.sys", "x"}, cat}, kPayloadNameText},
      {"a leading slash", {inf, {"/x.sys", "x"}, cat}, kPayloadNameText},
      {"two slashes", {inf, {"a//x.sys", "x"}, cat}, kPayloadNameText},
      {"241 bytes", {inf, {std::string(237, 'a') + ".sys", "x"}, cat}, kPayloadNameText},
      {"an empty member", {inf, {"empty.sys", ""}, cat}, kPayloadSizeText},
      {"an oversized catalog",
       {inf, {"big.cat", std::string(kMaxPayloadCatalogBytes + 1, 'c')}},
       kOversizedCatalogText},
      {"nine catalogs", with({inf}, many(".cat", 9)), kPayloadSetText},
      {"no INF", {{"net.sys", "x"}, cat}, kPayloadSetText},
      {"no catalog", {inf, {"net.sys", "x"}}, kPayloadSetText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(payload_error(authenticate(c.members)), c.text);
    EXPECT_TRUE(temporary_entries().empty());
  }
  // What passes the list checks goes on to the publisher check.
  const std::vector<CabMember> passing = {
      {"a..b.inf", kPayloadInf}, {"sub/file-1_x.sys", "x"}, {std::string(236, 'a') + ".sys", "x"}, cat};
  EXPECT_EQ(payload_error(authenticate(passing)),
            "Publisher verification failed (0x800B0003). A trusted signature and available revocation information are "
            "required.");
}

TEST_F(CatalogPayloadTest, NamesStagedFilesByPositionAndAPlainExtension) {
  // The extension is what follows the last dot, or the whole name when there is no dot, hence
  // "readme". It is kept, case included, if it has 1 to 16 plain characters; otherwise "bin" takes
  // its place. The underscore in "tar_gz" and the slash in "sub/noext" both rule it out. The rest
  // of the member's own name never reaches the disk.
  EXPECT_EQ(staged_member_name(3, "readme"), "member-3.readme");
  EXPECT_EQ(staged_member_name(0, "Driver\\Setup.INF"), "member-0.INF");
  EXPECT_EQ(staged_member_name(7, "x.tar_gz"), "member-7.bin");
  EXPECT_EQ(staged_member_name(1, "x." + std::string(16, 'e')), "member-1." + std::string(16, 'e'));
  EXPECT_EQ(staged_member_name(1, "x." + std::string(17, 'e')), "member-1.bin");
  EXPECT_EQ(staged_member_name(2, "sub/noext"), "member-2.bin");
  EXPECT_EQ(staged_member_name(2, "trailing."), "member-2.bin");
}

TEST_F(CatalogPayloadTest, StopsWhenCancelledOrOutOfTimeAndRemovesWhatItStaged) {
  const std::vector<CabMember> members = {
      {"net.inf", kPayloadInf}, {"net.sys", kSys}, {"net.cat", catalog_of({kPayloadInf, kSys}, hardware_publisher())}};
  // The clock is read to fix the deadline, before staging and before each member.
  WatchedClock cancelling([this](int reads) {
    // Counting as described above, reading 3 belongs to the first member and reading 4 to the
    // second, so the cancellation arrives when staging has begun and there is something to remove.
    if (reads == 4) cancel_ = true;
  });
  EXPECT_EQ(payload_error(authenticate_catalog_payload(members, cancel_, cancelling, base::system_uuid_source())),
            kPayloadCancelledText);
  EXPECT_TRUE(temporary_entries().empty());
  // Cleared so that the second run can end by time and not by cancellation.
  cancel_ = false;

  // The callback has to advance the clock that owns it, but that clock does not exist yet when the
  // lambda is written. The pointer is filled in before the first reading, well ahead of reading 5,
  // where it is used.
  WatchedClock* late = nullptr;
  WatchedClock expiring([&](int reads) {
    // The clock starts at zero and moves by exactly the limit, so it lands on the deadline and not
    // beyond it. Reaching the deadline is already too late.
    if (reads == 5) late->advance(kPayloadVerificationLimit);
  });
  late = &expiring;
  EXPECT_EQ(payload_error(authenticate_catalog_payload(members, cancel_, expiring, base::system_uuid_source())),
            kPayloadTimeLimitText);
  EXPECT_TRUE(temporary_entries().empty());
}

}  // namespace
}  // namespace quillet::catalog_packages
