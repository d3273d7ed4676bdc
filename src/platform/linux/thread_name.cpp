#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace quillet::platform {

// The system keeps 15 bytes and a terminating zero.
constexpr std::size_t kMaxThreadNameBytes = 15;

void name_current_thread(std::string_view name) {
  const std::string kept(name.substr(0, kMaxThreadNameBytes));
  // A name is an aid, not a requirement: a refusal changes nothing else.
  (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace quillet::platform
