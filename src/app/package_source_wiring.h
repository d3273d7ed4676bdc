#pragma once

// The download sources' descriptions of their own packages, registered with
// the shared download layer once at start: one line per source.

namespace quillet::app {

void register_package_sources();

}  // namespace quillet::app
