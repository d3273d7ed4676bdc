/*
 * Carries messages between two processes over Unix sequenced-packet sockets, with many failures
 * given as Windows error codes. Server and client both turn a pipe name into a socket path through
 * the same check and the same private folder. The server is created first and then polled for its
 * one client; the client polls until the server's name is there. Both sides end up with a
 * PipeConnection, whose reads and writes do not wait and move whole messages. An empty optional
 * means "not yet" throughout, while an error means that trying again as before is not expected to
 * help.
 */
#include "platform/local_pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/linux/standin/machine_root.h"
#include "platform/linux/test_seams.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {
namespace {

// Pipes are sequenced-packet sockets in one folder of the machine root that
// only this user may enter, so their paths are never open to others.
inline constexpr std::string_view kPipesFolder = "named-pipes";
// hold_pipes_folder refuses a folder that gives group or others any permission, so a wider mode
// here would make it reject its own folder.
inline constexpr mode_t kPipesFolderMode = 0700;
// Pipe names are short; a longer leaf is no name this program makes.
inline constexpr std::size_t kMaxPipeLeafBytes = 80;
inline constexpr int kPipeFileNotFound = 2;
inline constexpr int kPipeAccessDenied = 5;
inline constexpr int kPipeInvalidName = 123;
inline constexpr int kPipeBusy = 231;
inline constexpr int kPipeInvalidParameter = 87;

// `what` comes without a full stop: code 123 with "The pipe name is not valid" reads "The pipe
// name is not valid (Windows 123)." Only a broken pipe has the kind io, which lets callers tell a
// closed pipe from one that was refused.
std::unexpected<Error> fail_pipe(int code, std::string_view what) {
  return std::unexpected(Error{.text = std::string(what) + " (Windows " + std::to_string(code) + ").",
                               .kind = code == kErrorBrokenPipe ? ErrorKind::io : ErrorKind::unavailable,
                               .code = code});
}

// The leaf becomes a file name under the pipes' folder, so a slash must not pass. Dots are allowed
// within a name, which is why "." and ".." are refused by themselves.
bool is_pipe_leaf(std::string_view leaf) {
  if (leaf.empty() || leaf.size() > kMaxPipeLeafBytes || leaf == "." || leaf == "..") return false;
  for (char each : leaf) {
    if (!((each >= 'a' && each <= 'z') || (each >= 'A' && each <= 'Z') || (each >= '0' && each <= '9') || each == '.' ||
          each == '-' || each == '_'))
      return false;
  }
  return true;
}

// The folder held open; refused when it is a link, not ours or open to others.
Result<UniqueFd> hold_pipes_folder() {
  auto root = current_machine_root();
  if (!root) return fail(root.error());
  const std::filesystem::path folder = root->folder() / kPipesFolder;
  // A folder left by an earlier run is fine here; its owner and mode are checked below, after the
  // open.
  if (::mkdir(folder.c_str(), kPipesFolderMode) != 0 && errno != EEXIST) {
    return fail_pipe(kPipeAccessDenied, "The pipe folder cannot be made");
  }
  // O_PATH is enough, as the descriptor only serves fstat and as the base of paths.
  UniqueFd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!held.valid()) return fail_pipe(kPipeAccessDenied, "The pipe folder cannot be opened");
  struct stat info {};
  // The check is made on the open descriptor, so the folder checked is the one used later. Mode
  // 0700 passes; 0750 leaves 050 under the mask and is refused.
  if (::fstat(held.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail_pipe(kPipeAccessDenied, "The pipe folder is open to other users");
  }
  return held;
}

// The address names the folder by its descriptor number, so `folder` must stay open for as long as
// the address is used.
struct PipeAddress {
  UniqueFd folder;
  sockaddr_un address{};
  socklen_t length = 0;
};

Result<PipeAddress> pipe_address(std::string_view name) {
  if (!name.starts_with(kPipeNamespace) || !is_pipe_leaf(name.substr(kPipeNamespace.size()))) {
    return fail_pipe(kPipeInvalidName, "The pipe name is not valid");
  }
  auto folder = hold_pipes_folder();
  if (!folder) return fail(folder.error());
  // The held folder gives a short path, whatever the machine root's depth.
  const std::string path =
      "/proc/self/fd/" + std::to_string(folder->get()) + "/" + std::string(name.substr(kPipeNamespace.size()));
  PipeAddress address{.folder = std::move(*folder)};
  // The path must leave room for its closing null. With a one-digit descriptor and the longest
  // leaf it takes 14 + 1 + 1 + 80 = 96 bytes, and 97 with the null, within the 108 that Linux
  // gives sun_path.
  if (path.size() >= sizeof(address.address.sun_path)) return fail_pipe(kPipeInvalidName, "The pipe name is too long");
  address.address.sun_family = AF_UNIX;
  std::memcpy(address.address.sun_path, path.c_str(), path.size() + 1);
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

// One hook for the whole process, with no lock: it must not be replaced while another thread may
// be making a pipe call.
std::function<std::uint32_t(std::string_view)>& pipe_call_hook() {
  static std::function<std::uint32_t(std::string_view)> hook;
  return hook;
}

// 0 lets the real call go ahead; any other value is taken as the Windows code to fail with.
std::uint32_t injected_pipe_failure(std::string_view call) { return pipe_call_hook() ? pipe_call_hook()(call) : 0; }

UniqueFd message_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)); }

}  // namespace

