// Windows PowerShell as the machine root shows it. Installed at the root's
// drive_c/Windows/System32/WindowsPowerShell/v1.0/powershell.exe, it decodes
// the encoded command as Windows PowerShell would, recognises each embedded
// script by the SHA-256 of its exact bytes, answers with a model of that
// script's protocol over the machine root, applies the root's fault switches
// and logs each call in the root.

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "json/writer.h"
#include "platform/linux/standin/machine_root.h"
#include "standin_scripts.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/utf16.h"
#include "windows_services/windows_query.h"

namespace quillet::standin {
namespace {

namespace ws = windows_services;

// A decompressed query is at most what the runner would ever send, with room.
inline constexpr std::size_t kMaxInflatedBytes = 4 * ws::kMaxQueryScriptBytes;
// Standard input beyond the runner's request bound is not a request.
inline constexpr std::size_t kMaxInputBytes = 2 * ws::kMaxQueryRequestBytes;
inline constexpr std::size_t kFloodChunkBytes = 65'536;

Result<std::string> gunzip(std::string_view bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) {
    return fail("Cannot start decompression.");
  }
  std::string out;
  char buffer[65'536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (out.size() > kMaxInflatedBytes) {
      status = Z_DATA_ERROR;
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || stream.avail_in != 0) {
    return fail("The compressed query is not a whole gzip stream.");
  }
  return out;
}

struct DecodedQuery {
  std::string script;
  bool compressed = false;
};

Result<std::string> decode_command_text(std::string_view encoded) {
  auto utf16 = base::decode_base64(encoded);
  if (!utf16) {
    return fail("Cannot process the command because the value of EncodedCommand is not base64.");
  }
  return ws::decode_utf16le(*utf16);
}

// The wrapped script inside the plain or compressed command.
Result<DecodedQuery> decode_query(std::string_view encoded) {
  auto text = decode_command_text(encoded);
  if (!text) {
    return std::unexpected(text.error());
  }
  DecodedQuery query;
  std::string wrapper = std::move(*text);
  if (wrapper.starts_with(ws::kCompressedQueryStart) && wrapper.ends_with(ws::kCompressedQueryEnd) &&
      wrapper.size() >= ws::kCompressedQueryStart.size() + ws::kCompressedQueryEnd.size()) {
    const std::string_view inner = std::string_view(wrapper).substr(
        ws::kCompressedQueryStart.size(),
        wrapper.size() - ws::kCompressedQueryStart.size() - ws::kCompressedQueryEnd.size());
    auto gzipped = base::decode_base64(inner);
    if (!gzipped) {
      return fail("The compressed query is not base64.");
    }
    auto inflated = gunzip(*gzipped);
    if (!inflated) {
      return std::unexpected(inflated.error());
    }
    if (!base::is_valid_utf8(*inflated)) {
      return fail("The compressed query is not UTF-8.");
    }
    wrapper = std::move(*inflated);
    query.compressed = true;
  }
  if (!wrapper.starts_with(ws::kQueryWrapperStart) || !wrapper.ends_with(ws::kQueryWrapperEnd) ||
      wrapper.size() < ws::kQueryWrapperStart.size() + ws::kQueryWrapperEnd.size()) {
    return fail("The command is not a wrapped query.");
  }
  query.script = wrapper.substr(ws::kQueryWrapperStart.size(),
                                wrapper.size() - ws::kQueryWrapperStart.size() - ws::kQueryWrapperEnd.size());
  return query;
}

struct CommandLine {
  std::optional<std::string> encoded_command;
  std::vector<std::string> switches;
};

// PowerShell takes its parameters in any order and any letter case.
Result<CommandLine> parse_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (base::equal_ignore_ascii_case(argument, "-EncodedCommand")) {
      if (i + 1 >= argc) {
        return fail("Missing argument for parameter EncodedCommand.");
      }
      line.encoded_command = argv[++i];
    } else if (base::equal_ignore_ascii_case(argument, "-NoLogo") ||
               base::equal_ignore_ascii_case(argument, "-NoProfile") ||
               base::equal_ignore_ascii_case(argument, "-NonInteractive")) {
      line.switches.emplace_back(argument);
    } else {
      return fail("Unknown parameter " + std::string(argument) + ".");
    }
  }
  if (!line.encoded_command) {
    return fail("This stand-in runs encoded commands only.");
  }
  return line;
}

std::string read_standard_input() {
  std::string input;
  char buffer[4096];
  while (input.size() <= kMaxInputBytes) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    input.append(buffer, static_cast<std::size_t>(got));
  }
  return input;
}

void write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

