// Feeds arbitrary bytes as the JSON arguments of a front-end command and asks
// for every key the commands read, in each way a command reads it: texts,
// lists, flags, the revision number, the catalog selections and the schedule
// preferences. Every refusal but the selections' own sentence names the call's
// command and key first, as the page's developers see it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_arguments.h"
#include "model/scan/schedule.h"

namespace {

using quillet::app::CommandArguments;

constexpr std::string_view kCommand = "fuzzed_command";

constexpr std::array<std::string_view, 20> kKeys{
    "acceptEula", "includeSources", "scanOnly", "useRecentDatabase", "knownRevision", "preferences", "confirmed",
    "ignored",    "includesCatalog", "website", "selections",        "deviceId",      "key",         "language",
    "operationId", "planId",        "reviewId", "undoToken",          "updateId",      "expectedEntryIds"};

template <class T>
void check_refusal(CommandArguments& arguments, std::string_view key, const quillet::Result<T>& answer) {
  if (answer) {
    return;
  }
  const std::string prefix = arguments.invalid_text(key, "");
  if (!answer.error().text.starts_with(prefix) || answer.error().text.size() == prefix.size()) {
    __builtin_trap();
  }
}

void read_every_key(CommandArguments& arguments) {
  for (const std::string_view key : kKeys) {
    check_refusal(arguments, key, arguments.optional_bool(key));
    check_refusal(arguments, key, arguments.required_bool(key));
    check_refusal(arguments, key, arguments.text(key));
    check_refusal(arguments, key, arguments.text_list(key));
    check_refusal(arguments, key, arguments.optional_unsigned(key));
    check_refusal(arguments, key, arguments.record<quillet::model::Preferences>(key));
    (void)arguments.selections(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  CommandArguments text_call(kCommand, {.bytes = false, .json = json});
  read_every_key(text_call);
  // The same bytes as a raw payload, which no command takes.
  CommandArguments bytes_call(kCommand, {.bytes = true, .json = json});
  read_every_key(bytes_call);
  return 0;
}
