/*
 * Checks the front-end files embedded in the program from two sides. The EmbeddedAssets tests read
 * the build output from disk and compare it with embedded_assets(): the decompressed bytes, the
 * kinds of file and the script hashes. The ServingRules tests leave the real table aside. Their
 * fixture compresses four tiny files with Brotli and hands serve_asset a table over its own
 * members, so that path lookup, the security policy and damaged data can be tried with known
 * contents.
 */
#include "context/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/digest.h"

namespace quillet::context {
namespace {

// Maps each built file to its bytes, under the path the embedded table uses for it. A missing
// build folder makes the directory iterator throw, which fails the calling test rather than
// yielding an empty map.
std::map<std::string, std::string> read_built_frontend() {
  const std::filesystem::path dist = QUILLET_FRONTEND_DIST;
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps line endings and image bytes unchanged on platforms that translate text,
    // so the comparison is byte for byte.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The generic form has forward slashes on all platforms: assets/app.js below the folder
    // becomes "/assets/app.js".
    files["/" + entry.path().lexically_relative(dist).generic_string()] = bytes.str();
  }
  return files;
}

// The policy source that admits a script, computed here independently of the embedder.
std::string policy_source(const std::string& bytes) {
  // A policy source holds the base64 of the raw digest, not of its hex text, so the 64 hex digits
  // are first turned back into 32 bytes.
  const std::string hex = base::sha256_hex(bytes);
  std::string digest;
  // Two digits make one byte: "1f" becomes 31. The steps of two need an even number of digits,
  // which a SHA-256 digest has.
  for (std::size_t i = 0; i < hex.size(); i += 2) digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return "'sha256-" + base::encode_base64(digest) + "'";
}

TEST(EmbeddedAssets, EveryEntryDecompressesToTheBuiltFile) {
  const std::map<std::string, std::string> built = read_built_frontend();
  std::map<std::string, std::string> embedded;
  for (const EmbeddedFile& file : embedded_assets().files) {
    const Result<std::string> bytes = decompress(file);
    // Stops here on failure, because the lines below dereference the result.
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(bytes->size(), file.served_size) << file.path;
    embedded[std::string(file.path)] = *bytes;
  }
  // Comparing whole maps finds a file missing from the table, one that is no longer built and one
  // whose bytes differ.
  EXPECT_EQ(embedded, built);
}

TEST(EmbeddedAssets, HoldsThePageModuleStylesheetPreviewLanguagesAndIcon) {
  std::vector<std::string> kinds;
  for (const EmbeddedFile& file : embedded_assets().files) {
    const std::string path(file.path);
    // Drops what follows the first hyphen, so a name that changes with the file's content does not
    // matter: "/assets/index-abc.js" becomes "/assets/index". Without a hyphen, find returns npos
    // and substr keeps the whole path, as for "/index.html".
    const std::string name = path.substr(0, path.find('-'));
    kinds.push_back(name + " " + std::string(file.content_type));
    if (path == "/index.html") {
      EXPECT_TRUE(file.page_hashes.empty());
    }
  }
  // Sorting makes the order of the table irrelevant but keeps repeats, so the five texts chunks
  // must all be there.
  std::ranges::sort(kinds);
  // One chunk per page but the first, which the page module holds, one the pages share, and one of
  // texts per interface language but English.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{
                "/assets/ActivityScreen text/javascript", "/assets/CoverageList text/javascript",
                "/assets/DiagnosticsScreen text/javascript", "/assets/DownloadsScreen text/javascript",
                "/assets/DriversScreen text/javascript", "/assets/OfflineScreen text/javascript",
                "/assets/RecoveryScreen text/javascript", "/assets/SettingsScreen text/javascript",
                "/assets/UpdatesScreen text/javascript", "/assets/app image/png", "/assets/index text/css",
                "/assets/index text/javascript", "/assets/preview text/javascript", "/assets/texts text/javascript",
                "/assets/texts text/javascript", "/assets/texts text/javascript", "/assets/texts text/javascript",
                "/assets/texts text/javascript", "/index.html text/html"}));
}

TEST(EmbeddedAssets, ScriptHashesAdmitExactlyTheBuiltScripts) {
  // Both lists are sorted and compared whole, so a hash too many fails the test just as a missing
  // one does.
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : read_built_frontend()) {
    if (path.ends_with(".js")) expected.push_back(policy_source(bytes));
  }
  std::vector<std::string> embedded(embedded_assets().script_hashes.begin(), embedded_assets().script_hashes.end());
  std::ranges::sort(expected);
  std::ranges::sort(embedded);
  EXPECT_EQ(embedded, expected);
}

