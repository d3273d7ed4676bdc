#include "platform/elevation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "json/record.h"
#include "platform/linux/standin/machine_drives.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/system_error.h"
#include "platform/linux/unique_fd.h"
#include "platform/state_file.h"

extern char** environ;

namespace quillet::platform {
namespace {

// What the machine root makes of the elevation prompt: the user approves it
// (the default), declines it, Windows fails the start with `errorCode`, or
// accepts it and returns no process handle (nothing is started then).
inline constexpr std::string_view kElevationFile = "elevation.json";
inline constexpr std::uint64_t kMaxElevationFileBytes = 4'096;
inline constexpr int kElevationGenericFailure = 31;
// A process the stand-in's prompt started carries an elevated token: this
// variable, which its own children inherit as they would the token.
inline constexpr std::string_view kElevatedTokenVariable = "QUILLET_ELEVATED_TOKEN";
// Values of that variable for a token Windows will not open, and one whose
// elevation it will not tell.
inline constexpr std::string_view kUnopenableToken = "unopenable";
inline constexpr std::string_view kUnreadableToken = "unreadable";
// CreateProcessW's error for an image that is no program of this machine.
inline constexpr int kErrorBadExeFormat = 193;

struct ElevationAnswer {
  std::string answer = "approve";
  std::uint32_t error_code = kElevationGenericFailure;

