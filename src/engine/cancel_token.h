#pragma once

// The cancel token now lives with the sources that watch it.

#include "sources/cancel_token.h"

namespace quillet::engine {

using sources::CancelToken;

}  // namespace quillet::engine
