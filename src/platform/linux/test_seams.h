#pragma once

// What tests reach into the Linux layer to provoke: failures and races that the
// system does not produce on demand.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/network.h"

namespace quillet::platform::test_seam {

// read_state_file with after_look run between the look at the path and its open,
// so a test can change the file inside that window.
Result<std::string> read_state_file_changed_after_look(const std::filesystem::path& path, std::uint64_t bound,
                                                       const std::function<void()>& after_look);

// Makes every later flush of a folder after a rename fail with this errno value
// (0 restores the real flush).
void fail_folder_flush_with(int errnum);

// Makes folder flushes fail while it lives.
class FolderFlushFailure {
 public:
  explicit FolderFlushFailure(int errnum) { fail_folder_flush_with(errnum); }
  FolderFlushFailure(const FolderFlushFailure&) = delete;
  FolderFlushFailure& operator=(const FolderFlushFailure&) = delete;
  ~FolderFlushFailure() { fail_folder_flush_with(0); }
};

// Installs its hook while it lives and removes it when it goes.
template <class Hook, void (*install)(Hook)>
class ScopedHook {
 public:
  explicit ScopedHook(Hook hook) { install(std::move(hook)); }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;
  ~ScopedHook() { install({}); }
};

using CallHookFunction = std::function<std::uint32_t(std::string_view call)>;

using WriteHookFunction = std::function<std::size_t(std::size_t written)>;

// Called before each write of write_all with the bytes that call has written
// so far; an answer other than 0 caps the next write at that many bytes, so a
// test can stop a writer (or have it killed) at a point inside its bytes.
void set_write_hook(WriteHookFunction hook);

using WriteHook = ScopedHook<WriteHookFunction, &set_write_hook>;
using ChildReadHookFunction = std::function<int(std::string_view stream)>;

// Called before each SetupAPI, CfgMgr32 and registry call of the device model
// with the call's Windows name ("SetupDiGetDevicePropertyW", ...); an answer
// other than 0 fails that call with the answer as its Windows error code. A
// test changes the machine root in it to race a query; an empty hook removes it.
void set_device_call_hook(CallHookFunction hook);

using DeviceCallHook = ScopedHook<CallHookFunction, &set_device_call_hook>;

// Called before each call on registry keys and their transactions, with its
// Windows name ("RegSetValueExW", "CommitTransaction", ...); an
// answer other than 0 fails that call with the answer as its Windows error.
void set_registry_call_hook(CallHookFunction hook);

using RegistryCallHook = ScopedHook<CallHookFunction, &set_registry_call_hook>;

// Called before each call on named pipes that can fail without a cause the
// stand-in can set up, with its Windows name ("SetNamedPipeHandleState"); an
// answer other than 0 fails that call with the answer as its Windows error.
void set_pipe_call_hook(CallHookFunction hook);

using PipeCallHook = ScopedHook<CallHookFunction, &set_pipe_call_hook>;

// Called before each call on a CNG hash object with its Windows name
// ("BCryptCreateHash", "BCryptHashData", "BCryptFinishHash"); an answer other
// than 0 fails that call with the answer as its NTSTATUS.
void set_digest_call_hook(CallHookFunction hook);

using DigestCallHook = ScopedHook<CallHookFunction, &set_digest_call_hook>;

// Called before each read of a child's output stream taken with
// Child::take_output or take_errors, with the stream's name ("output" or
// "errors"): an answer other than 0 fails that read with it as the errno
// value. A hook that throws stands for a reader that fails in itself.
void set_child_read_hook(ChildReadHookFunction hook);

using ChildReadHook = ScopedHook<ChildReadHookFunction, &set_child_read_hook>;

using ChildWaitHookFunction = std::function<int()>;

// Called before each wait of Child::wait: an answer other than 0 fails that
// wait with it as the errno value, the child left as it was.
void set_child_wait_hook(ChildWaitHookFunction hook);

using ChildWaitHook = ScopedHook<ChildWaitHookFunction, &set_child_wait_hook>;

// Makes the certificate authorities in this file the ones that prove the
// server of an https revocation-list address, instead of the system's (an
// empty path restores them), so that a test reaches its own server.
void set_revocation_server_authorities(const std::filesystem::path& ca_file);

using NameResolverFunction = std::function<Result<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>;

// Answers every later name look-up in the system's stead (an empty function
// restores the system's resolver), so that a test has a resolver as slow or
// as wrong as it needs.
void set_name_resolver(NameResolverFunction resolver);

using NameResolver = ScopedHook<NameResolverFunction, &set_name_resolver>;

}  // namespace quillet::platform::test_seam
