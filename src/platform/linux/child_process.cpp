#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/linux/system_error.h"
#include "platform/linux/test_seams.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {
namespace {

inline constexpr std::size_t kReadChunkBytes = 65'536;
// How long the readers may go on after the child's process group is gone; a
// descendant that left the group could otherwise hold the pipes open forever.
inline constexpr std::chrono::seconds kReaderDeadline{2};
// How often a reader looks whether it has been given up on.
inline constexpr int kReaderPollMilliseconds = 50;
// What TerminateProcess leaves as the exit code of a child that was stopped.
inline constexpr int kTerminatedExitCode = 1;

bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

// What one reader thread brings back from its pipe.
struct Capture {
  std::string bytes;
  std::optional<Error> error;
  std::atomic<bool> done{false};
};

// Reads until end of file, one byte past the bound (so that an overflow is seen
// without holding more) or until `abandon` is set; closing the pipe then makes
// further writes of the child fail instead of blocking.
void read_until_end(int fd, std::size_t bound, bool drain, Capture& capture, const std::atomic<bool>& abandon) {
  std::array<char, kReadChunkBytes> buffer;
  while (drain || capture.bytes.size() <= bound) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, kReaderPollMilliseconds);
    if (ready < 0 && errno != EINTR) {
      capture.error = fail_system(errno).error();
      return;
    }
    if (ready <= 0) {
      if (abandon.load(std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    const std::size_t kept = std::min(capture.bytes.size(), bound + 1);
    const std::size_t room = drain ? buffer.size() : std::min(buffer.size(), bound + 1 - kept);
    const ssize_t got = ::read(fd, buffer.data(), room);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      capture.error = fail_system(errno).error();
      return;
    }
    if (got == 0) {
      return;
    }
    capture.bytes.append(buffer.data(), std::min(static_cast<std::size_t>(got), bound + 1 - kept));
  }
}

void read_stream(UniqueFd fd, std::size_t bound, bool drain, Capture& capture, const std::atomic<bool>& abandon) {
  read_until_end(fd.get(), bound, drain, capture, abandon);
  capture.done = true;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kTerminatedExitCode;
}

struct Pipe {
  UniqueFd parent;
  UniqueFd child;
};

Result<Pipe> make_output_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return fail_system(errno);
  }
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// The input travels over a socket pair rather than a pipe: send() with
// MSG_NOSIGNAL reports a child that closed its input as an error instead of
// raising SIGPIPE in the whole process.
Result<Pipe> make_input_channel(std::size_t buffer_bytes) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail_system(errno);
  }
  Pipe channel{UniqueFd(ends[0]), UniqueFd(ends[1])};
  const int size = static_cast<int>(buffer_bytes);
  ::setsockopt(channel.parent.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::shutdown(channel.parent.get(), SHUT_RD);
  ::shutdown(channel.child.get(), SHUT_WR);
  return channel;
}

