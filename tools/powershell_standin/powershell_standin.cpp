// Windows PowerShell as the machine root shows it. Installed at the root's
// drive_c/Windows/System32/WindowsPowerShell/v1.0/powershell.exe, it decodes
// the encoded command as Windows PowerShell would, recognises each embedded
// script by the SHA-256 of its exact bytes, logs each call in the root and
// applies the faults only a broken PowerShell shows (hangs, floods, byte-order
// marks, exit codes). It then runs the command it received under PowerShell 7,
// with the Windows shim over the machine root imported first, and passes on
// its output, errors and exit code.

#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/digest.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "json/writer.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/unique_fd.h"
#include "script_tables.h"
#include "windows_services/driver_service.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/windows_query.h"

namespace quillet::standin {
namespace {

namespace ws = windows_services;

// A decompressed query is at most what the runner would ever send, with room.
inline constexpr std::size_t kMaxInflatedBytes = 4 * ws::kMaxQueryScriptBytes;
// Standard input beyond the runner's request bound is not a request.
inline constexpr std::size_t kMaxInputBytes = 2 * ws::kMaxQueryRequestBytes;
// The driver bootstrap's input carries the whole script in base64 before its request line.
inline constexpr std::size_t kMaxDriverInputBytes = 4 * ws::kMaxQueryScriptBytes;
inline constexpr std::size_t kFloodChunkBytes = 65'536;
// Where the set-up put PowerShell 7; never looked up on PATH.
inline constexpr const char* kPowerShell7 = QUILLET_PWSH;
inline constexpr std::string_view kPowerShell7Home = "powershell7-home";

// The shim module lies beside this program, wherever it is installed. A program
// that cannot name itself imports a bare name, which PowerShell then refuses.
std::string windows_shim_path() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / platform::kWindowsShimName).string();
}

// A PowerShell single-quoted string: each quote inside doubled.
std::string single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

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
  // The text Windows PowerShell runs: the wrapped script, or the bootstrap that carries it.
  std::string command;
  std::string script;
  bool compressed = false;
  // The driver bootstrap: the script arrives as the first line of standard input.
  bool driver = false;
};

Result<std::string> decode_command_text(std::string_view encoded) {
  auto utf16 = base::decode_base64(encoded);
  if (!utf16) {
    return fail("Cannot process the command because the value of EncodedCommand is not base64.");
  }
  return base::decode_utf16le(*utf16);
}

// The wrapped script inside the plain or compressed command.
Result<DecodedQuery> decode_query(std::string_view encoded) {
  auto text = decode_command_text(encoded);
  if (!text) {
    return std::unexpected(text.error());
  }
  DecodedQuery query;
  query.command = *text;
  if (*text == ws::kDriverBootstrap) {
    query.driver = true;
    return query;
  }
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

std::string read_standard_input(std::size_t bound) {
  std::string input;
  char buffer[4096];
  while (input.size() <= bound) {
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
    writer.string(base::replace_invalid_utf8(argv[i]));
  }
  writer.end_array();
  writer.key("environment");
  writer.begin_array();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    writer.string(base::replace_invalid_utf8(*entry));
  }
  writer.end_array();
  writer.key("workingDirectory");
  std::error_code error;
  writer.string(std::filesystem::current_path(error).string());
  writer.key("standardInput");
  writer.string(base::replace_invalid_utf8(input));
  writer.end_object();
  // The call itself must still run; a test that reads the log sees the line missing.
  (void)root.append_rotated_line(platform::kPowerShellLogFile, line);
}

Result<platform::PowerShellFault> fault_for(const platform::MachineRoot& root, const std::string& script_name) {
  auto faults = root.read_faults();
  if (!faults) {
    return std::unexpected(faults.error());
  }
  if (auto found = faults->scripts.find(script_name); found != faults->scripts.end()) {
    return found->second;
  }
  if (auto any = faults->scripts.find("*"); any != faults->scripts.end()) {
    return any->second;
  }
  return platform::PowerShellFault{};
}

// The input already read, as a file the child reads from its start.
Result<platform::UniqueFd> input_file(const std::string& input) {
  platform::UniqueFd fd(::memfd_create("powershell-input", MFD_CLOEXEC));
  if (!fd.valid()) {
    return fail("Cannot hold the standard input: " + std::string(std::strerror(errno)));
  }
  write_bytes(fd.get(), input);
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return fail("Cannot rewind the standard input: " + std::string(std::strerror(errno)));
  }
  return fd;
}