std::filesystem::path machine_root_folder() {
  std::error_code error;
  // powershell.exe < v1.0 < WindowsPowerShell < System32 < Windows < drive_c < root
  std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error);
  for (int level = 0; level < 6; ++level) {
    folder = folder.parent_path();
  }
  return folder;
}

void log_call(const platform::MachineRoot& root, const std::optional<std::string>& script_name,
              const std::string& digest, bool compressed, int argc, char** argv, const std::string& input) {
  std::string line;
  json::Writer writer(line);
  writer.begin_object();
  writer.key("script");
  script_name ? writer.string(*script_name) : writer.null();
  writer.key("sha256");
  writer.string(digest);
  writer.key("compressed");
  writer.boolean(compressed);
  writer.key("arguments");
  writer.begin_array();
  for (int i = 1; i < argc; ++i) {
    writer.string(ws::replace_invalid_utf8(argv[i]));
  }
  writer.end_array();
  writer.key("environment");
  writer.begin_array();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    writer.string(ws::replace_invalid_utf8(*entry));
  }
  writer.end_array();
  writer.key("workingDirectory");
  std::error_code error;
  writer.string(std::filesystem::current_path(error).string());
  writer.key("standardInput");
  writer.string(ws::replace_invalid_utf8(input));
  writer.end_object();
  // The call itself must still run; a test that reads the log sees the line missing.
  (void)root.append_line(platform::kPowerShellLogFile, line);
}

platform::PowerShellFault fault_for(const platform::MachineRoot& root, const std::string& script_name) {
  auto faults = root.read_faults();
  if (!faults) {
    return {};
  }
  if (auto found = faults->scripts.find(script_name); found != faults->scripts.end()) {
    return found->second;
  }
  if (auto any = faults->scripts.find("*"); any != faults->scripts.end()) {
    return any->second;
  }
  return {};
}

int fail_with(std::string_view text) {
  write_bytes(STDERR_FILENO, std::string(text) + "\n");
  return 1;
}

int run(int argc, char** argv) {
  auto line = parse_command_line(argc, argv);
  if (!line) {
    return fail_with(line.error().text);
  }
  const platform::MachineRoot root(machine_root_folder());
  auto query = decode_query(*line->encoded_command);
  if (!query) {
    log_call(root, std::nullopt, "", false, argc, argv, "");
    return fail_with(query.error().text);
  }
  const std::string digest = base::sha256_hex(query->script);
  std::optional<std::string> script_name;
  for (const ws::EmbeddedScript& known : ws::embedded_scripts()) {
    if (base::sha256_hex(known.text) == digest) {
      script_name = std::string(known.name);
    }
  }
  if (!script_name) {
    log_call(root, std::nullopt, digest, query->compressed, argc, argv, "");
    return fail_with("The script " + digest + " is not an embedded script of this application.");
  }
  const platform::PowerShellFault fault = fault_for(root, *script_name);
  const std::string input = fault.ignore_standard_input ? std::string() : read_standard_input();
  log_call(root, script_name, digest, query->compressed, argc, argv, input);

  if (fault.sleep_milliseconds != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(fault.sleep_milliseconds));
  }
  while (fault.hang) {
    ::pause();
  }
  write_bytes(STDERR_FILENO, fault.standard_error);

  std::string output(std::size_t{fault.byte_order_marks} * 3, '\0');
  for (std::size_t i = 0; i < fault.byte_order_marks; ++i) {
    output.replace(i * 3, 3, "\xEF\xBB\xBF");
  }
  if (fault.flood_bytes) {
    write_bytes(STDOUT_FILENO, output);
    const std::string chunk(kFloodChunkBytes, 'x');
    for (std::uint64_t left = *fault.flood_bytes; left > 0;) {
      const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      write_bytes(STDOUT_FILENO, std::string_view(chunk).substr(0, now));
      left -= now;
    }
    return fault.exit_code.value_or(0);
  }
  auto answer = answer_script(root, *script_name, input);
  if (!answer) {
    // A terminating error inside the wrapper: a thrown text is a
    // RuntimeException, whose HResult is 0x80131501. Only the wrapper's
    // sentence reaches standard error, as on Windows.
    return fail_with(
        "Windows could not complete this query (HRESULT 0x80131501). Check Windows service availability and "
        "device-management permissions.");
  }
  output += *answer;
  if (fault.invalid_utf8) {
    output += '\xFF';
  }
  write_bytes(STDOUT_FILENO, output);
  return fault.exit_code.value_or(0);
}

}  // namespace
}  // namespace quillet::standin

int main(int argc, char** argv) { return quillet::standin::run(argc, argv); }
