#include "app/update_installer.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/updater_wiring.h"
#include "context/configuration.h"
#include "platform/linux/standin/machine_drives.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/system_paths.h"
#include "support/temp_folder.h"
#include "support/trust_fixtures.h"

namespace quillet::app {
namespace {

// Used both as the desktop's key for the script and as the source of the host path, so the file
// that is checked and the program that is run go by one name.
constexpr std::string_view kInstallerPath =
    "C:\\Users\\ada\\AppData\\Local\\com.velmora.quillet-driver\\updates\\Quillet Driver_2.1.0_x64-setup.exe";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A machine whose trust store knows the test authorities, with the downloaded installer in the
// user's update folder. Windows cannot run the image here, so the desktop runs a script for it
// that records the token it got, its folder and its arguments.
class UpdateInstallerTest : public ::testing::Test {
 protected:
  // Failures throw because the ASSERT macros return from the function and cannot be used in a
  // constructor.
  UpdateInstallerTest() {
    platform::MachineFacts facts;
    facts.user_name = "ada";
    facts.user_sid = "S-1-5-21-1000-1000-1000-1001";
    auto made = platform::create_machine_root(folder_.path() / "machine", facts, {}, "/bin/sh");
    if (!made) throw std::runtime_error(made.error().text);
    root_ = *made;
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), root_.folder().c_str(), 1);
    test::install_trust_store(root_.folder(), test::TestPki::shared());

    const std::filesystem::path script = folder_.path() / "installer.sh";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before it is made executable.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s|%s' \"$QUILLET_ELEVATED_TOKEN\" \"$(pwd -P)\" \"$*\" > '"
                          << record().string() << "'\n";
    ::chmod(script.c_str(), 0755);
    platform::DesktopSession desktop;
    desktop.programs[std::string(kInstallerPath)] = script.string();
    if (!root_.write_desktop(desktop)) throw std::runtime_error("cannot write the desktop");
  }
  // The variable belongs to the whole process. Left set, it would point later tests at a machine
  // folder that goes away with this fixture.
  ~UpdateInstallerTest() override { ::unsetenv(std::string(platform::kMachineRootVariable).c_str()); }

  // Created once and shared, so the thumbprint pinned in launch() belongs to the same certificate
  // that signs the images.
  static const test::Signer& maker() {
    static const test::Signer signer =
        test::TestPki::shared().publisher({"Velmora Software Ltd", "Velmora Software Ltd"});
    return signer;
  }
  // The time passed for the signature lies 60 seconds back, so it is not ahead of the clock when
  // the image is checked.
  static std::string signed_by(const test::Signer& signer) {
    return test::sign_pe(test::make_test_pe("setup"), signer, {"sha256", std::time(nullptr) - 60});
  }
  static InstallerLaunch launch() {
    return {.pinned_thumbprint = maker().certificate.thumbprint(), .arguments = {"/R"}};
  }

  // Needs the machine root variable, which the constructor has set by the time a test calls this.
  std::filesystem::path installer() const {
    auto path = platform::host_path_of(kInstallerPath);
    if (!path) throw std::runtime_error(path.error().text);
    return *path;
  }
  // Replaces the image of an earlier case, and the stream is closed before the start reads the
  // file.
  void download(std::string_view bytes) const {
    std::filesystem::create_directories(installer().parent_path());
    std::ofstream(installer(), std::ios::binary) << bytes;
  }
  void answer_elevation(std::string_view json) const { std::ofstream(root_.file("elevation.json")) << json; }
  std::filesystem::path record() const { return folder_.path() / "installer-ran"; }

  test::TempFolder folder_;
  platform::MachineRoot root_{""};
};

TEST_F(UpdateInstallerTest, StartsTheMakersInstallerElevatedFromTheSystemFolderWithTheConfiguredArgument) {
  EXPECT_EQ(configured_installer_arguments(), std::vector<std::string>{"/R"});
  download(signed_by(maker()));
  auto started = start_update_installer(installer(), launch());
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_TRUE(*started);
  // The script writes its record while it runs, so the test waits for its end before reading. The
  // outer result says whether the wait worked, the inner value whether the process ended within 30
  // seconds.
  auto ended = (*started)->wait(std::chrono::seconds(30));
  ASSERT_TRUE(ended && *ended);
  auto system = platform::system_directory();
  ASSERT_TRUE(system);
  // Token, folder and arguments, joined by bars. The script prints its folder with links resolved,
  // so the expected system folder is made canonical too.
  EXPECT_EQ(read_text(record()), "1|" + std::filesystem::canonical(*system).string() + "|/R");
}

