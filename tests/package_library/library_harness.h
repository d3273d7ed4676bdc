/*
 * Gives each test its own folders by redirecting the process through environment variables, then
 * lets it fill the library in two ways: put drops in raw bytes, while register_package takes the
 * lock, writes the file, verifies its publisher and registers it. The clock and the identifier
 * source are members handed over through context(), so a test decides both the time and the
 * identifiers the library sees.
 */
#pragma once

// A vendor package library in a fresh application-data folder, a machine root
// that trusts the test authority, vendor packages signed at test time, and a
// way to register a package the way a finished transfer does.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "app/source_registrations.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "downloads/verified_download.h"
#include "package_library/package_library.h"
#include "platform/linux/standin/machine_root.h"
#include "support/temp_folder.h"
#include "support/trust_fixtures.h"
#include "trust/publisher.h"

namespace quillet::package_library {

inline constexpr std::string_view kIdA = "6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f";
inline constexpr std::string_view kIdB = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
inline constexpr std::string_view kIdC = "9e8d7c6b-5a49-4382-a716-05f4e3d2c1b0";
inline constexpr std::string_view kNonce = "11111111-2222-4333-8444-555555555555";

struct OfferFixture {
  std::string offer_id;
  std::string version;
  // register_package passes this to the publisher check as the only accepted name, so the bytes
  // registered with an offer must be signed under it.
  std::string publisher;
};

inline OfferFixture nvidia_offer() { return {"vendor:nvidia:" + std::string(64, 'a'), "560.94", "NVIDIA Corporation"}; }
inline OfferFixture amd_graphics_offer() {
  return {"vendor:amd-graphics:" + std::string(64, 'b'), "24.12.1", "Advanced Micro Devices"};
}
inline OfferFixture amd_chipset_offer() {
  return {"vendor:amd-chipset:" + std::string(64, 'c'), "6.10.17.152", "Advanced Micro Devices"};
}
inline OfferFixture intel_offer() {
  return {"vendor:intel:" + std::string(64, 'd'), "31.0.101.5590", "Intel Corporation"};
}

// Hands out the queued texts in order and removes each one. Once the queue is empty every call
// returns kNonce, so a test that needs two different identifiers must queue them.
class ScriptedUuids final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override {
    if (texts.empty()) return std::string(kNonce);
    std::string next = texts.front();
    texts.pop_front();
    return next;
  }
  std::deque<std::string> texts{};
};

// A cancel flag that is set from the n-th question on (never when 0).
class CountingMonitor final : public downloads::DownloadMonitor {
 public:
  bool cancel_requested() const override {
    // The question is counted before it is compared, so cancel_from = 3 answers false twice and
    // true from the third call on.
    ++asked;
    return cancel_from != 0 && asked >= cancel_from;
  }
  void report_progress(std::uint64_t completed_bytes) override { reports.push_back(completed_bytes); }

  // Mutable because the const cancel_requested has to count.
  mutable std::size_t asked = 0;
  std::size_t cancel_from = 0;
  std::vector<std::uint64_t> reports{};
};

class LibraryHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine_.path().c_str(), 1);
    ::setenv("TMPDIR", temporary_.path().c_str(), 1);
    test::install_trust_store(machine_.path(), test::TestPki::shared());
  }
  void TearDown() override {
    ::unsetenv(std::string(platform::kMachineRootVariable).c_str());
    ::unsetenv("TMPDIR");
  }

  // A signed installer of `publisher`, the same bytes for the same arguments.
  static const std::string& signed_package(const std::string& publisher, const std::string& payload = "driver") {
    // Kept for the whole run, so each package is signed once even though its signing time depends
    // on the clock. The returned reference stays valid because a std::map does not move its
    // elements when others are added.
    static std::map<std::string, std::string> made;
    // The line break keeps the two parts apart; without it "ab" with "c" and "a" with "bc" would
    // share an entry.
    const std::string key = publisher + "\n" + payload;
    if (auto found = made.find(key); found != made.end()) return found->second;
    const test::Signer signer = test::TestPki::shared().publisher({publisher, publisher});
    // The signing time is set a minute back, so it already lies in the past when the signature is
    // checked.
    return made[key] = test::sign_pe(test::make_test_pe(payload), signer, {"sha256", std::time(nullptr) - 60});
  }

  std::filesystem::path library() const { return app_data_.path() / "vendor-packages"; }
  std::filesystem::path entry(std::string_view name) const { return library() / std::string(name); }

  // Puts a file into the library folder, made when missing, as another program would.
  void put(std::string_view name, std::string_view bytes) const {
    std::filesystem::create_directories(library());
    test::write_file(entry(name), bytes);
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    // The iterator throws when the library folder does not exist, so something must have created
    // it first.
    for (const auto& found : std::filesystem::directory_iterator(library())) {
      names.insert(found.path().filename().string());
    }
    return names;
  }

  package_library::LibraryContext context() { return {clock_, uuids_}; }

  // Writes the package as a transfer would and registers it while holding it
  // under its verified publisher.
  void register_package(std::string_view id, const OfferFixture& offer, const std::string& bytes) {
    // Held until the function returns, so writing, verifying and registering all happen under one
    // lock.
    auto lock = package_library::open_download_lock(library(), sources_);
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(lock) << lock.error().text;
    test::write_file(entry(package_library::package_file_name(id)), bytes);
    auto verified =
        trust::verify_publisher(entry(package_library::package_file_name(id)), std::nullopt, {offer.publisher}, true);
    ASSERT_TRUE(verified) << verified.error().text;
    // The hash and size come from the bytes in memory, which are the same bytes written to the
    // file above, while the publisher is the identity read from the signature, not the name in the
    // offer.
    const package_library::VerifiedVendorPackage package{.offer_id = offer.offer_id,
                                                         .version = offer.version,
                                                         .file_name = package_library::package_file_name(id),
                                                         .sha256 = base::sha256_hex(bytes),
                                                         .publisher = verified->identity(),
                                                         .size_bytes = bytes.size(),
                                                         .verified_at = clock_.now_unix_seconds()};
    // Registration receives the file object the publisher check returned, not a path to open
    // again, so verified has to stay alive until this call is done.
    auto registered = register_download(*lock, package, verified->file(), context());
    ASSERT_TRUE(registered) << registered.error().text;
  }

  test::TempFolder machine_;
  test::TempFolder temporary_;
  test::TempFolder app_data_;
  // Starts at the real time because the packages are signed relative to the real time; afterwards
  // it is set by hand.
  base::ManualClock clock_{static_cast<std::uint64_t>(std::time(nullptr))};
  ScriptedUuids uuids_;
  // The sources the program registers, whose offer rules the library applies.
  const downloads::PackageSources& sources_ = app::product_package_sources();
};

}  // namespace quillet::package_library
