/*
 * Builds signed NVIDIA-style packages and runs them through payload proof, library verification
 * and the library operations built on it. A package passes through metadata extraction, INF
 * inspection, catalog proof, revision review and preflight, and then the binaries its profiles
 * require are extracted to a staging folder and proven against their catalogs.
 * NvidiaVerificationSteps holds the replaceable stages. Tests put fakes or the real functions into
 * steps_ before they call the code that uses context_. Many tests also check that the staging
 * folder ends up holding nothing but its lock file, or was not created.
 */
#include "vendors/nvidia/nvidia_package_verification.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/source_registrations.h"
#include "base/digest.h"
#include "formats/byte_source.h"
#include "json/record.h"
#include "package_library/library_harness.h"
#include "platform/file_cursor.h"
#include "support/fake_source_host.h"
#include "support/result_text.h"
#include "support/trust_fixtures.h"
#include "vendors/common/library_operations.h"
#include "vendors/nvidia/nvidia_inf_fixture.h"
#include "vendors/nvidia/nvidia_library_checks.h"
#include "vendors/nvidia/nvidia_lookup.h"
#include "vendors/nvidia/nvidia_metadata_trust.h"

namespace quillet::vendors::nvidia {
namespace {

namespace fs = std::filesystem;
using test::error_of;

// The fake proof returns this text for a refused file. The code under test adds the file's path in
// brackets, which the tests append when they compare.
constexpr std::string_view kNotMemberText =
    "NVIDIA file catalog membership failed current Windows driver policy (0x800B0100)";

void run_archiver(const std::string& command) {
  // A failed command throws, so a test cannot go on with an archive that is missing or half made.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Maps the path inside the archive to the local file that supplies its bytes. Tests read the same
// local file again to know what the extraction should have produced.
const std::map<std::string, fs::path> kBinaries{{"Display.Driver/nvlddmkm.sys", "/usr/bin/ls"},
                                                {"Display.Driver/nvapi64.dll", "/usr/bin/cat"},
                                                {"Display.Driver/nvoglv64.dll", "/usr/bin/env"}};

// A signed driver package: the display metadata (one INF, nine catalogs and the
// licence) in one LZMA2 folder, and real binaries of this machine in a BCJ2 folder.
struct DriverPackage {
  // The complete signed package, executable part first and archive behind it. This is what gets
  // hashed as the package digest.
  std::string bytes{};
  // The metadata members as they were before packing, keyed by archive path, so tests can compute
  // expected digests without unpacking anything.
  std::map<std::string, std::string> metadata{};
};

const test::Signer& hardware_publisher() {
  // Made once and kept for the whole run, which is what allows a reference to be returned.
  static const test::Signer signer = test::TestPki::shared().publisher(
      {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
  return signer;
}

// The metadata members in one LZMA2 folder and the binaries in a BCJ2 folder,
// behind a PE envelope signed as NVIDIA's.
std::string pack_and_sign(const fs::path& folder, const std::map<std::string, std::string>& metadata,
                          const std::map<std::string, std::string>& binaries) {
  const fs::path source = folder / "source";
  fs::create_directories(source / "Display.Driver");
  std::string text_members;
  for (const auto& [path, bytes] : metadata) {
    test::write_file(source / path, bytes);
    // The path goes to a shell, so it is put in single quotes. That works as long as no path
    // contains a quote itself.
    text_members += " '" + path + "'";
  }
  std::string binary_members;
  for (const auto& [path, bytes] : binaries) {
    test::write_file(source / path, bytes);
    binary_members += " '" + path + "'";
  }
  const fs::path archive = folder / "package.7z";
  // The command changes into the source folder first, so the archive stores paths such as
  // Display.Driver/nv_disp.inf and not the full temporary path.
  const std::string add = "cd '" + source.string() + "' && 7zz a -t7z -bso0 -bsp0 -mtr=off -mmt=1 ";
  // This run creates the archive and the next one adds to it, which gives the metadata and the
  // binaries different folders and coders.
  run_archiver(add + "-m0=LZMA2 -mf=off '" + archive.string() + "'" + text_members);
  // Skipped when there are no binaries, because an add command without file names would take in
  // the whole current folder.
  if (!binaries.empty()) run_archiver(add + "-mf=BCJ2 -m0=LZMA2 '" + archive.string() + "'" + binary_members);
  const test::Signer signer = test::TestPki::shared().publisher({"NVIDIA Corporation", "NVIDIA Corporation"});
  // The archive is appended before signing, so the signature covers it as well. The signing time
  // lies 60 seconds back, so it is not ahead of the clock that later checks it.
  return test::sign_pe(test::make_test_pe("") + test::read_file(archive), signer, {"sha256", std::time(nullptr) - 60});
}

// The display catalog lists the intact binaries; `altered` changes one byte of
// nvapi64.dll after the catalog was made.
DriverPackage make_driver_package(const fs::path& folder, bool altered) {
  DriverPackage package;
  // One entry belongs to no file in the package, so the catalog lists more than the proof will ask
  // about.
  std::vector<test::CatalogEntry> listed{test::catalog_entry_for("another member")};
  std::map<std::string, std::string> binaries;
  for (const auto& [path, from] : kBinaries) {
    binaries[path] = test::read_file(from);
    // The entry is made from the bytes as read, ahead of the change below. Were the change made
    // first, the catalog would list the altered file and the proof would succeed.
    listed.push_back(test::catalog_entry_for(binaries[path]));
  }
  // Flips the lowest bit of the byte at offset 4096, which leaves the size as it was. The source
  // file must be longer than that offset.
  if (altered) binaries["Display.Driver/nvapi64.dll"][4'096] ^= 0x01;
  package.metadata["Display.Driver/nv_disp.inf"] =
      "[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile=nv_disp.cat\r\n";
  package.metadata["Display.Driver/nv_disp.cat"] =
      test::make_catalog(listed, hardware_publisher(), std::time(nullptr) - 60);
  // The eight fillers are 65 to 72 bytes long, so their digests differ. With nv_disp.cat they make
  // nine catalogs, one more than a payload proof accepts.
  for (int i = 1; i <= 8; ++i) {
    package.metadata["Display.Driver/nv_c" + std::to_string(i) + ".cat"] = std::string(64 + i, '\x31');
  }
  package.metadata["Display.Driver/License.txt"] = "Licence text.\r\n";
  package.bytes = pack_and_sign(folder, package.metadata, binaries);
  return package;
}

const DriverPackage& driver_package(bool altered = false) {
  // Declared ahead of the packages, so the folder exists while they are built. Both packages are
  // made on the first call, whichever one was asked for, and later calls reuse them.
  static const test::TempFolder folder;
  static const DriverPackage intact = make_driver_package(folder.path() / "intact", false);
  static const DriverPackage changed = make_driver_package(folder.path() / "altered", true);
  return altered ? changed : intact;
}

// A package whose display INF is the sample one for the PC's GPU, newer than
// its driver, with its catalog listing the INF and nvlddmkm.sys; without the
// binary when `binary` is false, with one byte of it changed after the catalog
// was made when `altered` is true.
DriverPackage make_profile_package(const fs::path& folder, bool binary, bool altered = false) {
  DriverPackage package;
  const std::string inf = testing_support::sample_profile_inf();
  // Read before the catalog is made and changed only after it, so the altered package carries a
  // catalog that lists the intact driver.
  std::string driver = test::read_file("/usr/bin/ls");
  package.metadata["Display.Driver/nv_dispi.inf"] = inf;
  package.metadata["Display.Driver/nv_dispi.cat"] = test::make_catalog(
      {test::catalog_entry_for(inf), test::catalog_entry_for(driver)}, hardware_publisher(), std::time(nullptr) - 60);
  package.metadata["Display.Driver/License.txt"] = "Licence text.\r\n";
  if (altered) driver[4'096] ^= 0x01;
  std::map<std::string, std::string> binaries;
  // The catalog lists the driver even when it is left out of the archive. The package without it
  // therefore fails for want of the member and not for want of a catalog entry.
  if (binary) binaries["Display.Driver/nvlddmkm.sys"] = driver;
  package.bytes = pack_and_sign(folder, package.metadata, binaries);
  return package;
}

// Intact has the driver the catalog lists, Absent leaves it out of the archive, and Altered has
// one byte changed, so its digest is no longer listed.
enum class ProfileBinary { Intact, Absent, Altered };

const DriverPackage& profile_package(ProfileBinary binary = ProfileBinary::Intact) {
  static const test::TempFolder folder;
  static const DriverPackage whole = make_profile_package(folder.path() / "whole", true);
  static const DriverPackage without_binary = make_profile_package(folder.path() / "without-binary", false);
  if (binary == ProfileBinary::Altered) {
    // Local to this branch, so the altered package is built when it is first requested. The other
    // two are built on the first call of the function.
    static const DriverPackage altered = make_profile_package(folder.path() / "altered", true, true);
    return altered;
  }
  return binary == ProfileBinary::Intact ? whole : without_binary;
}

// Looks in the intact package and throws for a path it does not hold, so a misspelt path fails the
// test at once.
std::string digest_of(const std::string& path) { return base::sha256_hex(driver_package().metadata.at(path)); }

// The source's own records, as the shared answer holds them for it.
const NvidiaMetadataVerification* metadata_of(const model::PackageVerification& verified) {
  // Null can mean that the answer holds no metadata or that it holds a record of another type.
  // Tests assert the pointer before they read through it.
  return verified.metadata ? verified.metadata->as<NvidiaMetadataVerification>() : nullptr;
}
const PayloadProfile* payload_of(const model::PackageVerification& verified) {
  return verified.payload ? verified.payload->as<PayloadProfile>() : nullptr;
}

// Gives a profile that is bound to the intact driver package by package and catalog digest. The
// default catalog path differs in letter case from the packed member, so tests that keep it also
// show that the catalog is found regardless of case.
InfInstallProfile profile(std::vector<std::string> paths, std::string catalog = "display.driver/NV_DISP.CAT") {
  InfInstallProfile p;
  p.package_sha256 = base::sha256_hex(driver_package().bytes);
  p.inf_path = "Display.Driver/nv_disp.inf";
  p.catalog_path = std::move(catalog);
  p.catalog_sha256 = digest_of("Display.Driver/nv_disp.cat");
  p.required_archive_paths = std::move(paths);
  // A fixed value in place of a computed digest. The payload proof passes it on, and tests give a
  // second profile another value to tell the two apart.
  p.profile_sha256 = std::string(64, 'b');
  return p;
}

// One call of the binary proof: the catalog and the files it was given, read through their held handles.
struct ProofCall {
  std::string catalog{};
  std::map<std::string, std::string> files{};
};

class PackageVerificationTest : public package_library::LibraryHarness {
 protected:
  PackageVerificationTest() {
    steps_.authenticate_binaries = [this](const formats::sevenzip::ExtractedMetadataMember& catalog,
                                          std::span<const quillet::vendors::nvidia::RetainedBinary> files,
                                          const fs::path&,
                                          const std::atomic<bool>&) -> Result<std::vector<PayloadFileEvidence>> {
      ProofCall call{.catalog = catalog.path};
      std::vector<PayloadFileEvidence> evidence;
      for (const auto& file : files) {
        std::string bytes(file.size, '\0');
        // The handle is shared with the code that wrote the file, so its position may be anywhere.
        // Reading starts from the beginning to get the whole content.
        if (!platform::set_file_position(file.file->handle(), 0)) return fail("cannot rewind");
        auto got = platform::read_at_position(file.file->handle(), bytes);
        if (!got) return fail(got.error());
        // Keeps the content as read through the handle, so a test can compare the extracted file
        // with its source.
        call.files[file.archive_path] = bytes;
        evidence.push_back({.archive_path = file.archive_path,
                            .bytes = file.size,
                            .sha256 = file.sha256,
                            .catalog_sha256 = catalog.sha256,
                            .catalog_membership_verified = true});
      }
      // Worked out before the call record is moved away on the next step, since its file list
      // can't be relied on afterwards.
      const bool refused = refused_path_ && call.files.contains(*refused_path_);
      // Recorded before a refusal is returned, so calls_ counts refused proofs as well as accepted
      // ones.
      calls_.push_back(std::move(call));
      if (refused) return fail(std::string(kNotMemberText));
      return evidence;
    };
  }

  // An empty sha256 means the true digest of the chosen package. A test passes another one to act
  // as a caller whose digest does not match the bytes.
  Result<PayloadProfile> payload(const NvidiaMetadataVerification& metadata, std::string_view sha256 = "",
                                 bool altered = false) {
    formats::MemoryByteSource package(driver_package(altered).bytes);
    const std::string digest = sha256.empty() ? base::sha256_hex(driver_package(altered).bytes) : std::string(sha256);
    return verify_nvidia_package_payload(package, metadata, digest, metadata_auth(), payload_auth(), cancel_, context_);
  }

  // Metadata and payload proofs stage their files in separate folders, so a test can check one
  // without seeing the leftovers of the other.
  fs::path metadata_auth() const { return app_data_.path() / "nvidia-metadata-auth"; }
  fs::path payload_auth() const { return app_data_.path() / "nvidia-payload-auth"; }
  std::set<std::string> staged_entries() const {
    std::set<std::string> names;
    // Iterating a folder that does not exist throws. Tests that expect no extraction therefore ask
    // whether the folder exists and do not call this.
    for (const auto& entry : fs::directory_iterator(payload_auth())) names.insert(entry.path().filename().string());
    return names;
  }

  NvidiaVerificationSteps steps_{};
  base::SystemMonotonicClock monotonic_;
  // Must stay below steps_ and monotonic_, because members are initialised in the order they are
  // declared. Tests assign to steps_ after this is built, which has an effect only while the
  // context refers to steps_ and holds no copy.
  NvidiaVerificationContext context_{steps_, monotonic_, clock_, app::product_package_sources()};
  std::atomic<bool> cancel_{false};
  // Grows over the whole test, so a count covers all payload calls made so far and not just the
  // last one.
  std::vector<ProofCall> calls_{};
  // The file the fake catalog does not list.
  std::optional<std::string> refused_path_{};
};

TEST_F(PackageVerificationTest, ProvesEachRequiredFileOnceAgainstItsSharedCatalog) {
  NvidiaMetadataVerification metadata;
  // The two profiles name four files, of which nvapi64.dll appears twice, and share one catalog.
  // Three distinct files in a single proof call are expected.
  metadata.install_profiles = {profile({"Display.Driver/nvlddmkm.sys", "Display.Driver/nvapi64.dll"}),
                               profile({"Display.Driver/nvapi64.dll", "Display.Driver/nvoglv64.dll"})};
  // There are three blockers in all. binaryTrustPending is settled by this very proof, so the
  // expected remainder is 3 - 1 = 2.
  metadata.install_profiles[0].blockers = {{.code = "binaryTrustPending"}, {.code = "serviceStart"}};
  metadata.install_profiles[1].blockers = {{.code = "coInstaller"}};
  metadata.install_profiles[1].profile_sha256 = std::string(64, 'c');

  auto proven = payload(metadata);
  ASSERT_TRUE(proven) << error_of(proven);
  ASSERT_EQ(calls_.size(), 1U);
  EXPECT_EQ(calls_[0].catalog, "Display.Driver/nv_disp.cat");
  ASSERT_EQ(calls_[0].files.size(), 3U);
  for (const auto& [path, bytes] : calls_[0].files) EXPECT_EQ(bytes, test::read_file(kBinaries.at(path))) << path;
  EXPECT_EQ(proven->files.size(), 3U);
  EXPECT_EQ(proven->file_count, 3U);
  EXPECT_EQ(proven->profile_sha256, (std::vector<std::string>{std::string(64, 'b'), std::string(64, 'c')}));
  EXPECT_EQ(proven->remaining_blocker_count, 2U);
  EXPECT_TRUE(proven->temporary_files_removed);
  // Proven files alone do not permit an installation, so both flags must stay false even though
  // nothing was refused.
  EXPECT_FALSE(proven->can_install || proven->install_closure_verified);
  // The lock file stays in the folder after the extracted binaries are gone, so an empty set would
  // be the wrong expectation.
  EXPECT_EQ(staged_entries(), std::set<std::string>{".extract-lock"});
}

TEST_F(PackageVerificationTest, RefusesProfilesNotBoundToThisPackagesCatalogs) {
  const auto with_profiles = [](std::vector<InfInstallProfile> profiles) {
    NvidiaMetadataVerification metadata;
    metadata.install_profiles = std::move(profiles);
    return metadata;
  };
  InfInstallProfile upper_digest = profile({"Display.Driver/nvapi64.dll"});
  // The same digest in other letters. The refusal shows that digests are compared as lower-case
  // text.
  upper_digest.catalog_sha256 = base::ascii_upper(upper_digest.catalog_sha256);
  std::vector<InfInstallProfile> nine;
  for (int i = 1; i <= 8; ++i) {
    // Each of these profiles points to a different filler catalog with its correct digest, so the
    // number of catalogs is the one thing wrong with the list.
    InfInstallProfile each =
        profile({"Display.Driver/nvapi64.dll"}, "Display.Driver/nv_c" + std::to_string(i) + ".cat");
    each.catalog_sha256 = digest_of("Display.Driver/nv_c" + std::to_string(i) + ".cat");
    nine.push_back(each);
  }
  nine.push_back(profile({"Display.Driver/nvapi64.dll"}));
  // In order: a profile that requires no file, an upper-case catalog digest, an INF named as the
  // catalog, nine catalogs, and no profile at all. The last two share one text, so the count must
  // lie between one and eight.
  const std::vector<std::pair<NvidiaMetadataVerification, std::string_view>> cases{
      {with_profiles({profile({})}), kProfileBindingText},
      {with_profiles({upper_digest}), kProfileCatalogText},
      {with_profiles({profile({"Display.Driver/nvapi64.dll"}, "Display.Driver/nv_disp.inf")}), kProfileCatalogText},
      {with_profiles(nine), kCatalogCountText},
      {with_profiles({}), kCatalogCountText},
  };
  for (const auto& [metadata, text] : cases) EXPECT_EQ(error_of(payload(metadata)), text);
  // The profile is correct here, but the caller states another package digest, and that alone
  // breaks the binding.
  EXPECT_EQ(error_of(payload(with_profiles({profile({"Display.Driver/nvapi64.dll"})}), std::string(64, 'e'))),
            kProfileBindingText);
  nine.pop_back();
  EXPECT_TRUE(payload(with_profiles(nine))) << "eight catalogs are within the limit";
  // One call per catalog. The refused cases above must have added none, or the total would exceed
  // eight.
  EXPECT_EQ(calls_.size(), 8U);
  EXPECT_TRUE(calls_.empty() || calls_.front().catalog == "Display.Driver/nv_c1.cat");
}

TEST_F(PackageVerificationTest, ARefusedProofNamesTheFileAndStillRemovesTheStage) {
  NvidiaMetadataVerification metadata;
  metadata.install_profiles = {
      profile({"Display.Driver/nvlddmkm.sys", "Display.Driver/nvoglv64.dll", "Display.Driver/nvapi64.dll"})};
  // Listed second in the profile, but third when the paths are sorted.
  refused_path_ = "Display.Driver/nvoglv64.dll";
  EXPECT_EQ(error_of(payload(metadata)), std::string(kNotMemberText) + " (Display.Driver/nvoglv64.dll)");
  // After the joint proof fails, the files are tried singly to find the culprit. One joint call
  // and three single ones make 4, which fits the sorted order; in the profile's own order the
  // refused file would come second and the total would be 3.
  EXPECT_EQ(calls_.size(), 4U) << "the whole catalog once, then each file alone until the refused one";
  EXPECT_EQ(staged_entries(), std::set<std::string>{".extract-lock"});
  // This file is not in the archive, so the failure comes from looking up the entry. The stage
  // must be cleared on this path too.
  metadata.install_profiles = {profile({"Display.Driver/absent.dll"})};
  EXPECT_EQ(error_of(payload(metadata)), "Selected NVIDIA payload has no unique archive entry");
  EXPECT_EQ(staged_entries(), std::set<std::string>{".extract-lock"});
}

TEST_F(PackageVerificationTest, TheCatalogTrustRefusesAnAlteredMemberByName) {
  // Puts the real proof back in place of the fake set up by the constructor, so the signatures and
  // catalog entries made for the package are truly evaluated.
  steps_.authenticate_binaries = nvidia_verification_steps(monotonic_).authenticate_binaries;
  NvidiaMetadataVerification metadata;
  std::vector<std::string> every_binary;
  for (const auto& [path, from] : kBinaries) every_binary.push_back(path);
  metadata.install_profiles = {profile(every_binary)};

  auto intact = payload(metadata);
  ASSERT_TRUE(intact) << error_of(intact);
  ASSERT_EQ(intact->files.size(), 3U);
  for (const PayloadFileEvidence& file : intact->files) {
    EXPECT_TRUE(file.catalog_membership_verified) << file.archive_path;
    EXPECT_EQ(file.sha256, base::sha256_hex(test::read_file(kBinaries.at(file.archive_path))));
    EXPECT_EQ(file.catalog_sha256, digest_of("Display.Driver/nv_disp.cat"));
    EXPECT_EQ(file.publisher.name, "Microsoft Windows Hardware Compatibility Publisher");
    EXPECT_FALSE(file.can_install);
  }

  // profile() binds to the intact package. Both digests have to be moved to the altered package,
  // or the call would stop at the binding check and not reach the proof.
  metadata.install_profiles[0].package_sha256 = base::sha256_hex(driver_package(true).bytes);
  metadata.install_profiles[0].catalog_sha256 =
      base::sha256_hex(driver_package(true).metadata.at("Display.Driver/nv_disp.cat"));
  const std::string refused = error_of(payload(metadata, "", true));
  // Compares just the ending, which holds the file's name, and leaves the wording of the trust
  // failure open.
  EXPECT_TRUE(refused.ends_with(" (Display.Driver/nvapi64.dll)")) << refused;
  EXPECT_EQ(staged_entries(), std::set<std::string>{".extract-lock"});
}

TEST_F(PackageVerificationTest, TheLibraryVerificationReportsWhatWasAndWasNotProven) {
  register_package(package_library::kIdA, package_library::nvidia_offer(), driver_package().bytes);
  // No devices are needed, because the replaced inspection below supplies the match without
  // looking at the inventory.
  const model::Inventory inventory{.machine = {}, .devices = {}, .scanned_at = clock_.now_unix_seconds()};
  // The INF inspection binds the INF to the GPU with its catalog; the pair is proven and reviewed.
  steps_.inspect_infs = [](const formats::sevenzip::MemberList& members, const model::Inventory&,
                           std::string_view release, const std::atomic<bool>&) -> Result<NvidiaMetadataInspection> {
    NvidiaMetadataInspection inspection;
    inspection.summary.package_revision = std::string(release);
    inspection.summary.files_examined = members.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Finds both members by their exact path and records their positions. Later stages refer to
      // the INF and the catalog by these indexes into the same member list.
      if (members[i].path != "Display.Driver/nv_disp.inf") continue;
      for (std::size_t c = 0; c < members.size(); ++c) {
        if (members[c].path != "Display.Driver/nv_disp.cat") continue;
        BackupInf compatibility;
        compatibility.device_id = "PCI\\VEN_10DE&DEV_2684\\4&1";
        compatibility.catalog = "nv_disp.cat";
        compatibility.version_relation = InfVersionRelation::Newer;
        inspection.matches.push_back({.inf_index = i, .catalog_index = c, .compatibility = compatibility});
      }
    }
    return inspection;
  };
  steps_.authenticate_pairs = [](const formats::sevenzip::MemberList& members, std::span<const InfCatalogPair> pairs,
                                 const fs::path&, const std::atomic<bool>&) -> Result<std::vector<InfCatalogEvidence>> {
    std::vector<InfCatalogEvidence> evidence;
    for (const InfCatalogPair& pair : pairs) {
      // The INF digest is taken from the pair and the catalog digest from the member list, so the
      // evidence agrees with what was extracted.
      evidence.push_back({.inf_index = pair.inf_index,
                          .catalog_index = pair.catalog_index,
                          .inf_sha256 = pair.inf_sha256,
                          .catalog_sha256 = members.at(pair.catalog_index).sha256,
                          .catalog_membership_verified = true});
    }
    return evidence;
  };
  steps_.preflight = [](const InfInstallProfile&, const std::atomic<bool>&) -> Result<NvidiaInstallProfile> {
    // Fails on purpose: an observation that cannot be made must be reported as an issue and must
    // not fail the verification.
    return fail("The Windows query timed out.");
  };

  // Without the revision review no install profile exists, and nothing is extracted.
  auto unreviewed = verify_nvidia_library_package(library(), package_library::kIdA, cancel_, inventory, metadata_auth(),
                                                  payload_auth(), context_);
  ASSERT_TRUE(unreviewed) << error_of(unreviewed);
  ASSERT_TRUE(metadata_of(*unreviewed)) << unreviewed->metadata_error.value_or("");
  EXPECT_EQ(metadata_of(*unreviewed)->catalog_evidence.size(), 1U);
  ASSERT_EQ(metadata_of(*unreviewed)->analysis.matches.size(), 1U);
  // The match is kept as written JSON, so the proven membership is looked for in its text and not
  // in a field.
  EXPECT_NE(metadata_of(*unreviewed)->analysis.matches[0].text().find("\"catalogMembershipVerified\":true"),
            std::string::npos)
      << metadata_of(*unreviewed)->analysis.matches[0].text();
  // One INF, nine catalogs and the licence make 11. The binaries are not counted.
  EXPECT_EQ(metadata_of(*unreviewed)->extracted_files, 11U);
  // The package has no installer members. That error is stored beside the display metadata, which
  // is still returned.
  EXPECT_EQ(metadata_of(*unreviewed)->installer_metadata_error, "NVIDIA selected metadata is empty");
  EXPECT_EQ(unreviewed->payload_error, kPayloadNeedsProfiles);
  EXPECT_FALSE(unreviewed->payload);
  // The folder's absence shows that the payload stage stopped before it staged anything.
  EXPECT_FALSE(fs::exists(payload_auth()));

  steps_.review_profile = [](const NvidiaInfMatch&, const formats::sevenzip::MemberList&, const InfCatalogEvidence&,
                             const model::Inventory&, const formats::sevenzip::ArchiveDirectory&,
                             std::string_view package_sha256, const std::atomic<bool>&) -> Result<InfInstallProfile> {
    InfInstallProfile reviewed = profile({"Display.Driver/nvlddmkm.sys"});
    // The digest comes from the argument and not from the helper, so the profile is bound to the
    // package the verification actually read.
    reviewed.package_sha256 = std::string(package_sha256);
    return reviewed;
  };
  auto reviewed = verify_nvidia_library_package(library(), package_library::kIdA, cancel_, inventory, metadata_auth(),
                                                payload_auth(), context_);
  ASSERT_TRUE(reviewed) << error_of(reviewed);
  ASSERT_TRUE(payload_of(*reviewed)) << reviewed->payload_error.value_or("");
  EXPECT_EQ(payload_of(*reviewed)->files.size(), 1U);
  EXPECT_EQ(payload_of(*reviewed)->files[0].archive_path, "Display.Driver/nvlddmkm.sys");
  // The failed preflight is listed although the payload was proven, so the two outcomes do not
  // affect each other.
  EXPECT_EQ(metadata_of(*reviewed)->installation_preflight_errors.size(), 1U);
  EXPECT_EQ(metadata_of(*reviewed)->installation_preflight_errors[0].reason, "The Windows query timed out.");
  EXPECT_FALSE(reviewed->can_install);

  // A failed proof is kept beside the metadata, unless the operation was cancelled meanwhile.
  refused_path_ = "Display.Driver/nvlddmkm.sys";
  auto refused = verify_nvidia_library_package(library(), package_library::kIdA, cancel_, inventory, metadata_auth(),
                                               payload_auth(), context_);
  ASSERT_TRUE(refused) << error_of(refused);
  EXPECT_EQ(refused->payload_error, std::string(kNotMemberText) + " (Display.Driver/nvlddmkm.sys)");
  steps_.authenticate_binaries = [this](const formats::sevenzip::ExtractedMetadataMember&,
                                        std::span<const quillet::vendors::nvidia::RetainedBinary>, const fs::path&,
                                        const std::atomic<bool>&) -> Result<std::vector<PayloadFileEvidence>> {
    // Cancels during the proof and then reports an ordinary refusal. The cancel request must win,
    // so the whole call fails and no answer with a payload error is returned. The flag stays set,
    // which is why this comes last.
    cancel_ = true;
    return fail(std::string(kNotMemberText));
  };
  EXPECT_EQ(error_of(verify_nvidia_library_package(library(), package_library::kIdA, cancel_, inventory,
                                                   metadata_auth(), payload_auth(), context_)),
            kVerificationCancelledText);
}

TEST_F(PackageVerificationTest, TheLibraryVerificationReviewsEachNewerProvenInfIntoAnInstallProfile) {
  // The real INF inspection, catalog proofs and revision review; only the machine observation is the test's.
  const NvidiaVerificationSteps real = nvidia_verification_steps(monotonic_);
  steps_.inspect_infs = real.inspect_infs;
  steps_.authenticate_pairs = real.authenticate_pairs;
  steps_.authenticate_binaries = real.authenticate_binaries;
  steps_.review_profile = real.review_profile;
  std::vector<InfInstallProfile> observed;
  // Captures a local by reference although steps_ outlives it, so the step must not be called once
  // this test body has ended.
  steps_.preflight = [&observed](const InfInstallProfile& reviewed,
                                 const std::atomic<bool>&) -> Result<NvidiaInstallProfile> {
    // Stores the profile before failing, which lets the test compare what was observed with what
    // was reported.
    observed.push_back(reviewed);
    return fail("The Windows query timed out.");
  };
  const package_library::OfferFixture offer{"vendor:nvidia:" + std::string(64, 'a'),
                                            std::string(testing_support::kGpuRelease), "NVIDIA Corporation"};
  const model::Inventory pc = testing_support::sample_nvidia_pc();
  const DriverPackage& package = profile_package();
  register_package(package_library::kIdA, offer, package.bytes);

  auto verified = verify_nvidia_library_package(library(), package_library::kIdA, cancel_, pc, metadata_auth(),
                                                payload_auth(), context_);
  ASSERT_TRUE(verified) << error_of(verified);
  ASSERT_TRUE(metadata_of(*verified)) << verified->metadata_error.value_or("");
  const NvidiaMetadataVerification& metadata = *metadata_of(*verified);
  EXPECT_TRUE(metadata.install_profile_errors.empty()) << metadata.install_profile_errors.front().reason;
  ASSERT_EQ(metadata.install_profiles.size(), 1U) << metadata.catalog_error.value_or("");
  const InfInstallProfile& profile = metadata.install_profiles[0];
  // The local name hides the helper function profile() for the rest of the test.
  EXPECT_EQ(profile.inf_path, "Display.Driver/nv_dispi.inf");
  EXPECT_EQ(profile.device_id, testing_support::kGpuInstanceId);
  EXPECT_EQ(profile.package_sha256, base::sha256_hex(package.bytes));
  EXPECT_EQ(profile.inf_sha256, base::sha256_hex(package.metadata.at("Display.Driver/nv_dispi.inf")));
  EXPECT_EQ(profile.catalog_sha256, base::sha256_hex(package.metadata.at("Display.Driver/nv_dispi.cat")));
  EXPECT_EQ(profile.catalog_publisher.name, "Microsoft Windows Hardware Compatibility Publisher");
  EXPECT_EQ(profile.driver_version, "32.0.15.8157");
  EXPECT_EQ(profile.required_archive_paths, std::vector<std::string>{"Display.Driver/nvlddmkm.sys"});
  EXPECT_FALSE(profile.effects.empty()) << "the hardware section's registry value is a declared effect";
  // The facts table's placeholder digests match no package: the revision is never taken as reviewed.
  EXPECT_FALSE(profile.reviewed_metadata_revision);
  std::vector<std::string> codes;
  for (const ProfileBlocker& blocker : profile.blockers) codes.push_back(blocker.code);
  // Searches by code and not by position, so other blockers may stand between these three.
  for (const std::string_view code : {"unreviewedRevision", "binaryTrustPending", "nativeValidationPending"}) {
    EXPECT_NE(std::ranges::find(codes, code), codes.end()) << code;
  }
  EXPECT_FALSE(profile.can_install);
  // The same sealed profile is observed, and its failed observation kept beside it.
  ASSERT_EQ(observed.size(), 1U);
  // Equal digests show that the profile was not changed between the review and its observation.
  EXPECT_EQ(observed[0].profile_sha256, profile.profile_sha256);
  ASSERT_EQ(metadata.installation_preflight_errors.size(), 1U);
  EXPECT_EQ(metadata.installation_preflight_errors[0].inf_path, "Display.Driver/nv_dispi.inf");
  EXPECT_EQ(metadata.installation_preflight_errors[0].device_id, testing_support::kGpuInstanceId);
  // The profile's one required binary is extracted and proven against the profile's catalog.
  ASSERT_TRUE(payload_of(*verified)) << verified->payload_error.value_or("");
  ASSERT_EQ(payload_of(*verified)->files.size(), 1U);
  EXPECT_EQ(payload_of(*verified)->files[0].archive_path, "Display.Driver/nvlddmkm.sys");
  EXPECT_TRUE(payload_of(*verified)->files[0].catalog_membership_verified);
  // The payload repeats the digest of the profile it was proven for, which ties the two records
  // together.
  EXPECT_EQ(payload_of(*verified)->profile_sha256, std::vector<std::string>{profile.profile_sha256});
  EXPECT_FALSE(verified->can_install);

  // A copy whose source the package lacks leaves the profile with a blocker that names it and no
  // required file, and the binary proof extracts nothing.
  observed.clear();
  // Uses a second package id, so the first registration is left alone. The observation list was
  // emptied just before, so the later count concerns this package alone.
  register_package(package_library::kIdB, offer, profile_package(ProfileBinary::Absent).bytes);
  auto unresolved = verify_nvidia_library_package(library(), package_library::kIdB, cancel_, pc, metadata_auth(),
                                                  payload_auth(), context_);
  ASSERT_TRUE(unresolved) << error_of(unresolved);
  ASSERT_TRUE(metadata_of(*unresolved)) << unresolved->metadata_error.value_or("");
  ASSERT_EQ(metadata_of(*unresolved)->install_profiles.size(), 1U);
  const InfInstallProfile& partial = metadata_of(*unresolved)->install_profiles[0];
  EXPECT_FALSE(partial.copy_files_resolved);
  EXPECT_TRUE(partial.required_archive_paths.empty());
  const auto absent = std::ranges::find_if(
      partial.blockers, [](const ProfileBlocker& blocker) { return blocker.code == "copyFileUnresolved"; });
  // Checked before the iterator is used, because a missing blocker would leave it at the end of
  // the list.
  ASSERT_NE(absent, partial.blockers.end());
  EXPECT_EQ(absent->reason, "Exact archive source is absent: Display.Driver/nvlddmkm.sys");
  // A profile with unresolved copies is still observed; the blocker does not keep it from the
  // preflight.
  EXPECT_EQ(observed.size(), 1U);
  // The profile has no required paths, which the payload proof treats as a broken binding and not
  // as nothing to do.
  EXPECT_EQ(unresolved->payload_error, kProfileBindingText);
  EXPECT_FALSE(unresolved->payload);
}

TEST_F(PackageVerificationTest, TheUsbcPairIsKeptWhateverItsCaseAndEachProfilesPreflightIsCollected) {
  formats::sevenzip::MemberList members(5);
  // The last two paths contain a wanted path with something added after or before it, so they show
  // that the whole path must match.
  const std::string_view paths[] = {"PPC/NVPPC.INF", "Display.Driver/nv_disp.inf", "ppc/nvppc.cat", "ppc/nvppc.cat.bak",
                                    "other/ppc/nvppc.inf"};
  for (std::size_t i = 0; i < members.size(); ++i) members[i].path = std::string(paths[i]);
  std::vector<std::string> kept;
  for (const auto& member : keep_usbc_members(members)) kept.push_back(member.path);
  // Members keep their order and their own spelling, even though the comparison ignores letter
  // case.
  EXPECT_EQ(kept, (std::vector<std::string>{"PPC/NVPPC.INF", "ppc/nvppc.cat"}));

  // A failed preflight becomes its profile's issue and the next profile is still observed.
  std::vector<InfInstallProfile> profiles(2);
  // This profile gets no digest, which is what makes the fake step below fail for it and succeed
  // for the second one.
  profiles[0].inf_path = "Display.Driver/nv_dispi.inf";
  profiles[0].device_id = "PCI\\VEN_10DE&DEV_2684\\4&1";
  profiles[1].inf_path = "Display.Driver/nv_dispig.inf";
  profiles[1].profile_sha256 = std::string(64, 'd');
  steps_.preflight = [](const InfInstallProfile& profile, const std::atomic<bool>&) -> Result<NvidiaInstallProfile> {
    if (profile.profile_sha256.empty()) return fail("The Windows query timed out.");
    return NvidiaInstallProfile{.profile_sha256 = profile.profile_sha256};
  };
  auto collected = collect_installation_preflight_evidence(profiles, cancel_, context_);
  ASSERT_TRUE(collected) << error_of(collected);
  ASSERT_EQ(collected->records.size(), 1U);
  EXPECT_EQ(collected->records[0].profile_sha256, std::string(64, 'd'));
  ASSERT_EQ(collected->issues.size(), 1U);
  // Compares the complete JSON, so the field names and their order are fixed as well. The
  // backslashes of the device id are doubled by JSON escaping.
  EXPECT_EQ(json::write(collected->issues[0]),
            R"({"infPath":"Display.Driver/nv_dispi.inf","deviceId":"PCI\\VEN_10DE&DEV_2684\\4&1",)"
            R"("reason":"The Windows query timed out."})");

  // A cancel request during a preflight ends the collection rather than becoming an issue.
  steps_.preflight = [this](const InfInstallProfile&, const std::atomic<bool>&) -> Result<NvidiaInstallProfile> {
    // The step raises the flag itself, as if the request had come in while the observation was
    // running.
    cancel_ = true;
    return fail("NVIDIA preflight cancelled");
  };
  EXPECT_EQ(error_of(collect_installation_preflight_evidence(profiles, cancel_, context_)), kVerificationCancelledText);
  // The flag is still raised from the call before. An empty list succeeds all the same, so a
  // cancel request takes effect only where there is a profile to observe.
  EXPECT_TRUE(collect_installation_preflight_evidence({}, cancel_, context_)) << "no profile, nothing to observe";
}

// The window's two checks of a library package, run as the source's operations over the real steps.
TEST_F(PackageVerificationTest, TheDriverFileCheckOfALibraryPackageNamesItsAlteredFile) {
  const NvidiaVerificationSteps real = nvidia_verification_steps(monotonic_);
  steps_ = real;
  // Replaced after the copy of the real steps, because assigning the whole set again would bring
  // the real observation back.
  steps_.preflight = [](const InfInstallProfile&, const std::atomic<bool>&) -> Result<NvidiaInstallProfile> {
    return fail("The Windows query timed out.");
  };
  // The host gets the harness's own data folder, so the staging folders checked below are the ones
  // the operations use.
  test::FakeSourceHost host(app_data_.path(), clock_, uuids_);
  PackageLibraryOperations operations(
      {.sources = app::product_package_sources(),
       .collect_inventory = [] { return Result<model::Inventory>(testing_support::sample_nvidia_pc()); },
       .checks = {nvidia_library_checks(context_)}});
  const package_library::OfferFixture offer{"vendor:nvidia:" + std::string(64, 'a'),
                                            std::string(testing_support::kGpuRelease), "NVIDIA Corporation"};
  // The driver's one changed byte does not touch the metadata, so the first check is expected to
  // succeed on the same package that the second one faults.
  register_package(package_library::kIdA, offer, profile_package(ProfileBinary::Altered).bytes);

  // The plain verification proves the metadata and extracts no binary.
  auto metadata = operations.verify_vendor_download(host, package_library::kIdA);
  ASSERT_TRUE(metadata) << error_of(metadata);
  ASSERT_TRUE(metadata_of(*metadata)) << metadata->metadata_error.value_or("");
  EXPECT_EQ(metadata_of(*metadata)->install_profiles.size(), 1U);
  // Neither a payload nor an error: the stage was not asked for, which differs from having been
  // tried and refused.
  EXPECT_FALSE(metadata->payload || metadata->payload_error);
  EXPECT_FALSE(fs::exists(payload_auth()));

  auto files = operations.verify_driver_files(host, kNvidiaSourceId, package_library::kIdA);
  ASSERT_TRUE(files) << error_of(files);
  EXPECT_FALSE(files->payload);
  // A faulty file does not fail the operation. The answer arrives with an error text that names
  // the file, and the caller must look at it.
  ASSERT_TRUE(files->payload_error);
  EXPECT_TRUE(files->payload_error->ends_with(" (Display.Driver/nvlddmkm.sys)")) << *files->payload_error;
  EXPECT_FALSE(files->can_install);
  EXPECT_EQ(staged_entries(), std::set<std::string>{".extract-lock"});
}

}  // namespace
}  // namespace quillet::vendors::nvidia