struct PipeConnection::Held {
  UniqueFd socket;
};

PipeConnection::PipeConnection(std::unique_ptr<Held> held) : held_(std::move(held)) {}
PipeConnection::PipeConnection(PipeConnection&&) noexcept = default;
PipeConnection& PipeConnection::operator=(PipeConnection&&) noexcept = default;
PipeConnection::~PipeConnection() = default;

// The socket is made non-blocking at its creation; here it must also be the
// message kind, the one a reply is read whole from.
Result<void> PipeConnection::configure_message_mode() {
  if (const std::uint32_t injected = injected_pipe_failure("SetNamedPipeHandleState"); injected != 0) {
    return fail_pipe(static_cast<int>(injected), "The pipe mode cannot be set");
  }
  // The other status flags are read first and kept, since F_SETFL replaces them together.
  const int flags = ::fcntl(held_->socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(held_->socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail_system(errno);
  int type = 0;
  socklen_t length = sizeof(type);
  if (::getsockopt(held_->socket.get(), SOL_SOCKET, SO_TYPE, &type, &length) != 0) return fail_system(errno);
  if (type != SOCK_SEQPACKET) return fail_pipe(kPipeInvalidParameter, "The pipe does not carry messages");
  return {};
}

// The kernel records these credentials when the connection is set up, so the id is of the process
// that connected or listened, even if the socket was since passed on. An id of 0, as for a peer
// this process cannot see, is reported as ESRCH.
Result<std::int64_t> PipeConnection::peer_process_id() const {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(held_->socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return fail_system(errno);
  if (peer.pid <= 0) return fail_system(ESRCH);
  return static_cast<std::int64_t>(peer.pid);
}

// The message goes out whole or not at all, and a full socket buffer is an error, not a wait.
// MSG_NOSIGNAL turns a closed peer into EPIPE where SIGPIPE would end the process. `bytes` must
// not be empty: read_message takes a length of 0 as the close.
Result<std::size_t> PipeConnection::write_message(std::string_view bytes) {
  const ssize_t sent = ::send(held_->socket.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) return errno == EPIPE ? fail_pipe(kErrorBrokenPipe, "The pipe is closed") : fail_system(errno);
  return static_cast<std::size_t>(sent);
}

Result<std::optional<std::string>> PipeConnection::read_message(std::size_t max_bytes) {
  std::string buffer(max_bytes, '\0');
  // MSG_TRUNC answers the message's whole length, so a longer one is seen.
  const ssize_t got = ::recv(held_->socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::string>();
    return errno == ECONNRESET ? fail_pipe(kErrorBrokenPipe, "The pipe is closed") : fail_system(errno);
  }
  // This program never sends an empty message: none is the other end's close.
  if (got == 0) return fail_pipe(kErrorBrokenPipe, "The pipe is closed");
  // With a limit of 100, a message of 150 gives `got` 150 and fails here. The receive has already
  // taken it off the socket, so it cannot be read again with a larger limit.
  if (static_cast<std::size_t>(got) > max_bytes) return fail_pipe(kErrorMoreData, "The pipe message is too long");
  buffer.resize(static_cast<std::size_t>(got));
  return std::optional<std::string>(std::move(buffer));
}

struct PipeServer::Held {
  PipeAddress address;
  UniqueFd listener;
  std::string leaf;
  bool listening = true;

  // Runs from accept, close and the destructor, but acts once: a second unlink could remove the
  // name of a newer server. The folder descriptor must still be open here, as the name is removed
  // through it.
  void stop_listening() {
    if (!listening) return;
    listening = false;
    ::unlinkat(address.folder.get(), leaf.c_str(), 0);
    listener = UniqueFd();
  }
  ~Held() { stop_listening(); }
};

PipeServer::PipeServer(std::unique_ptr<Held> held) : held_(std::move(held)) {}
PipeServer::PipeServer(PipeServer&&) noexcept = default;
PipeServer& PipeServer::operator=(PipeServer&&) noexcept = default;
PipeServer::~PipeServer() = default;

// The descriptor has no stand-in of its own: the pipes' folder is this user's alone.
Result<PipeServer> PipeServer::create(std::string_view name, std::string_view /*security_sddl*/) {
  auto address = pipe_address(name);
  if (!address) return fail(address.error());
  UniqueFd listener = message_socket();
  if (!listener.valid()) return fail_system(errno);
  // bind refuses an existing name: the first instance is ours or there is none.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
    return errno == EADDRINUSE ? fail_pipe(kPipeAccessDenied, "The pipe exists already") : fail_system(errno);
  }
  // From here on the bound name is ours, and Held's destructor removes it if listen fails. Held is
  // not made before bind succeeds, or a refused bind would remove the other server's name.
  auto held = std::make_unique<Held>();
  held->address = std::move(*address);
  held->listener = std::move(listener);
  held->leaf = std::string(name.substr(kPipeNamespace.size()));
  if (::listen(held->listener.get(), 1) != 0) return fail_system(errno);
  return PipeServer(std::move(held));
}

// May be called repeatedly and on a moved-from server. A later accept on a closed server fails
// with kPipeBusy.
void PipeServer::close() {
  if (held_) held_->stop_listening();
}

Result<std::optional<PipeConnection>> PipeServer::accept() {
  if (!held_->listening) return fail_pipe(kPipeBusy, "The pipe has its client already");
  // An accepted socket does not inherit these flags from the listener on Linux, so they are given
  // again.
  UniqueFd client(::accept4(held_->listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!client.valid()) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<PipeConnection>();
    return fail_system(errno);
  }
  // One instance: the name goes away with the first client.
  held_->stop_listening();
  return std::optional<PipeConnection>(
      PipeConnection(std::make_unique<PipeConnection::Held>(PipeConnection::Held{std::move(client)})));
}

// Makes and checks the folder ahead of use; the descriptor is dropped, and each later create or
// connect checks again.
Result<void> bind_pipes_to_user() {
  auto folder = hold_pipes_folder();
  if (!folder) return fail(folder.error());
  return {};
}

Result<std::optional<PipeConnection>> connect_pipe(std::string_view name) {
  auto address = pipe_address(name);
  if (!address) return fail(address.error());
  UniqueFd socket = message_socket();
  if (!socket.valid()) return fail_system(errno);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
    // No name yet, a name with nobody listening, or a full queue: in each case the server may
    // still become ready, so the caller can try again.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return std::optional<PipeConnection>();
    return fail_system(errno);
  }
  return std::optional<PipeConnection>(
      PipeConnection(std::make_unique<PipeConnection::Held>(PipeConnection::Held{std::move(socket)})));
}

namespace test_seam {

// An empty function removes the hook.
void set_pipe_call_hook(std::function<std::uint32_t(std::string_view call)> hook) {
  pipe_call_hook() = std::move(hook);
}

}  // namespace test_seam

}  // namespace quillet::platform
