#include "platform/named_event.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/linux/standin/machine_root.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {
namespace {

// A named event is a lock file under the machine root, one folder per kernel
// namespace: the flock on its open file description is the open event. Like an
// event handle it passes to a child that inherits the descriptor, and it ends
// with the last holder, a crashed one included.
inline constexpr std::string_view kEventsFolder = "named-events";
inline constexpr mode_t kEventFolderMode = 0700;
inline constexpr mode_t kEventFileMode = 0600;

// The Windows error codes CreateEventW answers for what the open can meet.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorGenericFailure = 31;

std::unexpected<Error> fail_windows(std::uint32_t code) {
  return std::unexpected(Error{.text = "The named event cannot be created (Windows " + std::to_string(code) + ").",
                               .kind = ErrorKind::unavailable,
                               .code = static_cast<int>(code)});
}

std::uint32_t windows_code(int errnum) {
  return errnum == EACCES || errnum == EPERM ? kErrorAccessDenied : kErrorGenericFailure;
}

bool is_plain_event_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// TOKEN_USER on 64-bit Windows: a pointer and the attributes, then the SID's
// revision, count and authority, and four bytes per subauthority.
inline constexpr std::size_t kTokenUserHeaderBytes = 16;
inline constexpr std::size_t kSidHeaderBytes = 8;
inline constexpr std::size_t kSubauthorityBytes = 4;
// "S", the revision and the authority come before the subauthorities.
inline constexpr std::size_t kSidLeadingFields = 3;

// What the token's user information takes for this SID; none for a token
// that names no user.
std::size_t token_user_bytes(std::string_view sid) {
  if (sid.empty()) return 0;
  const std::size_t fields = static_cast<std::size_t>(std::count(sid.begin(), sid.end(), '-')) + 1;
  const std::size_t subauthorities = fields > kSidLeadingFields ? fields - kSidLeadingFields : 0;
  return kTokenUserHeaderBytes + kSidHeaderBytes + kSubauthorityBytes * subauthorities;
}

struct EventName {
  std::string_view space;
  std::string_view leaf;
};

std::optional<EventName> split_event_name(std::string_view name) {
  const std::size_t separator = name.find('\\');
  const EventName split{.space = separator == std::string_view::npos ? "Local" : name.substr(0, separator),
                        .leaf = separator == std::string_view::npos ? name : name.substr(separator + 1)};
  if (!is_plain_event_name(split.space) || !is_plain_event_name(split.leaf)) return std::nullopt;
  return split;
}

// The namespace's folder held open, made if missing; refused when it or the
// events folder above it is a link, another user's or open to others.
Result<UniqueFd> hold_event_namespace(std::string_view space) {
  auto root = current_machine_root();
  if (!root) return fail_windows(kErrorGenericFailure);
  const std::filesystem::path events = root->folder() / kEventsFolder;
  UniqueFd held;
  for (const std::filesystem::path& each : {events, events / space}) {
    if (::mkdir(each.c_str(), kEventFolderMode) != 0 && errno != EEXIST) return fail_windows(windows_code(errno));
    held = UniqueFd(::open(each.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid()) return fail_windows(windows_code(errno));
    struct stat info {};
    if (::fstat(held.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
      return fail_windows(kErrorAccessDenied);
    }
  }
  return held;
}

}  // namespace

struct NamedEvent::Held {
  UniqueFd file;
};

NamedEvent::NamedEvent(std::unique_ptr<Held> held) : held_(std::move(held)) {}
NamedEvent::NamedEvent(NamedEvent&&) noexcept = default;
NamedEvent& NamedEvent::operator=(NamedEvent&&) noexcept = default;
NamedEvent::~NamedEvent() = default;

std::intptr_t NamedEvent::native_handle() const { return held_->file.get(); }

Result<void> restrict_named_events(std::string_view name) {
  const std::optional<EventName> split = split_event_name(name);
  if (!split) return fail_windows(kErrorInvalidName);
  auto held = hold_event_namespace(split->space);
  if (!held) return std::unexpected(held.error());
  return {};
}

// The SDDL's access rules stand in as the namespace's folder, the user's alone.
Result<NamedEvent::Created> NamedEvent::create(std::string_view name, std::string_view /*security_sddl*/) {
  const std::optional<EventName> split = split_event_name(name);
  if (!split) return fail_windows(kErrorInvalidName);
  auto held_folder = hold_event_namespace(split->space);
  if (!held_folder) return std::unexpected(held_folder.error());
  UniqueFd file(::openat(held_folder->get(), std::string(split->leaf).c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kEventFileMode));
  if (!file.valid()) return fail_windows(windows_code(errno));
  bool existed = false;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail_windows(windows_code(errno));
    existed = true;
  }
  return Created{.event = NamedEvent(std::make_unique<Held>(Held{std::move(file)})), .already_existed = existed};
}

std::expected<TokenUser, TokenUserError> read_token_user() {
  // The token is the machine's signed-in user, as the machine root records it.
  auto root = current_machine_root();
  if (!root) return std::unexpected(TokenUserError{TokenUserStep::open_token, root.error()});
  auto facts = root->read_machine();
  if (!facts) return std::unexpected(TokenUserError{TokenUserStep::read_information, facts.error()});
  return TokenUser{.information_bytes = token_user_bytes(facts->user_sid), .sid = facts->user_sid};
}

Result<std::string> current_user_sid() {
  auto user = read_token_user();
  if (!user) return std::unexpected(user.error().error);
  return std::move(user->sid);
}

}  // namespace quillet::platform
