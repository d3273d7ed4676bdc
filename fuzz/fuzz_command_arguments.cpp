// Feeds arbitrary bytes as the JSON arguments of a front-end command and reads
// keys of each kind the commands take, in every way a command reads one: texts,
// lists, flags, the revision number, the catalog selections and the schedule
// preferences. Every refusal names the call's command and key first, as the
// page's developers see it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_arguments.h"
#include "model/scan/schedule.h"

namespace {

using quillet::commands::CommandArguments;

constexpr std::string_view kCommand = "fuzzed_command";

// One key of each kind the commands read; every accessor is asked for each, since
// a page may send any value under any key. The seeds hold these keys.
constexpr std::array<std::string_view, 6> kKeys{"preferences", "selections", "knownRevision",
                                                "confirmed",   "language",   "expectedEntryIds"};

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

void read_keys(CommandArguments& arguments, std::span<const std::string_view> keys) {
  for (const std::string_view key : keys) {
    check_refusal(arguments, key, arguments.optional_bool(key));
    check_refusal(arguments, key, arguments.required_bool(key));
    check_refusal(arguments, key, arguments.text(key));
    check_refusal(arguments, key, arguments.text_list(key));
    check_refusal(arguments, key, arguments.optional_unsigned(key));
    check_refusal(arguments, key, arguments.record<quillet::model::Preferences>(key));
    check_refusal(arguments, key, arguments.selections(key));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  CommandArguments text_call(kCommand, {.bytes = false, .json = json});
  read_keys(text_call, kKeys);
  // The same bytes as a raw payload, which no command takes: every key is refused alike.
  CommandArguments bytes_call(kCommand, {.bytes = true, .json = json});
  read_keys(bytes_call, std::span(kKeys).first(1));
  return 0;
}
