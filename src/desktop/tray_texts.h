#pragma once

// The tray's words in the front-end's six languages.

#include <string_view>

namespace quillet::desktop {

struct TrayTexts {
  std::string_view open;
  std::string_view exit;
  std::string_view title;  // the notice's caption
  std::string_view body;   // the notice's text
  std::string_view background;
};

// The first two bytes of the language decide, in lower case only; anything else is English.
TrayTexts tray_menu_texts(std::string_view language);

}  // namespace quillet::desktop
