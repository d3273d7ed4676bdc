#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
// How often a reader looks whether it has been given up on.
inline constexpr int kReaderPollMilliseconds = 50;
// What TerminateProcess leaves as the exit code of a child that was stopped.
inline constexpr int kTerminatedExitCode = 1;
// What the job answers when it ended its child from outside, as for a child killed outright.
inline constexpr int kJobEndedExitCode = 128 + SIGKILL;
// What a job answers that could not start its child; the parent has its reason already.
inline constexpr int kJobNotStartedExitCode = 127;
// The one word the parent sends its job: let the child run on and go.
inline constexpr char kLeaveRunningWord = 'r';
// The job reads its list of children in pieces of this size.
inline constexpr std::size_t kChildListChunkBytes = 512;
// The job's own children, which as their subreaper are all of its descendants
// whose parents have gone.
inline constexpr char kChildListPath[] = "/proc/thread-self/children";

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

// Everything the job needs to start the program, made before the fork: the
// job is a copy of a process with many threads and may not allocate.
struct SpawnPlan {
  SpawnPlan() = default;
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
  ~SpawnPlan() {
    if (actions_made) posix_spawn_file_actions_destroy(&actions);
    if (attributes_made) posix_spawnattr_destroy(&attributes);
  }

  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_made = false;
  bool attributes_made = false;
  std::vector<char*> argv;
  std::vector<char*> envp;
  // In ascending order: the descriptors the job keeps until the program has started.
  std::vector<int> kept;
};

Result<void> plan_spawn(SpawnPlan& plan, ChildProgram& program, int input, int output, int error, int job) {
  if (int failed = posix_spawn_file_actions_init(&plan.actions); failed != 0) {
    return fail_system(failed);
  }
  plan.actions_made = true;
  if (int failed = posix_spawnattr_init(&plan.attributes); failed != 0) {
    return fail_system(failed);
  }
  plan.attributes_made = true;
  for (std::string& each : program.arguments) {
    plan.argv.push_back(each.data());
  }
  plan.argv.push_back(nullptr);
  for (std::string& each : program.environment) {
    plan.envp.push_back(each.data());
  }
  plan.envp.push_back(nullptr);
  plan.kept = {job, input, output, error};
  int failed = posix_spawn_file_actions_adddup2(&plan.actions, input, STDIN_FILENO);
  if (failed == 0) {
    failed = posix_spawn_file_actions_adddup2(&plan.actions, output, STDOUT_FILENO);
  }
  if (failed == 0) {
    failed = posix_spawn_file_actions_adddup2(&plan.actions, error, STDERR_FILENO);
  }
  // Duplicating a descriptor onto itself clears its close-on-exec flag in the
  // child alone: the child holds the events, and no other child of ours does.
  for (const NamedEvent* event : program.inherited_events) {
    const int fd = static_cast<int>(event->native_handle());
    plan.kept.push_back(fd);
    if (failed == 0) {
      failed = posix_spawn_file_actions_adddup2(&plan.actions, fd, fd);
    }
  }
  if (failed == 0) {
    failed = posix_spawn_file_actions_addchdir_np(&plan.actions, program.working_folder.c_str());
  }
  // The child leads a process group of its own, apart from the job, so that
  // the terminal's signals to our group do not reach it.
  if (failed == 0) {
    failed = posix_spawnattr_setflags(&plan.attributes, POSIX_SPAWN_SETPGROUP);
  }
  if (failed == 0) {
    failed = posix_spawnattr_setpgroup(&plan.attributes, 0);
  }
  if (failed != 0) {
    return fail_system(failed);
  }
  std::sort(plan.kept.begin(), plan.kept.end());
  plan.kept.erase(std::unique(plan.kept.begin(), plan.kept.end()), plan.kept.end());
  return {};
}

// What follows runs in the job only, between fork and _exit: system calls and
// nothing that allocates or takes a lock.

void close_descriptors(unsigned int first, unsigned int last) {
  if (first > last || ::close_range(first, last, 0) == 0) {
    return;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return;
  }
  const rlim_t end = std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(last) + 1);
  for (rlim_t fd = first; fd < end; ++fd) {
    ::close(static_cast<int>(fd));
  }
}

