/*
 * Checks what the recovery pages are given: the summary view of a stored entry, the key that
 * identifies a device, and the JSON of targets, candidates, blockers and devices. entry() supplies
 * a completed operation that the view tests adjust, and the key tests compare against digests
 * computed outside the program. The written forms are compared mostly as whole strings, so a
 * renamed, reordered or dropped key fails here.
 */
#include "model/operations/recovery_views.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

// Leaves the verification flag and the restore point unset on purpose: the view then reports
// "false" and "Not recorded." in its message.
RecoveryEntry entry() {
  RecoveryEntry e;
  e.operation_id = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21";
  e.created_at = 9;
  e.status = "completed";
  e.message = "Installed.";
  e.backup_file_count = 3;
  e.device_names = {"LAN"};
  return e;
}

// The view extends the stored message instead of replacing it: "Installed." is followed by the
// backup state and the restore point.
TEST(RecoveryView, MessageNamesBackupsAndRestorePoint) {
  RecoveryEntry verified = entry();
  verified.backups_verified = true;
  verified.restore_point_id = 12;
  EXPECT_EQ(make_recovery_view(verified).message, "Installed. Verified backups: true. Restore point: 12.");
  EXPECT_EQ(make_recovery_view(entry()).message, "Installed. Verified backups: false. Restore point: Not recorded.");
  EXPECT_EQ(json::write(make_recovery_view(entry())),
            R"({"id":"0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21","createdAt":9,"status":"completed",)"
            R"("deviceNames":["LAN"],"backupCount":3,"rebootRequired":false,)"
            R"("message":"Installed. Verified backups: false. Restore point: Not recorded.","canRestore":false})");
}

TEST(RecoveryTarget, KeyIgnoresAsciiCaseOnly) {
  // printf 'harnel-recovery-target-v1\0pci\\ven_10de&dev_2684\\4&1a2b' | sha256sum
  constexpr std::string_view kGpuKey = "5eaa2c6dacbbf04124cdcd53c6a556f1852af3fff19a9ca8d8c4ae4a8b889b67";
  // Device ids may arrive in either case, so both spellings have to give one key; otherwise the
  // same device would look like two targets.
  EXPECT_EQ(recovery_target_key("PCI\\VEN_10DE&DEV_2684\\4&1A2B"), kGpuKey);
  EXPECT_EQ(recovery_target_key("pci\\ven_10de&dev_2684\\4&1a2b"), kGpuKey);
  // printf 'harnel-recovery-target-v1\0usb\\vid_0bda&pid_8153\\\xc3\x89t\xc3\xa9' | sha256sum
  EXPECT_EQ(recovery_target_key("USB\\VID_0BDA&PID_8153\\\xC3\x89t\xC3\xA9"),
            "35ff42f0453a94c2196318349ecae812009dbc2b64f2bb7b4526a2cae3024841");
}

TEST(RecoveryViews, WrittenForms) {
  const RecoveryTarget target{std::string(64, 'c'),
                              std::string(kUnnamedRecordedDevice),
                              "2.0",
                              std::nullopt,
                              std::nullopt,
                              false,
                              "No previous package was recorded."};
  EXPECT_EQ(json::write(target), R"({"key":")" + std::string(64, 'c') +
                                     R"(","deviceName":"Recorded device","currentVersion":"2.0",)"
                                     R"("previousVersion":null,"provider":null,"canReview":false,)"
                                     R"("message":"No previous package was recorded."})");
  // This type is written with its keys in alphabetical order, unlike the target above. The rank
  // appears in decimal: 0xFF0000 is 255 x 65536 = 16711680.
  NativeCandidate candidate;
  candidate.version = "1.0";
  candidate.description = "GPU";
  candidate.rank = 0xFF0000;
  EXPECT_EQ(json::write(candidate),
            R"({"description":"GPU","hardwareId":"","installFlags":0,"matchesExactHardwareId":false,)"
            R"("matchesRecordedTarget":false,"provider":"","publishedInf":"","rank":16711680,"section":"",)"
            R"("version":"1.0"})");
  EXPECT_EQ(json::write(std::vector<RecoveryBlocker>{RecoveryBlocker::CurrentDriverChanged,
                                                     RecoveryBlocker::RecoveryExecutionNotEnabled}),
            R"(["currentDriverChanged","recoveryExecutionNotEnabled"])");

  // A device whose package was assessed carries the assessment exactly as its own writer wrote it.
  RecoveryDevice device;
  device.device_id = "PCI\\VEN_10DE";
  device.previous_version = "1.0";
  device.candidate_count = 2;
  device.blockers = {RecoveryBlocker::PackageAuthenticationRequired};
  // The assessment is held as finished JSON text, so it must appear as a nested object and not as
  // a quoted, escaped string.
  device.package_assessment = json::WrittenJson::from_text(R"({"authenticated":false,"files":["a.sys"]})").value();
  device.message = std::string(kInspectionCompleteMessage);
  EXPECT_EQ(json::write(device),
            R"({"deviceId":"PCI\\VEN_10DE","currentVersion":null,"previousVersion":"1.0","candidateCount":2,)"
            R"("currentMatchesRecorded":false,"canRestore":false,"blockers":["packageAuthenticationRequired"],)"
            R"("packageAssessment":{"authenticated":false,"files":["a.sys"]},"packageAssessmentError":null,)"
            R"("message":")" +
                std::string(kInspectionCompleteMessage) + R"("})");
  // Both assessment keys stay in the output, and the unused one is null. The search text spans the
  // two keys, so it also fixes that they are neighbours in this order.
  device.package_assessment.reset();
  device.package_assessment_error = "The recorded package is not staged.";
  EXPECT_NE(json::write(device).find(R"("packageAssessment":null,"packageAssessmentError":"The recorded package)"),
            std::string::npos);
}

}  // namespace
}  // namespace quillet::model
