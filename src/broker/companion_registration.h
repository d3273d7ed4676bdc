#pragma once

// The two desktop applications of the suite announce where their signed
// installations live through a per-executable App Paths registration that
// carries `QorvexProtocolVersion` = 1. Here: which application a call concerns,
// how its registration is found and read, and the rules every path of an
// executable of the suite passes before anything else is done with it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::broker {

enum class CompanionApp { Sibling, ThisProduct };

struct CompanionIdentity {
  // Also the App Paths subkey's name.
  std::string_view executable_name;
  std::string_view window_title;
  std::string_view display_name;
  // Passed when this application is launched by the other.
  std::string_view launch_switch;
  // The sole argument that shows a process was started by this application.
  std::string_view started_by_switch;
};

// The sibling is built like this product, so its executable bears the desktop
// target's name as the framework makes it.
inline constexpr CompanionIdentity kSiblingIdentity{"PC Morrowby.exe", "PC Morrowby", "PC Morrowby", "--from-harnel-v1",
                                                    "--from-pc-morrowby-v1"};
inline constexpr CompanionIdentity kThisProductIdentity{"Quillet Driver.exe", "Quillet Driver", "Quillet Driver",
                                                        "--from-pc-morrowby-v1", "--from-harnel-v1"};

const CompanionIdentity& companion_identity(CompanionApp app);

inline constexpr std::string_view kAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
inline constexpr std::string_view kProtocolValueName = "QorvexProtocolVersion";
inline constexpr std::uint32_t kSuiteProtocolVersion = 1;

// A registered value is read into one zeroed buffer of this size.
inline constexpr std::size_t kRegistrationBufferBytes = 65'536;
// A registered executable path, in UTF-8 bytes.
inline constexpr std::size_t kMinCompanionPathBytes = 4;
inline constexpr std::size_t kMaxCompanionPathBytes = 32'760;

inline constexpr std::string_view kUnsupportedCompanionPathText =
    "The registered companion path is not a supported absolute local path.";
inline constexpr std::string_view kCompanionNameMismatchText =
    "The registered companion executable name does not match.";
inline constexpr std::string_view kCompanionProtocolText =
    "The registered companion does not support Qorvex protocol v1. Update its signed installation.";

// The file name equals the app's executable name with only ASCII letters folded.
bool is_expected_executable_name(CompanionApp app, std::string_view file_name);
Result<std::string> check_companion_path(std::string_view path, CompanionApp app);
// The registered path, nothing when no location registers the app, or a failure.
Result<std::optional<std::string>> read_companion_registration(CompanionApp app);

}  // namespace quillet::broker
