#pragma once

// Starting this program again with administrator rights, or another program as
// the user, and following the process that then runs: the launcher waits for
// it, reads its end and, when it must, ends it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillet::platform {

// The Windows error ShellExecuteExW leaves when the user declines the prompt.
inline constexpr int kErrorCancelled = 1223;

// ShellExecuteExW with the verb "runas", hidden, no UI of its own, waiting for
// the start (SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI).
struct ElevatedStart {
  std::filesystem::path program;
  // The parameter text, one argument each.
  std::vector<std::string> parameters;
  std::filesystem::path working_folder;
};

// A process held by its identity (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION):
// its id cannot be taken over by another process while this lives.
// CreateProcessW of a Win32 image as a new process of this user with this
// process's token, the creation flag CREATE_NO_WINDOW and no handles inherited.
struct UserProcessStart {
  std::string image;
  // After the program name, one argument each.
  std::vector<std::string> arguments;
  std::filesystem::path working_folder;
};

class ProcessHandle {
 public:
  // OpenProcess of a running process.
  static Result<ProcessHandle> open(std::int64_t process_id);
  ProcessHandle(ProcessHandle&&) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) noexcept;
  ~ProcessHandle();

  std::int64_t id() const;
  // Waits at most `slice` for the process to end; true once it has ended.
  Result<bool> wait(std::chrono::milliseconds slice);
  // GetExitCodeProcess of an ended process this one started; none when it
  // cannot be read.
  std::optional<int> exit_code() const;
  // QueryFullProcessImageNameW.
  Result<std::filesystem::path> image_path() const;
  // TerminateProcess, then waits for the end, so that nothing is left running.
  void terminate();

 private:
  friend Result<std::optional<ProcessHandle>> shell_execute_elevated(const ElevatedStart& start);
  friend Result<ProcessHandle> create_user_process(const UserProcessStart& start);
  struct Held;
  explicit ProcessHandle(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

std::int64_t current_process_id();

// Whether this process's token is elevated (TokenElevation): a failure of kind
// unavailable when the token cannot be opened, of another kind when
// TokenElevation cannot be read.
Result<bool> process_token_elevated();

// A failure carries the Windows error as its code (kErrorCancelled when the
// user declined). Windows may accept the start and still return no process
// handle: that answers none.
Result<std::optional<ProcessHandle>> shell_execute_elevated(const ElevatedStart& start);

// The process runs on after this one ends; the handle only follows it.
Result<ProcessHandle> create_user_process(const UserProcessStart& start);

}  // namespace quillet::platform
