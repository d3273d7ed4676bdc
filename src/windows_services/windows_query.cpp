/*
 * Runs an embedded PowerShell script in a child process and returns its standard output as valid
 * UTF-8. The script is wrapped and encoded for the command line, compressed when the plain form is
 * too long, while the optional request goes through the child's input. Limits on the request,
 * script and command are checked before the child starts; stop reason, output size and exit code
 * are judged afterwards, in that order.
 */
#include "windows_services/windows_query.h"

#include <zlib.h>

#include <filesystem>
#include <vector>

#include "base/base64.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "platform/child_process.h"
#include "platform/system_paths.h"

namespace quillet::windows_services {

namespace {

// This level and the memory level below match zlib's defaults. Changing either can change the
// compressed size, and with it which scripts still fit the command line.
inline constexpr int kGzipLevel = 6;
// zlib's window bits for a gzip header and trailer around the deflate stream.
inline constexpr int kGzipWindowBits = 15 + 16;
inline constexpr int kGzipMemoryLevel = 8;
// Windows keeps about one page in an anonymous pipe; the request channel is kept
// as small so that a child that does not read its input behaves as it would there.
inline constexpr std::size_t kRequestBufferBytes = 4'096;

// Compresses in one pass without an output loop, because deflateBound sizes the buffer for the
// whole input up front. Anything but Z_STREAM_END at the end is treated as a failure, so a
// truncated stream is not returned.
Result<std::string> gzip(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, kGzipWindowBits, kGzipMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("Cannot encode the embedded Windows query");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  // zlib's input pointer may lack const, but deflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int wrote = deflate(&stream, Z_NO_FLUSH);
  // Finishing is tried only after the input was accepted; otherwise the first error is carried
  // over and reported below.
  const int finished = wrote == Z_OK ? deflate(&stream, Z_FINISH) : wrote;
  // Cuts the unused part of the worst-case buffer, since trailing zeros would become part of the
  // encoded text.
  out.resize(stream.total_out);
  // Comes before both error returns so that zlib's state is freed on every path from here.
  deflateEnd(&stream);
  if (wrote != Z_OK) {
    return fail("Cannot encode the embedded Windows query");
  }
  if (finished != Z_STREAM_END) {
    return fail("Cannot finish the embedded Windows query");
  }
  return out;
}

// A null flag means the caller offers no cancellation. Relaxed order is enough because only the
// flag's own value is used.
bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

std::string environment_entry(std::string_view name, const std::filesystem::path& value) {
  return std::string(name) + "=" + value.string();
}

}  // namespace

// PowerShell's -EncodedCommand takes Base64 over UTF-16LE, so plain ASCII grows by 8/3: 3,000
// characters become 6,000 bytes and then 8,000 characters. A wrapper that fits exactly at the
// limit stays plain; the flag in the result tells which form was chosen.
Result<EncodedCommand> encode_query_command(std::string_view script) {
  std::string wrapper;
  wrapper.reserve(kQueryWrapperStart.size() + script.size() + kQueryWrapperEnd.size());
  wrapper.append(kQueryWrapperStart).append(script).append(kQueryWrapperEnd);
  std::string plain = base::encode_base64(base::encode_utf16le(wrapper));
  if (plain.size() <= kMaxEncodedCommandChars) {
    return EncodedCommand{std::move(plain), false};
  }
  auto compressed = gzip(wrapper);
  if (!compressed) {
    return std::unexpected(compressed.error());
  }
  // The compressed bytes are Base64-encoded twice, once as text inside the bootstrap and once with
  // it. Apart from the bootstrap's own text, 3,000 compressed bytes become 4,000 characters, then
  // 8,000 UTF-16 bytes, then 10,668 characters, so this form can still exceed the limit.
  std::string bootstrap(kCompressedQueryStart);
  bootstrap.append(base::encode_base64(*compressed)).append(kCompressedQueryEnd);
  std::string encoded = base::encode_base64(base::encode_utf16le(bootstrap));
  if (encoded.size() > kMaxEncodedCommandChars) {
    return fail("The embedded Windows query exceeds the command-line limit.");
  }
  return EncodedCommand{std::move(encoded), true};
}

Result<std::string> run_windows_query(const QueryCall& call) {
  if (is_set(call.cancel)) {
    return fail(ErrorKind::cancelled, kScanStoppedText);
  }
  if (call.request && call.request->size() > kMaxQueryRequestBytes) {
    return fail("The operation request exceeds its limit.");
  }
  auto resolved = platform::system_directory();
  if (!resolved) {
    // The cause names the machine root and its variable, which the user mends.
    Error error = with_context("Cannot resolve the Windows system directory: ", resolved.error());
    error.kind = ErrorKind::unavailable;
    return std::unexpected(std::move(error));
  }
  const std::filesystem::path system_directory = std::move(*resolved);
  // The interpreter is named by its full path under the resolved system directory, so no PATH
  // search picks the program.
  const std::filesystem::path program = system_directory / "WindowsPowerShell/v1.0/powershell.exe";
  if (call.script.size() > kMaxQueryScriptBytes) {
    return fail("The embedded Windows query exceeds its source limit.");
  }
  auto command = encode_query_command(call.script);
  if (!command) {
    return std::unexpected(command.error());
  }
  const std::filesystem::path system_root = system_directory.parent_path();
  // A path ending in Windows/System32 yields one ending in Windows. A bare root is its own parent
  // and a single relative name has an empty one; neither gives a usable SystemRoot.
  if (system_root.empty() || system_root == system_directory) {
    return fail("Invalid system path");
  }
  const std::filesystem::path temp = platform::temporary_folder();
  // These entries are built afresh, not copied from this process, so the caller's own PATH and
  // PSModulePath are not passed on. Anything else a script needs must be added here.
  std::vector<std::string> environment = {
      environment_entry("SystemRoot", system_root),
      environment_entry("PATH", system_directory),
      environment_entry("PSModulePath", system_directory / "WindowsPowerShell/v1.0/Modules"),
      environment_entry("TEMP", temp),
      environment_entry("TMP", temp),
  };
  std::vector<std::string> arguments = {program.string(),  "-NoLogo",         "-NoProfile",
                                        "-NonInteractive", "-EncodedCommand", std::move(command->text)};

  // Input is decided by whether a request is present, not by its length: an empty request still
  // counts as input.
  auto child = platform::Child::start(platform::ChildProgram{.program = program,
                                                             .working_folder = system_directory,
                                                             .arguments = std::move(arguments),
                                                             .environment = std::move(environment),
                                                             .takes_input = call.request.has_value(),
                                                             .input_buffer_bytes = kRequestBufferBytes});
  if (!child) {
    return std::unexpected(with_context("Cannot start the Windows inventory service: ", child.error()));
  }
  auto ran = child->run(platform::ChildRun{.input = call.request.value_or(std::string_view()),
                                           .max_output_bytes = kMaxQueryOutputBytes,
                                           // A child stopped by a closed pipe would hide its own end.
                                           .drain_past_bound = true,
                                           .timeout = call.timeout,
                                           .poll_interval = kQueryPollInterval,
                                           .cancel = call.cancel,
                                           .clock = call.clock});
  if (!ran) {
    return std::unexpected(std::move(ran.error()));
  }
  if (ran->stopped == platform::ChildStop::Cancelled) {
    return fail(ErrorKind::cancelled, kScanStoppedText);
  }
  // Cancellation was handled above, so whatever other stop reason remains is reported as a
  // timeout.
  if (ran->stopped) {
    return fail(ErrorKind::timed_out, kQueryTimedOutText);
  }
  const std::string& output = ran->output;
  const std::string& errors = ran->errors;
  // Checked before the exit code, so too much data on either stream fails the query even when the
  // script reported success.
  if (output.size() > kMaxQueryOutputBytes || errors.size() > kMaxQueryOutputBytes) {
    return fail("Windows returned more data than expected.");
  }
  // On success only the output is judged, and text written to the error stream is ignored. Invalid
  // UTF-8 is refused here, while the error text below is repaired, since it is only shown in a
  // message.
  if (ran->exit_code == 0) {
    if (!base::is_valid_utf8(output)) {
      return fail("Windows returned invalid text encoding.");
    }
    return std::move(ran->output);
  }
  const std::string error_text = base::replace_invalid_utf8(errors);
  return fail(std::string(kQueryFailedPrefix) +
              std::string(base::cut_at_scalar_values(error_text, kMaxQueryErrorChars)));
}

}  // namespace quillet::windows_services