TEST_F(UpdateInstallerTest, EndsTheApplicationOnlyOnceTheInstallerHasStarted) {
  struct Case {
    std::string name;
    std::string image;
    std::string elevation;
    std::optional<std::string> refusal;
  };
  const std::string maker_image = signed_by(maker());
  std::string changed_code = maker_image;
  // One letter of the payload changes after signing. The length stays the same and the signature
  // is still there, so only a check of the contents can find the difference.
  changed_code[changed_code.find("setup")] = 'S';
  const std::string approved = R"({"answer":"approve"})";
  const std::string declined = R"({"answer":"decline"})";
  const std::string publisher = std::string(kInstallerPublisherPrefix);
  // The four publisher cases come with an approving answer, so their refusal can only come from
  // the signature check. The last two use the maker's image and fail at the elevation step, the
  // final one with error code 5 in its text.
  const Case cases[] = {
      // Windows accepted the start without a process handle: the installer runs all the same.
      {"started", maker_image, R"({"answer":"approveWithoutHandle"})", std::nullopt},
      {"unsigned", test::make_test_pe("setup"), approved, publisher},
      {"another publisher", signed_by(test::TestPki::shared().publisher({"Someone Else", "Someone Else"})), approved,
       publisher},
      {"untrusted root", signed_by(test::TestPki::shared().untrusted_publisher("Velmora Software Ltd")), approved,
       publisher},
      {"the maker's installer with its code changed", changed_code, approved, publisher},
      {"declined", maker_image, declined, std::string(kInstallerDeclinedText)},
      {"start failed", maker_image, R"({"answer":"fail","errorCode":5})",
       std::string(kInstallerStartFailedPrefix) + "5)."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    download(each.image);
    answer_elevation(each.elevation);
    // Counts how often the application was told to end; it starts at zero for each case, so one
    // start must give exactly one call.
    int ended = 0;
    const updater::SelfUpgrade upgrade = update_installer_self_upgrade(launch(), [&] { ++ended; });
    auto result = upgrade({.path = installer(), .version = "2.1.0"});
    if (!each.refusal) {
      EXPECT_TRUE(result) << result.error().text;
      EXPECT_EQ(ended, 1);
      continue;
    }
    ASSERT_FALSE(result);
    // Only the beginning is compared, because the publisher refusals share a prefix and may differ
    // after it.
    EXPECT_TRUE(result.error().text.starts_with(*each.refusal)) << result.error().text;
    // A refused update must leave the application running, or the user would lose it with nothing
    // installed.
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(std::filesystem::exists(record()));
  }
}

// A local build has no release configuration: its window offers the page no updater command, so
// the page shows no update card, and its updater would ask no server if it were asked.
TEST(UpdaterWiringTest, ABuildWithoutAReleaseConfigurationOffersNoUpdater) {
  test::TempFolder folder;
  UpdaterWiring wiring(folder.path(), {}, {});
  EXPECT_EQ(wiring.services(), nullptr);
  const updater::UpdaterSettings settings = configured_settings(context::configuration().updater, "2.0.4");
  EXPECT_FALSE(settings.configured());

  constexpr std::string_view kEndpoints[] = {"https://updates.example/latest.json"};
  // The counterpart with an endpoint and a key: the same function now reports configured settings
  // and carries the endpoint, key and version over unchanged.
  const updater::UpdaterSettings release = configured_settings(
      {.endpoints = kEndpoints, .pubkey = "a2V5", .install_mode = {}, .installer_args = {}}, "2.0.4");
  EXPECT_TRUE(release.configured());
  EXPECT_EQ(release.endpoints, std::vector<std::string>{"https://updates.example/latest.json"});
  EXPECT_EQ(release.pubkey, "a2V5");
  EXPECT_EQ(release.current_version, "2.0.4");
}

}  // namespace
}  // namespace quillet::app
