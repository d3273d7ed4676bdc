#pragma once

// Micro-Star's board driver downloads, and the one mirror its download host may redirect to.

#include <string_view>

namespace quillet::vendors::msi::hosts {

inline constexpr std::string_view kMsiDownloadHost = "download.msi.com";
inline constexpr std::string_view kMsiMirrorHost = "download-2.msi.com";

}  // namespace quillet::vendors::msi::hosts
