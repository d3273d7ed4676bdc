#pragma once

// What tests reach into the Linux layer to provoke: failures and races that the
// system does not produce on demand.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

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

// Called before each SetupAPI, CfgMgr32 and registry call of the device model
// with the call's Windows name ("SetupDiGetDevicePropertyW", ...); an answer
// other than 0 fails that call with the answer as its Windows error code. A
// test changes the machine root in it to race a query; an empty hook removes it.
void set_device_call_hook(std::function<std::uint32_t(std::string_view call)> hook);

// Installs a hook while it lives.
class DeviceCallHook {
 public:
  explicit DeviceCallHook(std::function<std::uint32_t(std::string_view call)> hook) {
    set_device_call_hook(std::move(hook));
  }
  DeviceCallHook(const DeviceCallHook&) = delete;
  DeviceCallHook& operator=(const DeviceCallHook&) = delete;
  ~DeviceCallHook() { set_device_call_hook({}); }
};

// Called before each call on registry keys and their transactions, with its
// Windows name ("RegSetValueExW", "CommitTransaction", ...); an
// answer other than 0 fails that call with the answer as its Windows error.
void set_registry_call_hook(std::function<std::uint32_t(std::string_view call)> hook);

// Installs a hook while it lives.
class RegistryCallHook {
 public:
  explicit RegistryCallHook(std::function<std::uint32_t(std::string_view call)> hook) {
    set_registry_call_hook(std::move(hook));
  }
  RegistryCallHook(const RegistryCallHook&) = delete;
  RegistryCallHook& operator=(const RegistryCallHook&) = delete;
  ~RegistryCallHook() { set_registry_call_hook({}); }
};

// Called before each call on named pipes that can fail without a cause the
// stand-in can set up, with its Windows name ("SetNamedPipeHandleState"); an
// answer other than 0 fails that call with the answer as its Windows error.
void set_pipe_call_hook(std::function<std::uint32_t(std::string_view call)> hook);

// Installs a hook while it lives.
class PipeCallHook {
 public:
  explicit PipeCallHook(std::function<std::uint32_t(std::string_view call)> hook) {
    set_pipe_call_hook(std::move(hook));
  }
  PipeCallHook(const PipeCallHook&) = delete;
  PipeCallHook& operator=(const PipeCallHook&) = delete;
  ~PipeCallHook() { set_pipe_call_hook({}); }
};

// Called before each call on a CNG hash object with its Windows name
// ("BCryptCreateHash", "BCryptHashData", "BCryptFinishHash"); an answer other
// than 0 fails that call with the answer as its NTSTATUS.
void set_digest_call_hook(std::function<std::uint32_t(std::string_view call)> hook);

// Installs a hook while it lives.
class DigestCallHook {
 public:
  explicit DigestCallHook(std::function<std::uint32_t(std::string_view call)> hook) {
    set_digest_call_hook(std::move(hook));
  }
  DigestCallHook(const DigestCallHook&) = delete;
  DigestCallHook& operator=(const DigestCallHook&) = delete;
  ~DigestCallHook() { set_digest_call_hook({}); }
};

// Called before each read of a child's output stream taken with
// Child::take_output or take_errors, with the stream's name ("output" or
// "errors"): an answer other than 0 fails that read with it as the errno
// value. A hook that throws stands for a reader that fails in itself.
void set_child_read_hook(std::function<int(std::string_view stream)> hook);

// Installs a hook while it lives.
class ChildReadHook {
 public:
  explicit ChildReadHook(std::function<int(std::string_view stream)> hook) { set_child_read_hook(std::move(hook)); }
  ChildReadHook(const ChildReadHook&) = delete;
  ChildReadHook& operator=(const ChildReadHook&) = delete;
  ~ChildReadHook() { set_child_read_hook({}); }
};

}  // namespace quillet::platform::test_seam
