#pragma once

// Named pipes of the local machine in message mode, reached only by processes
// of this user. The identity of the process at the other end comes from the
// system, never from what it sends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::platform {

// Every pipe name lies in the pipe namespace.
inline constexpr std::string_view kPipeNamespace = "\\\\.\\pipe\\";

// The Windows errors a pipe read answers beyond the system's own.
inline constexpr int kErrorBrokenPipe = 109;
inline constexpr int kErrorMoreData = 234;

class PipeConnection {
 public:
  PipeConnection(PipeConnection&&) noexcept;
  PipeConnection& operator=(PipeConnection&&) noexcept;
  ~PipeConnection();

  // SetNamedPipeHandleState to message reads without waiting, on a client's
  // end before its first read.
  Result<void> configure_message_mode();
  // GetNamedPipeClientProcessId on the server's end, GetNamedPipeServerProcessId
  // on the client's.
  Result<std::int64_t> peer_process_id() const;
  // One message, whole; answers how many bytes went.
  Result<std::size_t> write_message(std::string_view bytes);
  // One message without waiting: none when nothing has arrived yet. The other
  // end gone fails with kErrorBrokenPipe, a message longer than `max_bytes`
  // with kErrorMoreData.
  Result<std::optional<std::string>> read_message(std::size_t max_bytes);

 private:
  friend class PipeServer;
  friend Result<std::optional<PipeConnection>> connect_pipe(std::string_view name);
  struct Held;
  explicit PipeConnection(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The server end: the first and only instance of its name, local clients only,
// non-blocking. Dropping it disconnects and removes the name.
class PipeServer {
 public:
  // Fails when the name exists already, so nobody can have made it first.
  // `security_sddl` is the pipe's descriptor.
  static Result<PipeServer> create(std::string_view name, std::string_view security_sddl);
  PipeServer(PipeServer&&) noexcept;
  PipeServer& operator=(PipeServer&&) noexcept;
  ~PipeServer();

  // ConnectNamedPipe without waiting: the one client, or none yet. Once a
  // client is taken no other can connect.
  Result<std::optional<PipeConnection>> accept();
  // Stops listening and frees the name at once, as dropping would.
  void close();

 private:
  struct Held;
  explicit PipeServer(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// Makes the pipes this user's alone before a server is created: what holds
// them must belong to the user and be closed to everyone else. A pipe that
// cannot be bound to its user is never created.
Result<void> bind_pipes_to_user();

// CreateFileW on the pipe: none while no server listens under the name or its
// one instance is taken (ERROR_FILE_NOT_FOUND, ERROR_PIPE_BUSY).
Result<std::optional<PipeConnection>> connect_pipe(std::string_view name);

}  // namespace quillet::platform