  static const json::RecordTable<ElevationAnswer> json_table;
};

const json::RecordTable<ElevationAnswer> ElevationAnswer::json_table{
    "ElevationAnswer", json::Strict, json::field("answer", &ElevationAnswer::answer, json::defaulted),
    json::field("errorCode", &ElevationAnswer::error_code, json::defaulted)};

std::unexpected<Error> fail_elevation(int code) {
  return std::unexpected(Error{.text = "The elevated start failed (Windows " + std::to_string(code) + ").",
                               .kind = code == kErrorCancelled ? ErrorKind::cancelled : ErrorKind::unavailable,
                               .code = code});
}

Result<ElevationAnswer> read_elevation_answer() {
  auto root = current_machine_root();
  if (!root) return fail(root.error());
  auto text = read_state_file_if_present(root->file(kElevationFile), kMaxElevationFileBytes,
                                         "Cannot read the elevation answer: ");
  if (!text) return fail(text.error());
  if (!*text) return ElevationAnswer{};
  return json::read<ElevationAnswer>(**text);
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Starts a program as Windows starts one without a console of the caller's:
// standard streams lead nowhere and no other descriptor passes. The system's
// error number on failure, 0 on success.
int spawn_hidden(const std::filesystem::path& program, std::vector<std::string> arguments,
                 std::vector<std::string> environment, const std::filesystem::path& working_folder, short flags,
                 pid_t& pid) {
  std::vector<char*> argv;
  for (std::string& each : arguments) argv.push_back(each.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& each : environment) envp.push_back(each.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  for (int stream : {0, 1, 2}) {
    ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  ::posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  ::posix_spawnattr_setflags(&attributes, flags);
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

// The host program that stands for a Windows image, or nothing.
std::optional<std::string> program_for_image(const DesktopSession& session, std::string_view image) {
  for (const auto& [name, program] : session.programs) {
    if (base::equal_ignore_ascii_case(name, image)) return program;
  }
  return std::nullopt;
}

// The host program that runs the file `program`: the one the desktop names for
// the Windows image the file is, or else the file itself.
Result<std::filesystem::path> host_program_of(const std::filesystem::path& program) {
  auto image = windows_path_of(program);
  if (!image) return program;
  auto root = current_machine_root();
  if (!root) return fail(root.error());
  auto session = root->read_desktop();
  if (!session) return fail(session.error());
  const std::optional<std::string> host = program_for_image(*session, *image);
  return host ? std::filesystem::path(*host) : program;
}

}  // namespace

struct ProcessHandle::Held {
  std::int64_t id = 0;
  UniqueFd pidfd;
  // Only a child of this process can be reaped and its exit code read.
  bool child = false;
  bool ended = false;
  std::optional<int> exit_code;
};

ProcessHandle::ProcessHandle(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

Result<ProcessHandle> ProcessHandle::open(std::int64_t process_id) {
  if (process_id <= 0) return fail_system(ESRCH);
  UniqueFd pidfd(open_pidfd(static_cast<pid_t>(process_id)));
  if (!pidfd.valid()) return fail_system(errno);
  return ProcessHandle(std::make_unique<Held>(
      Held{.id = process_id, .pidfd = std::move(pidfd), .child = false, .ended = false, .exit_code = std::nullopt}));
}

std::int64_t ProcessHandle::id() const { return held_->id; }

Result<bool> ProcessHandle::wait(std::chrono::milliseconds slice) {
  if (held_->ended) return true;
  pollfd watch{.fd = held_->pidfd.get(), .events = POLLIN, .revents = 0};
  const int ready = ::poll(&watch, 1, static_cast<int>(slice.count()));
  if (ready < 0) return errno == EINTR ? Result<bool>(false) : Result<bool>(fail_system(errno));
  if (ready == 0) return false;
  held_->ended = true;
  if (held_->child) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(held_->pidfd.get()), &info, WEXITED) == 0) {
      held_->exit_code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    }
  }
  return true;
}

std::optional<int> ProcessHandle::exit_code() const { return held_->exit_code; }

Result<std::filesystem::path> ProcessHandle::image_path() const {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(held_->id) + "/exe", error);
  if (error) return fail_system(error.value());
  // The id may have passed to another process once the held one ended.
  pollfd watch{.fd = held_->pidfd.get(), .events = POLLIN, .revents = 0};
  if (::poll(&watch, 1, 0) != 0) return fail_system(ESRCH);
  return running_image_file(path);
}

void ProcessHandle::terminate() {
  if (held_->ended) return;
  if (::syscall(SYS_pidfd_send_signal, held_->pidfd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) return;
  // A killed process ends at once; the wait only collects it.
  while (true) {
    auto ended = wait(std::chrono::milliseconds(1000));
    if (!ended || *ended) return;
  }
}

std::int64_t current_process_id() { return ::getpid(); }

Result<bool> process_token_elevated() {
  const char* marked = std::getenv(std::string(kElevatedTokenVariable).c_str());
  const std::string_view token = marked == nullptr ? std::string_view() : std::string_view(marked);
  if (token == kUnopenableToken) return fail(ErrorKind::unavailable, "The process token cannot be opened.");
  if (token == kUnreadableToken) return fail(ErrorKind::io, "The token's elevation cannot be read.");
  return token == "1";
}

// The stand-in of the elevation prompt asks the machine root for the user's
// answer, then starts the program as Windows would: hidden, with no console
// of the caller's (standard streams lead nowhere), in the working folder.
Result<std::optional<ProcessHandle>> shell_execute_elevated(const ElevatedStart& start) {
  auto answer = read_elevation_answer();
  if (!answer) return fail_elevation(kElevationGenericFailure);
  if (answer->answer == "decline") return fail_elevation(kErrorCancelled);
  if (answer->answer == "fail") return fail_elevation(static_cast<int>(answer->error_code));
  if (answer->answer == "approveWithoutHandle") return std::optional<ProcessHandle>();
  if (answer->answer != "approve") return fail_elevation(kElevationGenericFailure);

  // An installed image runs as the host program the desktop names for it, which
  // knows itself as that image again (running_image_file).
  auto program = host_program_of(start.program);
  if (!program) return fail_elevation(kElevationGenericFailure);
  std::vector<std::string> arguments{program->string()};
  arguments.insert(arguments.end(), start.parameters.begin(), start.parameters.end());
  std::vector<std::string> environment{std::string(kElevatedTokenVariable) + "=1"};
  for (char** each = environ; *each != nullptr; ++each) {
    if (!std::string_view(*each).starts_with(std::string(kElevatedTokenVariable) + "="))
      environment.emplace_back(*each);
  }
  pid_t pid = 0;
  const int spawned = spawn_hidden(*program, arguments, environment, start.working_folder, 0, pid);
  if (spawned != 0) return fail_elevation(spawned == ENOENT ? 2 : kElevationGenericFailure);

  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd.valid()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail_elevation(kElevationGenericFailure);
  }
  return std::optional<ProcessHandle>(ProcessHandle(std::make_unique<ProcessHandle::Held>(ProcessHandle::Held{
      .id = pid, .pidfd = std::move(pidfd), .child = true, .ended = false, .exit_code = std::nullopt})));
}

Result<ProcessHandle> create_user_process(const UserProcessStart& start) {
  auto root = current_machine_root();
  if (!root) return fail(root.error());
  auto session = root->read_desktop();
  if (!session) return fail(session.error());
  const std::optional<std::string> program = program_for_image(*session, start.image);
  if (!program) {
    return std::unexpected(Error{.text = "The image is not a program this machine can run (Windows error 193).",
                                 .kind = ErrorKind::invalid,
                                 .code = kErrorBadExeFormat});
  }
  std::vector<std::string> arguments{*program};
  arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
  std::vector<std::string> environment;
  for (char** each = environ; *each != nullptr; ++each) environment.emplace_back(*each);
  pid_t pid = 0;
  // A session of its own, so that nothing sent to this program's terminal ends it.
  const int spawned = spawn_hidden(*program, arguments, environment, start.working_folder, POSIX_SPAWN_SETSID, pid);
  if (spawned != 0) return fail_system(spawned);
  UniqueFd pidfd(open_pidfd(pid));
  // The recorded image is what later finds the process as the program it stands for.
  auto recorded = pidfd.valid() ? record_image_process(*root, pid, start.image) : Result<void>(fail_system(errno));
  if (!recorded) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(recorded.error());
  }
  return ProcessHandle(std::make_unique<ProcessHandle::Held>(ProcessHandle::Held{
      .id = pid, .pidfd = std::move(pidfd), .child = true, .ended = false, .exit_code = std::nullopt}));
}

}  // namespace quillet::platform