// The environment PowerShell 7 runs in: this process's own, as the runner gave
// it, with the few variables below set by the stand-in alone.
std::vector<std::string> powershell_environment(const platform::MachineRoot& root) {
  const std::vector<std::string> own = {
      // PowerShell 7 keeps its caches under HOME; the root holds them, apart from the user's own.
      "HOME=" + (root.folder() / kPowerShell7Home).string(),
      std::string(platform::kMachineRootVariable) + "=" + root.folder().string(),
      "NO_COLOR=1",
      "POWERSHELL_TELEMETRY_OPTOUT=1",
      "POWERSHELL_UPDATECHECK=Off",
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    const std::string_view name = variable.substr(0, variable.find('=') + 1);
    if (std::none_of(own.begin(), own.end(), [&](const std::string& each) { return each.starts_with(name); })) {
      environment.emplace_back(variable);
    }
  }
  environment.insert(environment.end(), own.begin(), own.end());
  return environment;
}

// Runs `command` under PowerShell 7 with the Windows shim imported first, on this
// process's output streams; answers its exit code. `input` replaces standard
// input when given.
Result<int> run_powershell(const platform::MachineRoot& root, const std::string& command, const std::string* input) {
  std::vector<std::string> arguments = {kPowerShell7, "-NoProfile", "-NonInteractive", "-Command",
                                        "Import-Module -Name " + single_quoted(windows_shim_path()) + "\n" + command};
  std::vector<std::string> environment = powershell_environment(root);
  platform::UniqueFd input_fd;
  if (input != nullptr) {
    auto made = input_file(*input);
    if (!made) {
      return std::unexpected(made.error());
    }
    input_fd = std::move(*made);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_fd.valid()) {
    posix_spawn_file_actions_adddup2(&actions, input_fd.get(), STDIN_FILENO);
  }
  std::vector<char*> argv;
  for (std::string& each : arguments) {
    argv.push_back(each.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& each : environment) {
    envp.push_back(each.data());
  }
  envp.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, kPowerShell7, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return fail("Cannot start PowerShell 7 at " + std::string(kPowerShell7) + ": " + std::strerror(spawned));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail("Cannot wait for PowerShell 7: " + std::string(std::strerror(errno)));
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  std::string input;
  if (query->driver) {
    input = read_standard_input(kMaxDriverInputBytes);
    auto script = base::decode_base64(std::string_view(input).substr(0, input.find('\n')));
    if (!script) {
      log_call(root, std::nullopt, "", false, argc, argv, input);
      return fail_with(
          "Exception calling \"FromBase64String\" with \"1\" argument(s): \"The input is not a valid Base-64 "
          "string.\"");
    }
    query->script = std::move(*script);
  }
  const std::string digest = base::sha256_hex(query->script);
  std::optional<std::string> script_name;
  for (const std::span<const ws::EmbeddedScript> table : script_tables()) {
    for (const ws::EmbeddedScript& known : table) {
      if (base::sha256_hex(known.text) == digest) {
        script_name = std::string(known.name);
      }
    }
  }
  if (!script_name) {
    log_call(root, std::nullopt, digest, query->compressed, argc, argv, "");
    return fail_with("The script " + digest + " is not an embedded script of this application.");
  }
  auto faults = fault_for(root, *script_name);
  if (!faults) {
    // A damaged switch file must not pass for "no faults": the test that wrote it would pass for the wrong reason.
    log_call(root, script_name, digest, query->compressed, argc, argv, "");
    return fail_with("The fault switches of the machine root (" + std::string(platform::kFaultsFile) +
                     ") are damaged: " + faults.error().text);
  }
  const platform::PowerShellFault& fault = *faults;
  if (!query->driver) {
    input = fault.ignore_standard_input ? std::string() : read_standard_input(kMaxInputBytes);
  }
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
  if (fault.standard_output) {
    write_bytes(STDOUT_FILENO, output + *fault.standard_output);
    return fault.exit_code.value_or(0);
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
  write_bytes(STDOUT_FILENO, output);
  auto exit_code =
      run_powershell(root, query->command, fault.ignore_standard_input && !query->driver ? nullptr : &input);
  if (!exit_code) {
    return fail_with(exit_code.error().text);
  }
  if (fault.invalid_utf8) {
    write_bytes(STDOUT_FILENO, "\xFF");
  }
  return fault.exit_code.value_or(*exit_code);
}

}  // namespace
}  // namespace quillet::standin

int main(int argc, char** argv) { return quillet::standin::run(argc, argv); }