// Closes every descriptor but the `count` ascending ones of `kept`: the fork
// copied all of the parent's, among them other calls' pipes and jobs, which
// must end when their own owners let them go.
void close_all_but(const int* kept, std::size_t count) {
  unsigned int from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto each = static_cast<unsigned int>(kept[i]);
    if (each > from) {
      close_descriptors(from, each - 1);
    }
    from = each + 1;
  }
  close_descriptors(from, ~0U);
}

// Kills the job's children once; false when they cannot be listed.
bool kill_children() {
  const int list = ::open(kChildListPath, O_RDONLY | O_CLOEXEC);
  if (list < 0) {
    return false;
  }
  char chunk[kChildListChunkBytes];
  pid_t pid = 0;
  while (true) {
    const ssize_t got = ::read(list, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] >= '0' && chunk[i] <= '9') {
        pid = pid * 10 + (chunk[i] - '0');
      } else {
        if (pid > 0) {
          ::kill(pid, SIGKILL);
        }
        pid = 0;
      }
    }
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
  }
  ::close(list);
  return true;
}

// Ends every process below the job. The children die; as the subreaper the job
// inherits their children in their place and kills those in the next round,
// until none is left. Without the list, the child's own group is what can be ended.
void end_descendants(pid_t child) {
  while (true) {
    const bool listed = kill_children();
    if (!listed && child > 0) {
      ::kill(-child, SIGKILL);
    }
    int status = 0;
    pid_t reaped = 0;
    do {
      reaped = ::waitpid(-1, &status, listed ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped <= 0) {
      return;
    }
  }
}

// The job: the stand-in of a Windows job object that ends its processes when
// its last handle closes. It starts the program, reports the start on `job`
// and then watches both the program and `job`: once the program exits, or the
// parent closes its end (ending the call, or the parent itself ending), every
// process below the job is killed before the job exits with the program's code.
[[noreturn]] void run_job(const SpawnPlan& plan, const char* program, int job) {
  // The handlers are the parent's code, which this copy must not run.
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) != 0) {
      continue;
    }
    const bool handled =
        (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL);
    if (handled || number == SIGCHLD) {
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      ::sigaction(number, &plain, nullptr);
    }
  }
  ::setpgid(0, 0);
  close_all_but(plan.kept.data(), plan.kept.size());
  int failed = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? 0 : errno;
  pid_t child = -1;
  if (failed == 0) {
    failed = posix_spawn(&child, program, &plan.actions, &plan.attributes, plan.argv.data(), plan.envp.data());
  }
  int process = -1;
  if (failed == 0) {
    process = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (process < 0) {
      failed = errno;
      end_descendants(child);
    }
  }
  ::send(job, &failed, sizeof failed, MSG_NOSIGNAL);
  if (failed != 0) {
    ::_exit(kJobNotStartedExitCode);
  }
  // The program holds its streams and events now; the job keeps only its own two.
  const int own[] = {std::min(job, process), std::max(job, process)};
  close_all_but(own, 2);
  while (true) {
    std::array<pollfd, 2> watched{{{job, POLLIN, 0}, {process, POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      end_descendants(child);
      ::_exit(kJobEndedExitCode);
    }
    if (watched[1].revents != 0) {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      end_descendants(child);
      ::_exit(exit_code_of(status));
    }
    if (watched[0].revents != 0) {
      char word = 0;
      const ssize_t got = ::recv(job, &word, 1, 0);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // Leaving, the job hands what runs below it to the system's reaper unharmed.
      if (got == 1 && word == kLeaveRunningWord) {
        ::_exit(0);
      }
      end_descendants(child);
      ::_exit(kJobEndedExitCode);
    }
  }
}

// Starts the job, which starts the program; answers the job's process once the
// program runs, or the reason it could not start.
Result<pid_t> spawn(ChildProgram& program, int input, int output, int error, UniqueFd& job) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail_system(errno);
  }
  job = UniqueFd(ends[0]);
  UniqueFd job_end(ends[1]);
  SpawnPlan plan;
  if (auto planned = plan_spawn(plan, program, input, output, error, job_end.get()); !planned) {
    return std::unexpected(planned.error());
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    return fail_system(errno);
  }
  if (pid == 0) {
    run_job(plan, program.program.c_str(), job_end.get());
  }
  job_end = UniqueFd();
  int report = 0;
  std::size_t received = 0;
  while (received < sizeof report) {
    const ssize_t got = ::recv(job.get(), reinterpret_cast<char*>(&report) + received, sizeof report - received, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    received += static_cast<std::size_t>(got);
  }
  if (received < sizeof report || report != 0) {
    job = UniqueFd();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (received < sizeof report) {
      return fail("The process that holds the child ended before the child started.");
    }
    return fail_system(report);
  }
  return pid;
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
  Started(pid_t job_pid, UniqueFd job_channel, UniqueFd input_channel, UniqueFd output_pipe, UniqueFd error_pipe)
      : pid(job_pid),
        job(std::move(job_channel)),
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

  // The exit code once exited, nullopt while running. The job exits only once
  // the child and everything below it have ended.
  Result<std::optional<int>> try_wait() {
    int status = 0;
    pid_t waited = 0;
    do {
      waited = ::waitpid(pid, &status, WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      return fail_system(errno);
    }
    if (waited == 0) {
      return std::nullopt;
    }
    return ended(status);
  }

  Result<int> wait() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        return fail_system(errno);
      }
    }
    return ended(status);
  }

  // Closing the job's channel makes the job end the child and all below it.
  void terminate() {
    job = UniqueFd();
    reap();
  }

  // Tells the job to go without ending anything. A job that has ended by
  // itself meanwhile does not read the word, and needs none.
  void leave_running() {
    const char word = kLeaveRunningWord;
    ::send(job.get(), &word, 1, MSG_NOSIGNAL);
    job = UniqueFd();
    reap();
  }

  void reap() {
    int status = 0;
    pid_t waited = 0;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      running = false;
      exit_code = kTerminatedExitCode;
      return;
    }
    ended(status);
  }

  int ended(int status) {
    running = false;
    job = UniqueFd();
    exit_code = exit_code_of(status);
    return *exit_code;
  }

  // The job's process, which stands for the child: the child's own process is
  // the job's to watch.
  pid_t pid;
  bool running = true;
  // Kept once the job is reaped, for a caller that asks again.
  std::optional<int> exit_code;
  // The parent's end of the job's channel; closing it ends the job.
  UniqueFd job;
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

