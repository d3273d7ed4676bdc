#pragma once

// The application's own updater: it asks the configured endpoints for the release description,
// offers a newer version only when the description is signed with the configured key, downloads
// the package over the pinned HTTPS client, verifies its signature while it arrives, and hands the
// verified package to the self-upgrade. The self-upgrade is reached through a function object that
// the application wires, so this area knows nothing of how the installation is replaced.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "updater/release_description.h"
#include "updater/release_signature.h"

namespace quillet::updater {

inline constexpr int kMaxUpdateRedirects = 3;
inline constexpr std::uint64_t kMaxPackageBytes = 1ULL << 30;
// What the page may ask for as a time limit; without one these apply.
inline constexpr std::chrono::milliseconds kMaxTimeout{std::chrono::minutes(30)};
inline constexpr std::chrono::milliseconds kDefaultCheckTimeout{std::chrono::seconds(30)};
inline constexpr std::chrono::milliseconds kDefaultDownloadTimeout{std::chrono::minutes(10)};

inline constexpr std::string_view kNotConfiguredText =
    "Application updates are not configured in this build of Quillet Driver.";
inline constexpr std::string_view kNoEndpointText = "The updater has no release endpoint configured.";
inline constexpr std::string_view kEndpointAddressText = "An update address is not an HTTPS address.";
inline constexpr std::string_view kServerUnreachableText =
    "The update server could not be reached. Check connectivity and try again.";
inline constexpr std::string_view kServerTimeoutText = "The update server did not answer in time.";
inline constexpr std::string_view kServerAddressText =
    "The update server's address was refused: only public HTTPS hosts on port 443 are contacted.";
inline constexpr std::string_view kDownloadCancelledText = "The update download was cancelled.";
inline constexpr std::string_view kEndpointStatusPrefix = "The update server answered with HTTP status ";
inline constexpr std::string_view kUpdateRedirectLimitText = "The update server exceeded the redirect limit.";
inline constexpr std::string_view kPackageTooLargeText = "The update package exceeds its size limit.";
inline constexpr std::string_view kPackageIncompleteText = "The update package download is incomplete.";
inline constexpr std::string_view kNoSuchUpdateText = "This update is no longer available. Check for updates again.";
inline constexpr std::string_view kNotDownloadedText = "This update has not been downloaded yet.";
inline constexpr std::string_view kSignedVersionNotNewerText =
    "The update's signature names a version that is not newer than this one. The update was refused.";
inline constexpr std::string_view kSignedVersionMismatchText =
    "The update's signature names another version than the release description offers. The update was refused.";
inline constexpr std::string_view kSignedFileMismatchText =
    "The update's signature names another installer file than the release description's address. The update was "
    "refused.";

// A build made without a release key and endpoints has no updater: it asks no server.
struct UpdaterSettings {
  std::vector<std::string> endpoints{};
  // The configured key file, base64.
  std::string pubkey{};
  std::string current_version{};

  bool configured() const { return !endpoints.empty() || !pubkey.empty(); }
};

// A newer release, as a check offers it; `rid` names it for the download and the installation.
struct UpdateOffer {
  std::uint64_t rid = 0;
  std::string current_version{};
  std::string version{};
  std::string date{};
  std::string notes{};
};

struct VerifiedPackage {
  std::filesystem::path path{};
  std::string version{};
};

// Hands the verified package, the new version's installer, on to replace the installed application.
using SelfUpgrade = std::function<Result<void>(const VerifiedPackage& package)>;

struct DownloadEvent {
  enum class Kind { started, progress, finished };
  Kind kind = Kind::started;
  // Started: the announced length, when the server announced one.
  std::optional<std::uint64_t> content_length{};
  // Progress: the bytes received since the last event.
  std::uint64_t chunk_length = 0;
};

using DownloadEvents = std::function<void(const DownloadEvent& event)>;

class AppUpdater {
 public:
  // `self_upgrade` installs a verified package; every build that makes an updater has one.
  AppUpdater(UpdaterSettings settings, const downloads::NetworkPolicy& network, std::filesystem::path staging_folder,
             base::UuidSource& uuids, SelfUpgrade self_upgrade);

  // A newer signed release, or nothing when this version is the newest. The release's signature
  // must name the offered version, newer than this one, and the installer's file name. A new
  // check forgets the previous offer and its package.
  Result<std::optional<UpdateOffer>> check(std::chrono::milliseconds timeout);
  // Fetches and verifies the offer's package.
  Result<void> download(std::uint64_t rid, std::chrono::milliseconds timeout, const DownloadEvents& events);
  // Hands the downloaded package to the self-upgrade.
  Result<void> install(std::uint64_t rid);
  Result<void> download_and_install(std::uint64_t rid, std::chrono::milliseconds timeout, const DownloadEvents& events);

 private:
  struct Pending {
    UpdateOffer offer;
    ReleaseDescription description;
    ReleaseSignature signature;
    std::optional<VerifiedPackage> package;
  };

  Result<std::optional<Pending>> pending_for(std::uint64_t rid) const;

  UpdaterSettings settings_;
  const downloads::NetworkPolicy& network_;
  std::filesystem::path staging_folder_;
  base::UuidSource& uuids_;
  SelfUpgrade self_upgrade_;
  mutable std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::optional<Pending> pending_;
};

// The page's time limit: its own within the maximum, else the default.
std::chrono::milliseconds timeout_or(std::optional<std::uint64_t> milliseconds, std::chrono::milliseconds fallback);

}  // namespace quillet::updater
