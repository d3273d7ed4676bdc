#include "desktop/origin_check.h"

namespace quillet::desktop {

bool is_app_origin_url(const ParsedUrl& url) {
  if (!url.user_name.empty() || url.password || url.port) return false;
  if (url.scheme == kAppScheme) return url.host == kAppSchemeHost;
  // An address literal never equals the name, so the loopback address itself is refused.
  return (url.scheme == "http" || url.scheme == "https") && url.host == kAppLoopbackHost;
}

}  // namespace quillet::desktop
