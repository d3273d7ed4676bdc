#pragma once

// A machine root with this product installed under "C:\Program Files\Quillet Driver", the
// object-security model as Windows ships it, and helpers that change one object's owner or
// access rules the way an administrator (or an attacker with rights) would.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/standin/machine_drives.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/standin/object_security_store.h"
#include "support/temp_folder.h"

namespace quillet::test {

inline constexpr std::string_view kInstalledExecutable = "C:\\Program Files\\Quillet Driver\\Quillet Driver.exe";
inline constexpr std::string_view kInstallationFolder = "C:\\Program Files\\Quillet Driver";
inline constexpr std::string_view kUserAccountSid = "S-1-5-21-1000-1000-1000-1001";

class InstallationMachine : public ::testing::Test {
 public:
  InstallationMachine() {
    platform::MachineFacts facts;
    facts.user_name = "ada";
    facts.user_sid = std::string(kUserAccountSid);
    auto made = platform::create_machine_root(folder_.path() / "machine", facts, {}, "/bin/sh");
    if (!made) throw std::runtime_error(made.error().text);
    root_ = *made;
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), root_.folder().c_str(), 1);
    reinstall();
  }
  ~InstallationMachine() override { ::unsetenv(std::string(platform::kMachineRootVariable).c_str()); }

  // A fresh Program Files holding only this product: its executable, one DLL and a text file.
  void reinstall() const {
    std::filesystem::remove_all(host("C:\\Program Files"));
    make_file(kInstalledExecutable);
    make_file("C:\\Program Files\\Quillet Driver\\core.dll");
    make_file("C:\\Program Files\\Quillet Driver\\readme.txt");
  }

  std::filesystem::path host(std::string_view windows_path) const {
    auto path = platform::host_path_of(windows_path);
    if (!path) throw std::runtime_error(path.error().text);
    return *path;
  }

  void make_file(std::string_view windows_path, std::string_view bytes = "MZ") const {
    std::filesystem::create_directories(host(windows_path).parent_path());
    write_file(host(windows_path), bytes);
  }

  void make_folder(std::string_view windows_path) const { std::filesystem::create_directories(host(windows_path)); }

  // Replaces `windows_path` by a link to `target` (both Windows paths).
  void make_link(std::string_view windows_path, std::string_view target) const {
    std::filesystem::remove_all(host(windows_path));
    std::filesystem::create_directories(host(windows_path).parent_path());
    std::filesystem::create_symlink(host(target), host(windows_path));
  }

  static void set_security(std::string_view windows_path, std::string_view owner,
                           std::vector<platform::AccessRule> rules) {
    auto set = platform::set_object_security(windows_path, {std::string(owner), std::move(rules)});
    if (!set) throw std::runtime_error(set.error().text);
  }

  // Administrators' full control, and whatever else the case grants.
  static std::vector<platform::AccessRule> admin_rules(std::vector<platform::AccessRule> more = {}) {
    std::vector<platform::AccessRule> rules{
        {platform::kAccessAllowedAce, 3, platform::kFileAllAccess, std::string(platform::kAdministratorsSid)}};
    rules.insert(rules.end(), more.begin(), more.end());
    return rules;
  }

  // Whether another holder could take the object for deleting, renaming or writing it now.
  bool can_replace(std::string_view windows_path) const {
    const int fd = ::open(host(windows_path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + std::string(windows_path));
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
  }

  TempFolder folder_;
  platform::MachineRoot root_{""};
};

}  // namespace quillet::test
