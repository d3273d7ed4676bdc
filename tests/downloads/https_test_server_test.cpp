#include "support/https_test_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/test_network_policy.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in_certificate_folder(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& found : fs::directory_iterator(folder)) names.insert(found.path().filename().string());
  return names;
}

// The test authority can sign for the real download hosts, so its files must
// be the user's alone and must not outlive the server that needs them.
TEST(HttpsTestServerFiles, CertificatesLiveInAPrivateFolderThatGoesWithTheServer) {
  fs::path folder;
  {
    const HttpsTestServer server;
    folder = TestNetworkPolicy(server).ca_file().parent_path();
    EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
    struct stat seen {};
    ASSERT_EQ(::lstat(folder.c_str(), &seen), 0);
    EXPECT_TRUE(S_ISDIR(seen.st_mode));
    EXPECT_EQ(seen.st_mode & 07777, 0700u);
    EXPECT_EQ(seen.st_uid, ::getuid());
    // Only the authority's certificate, for the clients to trust: its key and the server's stay in
    // the test program's memory.
    EXPECT_EQ(names_in_certificate_folder(folder), (std::set<std::string>{"ca.pem"}));
  }
  EXPECT_FALSE(fs::exists(folder));

  // A later server of the same program has its own folder again.
  const HttpsTestServer later;
  EXPECT_TRUE(fs::is_regular_file(TestNetworkPolicy(later).ca_file()));
}

}  // namespace
}  // namespace quillet::test
