#pragma once

// Named kernel events used as machine-wide markers: holding one open means
// holding what it names, and creating one that already exists means someone
// else holds it. Such an event is never set, reset or waited on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::platform {

// Windows' answer when the named event existed before this creation.
inline constexpr std::uint32_t kErrorAlreadyExists = 183;

// Where CreateEventW answers a handle, the creation may still have found an
// existing event; both are told apart by `already_existed`, as Windows does
// with its last-error code.
class NamedEvent {
 public:
  struct Created;

  // CreateEventW (auto-reset, not signalled, not inheritable) with the security
  // descriptor given in SDDL. No handle: the failure's `code` is the Windows
  // error code. A handle to an event that existed comes back with
  // `already_existed` set; closing it is the caller's choice.
  static Result<Created> create(std::string_view name, std::string_view security_sddl);

  NamedEvent(NamedEvent&&) noexcept;
  NamedEvent& operator=(NamedEvent&&) noexcept;
  // Closes the handle; the event ends with its last handle anywhere.
  ~NamedEvent();

  // The handle a child started with it inherits (platform/child_process.h).
  std::intptr_t native_handle() const;

 private:
  struct Held;
  explicit NamedEvent(std::unique_ptr<Held> held);

  std::unique_ptr<Held> held_;
};

struct NamedEvent::Created {
  NamedEvent event;
  bool already_existed = false;
};

// Makes the namespace of the named event this user's alone before any event
// of it is created, as the event's security descriptor does on Windows: what
// holds the events must belong to the user and be closed to everyone else,
// for anyone who could replace an event could hold it beside its holder.
Result<void> restrict_named_events(std::string_view name);

// Where reading the process token's user stopped: the token could not be
// opened for query, or its user information could not be read.
enum class TokenUserStep { open_token, read_information };

struct TokenUserError {
  TokenUserStep step = TokenUserStep::open_token;
  Error error;
};

// The token's user as GetTokenInformation(TokenUser) answers it: the size of
// that information (0 when the token names no user) and the user SID's text
// form ("S-1-5-21-..."). Callers bound the size before they trust the text.
struct TokenUser {
  std::size_t information_bytes = 0;
  std::string sid;
};

[[nodiscard]] std::expected<TokenUser, TokenUserError> read_token_user();

// The text form of the calling process's user SID, for callers that need no
// more than that; failures carry the step's Windows error code.
Result<std::string> current_user_sid();

}  // namespace quillet::platform
