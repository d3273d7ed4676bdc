#pragma once

// A thread whose stack size the caller chooses, for work that needs more stack
// than the system gives a new thread by default.

#include <cstddef>
#include <functional>

namespace quillet::platform {

// Runs work on a new thread with a stack of stack_bytes and waits for it to end.
// False when no such thread could be made; work has then not run.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace quillet::platform
