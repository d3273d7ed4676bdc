/*
 * Checks which upgrade manifests, intents and journal texts pass, and which message a refusal
 * gives. The manifest tests start from a two-file manifest that passes and change it, so a failure
 * points at the changed rule. The intent tests pair two manifests as the installed and the
 * candidate build. The journal test writes an intent as JSON, reads it back, compares it with the
 * text, then probes the size limit and the accepted JSON shapes.
 */
#include "model/operations/upgrade_records.h"
#include "json/record.h"
#include "support/result_text.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::model::upgrade {
namespace {

// The validator wants exactly this length: the 63-character digest in EntriesAndTotals is refused.
const std::string kDigest(64, 'a');

Entry file(std::string name, std::uint64_t bytes = 10) { return Entry{std::move(name), bytes, kDigest}; }

// This is the shortest list that passes: without the second entry it fails on size, and with a
// text file in that place it fails as incomplete. The order matters to callers, because the intent
// test changes files[1], the executable.
Manifest minimal_manifest(std::string version = "2.0.4") {
  return Manifest{std::move(version), {file("uninstall.exe"), file("Quillet Driver.exe")}};
}

Manifest with_extra(Entry extra) {
  Manifest manifest = minimal_manifest();
  manifest.files.push_back(std::move(extra));
  return manifest;
}

using test::error_of;

// Bad names, repeated names, bad sizes and bad digests share this one message. A case must
// therefore break a single rule, or the test cannot show which rule refused it.
constexpr std::string_view kUnsafeEntry = "Unsafe or duplicate upgrade manifest entry.";

TEST(UpgradeManifest, FileNameRules) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // The last two names sit on either side of the length limit: 116 letters plus ".dll" make 120
  // characters and pass, 121 do not. Device names are refused in any letter case and with further
  // extensions, as "Lpt9.x.dll" shows, while "comx.dll" passes because no digit follows "com".
  const Case cases[] = {
      {"license.txt", true},
      {"LICENSE.TXT", true},
      {"third-party-notices.md", true},
      // The legacy executable is accepted alone and refused beside this one (EntriesAndTotals).
      // The executable is already listed, in other letter case.
      {"quillet driver.exe", false},
      {"webview_loader-2.dll", true},
      {"license-zlib.txt", true},
      {"comx.dll", true},
      // Only the part before the first full stop names a Windows device.
      {"license-nul.txt", true},
      {"aux.dll", false},
      {"com1.dll", false},
      {"Lpt9.x.dll", false},
      {"nul.txt", false},
      {".hidden.dll", false},
      {"a b.dll", false},
      {"readme.md", false},
      {"tool.exe", false},
      {"license-x.md", false},
      {"x.dl", false},
      {"ab\\c.dll", false},
      {"caf\xC3\xA9.dll", false},
      {std::string(116, 'a') + ".dll", true},
      {std::string(117, 'a') + ".dll", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(validate_manifest(with_extra(file(c.name)))), c.accepted ? "" : kUnsafeEntry) << c.name;
  }
}

TEST(UpgradeManifest, VersionForms) {
  // Leading zeros are accepted while a part has at most five digits, so "00001" passes.
  for (std::string_view version : {"2.0.4", "0.0.0", "65535.65535.65535", "00001.2.3"}) {
    EXPECT_TRUE(validate_manifest(minimal_manifest(std::string(version)))) << version;
  }
  // "2.0.000004" has a small value but six digits, so the digit count is limited as well as the
  // value, which ends at 65535.
  for (std::string_view version : {"2.0", "2.0.4.1", "2.a.4", "2.0.65536", "2.0.000004", "2..4", "", "2.0.4."}) {
    EXPECT_EQ(error_of(validate_manifest(minimal_manifest(std::string(version)))), "Unsupported upgrade version.")
        << version;
  }
}

TEST(UpgradeManifest, EntriesAndTotals) {
  // The uninstaller is already listed in lower case, so this entry repeats it under a comparison
  // that ignores case.
  Manifest duplicate = with_extra(file("Uninstall.EXE"));
  Manifest too_many = minimal_manifest();
  for (int i = 0; i < 257; ++i) {
    // Unsafe names: the size is refused before any entry is looked at.
    too_many.files.push_back(file("con"));
  }
  // Only the uninstaller stays. The expected error is the one for size, so the entry count is
  // checked before the payload is found incomplete.
  Manifest single = minimal_manifest();
  single.files.pop_back();
  Manifest upper_case_uninstaller{"1.0.0", {file("Uninstall.EXE"), file("harnel.exe")}};
  Manifest no_executable{"1.0.0", {file("uninstall.exe"), file("license.txt")}};
  Manifest both_executables = with_extra(file("harnel.exe"));
  Manifest oversized_file = with_extra(file("big.dll", 536'870'913));
  Manifest largest_file = with_extra(file("big.dll", 536'870'912));
  Manifest empty_file = with_extra(file("empty.dll", 0));
  // Each part has the largest size a single file may have, so only the sum can fail: 4 x
  // 536,870,912 is exactly 2 GiB, and the two 10-byte files of the minimal manifest take it 20
  // bytes over.
  Manifest over_two_gib = minimal_manifest();
  for (int i = 0; i < 4; ++i) {
    over_two_gib.files.push_back(file("part" + std::to_string(i) + ".dll", 536'870'912));
  }
  Manifest bad_digest = with_extra(Entry{"x.dll", 1, std::string(63, 'a')});
  Manifest upper_digest = with_extra(Entry{"x.dll", 1, std::string(64, 'F')});

  // The table holds references, so the manifests above must be named locals that live until the
  // loop ends.
  struct Case {
    std::string_view label;
    const Manifest& manifest;
    std::string_view error;
  };
  const Case cases[] = {
      {"upper-case uninstaller counts", upper_case_uninstaller, ""},
      {"largest file", largest_file, ""},
      {"upper-case digest", upper_digest, ""},
      {"uninstaller twice", duplicate, kUnsafeEntry},
      {"259 entries", too_many, "Unsupported upgrade manifest size."},
      {"one entry", single, "Unsupported upgrade manifest size."},
      {"no executable", no_executable, "Incomplete or oversized upgrade payload."},
      {"both builds' executables", both_executables, "Incomplete or oversized upgrade payload."},
      {"file over 512 MiB", oversized_file, kUnsafeEntry},
      {"empty file", empty_file, kUnsafeEntry},
      {"sum over 2 GiB", over_two_gib, "Incomplete or oversized upgrade payload."},
      {"short digest", bad_digest, kUnsafeEntry},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(validate_manifest(c.manifest)), c.error) << c.label;
  }
}

