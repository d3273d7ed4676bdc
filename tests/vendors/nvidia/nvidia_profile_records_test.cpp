/*
 * Pins the JSON form of an install profile and the digest that seals it. `sample_profile` builds
 * the record, and a handwritten JSON text and a separately computed SHA-256 serve as the expected
 * values, so the writer is not compared with itself. Sealing computes the digest while the digest
 * field is empty and then stores it in that field. A separate test covers the cut applied to long
 * blocker reasons. A change to key order, defaults or null handling breaks these tests, because
 * digests of existing profiles would change with it.
 */
#include "vendors/nvidia/nvidia_profile_records.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "json/record.h"

namespace quillet::vendors::nvidia {
namespace {

// Must match `kUnsealedProfile` value for value. Fields that are not set here are written too, as
// false, 0 or an empty list, so a new field or a changed default also alters the expected text.
// The digest stays empty until the profile is sealed.
InfInstallProfile sample_profile() {
  return InfInstallProfile{.schema_version = 1,
                           .package_sha256 = std::string(64, 'a'),
                           .inf_path = "Display.Driver/nvlddmkm.inf",
                           .inf_sha256 = std::string(64, 'b'),
                           .catalog_path = "Display.Driver/nv_disp.cat",
                           .catalog_sha256 = std::string(64, 'c'),
                           .catalog_publisher = {.subject = "CN=Microsoft Windows Hardware Compatibility Publisher",
                                                 .name = "Microsoft Windows Hardware Compatibility Publisher",
                                                 .thumbprint = "ABCDEF0123456789ABCDEF0123456789ABCDEF01",
                                                 .timestamped = true,
                                                 .issuer = ""},
                           .device_id = "PCI\\VEN_10DE&DEV_2684\\4&1",
                           .device_prestate_sha256 = std::string(64, 'd'),
                           .inventory_scanned_at = 1'735'689'600,
                           .driver_version = "32.0.15.7216",
                           .install_section = "Section001",
                           .services = {{.name = "nvlddmkm",
                                         .flags = 2,
                                         .install_section = "nvlddmkm_Service_Inst",
                                         .event_log_section = std::nullopt,
                                         .service_binary = "%13%\\nvlddmkm.sys",
                                         .service_type = 1,
                                         .start_type = 3,
                                         .binary_archive_path = std::nullopt}},
                           .blockers = {profile_blocker(
                               "binaryTrustPending", "Section001", std::nullopt,
                               "Required binary payloads need per-file CAT membership and current trust verification")},
                           .copy_files_resolved = true};
}

// The profile's compact form with profileSha256 empty, written by hand; its
// digest from `printf '%s' '<these bytes>' | sha256sum`.
constexpr std::string_view kUnsealedProfile =
    R"({"schemaVersion":1,"packageSha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("infPath":"Display.Driver/nvlddmkm.inf",)"
    R"("infSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
    R"("catalogPath":"Display.Driver/nv_disp.cat",)"
    R"("catalogSha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
    R"("catalogPublisher":{"subject":"CN=Microsoft Windows Hardware Compatibility Publisher",)"
    R"("name":"Microsoft Windows Hardware Compatibility Publisher",)"
    R"("thumbprint":"ABCDEF0123456789ABCDEF0123456789ABCDEF01","timestamped":true,"issuer":""},)"
    R"("deviceId":"PCI\\VEN_10DE&DEV_2684\\4&1",)"
    R"("devicePrestateSha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
    R"("inventoryScannedAt":1735689600,"driverVersion":"32.0.15.7216","installSection":"Section001",)"
    R"("reviewedMetadataRevision":false,"requiredFiles":[],"requiredArchivePaths":[],"declaredRequiredBytes":0,)"
    R"("edges":[],"effects":[],"dependencies":[],)"
    R"("services":[{"name":"nvlddmkm","flags":2,"installSection":"nvlddmkm_Service_Inst","eventLogSection":null,)"
    R"("serviceBinary":"%13%\\nvlddmkm.sys","serviceType":1,"startType":3,"startsDuringInstall":false,)"
    R"("binaryArchivePath":null}],)"
    R"("blockers":[{"code":"binaryTrustPending","section":"Section001","line":null,)"
    R"("reason":"Required binary payloads need per-file CAT membership and current trust verification"}],)"
    R"("copyFilesResolved":true,"installClosureVerified":false,"binaryMembershipVerified":false,)"
    R"("runtimeValidated":false,"canInstall":false,"profileSha256":""})";
// Belongs to the exact bytes of `kUnsealedProfile`. After an edit to that text, recompute it with
// the command above and not with the code under test.
constexpr std::string_view kProfileDigest = "c042e8eb7afdccbce4a87c5888d716deec3d1426bf3c58defaba4b1e96d3b0d5";

// The first comparison fixes the bytes that are hashed. If it fails, the digest comparison below
// fails as a consequence, so read this one first.
TEST(InstallProfile, DigestCoversTheCompactFormWithAnEmptyDigest) {
  InfInstallProfile profile = sample_profile();
  EXPECT_EQ(json::write(profile), kUnsealedProfile);
  seal_install_profile(profile);
  EXPECT_EQ(profile.profile_sha256, kProfileDigest);

  // The sealed form is the unsealed one with the digest in its last key.
  std::string sealed(kUnsealedProfile);
  // The text ends in two quotes and a closing brace. Two characters from the end is the position
  // between the quotes, so the digest lands inside the empty string value.
  sealed.insert(sealed.size() - 2, kProfileDigest);
  EXPECT_EQ(json::write(profile), sealed);
  // Computing the digest of a sealed profile gives the same result, so the stored digest is left
  // out of its own input. This is what allows a sealed profile to be verified later.
  EXPECT_EQ(install_profile_digest(profile), kProfileDigest);
}

// The limit counts characters, not bytes. Cutting at 512 bytes would give a shorter reason, and
// with other text a cut by bytes could split a character and leave invalid UTF-8.
TEST(InstallProfile, BlockerReasonKeepsItsFirst512Characters) {
  std::string reason;
  // 600 characters of two bytes each make 1,200 bytes. The first 512 characters take 1,024 bytes,
  // which is the prefix expected below.
  for (int i = 0; i < 600; ++i) {
    reason += "\xC3\xA9";  // é: two bytes, one character
  }
  const ProfileBlocker blocker = profile_blocker("opaqueDirective", "S", 12, reason);
  EXPECT_EQ(blocker.reason, reason.substr(0, 1024));
  // The reason is shortened, but the line number passes through unchanged.
  EXPECT_EQ(blocker.line, 12u);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