Result<pid_t> spawn(ChildProgram& program, int input, int output, int error) {
  posix_spawn_file_actions_t actions;
  if (int failed = posix_spawn_file_actions_init(&actions); failed != 0) {
    return fail_system(failed);
  }
  std::vector<char*> argv;
  for (std::string& each : program.arguments) {
    argv.push_back(each.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& each : program.environment) {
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
  // Duplicating a descriptor onto itself clears its close-on-exec flag in the
  // child alone: the child holds the events, and no other child of ours does.
  for (const NamedEvent* event : program.inherited_events) {
    if (failed == 0) {
      const int fd = static_cast<int>(event->native_handle());
      failed = posix_spawn_file_actions_adddup2(&actions, fd, fd);
    }
  }
  if (failed == 0) {
    failed = posix_spawn_file_actions_addchdir_np(&actions, program.working_folder.c_str());
  }
  // The child leads a process group of its own, so that stopping it stops
  // whatever it started too.
  posix_spawnattr_t attributes;
  if (failed == 0) {
    failed = posix_spawnattr_init(&attributes);
  }
  if (failed == 0) {
    failed = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (failed == 0) {
      failed = posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    if (failed == 0) {
      failed = posix_spawn(&pid, program.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      return fail_system(failed);
    }
    return pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  return fail_system(failed);
}

// Sends what the input channel takes now; true once all of it is sent.
Result<bool> send_input(int fd, std::string_view& pending) {
  while (!pending.empty()) {
    const ssize_t sent = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    }
    if (sent < 0) {
      return fail_system(errno);
    }
    pending.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

struct Child::Started {
  Started(pid_t started_pid, UniqueFd input_channel, UniqueFd output_pipe, UniqueFd error_pipe)
      : pid(started_pid),
        input(std::move(input_channel)),
        output(std::move(output_pipe)),
        errors(std::move(error_pipe)) {}
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (running) {
      terminate();
    }
  }

  // The exit code once exited, nullopt while running. What the child left
  // running in its group is stopped before the child is reaped, while its
  // unreaped process still holds the group's number.
  Result<std::optional<int>> try_wait() {
    siginfo_t info{};
    int waited = 0;
    do {
      waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      return fail_system(errno);
    }
    if (info.si_pid == 0) {
      return std::nullopt;
    }
    ::kill(-pid, SIGKILL);
    return reap();
  }

  // Stops the child and its process group and waits for the child.
  void terminate() {
    ::kill(-pid, SIGKILL);
    reap();
  }

  int reap() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    running = false;
    exit_code = exit_code_of(status);
    return *exit_code;
  }

  pid_t pid;
  bool running = true;
  // Kept once the child is reaped, for a caller that asks again.
  std::optional<int> exit_code;
  // The parent's ends: the input channel (invalid when there is no input), the outputs.
  UniqueFd input;
  UniqueFd output;
  UniqueFd errors;
};

struct ChildInput::Held {
  UniqueFd channel;
};

ChildInput::ChildInput(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ChildInput::ChildInput(ChildInput&&) noexcept = default;
ChildInput& ChildInput::operator=(ChildInput&&) noexcept = default;
ChildInput::~ChildInput() = default;

Result<bool> ChildInput::write_within(std::string_view& pending, std::chrono::milliseconds wait) {
  auto sent = send_input(held_->channel.get(), pending);
  if (!sent || *sent) return sent;
  pollfd writable{held_->channel.get(), POLLOUT, 0};
  if (::poll(&writable, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR) return fail_system(errno);
  return send_input(held_->channel.get(), pending);
}

std::function<int(std::string_view)>& child_read_hook() {
  static std::function<int(std::string_view)> hook;
  return hook;
}

struct ChildOutput::Held {
  UniqueFd pipe;
  // "output" or "errors", as a test's hook is told.
  std::string_view stream;
};

ChildOutput::ChildOutput(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ChildOutput::ChildOutput(ChildOutput&&) noexcept = default;
ChildOutput& ChildOutput::operator=(ChildOutput&&) noexcept = default;
ChildOutput::~ChildOutput() = default;

Result<std::size_t> ChildOutput::read(std::span<char> buffer) {
  if (child_read_hook()) {
    if (const int injected = child_read_hook()(held_->stream); injected != 0) return fail_system(injected);
  }
  while (true) {
    const ssize_t got = ::read(held_->pipe.get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail_system(errno);
  }
}

Child::Child(std::unique_ptr<Started> started) : started_(std::move(started)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Result<Child> Child::start(ChildProgram program) {
  Pipe input_channel;
  if (program.takes_input) {
    auto made = make_input_channel(program.input_buffer_bytes);
    if (!made) {
      return std::unexpected(made.error());
    }
    input_channel = std::move(*made);
  } else {
    input_channel.child = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input_channel.child.valid()) {
      return fail_system(errno);
    }
  }
  auto output_pipe = make_output_pipe();
  if (!output_pipe) {
    return std::unexpected(output_pipe.error());
  }
  auto error_pipe = make_output_pipe();
  if (!error_pipe) {
    return std::unexpected(error_pipe.error());
  }
  auto pid = spawn(program, input_channel.child.get(), output_pipe->child.get(), error_pipe->child.get());
  if (!pid) {
    return std::unexpected(pid.error());
  }
  return Child(std::make_unique<Started>(*pid, std::move(input_channel.parent), std::move(output_pipe->parent),
                                         std::move(error_pipe->parent)));
}

std::optional<ChildInput> Child::take_input() {
  if (!started_->input.valid()) return std::nullopt;
  return ChildInput(std::make_unique<ChildInput::Held>(ChildInput::Held{std::move(started_->input)}));
}

std::optional<ChildOutput> Child::take_output() {
  if (!started_->output.valid()) return std::nullopt;
  return ChildOutput(std::make_unique<ChildOutput::Held>(ChildOutput::Held{std::move(started_->output), "output"}));
}

std::optional<ChildOutput> Child::take_errors() {
  if (!started_->errors.valid()) return std::nullopt;
  return ChildOutput(std::make_unique<ChildOutput::Held>(ChildOutput::Held{std::move(started_->errors), "errors"}));
}

Result<std::optional<int>> Child::try_wait() {
  if (!started_->running) return started_->exit_code;
  return started_->try_wait();
}

Result<int> Child::wait() {
  if (!started_->running) return started_->exit_code.value_or(kTerminatedExitCode);
  siginfo_t info{};
  int waited = 0;
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(started_->pid), &info, WEXITED | WNOWAIT);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return fail_system(errno);
  ::kill(-started_->pid, SIGKILL);
  return started_->reap();
}

void Child::terminate() {
  if (started_->running) started_->terminate();
}

Result<ChildOutcome> Child::run(const ChildRun& run) {
  Started& child = *started_;
  // The readers run before any input byte is written and before the clock
  // starts: a child that fills its output before reading its input would
  // otherwise block us both, with no time-out running.
  Capture output;
  Capture errors;
  std::atomic<bool> abandon{false};
  std::jthread output_reader;
  std::jthread error_reader;
  try {
    output_reader = std::jthread(read_stream, std::move(child.output), run.max_output_bytes, run.drain_past_bound,
                                 std::ref(output), std::cref(abandon));
  } catch (const std::system_error&) {
    child.terminate();
    return fail("Output reader failed");
  }
  try {
    error_reader = std::jthread(read_stream, std::move(child.errors), run.max_output_bytes, run.drain_past_bound,
                                std::ref(errors), std::cref(abandon));
  } catch (const std::system_error&) {
    child.terminate();
    abandon = true;
    output_reader.join();
    return fail("Error reader failed");
  }
  base::SystemMonotonicClock system_clock;
  base::MonotonicClock& clock = run.clock != nullptr ? *run.clock : system_clock;
  const std::chrono::nanoseconds started = clock.now();

  std::optional<int> exited;
  std::optional<ChildStop> stop;
  std::optional<Error> failed;
  std::optional<Error> input_error;
  std::string_view pending = run.input;
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  if (!process.valid()) {
    failed = fail_system(errno).error();
  } else if (is_set(run.cancel)) {
    stop = ChildStop::Cancelled;
  }
  while (!failed && !stop) {
    auto state = child.try_wait();
    if (!state) {
      failed = state.error();
      break;
    }
    if (*state) {
      exited = **state;
      break;
    }
    if (clock.now() - started >= run.timeout) {
      stop = ChildStop::TimedOut;
      break;
    }
    std::array<pollfd, 2> watched{{{process.get(), POLLIN, 0}, {child.input.get(), POLLOUT, 0}}};
    const nfds_t count = child.input.valid() ? 2 : 1;
    ::poll(watched.data(), count, static_cast<int>(run.poll_interval.count()));
    if (count == 2 && watched[1].revents != 0) {
      auto sent = send_input(child.input.get(), pending);
      if (!sent && run.keep_running_on_input_failure) {
        input_error = sent.error();
        child.input = UniqueFd();
      } else if (!sent) {
        failed = sent.error();
        break;
      } else if (*sent) {
        // Closing the channel ends the child's read of its input.
        child.input = UniqueFd();
      }
    }
    if (is_set(run.cancel)) {
      stop = ChildStop::Cancelled;
    }
  }
  if (failed || stop) {
    child.terminate();
  }
  child.input = UniqueFd();
  // The readers end at end of file, which a descendant outside the group can
  // hold off; past the deadline they are given up on.
  const auto reader_deadline = std::chrono::steady_clock::now() + kReaderDeadline;
  while (!(output.done && errors.done) && std::chrono::steady_clock::now() < reader_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReaderPollMilliseconds));
  }
  abandon = true;
  output_reader.join();
  error_reader.join();
  if (failed) {
    return std::unexpected(std::move(*failed));
  }
  ChildOutcome outcome;
  if (stop) {
    outcome.stopped = stop;
    return outcome;
  }
  if (output.error) {
    return std::unexpected(std::move(*output.error));
  }
  if (errors.error) {
    return std::unexpected(std::move(*errors.error));
  }
  outcome.exit_code = *exited;
  outcome.output = std::move(output.bytes);
  outcome.errors = std::move(errors.bytes);
  outcome.input_error = std::move(input_error);
  return outcome;
}

namespace test_seam {

void set_child_read_hook(std::function<int(std::string_view stream)> hook) { child_read_hook() = std::move(hook); }

}  // namespace test_seam

}  // namespace quillet::platform
