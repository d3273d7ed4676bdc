/*
 * Pins the constants that configuration() returns, so that a change to the product's identity, its
 * window, its security policies or its updater settings has to be made here too. The policies are
 * compared as formatted text, which fixes the order of their directives as well as their content.
 */
#include "context/configuration.h"

#include <gtest/gtest.h>

namespace quillet::context {
namespace {

TEST(Configuration, IdentityAndTheOneWindow) {
  const Configuration& config = configuration();
  EXPECT_EQ(config.product_name, "Quillet Driver");
  EXPECT_EQ(config.version, "2.0.4");
  EXPECT_EQ(config.identifier, "com.velmora.quillet-driver");
  // Stops the test if there is no window, since front() needs one.
  ASSERT_EQ(config.windows.size(), 1u);

  const WindowConfig& window = config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_FALSE(window.create);
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Quillet Driver");
  EXPECT_EQ(window.size, (WindowSize{1000, 700}));
  EXPECT_EQ(window.min_size, (WindowSize{820, 600}));
  // No largest size is set; the window is bounded only from below, at 820 by 600.
  EXPECT_FALSE(window.max_size.has_value());
  EXPECT_FALSE(window.decorations);
  // The last value is alpha, so the background is fully opaque.
  EXPECT_EQ(window.background_color, (Rgba{0x15, 0x17, 0x18, 0xff}));
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_FALSE(window.use_https_scheme);
}

TEST(Configuration, ContentSecurityPolicies) {
  const Configuration& config = configuration();
  EXPECT_EQ(format_policy(config.csp),
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
            "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'; "
            "frame-src 'none'");
  // The development policy differs on purpose: it admits inline scripts and styles and connections
  // to the development server over http and ws. It names neither font-src nor frame-src, so both
  // fall back to default-src 'self'.
  EXPECT_EQ(format_policy(config.dev_csp),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src ipc: http://ipc.localhost http://127.0.0.1:1436 "
            "ws://127.0.0.1:1436; object-src 'none'; base-uri 'none'; form-action 'none'");
  ASSERT_EQ(config.capabilities.size(), 1u);
  EXPECT_EQ(config.capabilities.front(), "main");
  // The same address and port stand in connect-src of the development policy above, so the two
  // have to change together.
  EXPECT_EQ(config.dev_url, "http://127.0.0.1:1436");
}

// The builds that run the tests are made without a release configuration, as every local build
// is: they carry no release key and no endpoint, so their window never asks an update server.
TEST(Configuration, Updater) {
  const UpdaterConfig& updater = configuration().updater;
  EXPECT_FALSE(updater.configured());
  EXPECT_TRUE(updater.endpoints.empty());
  EXPECT_TRUE(updater.pubkey.empty());
  constexpr std::string_view kEndpoints[] = {"https://updates.example/latest.json"};
  EXPECT_TRUE(
      (UpdaterConfig{.endpoints = kEndpoints, .pubkey = "", .install_mode = "", .installer_args = {}}.configured()));
  EXPECT_EQ(updater.install_mode, "basicUi");
  EXPECT_EQ(updater.installer_args[0], "/R");
}

}  // namespace
}  // namespace quillet::context
