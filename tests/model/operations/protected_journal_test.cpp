/*
 * Checks how a stored install journal is read and when it may supply restoration targets. The
 * helpers build JSON text by hand, so a case can hold malformed or out-of-range input that a
 * writer working from the structs might not produce. update_text feeds updates_text, whose output
 * goes into both journal_text and result_text; the acceptance test then hands the two documents to
 * accept_install_journal with the expected operation id. A default JournalFields together with a
 * result holding the same single update is the accepted baseline, and the refusal rows depart from
 * it.
 */
#include "model/operations/protected_journal.h"
#include "json/record.h"

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

constexpr std::string_view kJournalOperationId = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";

// Builds one update object with a chosen number of beforeState entries. Title and state count are
// the two things a case can vary; the id is fixed, so a list made from this text repeats one id,
// and the larger accepted cases show that such repeats are allowed.
std::string update_text(std::string_view title, std::size_t before_states) {
  std::string text = R"({"id":"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201","title":")";
  text += title;
  text += R"(","provider":"Realtek","hardwareId":"PCI\\VEN_10EC","deviceIds":["d"],"sizeBytes":1,"downloaded":true,)"
          R"("eulaAccepted":true,"eulaText":null,"backupInfs":[],"status":"installed","resultCode":2,"hResult":0,)"
          R"("rebootRequired":false,"beforeState":[)";
  for (std::size_t i = 0; i < before_states; ++i) {
    // The separator goes in front of every entry but the first, so zero entries give an empty
    // array and no stray comma.
    text += i == 0 ? "" : ",";
    text += R"({"deviceId":"d","inf":"oem1.inf","version":"1.0","provider":"Realtek","problemCode":0})";
  }
  text += R"(],"afterState":[]})";
  return text;
}

// Returns the inside of a JSON array without its brackets, because the callers put their own
// around it. A count of 0 therefore gives an empty string, which becomes "updates":[] in the
// document.
std::string updates_text(std::size_t count, std::size_t before_states_each, std::string_view title = "Net") {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    list += i == 0 ? "" : ",";
    list += update_text(title, before_states_each);
  }
  return list;
}

// Holds text fragments, not parsed values. schema and restore_point are inserted unquoted and must
// be JSON tokens themselves, such as 1 or null; operation_id and action land between quotes;
// updates is the bare content of an array. The defaults form a journal that is accepted, so a case
// names just the fields it changes.
struct JournalFields {
  std::string schema = "1";
  std::string operation_id{kJournalOperationId};
  std::string action = "install";
  std::string updates = updates_text(1, 1);
  std::size_t backups = 1;
  std::string restore_point = "null";
};

std::string journal_text(const JournalFields& fields) {
  std::string backups;
  for (std::size_t i = 0; i < fields.backups; ++i) {
    backups += i == 0 ? "" : ",";
    backups += R"({"relativePath":"backup\\oem1\\oem1.inf","sizeBytes":10,"sha256":"ABC"})";
  }
  return R"({"schema":)" + fields.schema + R"(,"operationId":")" + fields.operation_id +
         R"(","createdAt":1700000000,"action":")" + fields.action +
         R"(","status":"completed","message":"Done.","updates":[)" + fields.updates +
         R"(],"deviceNames":["Unknown device"],"backups":[)" + backups + R"(],"restorePointId":)" +
         fields.restore_point + R"(,"rebootRequired":false})";
}

// The message is empty here but "Done." in the journal, and matching pairs are still accepted, so
// the agreement check does not cover the message.
std::string result_text(std::string_view operation_id, std::string_view action, const std::string& updates) {
  return std::string(R"({"operationId":")") + std::string(operation_id) + R"(","action":")" + std::string(action) +
         R"(","status":"completed","message":"","updates":[)" + updates + R"(],"recovery":[],"rebootRequired":false})";
}

TEST(ProtectedJournal, JournalReadsWithOrWithoutRestorePoint) {
  auto without = json::read<SourceJournal>(journal_text({}));
  ASSERT_TRUE(without) << without.error().text;
  EXPECT_FALSE(without->restore_point_id);
  EXPECT_EQ(without->backups.at(0).sha256, "ABC");
  // The value is spliced in without quotes, so the reader sees the number 12 and not a string.
  auto with_point = json::read<SourceJournal>(journal_text({.restore_point = "12"}));
  ASSERT_TRUE(with_point) << with_point.error().text;
  EXPECT_EQ(with_point->restore_point_id, 12u);

  // Renaming the key leaves one required key missing and one unknown key present, and the read has
  // to fail instead of giving an empty device list.
  std::string misspelled = journal_text({});
  misspelled.replace(misspelled.find("deviceNames"), 11, "deviceName");
  EXPECT_FALSE(json::read<SourceJournal>(misspelled));
}