std::function<int()>& child_wait_hook() {
  static std::function<int()> hook;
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
  UniqueFd job;
  auto pid = spawn(program, input_channel.child.get(), output_pipe->child.get(), error_pipe->child.get(), job);
  if (!pid) {
    return std::unexpected(pid.error());
  }
  return Child(std::make_unique<Started>(*pid, std::move(job), std::move(input_channel.parent),
                                         std::move(output_pipe->parent), std::move(error_pipe->parent)));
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
  if (child_wait_hook()) {
    if (const int injected = child_wait_hook()(); injected != 0) return fail_system(injected);
  }
  return started_->wait();
}

void Child::terminate() {
  if (started_->running) started_->terminate();
}

void Child::leave_running() && {
  if (started_->running) started_->leave_running();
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

  // How long the run had gone at the last reading of its clock.
  std::chrono::nanoseconds elapsed{};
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
    elapsed = clock.now() - started;
    if (elapsed >= run.timeout) {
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
  // The job has ended every descendant, so the pipes are at their end unless
  // one was handed outside the job; the readers are waited for no longer than
  // the call's own time-out allows.
  const std::chrono::nanoseconds reader_allowance =
      elapsed < run.timeout ? run.timeout - elapsed : std::chrono::nanoseconds{};
  const auto readers_waited_from = std::chrono::steady_clock::now();
  while (!(output.done && errors.done) && std::chrono::steady_clock::now() - readers_waited_from < reader_allowance) {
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

void set_child_wait_hook(std::function<int()> hook) { child_wait_hook() = std::move(hook); }

}  // namespace test_seam

}  // namespace quillet::platform