TEST(UpgradeIntent, RefusesOtherProtocolsDowngradesAndTheInstalledBuild) {
  Intent upgrade{1, minimal_manifest("2.0.4"), minimal_manifest("2.1.0")};
  EXPECT_TRUE(validate_intent(upgrade));

  // Both sides carry the same version, but one executable digest differs. That is accepted, so the
  // "same build" refusal must look at the files and not just at the version.
  Intent changed_file{1, minimal_manifest("2.0.4"), minimal_manifest("2.0.4")};
  changed_file.candidate.files[1].sha256 = std::string(64, 'b');
  EXPECT_TRUE(validate_intent(changed_file));

  struct Case {
    std::string_view label;
    Intent intent;
    std::string_view error;
  };
  // "numeric parts" guards against comparing versions as text, where "2.0.9" would sort after
  // "2.0.10" and pass as an upgrade. In the last case both manifests are invalid, the candidate
  // for having no files, and the version error shows that the previous one is examined first.
  const Case cases[] = {
      {"protocol 2", {2, minimal_manifest(), minimal_manifest("2.1.0")}, "Unsupported upgrade transaction protocol."},
      {"downgrade",
       {1, minimal_manifest("2.1.0"), minimal_manifest("2.0.4")},
       "Application downgrade is not supported."},
      {"numeric parts",
       {1, minimal_manifest("2.0.10"), minimal_manifest("2.0.9")},
       "Application downgrade is not supported."},
      {"same build",
       {1, minimal_manifest("2.0.4"), minimal_manifest("2.0.4")},
       "This exact application build is already installed."},
      {"previous checked first", {1, minimal_manifest("x"), Manifest{"2.0.4", {}}}, "Unsupported upgrade version."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(validate_intent(c.intent)), c.error) << c.label;
  }
}

TEST(UpgradeJournal, ReadsWithinItsBoundAndVerifiesTheReadBack) {
  const Intent intent{1, minimal_manifest("2.0.4"), minimal_manifest("2.1.0")};
  const std::string text = json::write(intent);
  EXPECT_TRUE(text.starts_with(R"({"protocol":1,"previous":{"version":"2.0.4","files":[{"name":"uninstall.exe",)"));
  auto read_back = read_intent(text);
  ASSERT_TRUE(read_back) << read_back.error().text;
  EXPECT_EQ(*read_back, intent);
  EXPECT_TRUE(check_persisted_intent(intent, text));
  // The added space would still parse, as the padded text below does, so the check demands the
  // exact written bytes and not merely an equal intent.
  EXPECT_EQ(error_of(check_persisted_intent(intent, text + " ")), "Persisted upgrade journal failed verification.");

  std::string padded = text;
  // Trailing spaces bring the text to exactly the limit, which is still accepted; one byte more is
  // refused. This needs the written intent to be shorter than the limit, since resize would
  // otherwise cut it.
  padded.resize(kMaxJournalBytes, ' ');
  EXPECT_TRUE(read_intent(padded));
  padded.push_back(' ');
  EXPECT_EQ(read_intent(padded).error().text, "Upgrade journal exceeds its size limit.");
  // The text is not valid JSON either, so getting the size message shows that the length is tested
  // before parsing.
  EXPECT_EQ(read_candidate_manifest(std::string(kMaxJournalBytes + 1, '{')).error().text,
            "Upgrade journal exceeds its size limit.");

  auto unknown = read_candidate_manifest(R"({"version":"1.0.0","files":[],"extra":1})");
  ASSERT_FALSE(unknown);
  // Entries may also be written as arrays by position, but then all three values must be there.
  auto short_entry = read_candidate_manifest(R"({"version":"1.0.0","files":[["a.dll",1]]})");
  ASSERT_FALSE(short_entry);
  EXPECT_NE(short_entry.error().text.find("struct Entry with 3 elements"), std::string::npos)
      << short_entry.error().text;
}

}  // namespace
}  // namespace quillet::model::upgrade
