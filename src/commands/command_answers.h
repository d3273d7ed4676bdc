#pragma once

// The steps that command bodies share: reading the engine and arguments in the same order, and
// writing an operation's record as the command's answer. They name no operation of their own, so
// the composition root's commands use them too.

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "commands/dispatch_command.h"
#include "json/record.h"

namespace quillet::commands {

// A command's record as its answer; a failed step passes its own text on.
template <class T>
Result<std::string> answer_record(Result<T> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return json::write_checked(*outcome);
}

// An operation's record through its writer; a failed operation passes its own text on.
template <class T>
Result<std::string> answer_with(Result<T> outcome, Result<std::string> (*write)(const T&)) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return write(*outcome);
}

// A command over one named entry of a service: the engine first, then the text argument `key`; a
// service this build lacks answers that it is not built.
template <class Service, class Answer, class Operation>
Result<std::string> run_entry_command(CommandRequest& request, Service* service, std::string_view key,
                                      Operation operation, Result<std::string> (*write)(const Answer&)) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto entry = request.arguments.text(key);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (service == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  return answer_with(operation(*service, **engine, *entry), write);
}

// A command that carries out a service's timed review: the engine, the review's `planId` and the
// user's `confirmed`, then the service's own step.
template <class Service, class Answer, class Operation>
Result<std::string> run_confirmed_command(CommandRequest& request, Service* service, Operation operation,
                                          Result<std::string> (*write)(const Answer&)) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  if (service == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  return answer_with(operation(*service, **engine, *plan_id, *confirmed), write);
}

}  // namespace quillet::commands
