/*
 * Runs work on a new thread with a stack of the requested size and waits for it to finish; false
 * means the work never ran.
 */
#include "platform/thread_stack.h"

#include <pthread.h>

namespace quillet::platform {
namespace {

void* run_work(void* argument) {
  (*static_cast<const std::function<void()>*>(argument))();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
      pthread_create(&thread, &attributes, run_work, const_cast<void*>(static_cast<const void*>(&work))) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  // The thread holds only the address of `work`, so the caller must stay here until it is done.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace quillet::platform
