#include "commands/activity_export.h"
#include "commands/activity_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/value_tree.h"

namespace quillet::commands {
namespace {

using Categories = std::vector<std::string>;

TEST(ActivityRedaction, EachRuleTakesItsOwnFormAndNamesItsCategory) {
  const struct {
    const char* what;
    std::string text;
    std::string redacted;
    Categories categories;
  } cases[] = {
      {"drive path to the end of the line",
       "Saved to C:\\Users\\Ann Lee\\report.json now\nnext line",
       "Saved to [redacted-path]\nnext line",
       {"path"}},
      {"slash path keeps the character before it", "file=/home/ann/x.cab", "file=[redacted-path]", {"path"}},
      {"quoted credential up to its closing quote",
       R"(password="a, b; c" then)",
       "[redacted-credential-or-identity] then",
       {"credential-or-identity"}},
      {"unquoted credential up to the next comma",
       "token: abc def, kept",
       "[redacted-credential-or-identity], kept",
       {"credential-or-identity"}},
      {"a URL holding an e-mail address is one URL",
       "see https://example.com/u/ann@example.com here",
       "see [redacted-url] here",
       {"url"}},
      {"e-mail address of any script", "from anne.lee@exämple.org", "from [redacted-email]", {"email"}},
      {"device path", "Device PCI\\VEN_8086&DEV_A0F0\\3&1 failed", "Device [redacted-device-id] failed", {"device-id"}},
      {"hardware address", "MAC 00-1A-2b-3C-4D-5E seen", "MAC [redacted-network-id] seen", {"network-id"}},
      {"braced GUID", "key {6F1B7C2E-4D3A-4B8E-9F10-2A3B4C5D6E70}.", "key [redacted-identifier].", {"identifier"}},
      {"bearer token", "Bearer abc.def+ghi=", "[redacted-credential]", {"credential"}},
      {"code-hosting token", "use ghp_abcdefghijklmnop123", "use [redacted-credential]", {"credential"}},
      {"cloud access key", "AKIAABCDEFGHIJKLMNOP", "[redacted-credential]", {"credential"}},
      {"dotted token", "aaaaaaaa.bbbbbbbb.cccccccc", "[redacted-credential]", {"credential"}},
      {"long opaque run", std::string(48, 'Q'), "[redacted-opaque-value]", {"opaque-value"}},
      {"private key across lines",
       "k -----BEGIN RSA PRIVATE KEY-----\nMII\n-----END RSA PRIVATE KEY----- end",
       "k [redacted-private-key] end",
       {"private-key"}},
      {"carriage return and zero-width space go, tab and line feed stay",
       "a\r\tb\u200Bc\nd",
       "a\tbc\nd",
       {"control-characters"}},
      {"a plain text is left alone", "Installed 3 drivers", "Installed 3 drivers", {}},
      {"exactly at the bound is examined", std::string(8'192, 'a'), "[redacted-opaque-value]", {"opaque-value"}},
      {"one byte past the bound is omitted whole",
       std::string(8'193, 'a'),
       "[omitted: text exceeds the safe export limit]",
       {"oversize-text"}},
  };
  for (const auto& each : cases) {
    const SanitizedText sanitized = sanitize_activity_text(each.text);
    EXPECT_EQ(sanitized.text, each.redacted) << each.what;
    EXPECT_EQ(sanitized.categories, each.categories) << each.what;
  }
}

TEST(ActivityRedaction, IdentifiersAreTakenFromTheTextBeforeItsIdentifiersAreRedacted) {
  const std::string digest(64, 'A');
  const struct {
    const char* what;
    std::string text;
    ExtractedIdentifiers found;
  } cases[] = {
      {"negative decimal code", "error code: -2147024891", {{}, {"0x80070005"}, {}}},
      {"win32 error", "win32 error 5", {{}, {"0x00000005"}, {}}},
      {"written HRESULT in upper case", "failed with 0x8024a10f", {{}, {"0x8024A10F"}, {}}},
      {"a code past 32 bits", "error code 4294967296", {}},
      {"a code before a path stays, one after it goes", "hresult=7 at C:\\x 0x80070002", {{}, {"0x00000007"}, {}}},
      {"lower-case operation id, listed once",
       "operation id: 6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70; operation 6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70",
       {{"6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70"}, {}, {}}},
      {"upper-case operation id", "operation 6F1B7C2E-4D3A-4B8E-9F10-2A3B4C5D6E70", {}},
      {"digest in lower case", "SHA256: " + digest, {{}, {}, {std::string(64, 'a')}}},
      {"oversize text", "error code 5" + std::string(8'192, ' '), {}},
  };
  for (const auto& each : cases) {
    const ExtractedIdentifiers found = extract_activity_identifiers(each.text);
    EXPECT_EQ(found.operation_ids, each.found.operation_ids) << each.what;
    EXPECT_EQ(found.result_codes, each.found.result_codes) << each.what;
    EXPECT_EQ(found.package_sha256, each.found.package_sha256) << each.what;
  }
  // The text itself keeps neither the identifier nor the digest.
  EXPECT_EQ(sanitize_activity_text("operation 6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70").text,
            "operation [redacted-identifier]");
  EXPECT_EQ(sanitize_activity_text("SHA256: " + digest).text, "SHA256: [redacted-opaque-value]");
}

TEST(ActivityRedaction, OnlyTheCanonicalFormOfANonNilUuidIsAnId) {
  EXPECT_EQ(canonical_uuid_text("6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70"), "6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70");
  for (const char* refused : {"6F1B7C2E-4D3A-4B8E-9F10-2A3B4C5D6E70", "{6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70}",
                              "urn:uuid:6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70", "6f1b7c2e4d3a4b8e9f102a3b4c5d6e70",
                              "00000000-0000-0000-0000-000000000000", ""}) {
    EXPECT_FALSE(canonical_uuid_text(refused)) << refused;
  }
}

model::HistoryEntry feed_entry(std::string id, std::uint64_t time, std::string kind, std::string outcome,
                               std::string title, std::string detail) {
  return {.id = std::move(id),
          .time = time,
          .kind = std::move(kind),
          .title = std::move(title),
          .detail = std::move(detail),
          .outcome = std::move(outcome)};
}

TEST(ActivityExportDocument, EntriesAreNormalisedAndEveryChangeIsCounted) {
  const std::vector<model::HistoryEntry> feed = {
      feed_entry("6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70", 1'700'000'000, "install", "success", "Installed",
                 "Done with hresult 0x80070005"),
      feed_entry("not-a-uuid", 253'402'300'800, "hardware-catalog", "restored", "Search C:\\Users\\ann",
                 "operation 6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e71"),
      feed_entry("", 5, "scan", "success", "Scan", ""),
  };
  auto built = build_activity_export(feed, 300, 1'700'000'100);
  ASSERT_TRUE(built) << built.error().text;
  EXPECT_EQ(built->entry_count, 3u);
  EXPECT_EQ(built->retention_limit, 300u);
  EXPECT_EQ(built->application_version, "2.0.4");

  const ActivityEntry& kept = built->entries[0];
  EXPECT_EQ(kept.sequence, 1u);
  EXPECT_EQ(kept.id, "6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e70");
  EXPECT_EQ(kept.summary, "install: success");
  EXPECT_EQ(kept.result_codes, std::vector<std::string>{"0x80070005"});
  EXPECT_TRUE(kept.redacted_fields.empty());

  const ActivityEntry& changed = built->entries[1];
  EXPECT_FALSE(changed.id);
  EXPECT_FALSE(changed.time);
  EXPECT_EQ(changed.summary, "other: unknown");
  EXPECT_EQ(changed.title, "Search [redacted-path]");
  EXPECT_EQ(changed.detail, "operation [redacted-identifier]");
  EXPECT_EQ(changed.operation_ids, std::vector<std::string>{"6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e71"});
  EXPECT_EQ(changed.redacted_fields, (std::vector<std::string>{"id", "kind", "outcome", "title", "detail", "time"}));
  EXPECT_EQ(changed.redaction_categories, (std::vector<std::string>{"identifier", "invalid-timestamp", "path"}));

  // An empty id is left out without being counted as redacted.
  EXPECT_FALSE(built->entries[2].id);
  EXPECT_TRUE(built->entries[2].redacted_fields.empty());
  EXPECT_EQ(built->redacted_field_count, 6u);
}

TEST(ActivityExportDocument, TheLastSecondOfYear9999IsKeptAndAnUpperCaseIdIsDropped) {
  auto built = build_activity_export(
      {feed_entry("6F1B7C2E-4D3A-4B8E-9F10-2A3B4C5D6E70", 253'402'300'799, "scan", "success", "Scan", "")}, 300, 0);
  ASSERT_TRUE(built) << built.error().text;
  const ActivityEntry& entry = built->entries.at(0);
  EXPECT_EQ(entry.time, std::optional<std::uint64_t>(253'402'300'799));
  EXPECT_FALSE(entry.id);
  EXPECT_EQ(entry.redacted_fields, std::vector<std::string>{"id"});
  EXPECT_EQ(entry.redaction_categories, std::vector<std::string>{"identifier"});
  EXPECT_EQ(entry.summary, "scan: success");
}

TEST(ActivityExportDocument, TheFeedAndItsTextsAreBounded) {
  const model::HistoryEntry small = feed_entry("", 1, "scan", "success", "t", "d");
  const model::HistoryEntry large =
      feed_entry("", 1, "scan", "success", std::string(1'048'576, 't'), std::string(1'048'576, 'd'));
  const struct {
    const char* what;
    std::vector<model::HistoryEntry> feed;
    std::size_t limit;
    std::string_view answer;
  } cases[] = {
      {"no feed limit", {small}, 0, kActivityFeedLimitText},
      {"a limit past a thousand", {small}, 1'001, kActivityFeedLimitText},
      {"more entries than the limit", {small, small}, 1, kActivityFeedLimitText},
      {"texts past 2 MiB together", {large}, 300, kActivityExportTooLargeText},
  };
  for (const auto& each : cases) {
    const auto built = build_activity_export(each.feed, each.limit, 0);
    ASSERT_FALSE(built) << each.what;
    EXPECT_EQ(built.error().text, each.answer) << each.what;
  }
  EXPECT_TRUE(build_activity_export({small}, 1'000, 0));
}

TEST(ActivityExportDocument, TheDocumentIsIndentedWithNullsAndEmptyListsWritten) {
  auto built = build_activity_export({feed_entry("", 253'402'300'800, "scan", "success", "t", "")}, 1, 7);
  ASSERT_TRUE(built);
  auto written = write_activity_export_document(*built);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_TRUE(written->starts_with("{\n  \"schemaVersion\": 1,\n  \"application\": \"Quillet Driver\",\n")) << *written;
  EXPECT_NE(written->find("\n      \"id\": null,\n      \"time\": null,\n"), std::string::npos) << *written;
  EXPECT_NE(written->find("\"operationIds\": [],"), std::string::npos) << *written;
  EXPECT_TRUE(written->ends_with("]\n}")) << "no line break after the closing brace";
  const nlohmann::json parsed = nlohmann::json::parse(*written);
  EXPECT_EQ(parsed["redactedFieldCount"], 1);
  EXPECT_EQ(parsed["entries"][0]["redactedFields"], nlohmann::json::array({"time"}));
}

TEST(ActivityExportDocument, EveryLanguageHasItsOwnDialogTitle) {
  const std::pair<const char*, const char*> titles[] = {
      {"en", "Export Activity — choose a new local JSON file"},
      {"it", "Esporta attività — scegli un nuovo file JSON locale"},
      {"fr", "Exporter l’activité — choisir un nouveau fichier JSON local"},
      {"es", "Exportar actividad — elige un nuevo archivo JSON local"},
      {"de", "Aktivität exportieren — neue lokale JSON-Datei wählen"},
      {"pt", "Exportar atividade — escolha um novo ficheiro JSON local"},
  };
  for (const auto& [language, title] : titles) EXPECT_EQ(activity_export_dialog_title(language), title) << language;
  EXPECT_FALSE(activity_export_dialog_title("DE")) << "never another language's title";
}

}  // namespace
}  // namespace quillet::commands
