#pragma once

// The Micro-Star board source against the local HTTPS server, and its five operations through their
// seam, for the source's tests and the engine's road to it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "support/fake_source_host.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "trust/trust_harness.h"
#include "vendors/common/source_frame.h"
#include "vendors/msi/msi_archive_fixture.h"
#include "vendors/msi/msi_archive_transfer.h"
#include "vendors/msi/msi_download_operations.h"
#include "vendors/msi/msi_downloads.h"

namespace quillet::vendors::msi {

class MsiBoardTest : public trust::TrustHarness {
 protected:
  MsiLibraryServices services() { return MsiLibraryServices{network_, clock_, uuids_}; }
  std::filesystem::path library() const { return files_.path() / "msi-packages"; }

  std::set<std::string> library_names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(library()))
      names.insert(entry.path().filename().string());
    return names;
  }

  Result<StagedMsiPackage> download(const model::Inventory& inventory = test::msi::board_inventory()) {
    auto review = review_msi_offer_package(inventory, offer_id(), services());
    if (!review) return fail(review.error());
    return download_msi_archive(inventory, *review, true, library(), cancel_, progress(), services());
  }

  MsiTransferProgress progress() {
    return [this](std::uint64_t done, std::uint64_t total) {
      last_progress_ = {done, total};
      if (cancel_at_ != 0 && done >= cancel_at_) cancel_ = true;
    };
  }

  static std::string offer_id() { return "msi-realtek:lan:" + base::sha256_hex(test::msi::kLanInf); }

  // A download killed once its last byte has arrived, before its receipt: what
  // it leaves is the whole archive under its generated name and nothing else.
  void kill_a_download() {
    auto review = review_msi_offer_package(test::msi::board_inventory(), offer_id(), services());
    ASSERT_TRUE(review) << review.error().text;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)download_msi_archive(
          test::msi::board_inventory(), *review, true, library(), cancel_,
          [](std::uint64_t done, std::uint64_t total) {
            if (done == total) ::raise(SIGKILL);
          },
          services());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
  }

  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  test::msi::ArchiveServer archive_{server_};
  base::ManualClock clock_{test::msi::kNow};
  base::RandomUuidSource uuids_;
  std::atomic<bool> cancel_{false};
  std::uint64_t cancel_at_ = 0;
  std::pair<std::uint64_t, std::uint64_t> last_progress_{};
};

// The five operations through their seam, as the window's commands reach them.
class MsiOperationsTest : public MsiBoardTest {
 protected:
  std::vector<std::string> staged_ids() const { return host_.staged_ids; }

  test_support::SourceMachine source_machine_;
  test::FakeSourceHost host_{source_machine_.app_dir(), source_machine_.clock, source_machine_.uuids};
  test::FakeSourceHost& host() { return host_; }
  MsiDownloadOperations operations_{MsiDownloadServices{
      .network = &network_,
      .collect_inventory = []() -> Result<model::Inventory> { return test::msi::board_inventory(); }}};
};

}  // namespace quillet::vendors::msi
