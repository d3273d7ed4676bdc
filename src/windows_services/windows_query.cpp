#include "windows_services/windows_query.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/utf8.h"
#include "platform/machine_root.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "windows_services/utf16.h"

namespace quillet::windows_services {

namespace {

// GetSystemDirectoryW's buffer; a path as long as this is refused like a failed call.
inline constexpr std::size_t kMaxSystemDirectoryUnits = 32'768;
inline constexpr int kGzipLevel = 6;
// zlib's window bits for a gzip header and trailer around the deflate stream.
inline constexpr int kGzipWindowBits = 15 + 16;
inline constexpr int kGzipMemoryLevel = 8;
// Windows keeps about one page in an anonymous pipe; the request channel is kept
// as small so that a child that does not read its input behaves as it would there.
inline constexpr int kRequestBufferBytes = 4'096;
inline constexpr std::size_t kReadChunkBytes = 65'536;
// What TerminateProcess leaves as the exit code of a child that was stopped.
inline constexpr int kTerminatedExitCode = 1;

Result<std::string> gzip(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, kGzipWindowBits, kGzipMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("Cannot encode the embedded Windows query");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int wrote = deflate(&stream, Z_NO_FLUSH);
  const int finished = wrote == Z_OK ? deflate(&stream, Z_FINISH) : wrote;
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (wrote != Z_OK) {
    return fail("Cannot encode the embedded Windows query");
  }
  if (finished != Z_STREAM_END) {
    return fail("Cannot finish the embedded Windows query");
  }
  return out;
}

bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

// What one reader thread brings back from its pipe.
struct Capture {
  std::string bytes;
  std::optional<Error> error;
};

// Reads until end of file or one byte past the output bound, so that an overflow
// is seen without holding more; closing the pipe then makes further writes of
// the child fail instead of blocking.
void read_stream(platform::UniqueFd fd, Capture& capture) {
  std::array<char, kReadChunkBytes> buffer;
  while (capture.bytes.size() <= kMaxQueryOutputBytes) {
    const std::size_t room = std::min(buffer.size(), kMaxQueryOutputBytes + 1 - capture.bytes.size());
    const ssize_t got = ::read(fd.get(), buffer.data(), room);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      capture.error = Error{platform::system_error_text(errno)};
      return;
    }
    if (got == 0) {
      return;
    }
    capture.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// A started child that is stopped and reaped if the call leaves before it exits.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (running_) {
      terminate();
    }
  }

  pid_t pid() const { return pid_; }

  // Exit code once exited, nullopt while running; the error of the query itself.
  Result<std::optional<int>> try_wait() {
    int status = 0;
    pid_t reaped = 0;
    do {
      reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
      return platform::fail_system(errno);
    }
    if (reaped == 0) {
      return std::nullopt;
    }
    running_ = false;
    return exit_code(status);
  }

  // Stops the child with the exit code Windows would give it and waits for it.
  void terminate() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    running_ = false;
  }

 private:
  static int exit_code(int status) {
    if (WIFEXITED(status)) {
      return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kTerminatedExitCode;
  }

  pid_t pid_;
  bool running_ = true;
};

struct Pipe {
  platform::UniqueFd parent;
  platform::UniqueFd child;
};

