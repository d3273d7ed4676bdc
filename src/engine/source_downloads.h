#pragma once

// The download registry now lives with the sources it registers.

#include "sources/source_downloads.h"

namespace quillet::engine {

using sources::SourceDownload;
using sources::SourceDownloads;

}  // namespace quillet::engine