TEST(ProtectedJournal, ProtectionResultAlwaysNamesARestorePoint) {
  constexpr std::string_view kBackups =
      R"("backups":[{"relativePath":"backup\\oem2\\a.sys","sizeBytes":3,"sha256":"x"}])";
  const std::string with_point = R"({"operationId":"r","restorePointId":7,)" + std::string(kBackups) + "}";
  auto protection = json::read<ProtectionResult>(with_point);
  ASSERT_TRUE(protection) << protection.error().text;
  EXPECT_TRUE(check_protection_owner(*protection, "r"));
  auto foreign = check_protection_owner(*protection, "s");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text, "The recovery safeguard belongs to another operation.");

  // A null restore point is legal in a SourceJournal but refused here, and so is a missing key: a
  // protection result without a restore point cannot be read.
  EXPECT_FALSE(
      json::read<ProtectionResult>(R"({"operationId":"r","restorePointId":null,)" + std::string(kBackups) + "}"));
  EXPECT_FALSE(json::read<ProtectionResult>(R"({"operationId":"r",)" + std::string(kBackups) + "}"));
  // A record may also arrive as an array with its values in member order. The digest "short"
  // passes, so reading does not check the digest's length.
  EXPECT_TRUE(json::read<BackupFile>(R"(["backup\\oem2\\a.sys",3,"short"])"));
}

TEST(ProtectedJournal, InstallJournalSuppliesTargetsOnlyWithinItsBounds) {
  constexpr std::string_view kUnsupported = "The recovery journal schema is unsupported.";
  constexpr std::string_view kInvalidReceipt = "The protected installation receipt is invalid.";
  constexpr std::string_view kUnbounded =
      "Only a bounded protected driver installation journal can supply restoration targets.";
  constexpr std::string_view kDisagree =
      "The protected journal and final installation receipt do not agree. Inspect the uncertain operation before "
      "restoration.";
  // The same text goes into the journal and the result. The default journal also holds
  // updates_text(1, 1), so both sides agree unless a row changes one of them.
  const std::string one = updates_text(1, 1);
  // The rows fix the limits from both sides. Up to 20 updates pass and 21 fail; 4096 backups pass
  // and 4097 fail. The before-states are summed over the updates: 10 x 5 = 50 passes, while 17 x 3
  // = 51 fails even though 17 updates are allowed. The last three rows keep both documents within
  // bounds but let the title, the state count or the number of updates differ, which gives the
  // disagreement text instead.
  const struct {
    std::string journal;
    std::string result;
    std::string_view refusal;  // empty when accepted
  } cases[] = {
      {journal_text({}), result_text(kJournalOperationId, "install", one), ""},
      {journal_text({.updates = updates_text(20, 2), .backups = 4096}),
       result_text(kJournalOperationId, "install", updates_text(20, 2)), ""},
      {journal_text({.updates = updates_text(10, 5)}), result_text(kJournalOperationId, "install", updates_text(10, 5)),
       ""},
      {journal_text({}) + ",", result_text(kJournalOperationId, "install", one), kUnsupported},
      {journal_text({}), result_text(kJournalOperationId, "install", one) + "}", kInvalidReceipt},
      {journal_text({.schema = "2"}), result_text(kJournalOperationId, "install", one), kUnbounded},
      {journal_text({.operation_id = "9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d"}),
       result_text(kJournalOperationId, "install", one), kUnbounded},
      {journal_text({.action = "download"}), result_text(kJournalOperationId, "install", one), kUnbounded},
      {journal_text({.updates = ""}), result_text(kJournalOperationId, "install", ""), kUnbounded},
      {journal_text({.updates = updates_text(21, 1)}), result_text(kJournalOperationId, "install", updates_text(21, 1)),
       kUnbounded},
      {journal_text({.updates = updates_text(17, 3)}), result_text(kJournalOperationId, "install", updates_text(17, 3)),
       kUnbounded},
      {journal_text({.backups = 4097}), result_text(kJournalOperationId, "install", one), kUnbounded},
      {journal_text({}), result_text("9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d", "install", one), kUnbounded},
      {journal_text({}), result_text(kJournalOperationId, "download", one), kUnbounded},
      {journal_text({}), result_text(kJournalOperationId, "install", updates_text(1, 1, "Other")), kDisagree},
      {journal_text({}), result_text(kJournalOperationId, "install", updates_text(1, 2)), kDisagree},
      {journal_text({.updates = updates_text(2, 1)}), result_text(kJournalOperationId, "install", one), kDisagree},
  };
  for (const auto& c : cases) {
    // The first 120 characters reach as far as the action, so rows that differ in updates, backups
    // or the result share the same trace.
    SCOPED_TRACE(c.journal.substr(0, 120));
    auto accepted = accept_install_journal(kJournalOperationId, c.journal, c.result);
    if (c.refusal.empty()) {
      EXPECT_TRUE(accepted) << accepted.error().text;
    } else {
      // ASSERT leaves the whole test, so an unexpected acceptance also skips the rows after it;
      // without it the next line would ask a successful result for its error.
      ASSERT_FALSE(accepted);
      EXPECT_EQ(accepted.error().text, c.refusal);
    }
  }
}

}  // namespace
}  // namespace quillet::model