Result<Pipe> make_output_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return platform::fail_system(errno);
  }
  return Pipe{platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

// The request travels over a socket pair rather than a pipe: send() with
// MSG_NOSIGNAL reports a child that closed its input as an error instead of
// raising SIGPIPE in the whole process.
Result<Pipe> make_request_channel() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return platform::fail_system(errno);
  }
  Pipe channel{platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
  const int size = kRequestBufferBytes;
  ::setsockopt(channel.parent.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::shutdown(channel.parent.get(), SHUT_RD);
  ::shutdown(channel.child.get(), SHUT_WR);
  return channel;
}

std::string environment_entry(std::string_view name, const std::filesystem::path& value) {
  return std::string(name) + "=" + value.string();
}

std::filesystem::path process_temp_folder() {
  const char* named = ::getenv("TMPDIR");
  return named != nullptr && named[0] != '\0' ? std::filesystem::path(named) : std::filesystem::path("/tmp");
}

Result<pid_t> spawn(const std::filesystem::path& program, const std::filesystem::path& working_folder,
                    std::vector<std::string>& arguments, std::vector<std::string>& environment, int input,
                    int output, int error) {
  posix_spawn_file_actions_t actions;
  if (int failed = posix_spawn_file_actions_init(&actions); failed != 0) {
    return platform::fail_system(failed);
  }
  std::vector<char*> argv;
  for (std::string& each : arguments) {
    argv.push_back(each.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& each : environment) {
    envp.push_back(each.data());
  }
  envp.push_back(nullptr);
  int failed = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  if (failed == 0) {
    failed = posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  }
  if (failed == 0) {
    failed = posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
  }
  if (failed == 0) {
    failed = posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  }
  pid_t pid = -1;
  if (failed == 0) {
    failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    return platform::fail_system(failed);
  }
  return pid;
}

// Sends what the request channel takes now; true once all of it is sent.
Result<bool> send_request(int fd, std::string_view& pending) {
  while (!pending.empty()) {
    const ssize_t sent = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    }
    if (sent < 0) {
      return platform::fail_system(errno);
    }
    pending.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

Result<EncodedCommand> encode_query_command(std::string_view script) {
  std::string wrapper;
  wrapper.reserve(kQueryWrapperStart.size() + script.size() + kQueryWrapperEnd.size());
  wrapper.append(kQueryWrapperStart).append(script).append(kQueryWrapperEnd);
  std::string plain = base::encode_base64(encode_utf16le(wrapper));
  if (plain.size() <= kMaxEncodedCommandChars) {
    return EncodedCommand{std::move(plain), false};
  }
  auto compressed = gzip(wrapper);
  if (!compressed) {
    return std::unexpected(compressed.error());
  }
  std::string bootstrap(kCompressedQueryStart);
  bootstrap.append(base::encode_base64(*compressed)).append(kCompressedQueryEnd);
  std::string encoded = base::encode_base64(encode_utf16le(bootstrap));
  if (encoded.size() > kMaxEncodedCommandChars) {
    return fail("The embedded Windows query exceeds the command-line limit.");
  }
  return EncodedCommand{std::move(encoded), true};
}

Result<std::string> run_windows_query(const QueryCall& call) {
  if (is_set(call.cancel)) {
    return fail(std::string(kScanStoppedText));
  }
  if (call.request && call.request->size() > kMaxQueryRequestBytes) {
    return fail("The operation request exceeds its limit.");
  }
  auto root = platform::current_machine_root();
  if (!root || root->system_directory().native().size() >= kMaxSystemDirectoryUnits) {
    return fail("Cannot resolve the Windows system directory.");
  }
  const std::filesystem::path system_directory = root->system_directory();
  const std::filesystem::path program = system_directory / "WindowsPowerShell/v1.0/powershell.exe";
  if (call.script.size() > kMaxQueryScriptBytes) {
    return fail("The embedded Windows query exceeds its source limit.");
  }
  auto command = encode_query_command(call.script);
  if (!command) {
    return std::unexpected(command.error());
  }
  const std::filesystem::path system_root = system_directory.parent_path();
  if (system_root.empty() || system_root == system_directory) {
    return fail("Invalid system path");
  }
  const std::filesystem::path temp = process_temp_folder();
  std::vector<std::string> environment = {
      environment_entry("SystemRoot", system_root),
      environment_entry("PATH", system_directory),
      environment_entry("PSModulePath", system_directory / "WindowsPowerShell/v1.0/Modules"),
      environment_entry("TEMP", temp),
      environment_entry("TMP", temp),
  };
  std::vector<std::string> arguments = {program.string(), "-NoLogo", "-NoProfile", "-NonInteractive",
                                        "-EncodedCommand", std::move(command->text)};

  const auto start_failure = [](const Error& error) {
    return fail("Cannot start the Windows inventory service: " + error.text);
  };
  Pipe request_channel;
  if (call.request) {
    auto made = make_request_channel();
    if (!made) {
      return start_failure(made.error());
    }
    request_channel = std::move(*made);
  } else {
    request_channel.child = platform::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!request_channel.child.valid()) {
      return start_failure(Error{platform::system_error_text(errno)});
    }
  }
  auto output_pipe = make_output_pipe();
  if (!output_pipe) {
    return start_failure(output_pipe.error());
  }
  auto error_pipe = make_output_pipe();
  if (!error_pipe) {
    return start_failure(error_pipe.error());
  }
  auto pid = spawn(program, system_directory, arguments, environment, request_channel.child.get(),
                   output_pipe->child.get(), error_pipe->child.get());
  if (!pid) {
    return start_failure(pid.error());
  }
  request_channel.child = platform::UniqueFd();
  output_pipe->child = platform::UniqueFd();
  error_pipe->child = platform::UniqueFd();
  Child child(*pid);

  // The readers run before any request byte is written and before the clock
  // starts: a child that fills its output before reading its input would
  // otherwise block us both, with no time-out running.
  Capture output;
  Capture errors;
  std::jthread output_reader;
  std::jthread error_reader;
  try {
    output_reader = std::jthread(read_stream, std::move(output_pipe->parent), std::ref(output));
  } catch (const std::system_error&) {
    child.terminate();
    return fail("Output reader failed");
  }
  try {
    error_reader = std::jthread(read_stream, std::move(error_pipe->parent), std::ref(errors));
  } catch (const std::system_error&) {
    child.terminate();
    output_reader.join();
    return fail("Error reader failed");
  }
  base::SystemMonotonicClock system_clock;
  base::MonotonicClock& clock = call.clock != nullptr ? *call.clock : system_clock;
  const std::chrono::nanoseconds started = clock.now();

  std::optional<int> exit_code;
  std::optional<Error> stopped;
  std::string_view pending = call.request.value_or(std::string_view());
  const platform::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  if (!process.valid()) {
    stopped = Error{platform::system_error_text(errno)};
  } else if (is_set(call.cancel)) {
    stopped = Error{std::string(kScanStoppedText)};
  }
  while (!stopped) {
    auto state = child.try_wait();
    if (!state) {
      stopped = state.error();
      break;
    }
    if (*state) {
      exit_code = **state;
      break;
    }
    if (clock.now() - started >= call.timeout) {
      stopped = Error{std::string(kQueryTimedOutText)};
      break;
    }
    std::array<pollfd, 2> watched{{{process.get(), POLLIN, 0}, {request_channel.parent.get(), POLLOUT, 0}}};
    const nfds_t count = request_channel.parent.valid() ? 2 : 1;
    ::poll(watched.data(), count, static_cast<int>(kQueryPollInterval.count()));
    if (count == 2 && watched[1].revents != 0) {
      auto sent = send_request(request_channel.parent.get(), pending);
      if (!sent) {
        stopped = sent.error();
        break;
      }
      if (*sent) {
        // Closing the channel ends the script's read of its input.
        request_channel.parent = platform::UniqueFd();
      }
    }
    if (is_set(call.cancel)) {
      stopped = Error{std::string(kScanStoppedText)};
    }
  }
  if (stopped) {
    child.terminate();
  }
  request_channel.parent = platform::UniqueFd();
  output_reader.join();
  error_reader.join();
  if (stopped) {
    return std::unexpected(std::move(*stopped));
  }
  if (output.error) {
    return std::unexpected(std::move(*output.error));
  }
  if (errors.error) {
    return std::unexpected(std::move(*errors.error));
  }
  if (output.bytes.size() > kMaxQueryOutputBytes || errors.bytes.size() > kMaxQueryOutputBytes) {
    return fail("Windows returned more data than expected.");
  }
  if (*exit_code == 0) {
    if (!base::is_valid_utf8(output.bytes)) {
      return fail("Windows returned invalid text encoding.");
    }
    return std::move(output.bytes);
  }
  const std::string error_text = replace_invalid_utf8(errors.bytes);
  return fail(std::string(kQueryFailedPrefix) + std::string(base::cut_at_scalar_values(error_text, kMaxQueryErrorChars)));
}

}  // namespace quillet::windows_services
