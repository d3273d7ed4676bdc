#pragma once

// A child program run with a cleared environment, fed its standard input and
// read within a time-out and byte bounds. Like a Windows job object that ends
// its processes with its last handle, the child and every process it starts,
// however far removed, end when the child ends or its owner lets it go.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/named_event.h"

namespace quillet::platform {

struct ChildProgram {
  std::filesystem::path program;
  std::filesystem::path working_folder;
  // The first is the program's own name.
  std::vector<std::string> arguments;
  // "NAME=value" entries: the child's whole environment, nothing inherited.
  std::vector<std::string> environment;
  // Whether run() feeds the child's standard input; otherwise the input is empty.
  bool takes_input = false;
  // The input channel holds about this many bytes, so that a child that does not
  // read its input blocks the feeding as it would on a pipe of that size.
  std::size_t input_buffer_bytes = 4'096;
  // Handed to the child from its first instruction on, so that what they hold
  // stays held until the child has ended, whatever becomes of this process.
  std::vector<const NamedEvent*> inherited_events{};
};

struct ChildRun {
  std::string_view input;
  // Each output stream is read to one byte past this and no further, so an
  // overflow is seen without holding more.
  std::size_t max_output_bytes = 0;
  // Reads on past the bound and drops the rest, for a child whose failed
  // writes could break work it must finish; the outcome still shows the overflow.
  bool drain_past_bound = false;
  // A failed delivery of the input is reported in the outcome once the child
  // has ended, for a child that must never be stopped part-way.
  bool keep_running_on_input_failure = false;
  std::chrono::nanoseconds timeout{};
  // How often the time-out and cancel are looked at while the child runs.
  std::chrono::milliseconds poll_interval{};
  // Owned by the caller and only read here.
  const std::atomic<bool>* cancel = nullptr;
  // Measures the time-out; the system's monotonic clock when not given.
  base::MonotonicClock* clock = nullptr;
};

// How a run ended that the child did not end itself.
enum class ChildStop { Cancelled, TimedOut };

struct ChildOutcome {
  // Set when the run was stopped; the child was then terminated.
  std::optional<ChildStop> stopped;
  // The exit code of a child that exited; 128 + the signal for one killed.
  int exit_code = 0;
  std::string output;
  std::string errors;
  // Set only with keep_running_on_input_failure.
  std::optional<Error> input_error;
};

// The parent's end of a child's standard input; dropping it ends the child's input.
class ChildInput {
 public:
  ChildInput(ChildInput&&) noexcept;
  ChildInput& operator=(ChildInput&&) noexcept;
  ~ChildInput();

  // Sends what the channel takes within `wait` and drops it from `pending`;
  // true once nothing is pending. A child that has closed its input fails it.
  Result<bool> write_within(std::string_view& pending, std::chrono::milliseconds wait);

 private:
  friend class Child;
  struct Held;
  explicit ChildInput(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The parent's end of a child's standard output or error.
class ChildOutput {
 public:
  ChildOutput(ChildOutput&&) noexcept;
  ChildOutput& operator=(ChildOutput&&) noexcept;
  ~ChildOutput();

  // Waits for the next bytes: how many were read into `buffer`, 0 at the end
  // of the stream. Failures answer the system's text.
  Result<std::size_t> read(std::span<char> buffer);

 private:
  friend class Child;
  struct Held;
  explicit ChildOutput(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

class Child {
 public:
  // Starts the program; failures answer the system's text.
  static Result<Child> start(ChildProgram program);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  // Terminates a child still running, with everything it started, and reaps it.
  ~Child();

  // Feeds the input and reads both output streams until the child exits, the
  // time-out passes or cancel is set; blocks for the whole run. Failures of the
  // system calls answer the system's text.
  Result<ChildOutcome> run(const ChildRun& run);

  // For a caller that feeds and reads the child itself instead of run(): the
  // parent's ends of the standard streams, each given once. None for a stream
  // the program was started without or that was taken already.
  std::optional<ChildInput> take_input();
  std::optional<ChildOutput> take_output();
  std::optional<ChildOutput> take_errors();
  // The exit code once the child and what it started have ended, without waiting.
  Result<std::optional<int>> try_wait();
  // Waits without limit for the child, and what it started, to end.
  Result<int> wait();
  // Ends the child and what it started, and waits for it.
  void terminate();
  // Lets go of the child without ending it, for a child that must never be
  // stopped part-way: it and what it started run on, no longer ended with the
  // call, and nothing more is known of them here.
  void leave_running() &&;

 private:
  struct Started;
  explicit Child(std::unique_ptr<Started> started);

  std::unique_ptr<Started> started_;
};

}  // namespace quillet::platform
