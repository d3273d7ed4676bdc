// The desktop shell's pure rules: the origin guard, the tray's words and the start-up report.

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "desktop/desktop_app.h"
#include "desktop/origin_check.h"
#include "desktop/tray_texts.h"

namespace quillet::desktop {
namespace {

// A parsed address and the expected verdict. The name is printed when a case fails.
struct OriginCase {
  const char* name;
  ParsedUrl url;
  bool accepted;
};

TEST(OriginCheck, AcceptsOnlyTheFrontEndsOwnOriginsWithoutPortOrUser) {
  // Scheme and host must fit together: "quillet" goes with "localhost", http and https with
  // "quillet.localhost". A port is refused even where it is the default, as 80 is for http, and an
  // empty password counts as a password because it is present.
  const OriginCase cases[] = {
      {"custom scheme", {.scheme = "quillet", .host = "localhost"}, true},
      {"loopback name over http", {.scheme = "http", .host = "quillet.localhost"}, true},
      {"loopback name over https", {.scheme = "https", .host = "quillet.localhost"}, true},
      {"custom scheme with a port", {.scheme = "quillet", .host = "localhost", .port = 8080}, false},
      {"loopback name with a port", {.scheme = "http", .host = "quillet.localhost", .port = 80}, false},
      {"user name", {.scheme = "quillet", .user_name = "user", .host = "localhost"}, false},
      {"empty password", {.scheme = "http", .password = "", .host = "quillet.localhost"}, false},
      {"public site", {.scheme = "https", .host = "example.org"}, false},
      {"loopback address", {.scheme = "http", .host = "127.0.0.1"}, false},
      {"custom scheme, other host", {.scheme = "quillet", .host = "quillet.localhost"}, false},
      {"plain localhost", {.scheme = "http", .host = "localhost"}, false},
      {"about:blank", {.scheme = "about"}, false},
      {"file", {.scheme = "file"}, false},
      {"ftp with the name", {.scheme = "ftp", .host = "quillet.localhost"}, false},
  };
  for (const OriginCase& each : cases) {
    EXPECT_EQ(is_app_origin_url(each.url), each.accepted) << each.name;
  }
}

TEST(TrayTexts, TheFirstTwoLowerCaseBytesChooseTheLanguage) {
  // Only the first two bytes count, so "pt-BR" is read as "pt" and "de-AT" as "de". Upper case is
  // not folded: "IT" gets English, as do an empty tag and one of a single letter.
  const struct {
    const char* language;
    const char* open;
  } cases[] = {
      {"en", "Open Quillet Driver"},      {"fr", "Ouvrir Quillet Driver"},  {"pt-BR", "Abrir Quillet Driver"},
      {"de-AT", "Quillet Driver öffnen"}, {"it", "Apri Quillet Driver"},    {"es", "Abrir Quillet Driver"},
      {"IT", "Open Quillet Driver"},      {"en-GB", "Open Quillet Driver"}, {"", "Open Quillet Driver"},
      {"p", "Open Quillet Driver"},
  };
  for (const auto& each : cases) EXPECT_EQ(tray_menu_texts(each.language).open, each.open) << each.language;

  const TrayTexts french = tray_menu_texts("fr");
  EXPECT_EQ(french.background, "Continuer en arrière-plan");
  EXPECT_EQ(french.exit, "Quitter Quillet Driver");
  // Typographic apostrophes and quotation marks, not ASCII ones.
  EXPECT_NE(french.body.find("près de l’horloge"), std::string_view::npos);
  // German has its own pair of quotation marks, low at the start and high at the end.
  EXPECT_NE(tray_menu_texts("de").body.find("„Quillet Driver beenden“"), std::string_view::npos);
  // The English text keeps the plain ASCII apostrophe, unlike the French one.
  EXPECT_NE(tray_menu_texts("en").body.find("icon's menu"), std::string_view::npos);
}

TEST(StartupFailure, TheMessageBoxCutsTheErrorAtScalarValuesNotBytes) {
  std::string error;
  // Each "é" takes two bytes in UTF-8, so the error has 1,300 scalar values in 2,600 bytes, and
  // counting bytes would give a different cut.
  for (int i = 0; i < 1'300; ++i) error += "é";
  const std::string message = startup_failure_message(error);
  const std::string heading = "Quillet Driver could not start.\n\n";
  ASSERT_TRUE(message.starts_with(heading));
  // The heading is taken off first, because the limit of 1,200 applies to the error alone. What
  // remains is 2,400 bytes.
  const std::string shown = message.substr(heading.size());
  EXPECT_EQ(base::count_scalar_values(shown), 1'200u);
  // A cut inside a character would leave half of it at the end and make the text invalid.
  EXPECT_TRUE(base::is_valid_utf8(shown));
  // An error below the limit is shown whole, with nothing added after it.
  EXPECT_EQ(startup_failure_message("short"), heading + "short");
}

}  // namespace
}  // namespace quillet::desktop