// A small table of our own, to exercise the serving rules independently of the built files.
class ServingRules : public ::testing::Test {
 protected:
  // A file before compression. The entries in files_ are made from these strings, so they have to
  // live as long as the table.
  struct Stored {
    std::string path;
    std::string content_type;
    std::string bytes;
  };

  // Works in two passes: the first fills compressed_, the second builds entries that refer to
  // those buffers and to stored_. Both members must stay in place while files_ is in use.
  void SetUp() override {
    for (const Stored& file : stored_) {
      std::vector<std::uint8_t> buffer(BrotliEncoderMaxCompressedSize(file.bytes.size()));
      // Goes in as the room in the buffer and comes back as the length written, to which the
      // buffer is then cut, so no unused bytes follow the compressed stream.
      std::size_t size = buffer.size();
      ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        file.bytes.size(), reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                                        &size, buffer.data()));
      buffer.resize(size);
      compressed_.push_back(std::move(buffer));
    }
    for (std::size_t i = 0; i < stored_.size(); ++i) {
      // Only pages carry hashes of their own. A script gets an empty span.
      const bool page = stored_[i].content_type == "text/html";
      files_.push_back({stored_[i].path, compressed_[i], stored_[i].bytes.size(), stored_[i].content_type,
                        page ? std::span<const std::string_view>(page_hashes_) : std::span<const std::string_view>()});
    }
  }

  // Built anew at each call, so a change a test makes to files_ shows in its next request.
  AssetTable table() const { return {files_, script_hashes_}; }

  // The page must stay first, because the damage test changes files_[0]. The space in the script's
  // name is there for the percent-decoding cases.
  const std::vector<Stored> stored_{
      {"/index.html", "text/html", "<p>page</p>"},
      {"/guide.html", "text/html", "<p>guide</p>"},
      {"/docs/index.html", "text/html", "<p>docs</p>"},
      {"/assets/app one.js", "text/javascript", "run();"},
  };
  const std::vector<std::string_view> script_hashes_{"'sha256-script'"};
  const std::vector<std::string_view> page_hashes_{"'sha256-inline'"};
  std::vector<std::vector<std::uint8_t>> compressed_;
  std::vector<EmbeddedFile> files_;
};

TEST_F(ServingRules, FindsTheFileOrFallsBackToThePage) {
  // The cases cover an exact path, one that lacks ".html", a folder with its own index.html, a
  // trailing slash, a missing leading slash and an escaped space. What matches no file gets the
  // main page, as does "%2", an escape cut short.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/guide", "/guide.html"},
      {"/guide/", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/assets/app%20one.js", "/assets/app one.js"},
      {"assets/app one.js", "/assets/app one.js"},
      {"/assets/app%2", "/index.html"},
      {"/drivers/details", "/index.html"},
  };
  for (const auto& [request, expected] : cases) {
    const Result<ServedAsset> served = serve_asset(table(), request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->path, expected) << request;
  }
}

TEST_F(ServingRules, ServesTheBytesWithTheirTypeAndPagesWithThePolicy) {
  const Result<ServedAsset> script = serve_asset(table(), "/assets/app%20one.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->bytes, "run();");
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(script->content_security_policy, "");

  // An unknown path is no error: it is answered with the main page, and so with that page's
  // policy.
  const Result<ServedAsset> page = serve_asset(table(), "/missing");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, "<p>page</p>");
  EXPECT_EQ(page->content_type, "text/html");
  // The hashes follow 'self' in script-src, first those of the whole table and then those of the
  // page itself.
  EXPECT_EQ(page->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-script' 'sha256-inline'; style-src 'self'; "
            "img-src 'self' data:; font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; "
            "base-uri 'none'; form-action 'none'; frame-src 'none'");
}

TEST_F(ServingRules, RefusesStoredBytesThatDoNotDecompressToTheServedSize) {
  // The page has 11 bytes, so the table now claims 12, one more than the stream yields.
  files_[0].served_size += 1;
  const Result<ServedAsset> longer = serve_asset(table(), "/");
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().text, "The embedded front-end file /index.html could not be decompressed.");

  // From 12 down to 10, one byte fewer than the stream yields. Too much data is refused as well as
  // too little.
  files_[0].served_size -= 2;
  EXPECT_FALSE(serve_asset(table(), "/"));

  const std::uint8_t garbage[] = {0xff, 0x00, 0x13};
  // The entry only refers to the array, which therefore has to outlive the request below.
  files_[0].compressed = garbage;
  EXPECT_FALSE(serve_asset(table(), "/"));
}

}  // namespace
}  // namespace quillet::context
