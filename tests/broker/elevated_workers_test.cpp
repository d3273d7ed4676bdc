#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "broker/broker_authority.h"
#include "broker/broker_handoff.h"
#include "broker/broker_invocation.h"
#include "broker/recovery_workers.h"
#include "broker_fakes.h"
#include "json/record.h"
#include "platform/linux/standin/machine_root.h"
#include "support/temp_folder.h"

namespace quillet::broker {
namespace {

namespace fakes = test_fakes;

constexpr std::string_view kHandoffUuid = "5d6e7f80-91a2-4b3c-8d4e-5f6a7b8c9d0e";
// Known in advance because FixedUuid supplies the id, so a test can connect to the pipe or claim
// its name from outside the launch.
const std::string kHandoffPipe = model::authorization_pipe_name(kHandoffUuid);

// The operation id can be replaced to get a request that differs in nothing else but has another
// digest, as the replayed grant needs.
model::LifecycleRequest download_request(std::string operation_id = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d") {
  return {.operation_id = std::move(operation_id),
          .action = model::LifecycleAction::Download,
          .update_ids = {"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201"},
          .accept_eula = true,
          .expected_binding_hash = std::string(64, 'b')};
}

// Every launch gets the same id and so the same pipe name. Tests that launch several times
// therefore also depend on each launch giving the name up before the next one starts.
class FixedUuid final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override { return std::string(kHandoffUuid); }
};

class AnsweringProbe final : public engine::ProtectedOperationProbe {
 public:
  // The answer to whether the operation is known never to have started. With true, a failed launch
  // may report that nothing was started; with false it has to report the worker as launched.
  bool never_started = true;
  bool probe_protected_operation(std::string_view) override { return never_started; }
};

// The application's side in this process, the worker program as the elevated
// process; both share one machine root in the test's folder.
class DownloadHandoffTest : public ::testing::Test {
 protected:
  // Settings go into this process's environment because the worker inherits it. Failure throws,
  // since a fatal GoogleTest assertion cannot be used in a constructor. Both this test program and
  // the worker program are listed as installed images, separated by a colon: each end has to
  // recognise the other.
  DownloadHandoffTest() {
    platform::MachineFacts facts{.user_name = "tester", .user_sid = "S-1-5-21-1-2-3-1001"};
    auto made = platform::create_machine_root(folder_.path() / "machine", facts, {}, "/bin/sh");
    if (!made) throw std::runtime_error(made.error().text);
    root_ = *made;
    std::filesystem::create_directory(work_folder());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), root_.folder().c_str(), 1);
    ::setenv(fakes::kWorkerFolderVariable, work_folder().c_str(), 1);
    ::setenv(fakes::kInstalledImagesVariable, (self + ":" + QUILLET_BROKER_WORKER_PROGRAM).c_str(), 1);
  }
  // The environment outlives the fixture, so a behaviour or clock skew left set would reach the
  // workers of the next test. The worker reads an unset variable as empty, which means its
  // ordinary behaviour.
  ~DownloadHandoffTest() override {
    for (const char* name :
         {fakes::kWorkerFolderVariable, fakes::kInstalledImagesVariable, fakes::kWorkerBehaviourVariable,
          fakes::kWorkerStatusVariable, fakes::kWorkerHandoffVariable, fakes::kWorkerClockSkewVariable}) {
      ::unsetenv(name);
    }
    ::unsetenv(std::string(platform::kMachineRootVariable).c_str());
  }

  std::filesystem::path work_folder() const { return folder_.path() / "work"; }
  // Replaces the whole answer file, so the latest answer holds for each later launch in the test
  // until another is written.
  void answer_elevation(std::string_view json) { std::ofstream(root_.file("elevation.json")) << json; }
  std::string acts() const { return fakes::read_text(work_folder() / fakes::kActLogName); }
  std::string worker_error() const { return fakes::read_text(work_folder() / fakes::kWorkerErrorName); }
  // Once a launch has returned, the worker it started must be gone.
  void expect_no_worker_running() const {
    const std::string pid = fakes::read_text(work_folder() / fakes::kWorkerPidName);
    // No process id means that no worker got as far as writing one, so there is nothing to look
    // for.
    if (pid.empty()) return;
    // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended
    // but has not been waited for still exists, so this also requires the launch to have reaped
    // its worker.
    EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "worker " << pid << " is still running";
  }

  LaunchResult<model::LifecycleResponse> launch(const model::LifecycleRequest& request) {
    return start_plan_broker(request, services_);
  }

  // Members are initialised in the order declared: the reader needs the folder, the host needs the
  // installation and clocks, and the services need the host. Moving one above what it is built
  // from would use it before it exists.
  test::TempFolder folder_;
  platform::MachineRoot root_{""};
  fakes::ListedInstallation installation_{
      QUILLET_BROKER_WORKER_PROGRAM, {std::filesystem::read_symlink("/proc/self/exe"), QUILLET_BROKER_WORKER_PROGRAM}};
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  BrokerHost host_{.installation = installation_,
                   .wall_clock = wall_,
                   .monotonic_clock = monotonic_,
                   .sleeper = sleeper_,
                   // Generous for a slow machine: a wait ends as soon as the worker does.
                   .timings = {.wait_slice = std::chrono::milliseconds(20),
                               .handoff_limit = std::chrono::seconds(10),
                               .ungranted_worker_limit = std::chrono::seconds(20),
                               .worker_run_limit = std::chrono::seconds(20)}};
  FixedUuid uuids_;
  fakes::FolderLifecycle reader_{work_folder()};
  AnsweringProbe probe_;
  DownloadLaunchServices services_{.host = host_, .uuids = uuids_, .lifecycle = reader_, .probe = probe_};
};

TEST_F(DownloadHandoffTest, ApprovedWorkerTakesTheGrantActsOnceAndReports) {
  auto response = launch(download_request());
  ASSERT_TRUE(response) << response.error().error.text << " / worker: " << worker_error();
  EXPECT_EQ(response->operation_id, download_request().operation_id);
  EXPECT_EQ(response->action, model::LifecycleAction::Download);
  EXPECT_EQ(response->status, "succeeded");
  // The worker's log gains a line for each act, so exactly one line shows that the operation ran,
  // and ran once.
  EXPECT_EQ(acts(), download_request().operation_id + "\n");
  expect_no_worker_running();
  // The pipe went with the launch: its name can be taken again.
  EXPECT_TRUE(platform::PipeServer::create(kHandoffPipe, ""));
}

TEST_F(DownloadHandoffTest, ExitCodeIsTrustedOnlyWithAResultThatAdmitsFailure) {
  struct Case {
    const char* behaviour;
    const char* status;
    std::string_view text;
  };
  // Exit code 1 comes from the worker's own failure, 3 from a worker that ends oddly after its run.
  const std::vector<Case> cases = {
      {"", "failed", ""},
      {"exit-3", "partial", ""},
      {"exit-3", "succeeded", kExitConflictText},
  };
  for (const Case& each : cases) {
    ::setenv(fakes::kWorkerBehaviourVariable, each.behaviour, 1);
    ::setenv(fakes::kWorkerStatusVariable, each.status, 1);
    auto outcome = launch(download_request());
    EXPECT_EQ(outcome ? std::string_view() : std::string_view(outcome.error().error.text), each.text) << each.status;
    if (outcome) {
      EXPECT_EQ(outcome->status, each.status);
    }
    expect_no_worker_running();
  }
}

TEST_F(DownloadHandoffTest, RefusedElevationStartsNothing) {
  struct Case {
    std::string answer;
    std::string text;
    bool launched;
  };
  const std::vector<Case> cases = {
      {R"({"answer":"decline"})", std::string(kApprovalCancelledText), false},
      {R"({"answer":"fail","errorCode":1155})", "Cannot start the protected driver operation (Windows error 1155).",
       false},
      {R"({"answer":"approveWithoutHandle"})", std::string(kNoProcessHandleText), true},
  };
  for (const Case& each : cases) {
    answer_elevation(each.answer);
    auto outcome = launch(download_request());
    ASSERT_FALSE(outcome) << each.answer;
    EXPECT_EQ(outcome.error().error.text, each.text);
    EXPECT_EQ(outcome.error().launched, each.launched) << each.answer;
  }
  EXPECT_EQ(acts(), "");
  // The worker writes its process id before anything else that matters, so a missing file shows
  // that it was never started, not merely that it did nothing.
  EXPECT_FALSE(std::filesystem::exists(work_folder() / fakes::kWorkerPidName));
}

TEST_F(DownloadHandoffTest, NoPipeIsMadeForAUserItCannotBeBoundTo) {
  struct Case {
    std::string sid;
    std::string_view text;
  };
  // The second SID is 259 characters long. The third continues with SDDL syntax, an entry giving
  // Everyone full access, which would change who may open the pipe if it were copied into the
  // descriptor as it stands.
  const std::vector<Case> cases = {
      {"", kInvalidRequestingIdentityText},
      {"S-1-5-21-" + std::string(250, '1'), kInvalidIdentityLengthText},
      {"S-1-5-21-1;(A;;GA;;;WD)", kCannotProtectPipeText},
  };
  for (const Case& each : cases) {
    // Only the SID changes; the other facts are read back and kept, so the refusal can be put down
    // to the SID.
    auto facts = *root_.read_machine();
    facts.user_sid = each.sid;
    ASSERT_TRUE(root_.write_machine(facts));
    auto outcome = launch(download_request());
    ASSERT_FALSE(outcome) << each.sid;
    EXPECT_EQ(outcome.error().error.text, each.text);
    EXPECT_FALSE(outcome.error().launched);
  }
  EXPECT_FALSE(std::filesystem::exists(work_folder() / fakes::kWorkerPidName));
}

TEST_F(DownloadHandoffTest, NoPipeIsMadeWhenTheUserOrItsPipesCannotBeReached) {
  const auto pipes = root_.folder() / "named-pipes";
  struct Case {
    std::string_view label;
    std::function<void()> arrange;
    std::string_view text;
  };
  // The cases run in order and share one pipes folder: the second creates it with the wrong
  // permissions, and the third must remove it before a link can take its place. The link is still
  // there in the last case, where the missing machine root is met first.
  const Case cases[] = {
      {"user information unreadable", [&] { std::ofstream(root_.file(platform::kMachineFile)) << "{"; },
       kCannotReadRequestingIdentityText},
      {"pipes open to other users",
       [&] {
         std::filesystem::create_directory(pipes);
         std::filesystem::permissions(pipes, std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                                      std::filesystem::perm_options::add);
       },
       kCannotBindPipeText},
      {"pipes' place a link",
       [&] {
         std::filesystem::remove_all(pipes);
         std::filesystem::create_directory_symlink(work_folder(), pipes);
       },
       kCannotBindPipeText},
      {"no token", [&] { ::setenv(std::string(platform::kMachineRootVariable).c_str(), "/nonexistent/machine", 1); },
       kNoRequestingUserText},
  };
  // Read before the loop because the first case overwrites the machine file with a lone brace.
  // Writing these facts back at the start of each round keeps that damage out of the later cases.
  const auto facts = *root_.read_machine();
  for (const Case& each : cases) {
    ASSERT_TRUE(root_.write_machine(facts));
    each.arrange();
    auto outcome = launch(download_request());
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), root_.folder().c_str(), 1);
    // The machine root is pointed back at the real folder before this check, since a fatal
    // assertion leaves the test at once.
    ASSERT_FALSE(outcome) << each.label;
    EXPECT_EQ(outcome.error().error.text, each.text) << each.label;
    EXPECT_FALSE(outcome.error().launched) << each.label;
  }
  EXPECT_FALSE(std::filesystem::exists(work_folder() / fakes::kWorkerPidName));
  // The folder was refused, never made over: what was put there is as it was.
  EXPECT_TRUE(std::filesystem::is_symlink(pipes));
}

TEST_F(DownloadHandoffTest, ClosingThePipeDisconnectsTheWorkerAndFreesTheName) {
  auto authorization = form_download_authorization(download_request(), host_);
  ASSERT_TRUE(authorization);
  auto pipe = create_authorization_pipe(download_request(), *authorization, host_, uuids_);
  ASSERT_TRUE(pipe) << pipe.error().text;
  auto worker_end = platform::connect_pipe(kHandoffPipe);
  ASSERT_TRUE(worker_end && *worker_end);
  // accept does not wait: an empty result means that no client has been seen yet, so it is asked
  // again, up to 500 times. The worker's end connected above, before the first attempt.
  for (int attempt = 0; attempt < 500 && !pipe->client; ++attempt) {
    auto accepted = pipe->server.accept();
    ASSERT_TRUE(accepted);
    if (*accepted) pipe->client = std::move(*accepted);
  }
  ASSERT_TRUE(pipe->client);
  close_broker_pipe(*pipe);
  // The read has to fail with a broken pipe. A successful but empty read would mean only that no
  // message had come yet, leaving a worker waiting on a pipe that is gone.
  auto read = (*worker_end)->read_message(16);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, platform::kErrorBrokenPipe);
  // A failed connection and one that finds no pipe both count as no client here. This must come
  // before the name is taken again below, since a new server would be there to connect to.
  EXPECT_FALSE(platform::connect_pipe(kHandoffPipe).value_or(std::nullopt)) << "a second client reached the pipe";
  EXPECT_TRUE(platform::PipeServer::create(kHandoffPipe, ""));
}

TEST_F(DownloadHandoffTest, AnotherProcessOnThePipeIsRefusedAndTheWorkerGivesUp) {
  ::setenv(fakes::kWorkerBehaviourVariable, "late", 1);
  // The worker sleeps 300 milliseconds before connecting, and this thread tries every 2, so it
  // normally takes the pipe first. It belongs to the test's own process, which is not the process
  // the launch started.
  std::jthread intruder([] {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      auto connected = platform::connect_pipe(kHandoffPipe);
      if (connected && *connected) {
        // Holds its end until the launch closes the pipe on it.
        for (int wait = 0; wait < 1000; ++wait) {
          auto reply = (*connected)->read_message(16);
          // Ends when the pipe fails or a message arrives; an empty read means neither has
          // happened, so the end is held open.
          if (!reply || *reply) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto outcome = launch(download_request());
  intruder.join();
  ASSERT_FALSE(outcome);
  // The suffix is there because the probe answers that the operation never started, which is also
  // why launched is false although a worker process did run.
  EXPECT_EQ(outcome.error().error.text, std::string(kPeerMismatchText) + std::string(kNothingStartedSuffix));
  EXPECT_FALSE(outcome.error().launched);
  EXPECT_EQ(worker_error(), kNoAuthorizingAppText);
  EXPECT_EQ(acts(), "");
  expect_no_worker_running();
}

TEST_F(DownloadHandoffTest, AWorkerThatNeverTakesItsGrantIsEndedAfterItsBound) {
  ::setenv(fakes::kWorkerBehaviourVariable, "hang", 1);
  // Both limits are far below the worker's 60 second sleep, so the launch has to end the worker
  // itself. The worker writes its process id before it sleeps, which gives the final check a
  // process to look for.
  host_.timings.handoff_limit = std::chrono::milliseconds(200);
  host_.timings.ungranted_worker_limit = std::chrono::milliseconds(200);
  // The probe can no longer rule out a start, so the same kind of failure must now be reported as
  // launched.
  probe_.never_started = false;
  auto outcome = launch(download_request());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error.text, kExpiredBeforeApprovalText);
  EXPECT_TRUE(outcome.error().launched);
  EXPECT_EQ(acts(), "");
  expect_no_worker_running();
}

TEST_F(DownloadHandoffTest, NonChangingActionsAreRefusedBeforeAnyPrompt) {
  // Reaching the prompt would give a message with Windows error 5. Getting the action's own
  // refusal instead shows that the check comes before elevation.
  answer_elevation(R"({"answer":"fail","errorCode":5})");
  auto prepare = download_request();
  prepare.action = model::LifecycleAction::Prepare;
  prepare.accept_eula = false;
  prepare.expected_binding_hash.reset();
  auto outcome = launch(prepare);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error.text, kBrokerActionRefusedText);
  EXPECT_FALSE(outcome.error().launched);
}

// The worker against this process as its pipe server, sending what a test gives.
struct WorkerAnswer {
  // The worker's own failure text, or a note on why the server or worker could not be set up;
  // empty when the worker succeeded.
  std::string error;
  std::string reply;
};

class GrantReceptionTest : public DownloadHandoffTest {
 protected:
  // Serves one worker from start to end: creates the pipe, starts the worker, accepts it, sends
  // the message and collects the first reply. Without a message the client is still accepted and
  // held open, so the worker waits for a grant until its own limit.
  WorkerAnswer run_worker(const std::optional<std::string>& message) {
    // The pipe has to exist before the worker starts, because the worker is given its name and
    // looks for it.
    auto server = platform::PipeServer::create(kHandoffPipe, "");
    if (!server) return {"server: " + server.error().text, ""};
    auto argument = encode_broker_invocation(download_request(), kHandoffPipe);
    auto started = platform::shell_execute_elevated(
        {.program = QUILLET_BROKER_WORKER_PROGRAM, .parameters = {"--broker", *argument}, .working_folder = "/"});
    if (!started || !*started) return {"the worker did not start", ""};
    platform::ProcessHandle worker = std::move(**started);
    std::optional<platform::PipeConnection> client;
    // Tries 5000 times with 2 millisecond pauses, so a slow worker has at least ten seconds to
    // connect.
    for (int attempt = 0; attempt < 5000 && !client; ++attempt) {
      auto accepted = server->accept();
      if (accepted && *accepted)
        client = std::move(*accepted);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    WorkerAnswer answer;
    if (client && message) (void)client->write_message(*message);  // a failed write shows in the worker's answer
    for (int attempt = 0; client && attempt < 5000; ++attempt) {
      auto reply = client->read_message(16);
      // A failed read means that the worker has closed its end without replying, or can no longer
      // do so; an empty one means that it may still reply.
      if (!reply) break;
      if (*reply) {
        answer.reply = **reply;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int slice = 0; slice < 500; ++slice) {
      auto ended = worker.wait(std::chrono::milliseconds(20));
      if (!ended || *ended) break;
    }
    // Reached whether or not the wait saw the worker end, so one that is stuck after about ten
    // seconds does not outlive the test.
    worker.terminate();
    // Read last, because the worker writes its error just before it exits.
    answer.error = worker_error();
    return answer;
  }

  std::string grant_text(const model::LifecycleRequest& request, std::int64_t lifetime) {
    // The lifetime is added as a signed number, so a grant can expire now or in the past as well
    // as later: 0 gives an expiry equal to the current second.
    return json::write(model::Grant{
        .digest = *broker::request_binding_digest(request),
        .expires_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(wall_.now_unix_seconds()) + lifetime)});
  }
};

TEST_F(GrantReceptionTest, OnlyTheGrantForThisRequestIsAcknowledgedAndActedOn) {
  auto answer = run_worker(grant_text(download_request(), 200));
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.reply, "\x01");
  EXPECT_EQ(acts(), download_request().operation_id + "\n");
  expect_no_worker_running();
}

TEST_F(GrantReceptionTest, BadGrantsAndMessagesAreRefusedUnacknowledged) {
  const std::string grant = grant_text(download_request(), 200);
  std::string with_key = grant;
  with_key.insert(with_key.size() - 1, R"(,"operationId":"x")");
  std::string not_utf8 = grant;
  // The searched text is ten characters long, so the replaced byte is the first of the digest.
  // 0xff cannot occur in UTF-8, and the length of the message stays the same.
  not_utf8.replace(not_utf8.find("\"digest\":\"") + 10, 1, "\xff");
  struct Case {
    std::string name;
    std::optional<std::string> message;
    std::string text;
  };
  // The 400 seconds are well over the 300 allowed, so a second or two spent starting the worker
  // cannot bring the expiry back into range. The oversized message is padded to one byte over the
  // limit with spaces, which JSON allows after a value, so its size is what is wrong with it.
  const std::vector<Case> cases = {
      {"replayed from another operation", grant_text(download_request("1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"), 200),
       std::string(kGrantRefusedText)},
      {"expired", grant_text(download_request(), 0), std::string(kGrantRefusedText)},
      {"lasting too long", grant_text(download_request(), 400), std::string(kGrantRefusedText)},
      {"another key", with_key, std::string(kInvalidGrantResponseText)},
      {"torn", grant.substr(0, grant.size() / 2), std::string(kInvalidGrantResponseText)},
      {"not UTF-8", not_utf8, std::string(kInvalidGrantResponseText)},
      {"oversized", grant + std::string(model::kMaxGrantMessageBytes + 1 - grant.size(), ' '),
       std::string(kChannelFailedText)},
      {"never sent", std::nullopt, std::string(kServerGoneText)},
  };
  for (const Case& each : cases) {
    // The worker writes this file only when it fails, so text left by the case before could pass
    // for this one's.
    std::filesystem::remove(work_folder() / fakes::kWorkerErrorName);
    // Only the case that never sends waits out the worker's bound.
    ::setenv(fakes::kWorkerHandoffVariable, each.message ? "5000" : "300", 1);
    auto answer = run_worker(each.message);
    EXPECT_EQ(answer.error, each.text) << each.name;
    EXPECT_EQ(answer.reply, "") << each.name;
    expect_no_worker_running();
  }
  // The log is never cleared between cases, so this one check covers them all.
  EXPECT_EQ(acts(), "");
}

TEST_F(GrantReceptionTest, APipeThatCannotCarryMessagesIsNeitherReadNorAcknowledged) {
  ::setenv(fakes::kWorkerBehaviourVariable, "pipe-mode-fails", 1);
  // The grant is a good one, so the refusal can come only from the pipe: the worker program makes
  // its switch to message mode fail.
  auto answer = run_worker(grant_text(download_request(), 200));
  EXPECT_EQ(answer.error, kCannotConfigurePipeText);
  EXPECT_EQ(answer.reply, "");
  EXPECT_EQ(acts(), "");
  expect_no_worker_running();
}

TEST_F(GrantReceptionTest, AServerThatIsAnotherProgramIsRefused) {
  ::setenv(fakes::kInstalledImagesVariable, QUILLET_BROKER_WORKER_PROGRAM, 1);
  auto answer = run_worker(grant_text(download_request(), 200));
  EXPECT_EQ(answer.error, kForeignServerText);
  EXPECT_EQ(answer.reply, "");
  EXPECT_EQ(acts(), "");
}

class RecoveryWorkersTest : public DownloadHandoffTest {
 protected:
  // The review is 5 seconds old and has 595 left. The ids are fixed while the times follow the
  // clock, so tests may call this again to compare ids but not whole requests.
  model::RecoveryRequest restoration() {
    const std::uint64_t now = wall_.now_unix_seconds();
    return {.operation_id = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901",
            .source_operation_id = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
            .target_key = std::string(64, 'd'),
            .reviewed_digest = std::string(64, 'e'),
            .reviewed_at = now - 5,
            .expires_at = now - 5 + 600,
            .confirmed = true};
  }
  model::RestorePointRequest restore_point() {
    const std::uint64_t now = wall_.now_unix_seconds();
    return {.operation_id = "3c4d5e6f-7081-4293-a4b5-c6d7e8f90a1b",
            .reviewed_at = now - 5,
            .expires_at = now - 5 + model::kRestorePointReviewSeconds,
            .confirmed = true};
  }
  // Uses the same work folder as the worker's own copy, which is how this side gets at the
  // receipts written there.
  fakes::FolderRecoveryWork receipts_{work_folder(), "", false};
  RecoveryWorkerServices recovery_{.host = host_, .work = receipts_};
};

TEST_F(RecoveryWorkersTest, ApprovedWorkersActOnceAndTheirReceiptsAreReturned) {
  auto restored = start_restore_worker(restoration(), recovery_);
  ASSERT_TRUE(restored) << restored.error().error.text << " / worker: " << worker_error();
  EXPECT_EQ(restored->outcome, "restored");
  EXPECT_EQ(restored->operation_id, restoration().operation_id);
  auto point = start_restore_point_worker(restore_point(), recovery_);
  ASSERT_TRUE(point) << point.error().error.text << " / worker: " << worker_error();
  EXPECT_EQ(point->restore_point_id, 7u);
  // One line for each worker, in the order they were launched, shows that neither acted twice.
  EXPECT_EQ(acts(), restoration().operation_id + "\n" + restore_point().operation_id + "\n");
  // The second worker has overwritten the first one's process id, so this looks for the restore
  // point worker alone.
  expect_no_worker_running();
}

TEST_F(RecoveryWorkersTest, DeclinedElevationRunsNothingAndSaysWhich) {
  answer_elevation(R"({"answer":"decline"})");
  auto restored = start_restore_worker(restoration(), recovery_);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().error.text, kApprovalCancelledText);
  EXPECT_FALSE(restored.error().launched);
  auto point = start_restore_point_worker(restore_point(), recovery_);
  ASSERT_FALSE(point);
  EXPECT_EQ(point.error().error.text, kRestorePointCancelledText);
  EXPECT_FALSE(point.error().launched);
  EXPECT_EQ(acts(), "");
}

TEST_F(RecoveryWorkersTest, AReviewThatExpiresOnTheWayIsRefusedByTheWorker) {
  ::setenv(fakes::kWorkerClockSkewVariable, "700", 1);
  // The skew reaches the worker's clock but not this one. Here the review still has 595 seconds,
  // so the launch goes ahead; the worker's clock is 700 ahead and finds it expired.
  auto restored = start_restore_worker(restoration(), recovery_);
  ASSERT_FALSE(restored);
  // The worker refuses before it writes a receipt, so this side has only exit code 1 to report.
  // The reason itself is in the worker's error file.
  EXPECT_EQ(restored.error().error.text, no_trusted_result_error(1, "No recovery receipt was written."));
  EXPECT_TRUE(restored.error().launched);
  EXPECT_EQ(worker_error(), "This restoration review has expired. Review the recorded driver again.");
  EXPECT_EQ(acts(), "");
  expect_no_worker_running();
}

TEST_F(RecoveryWorkersTest, ExitCodesAreJudgedWithTheReceipt) {
  // A restoration that failed may end with exit code 1: its receipt says so.
  ::setenv(fakes::kWorkerStatusVariable, "failed", 1);
  auto restored = start_restore_worker(restoration(), recovery_);
  // The launch succeeds although the restoration did not: a valid receipt came back, and the
  // failure is told by its outcome.
  ASSERT_TRUE(restored) << restored.error().error.text;
  EXPECT_EQ(restored->outcome, "failed");
  // A restore point whose worker fails after a valid receipt is a conflict.
  ::setenv(fakes::kWorkerBehaviourVariable, "fail-after-receipt", 1);
  auto point = start_restore_point_worker(restore_point(), recovery_);
  ASSERT_FALSE(point);
  EXPECT_EQ(point.error().error.text, kRestorePointExitConflictText);
  EXPECT_TRUE(point.error().launched);
}

TEST_F(RecoveryWorkersTest, AWorkerThatOutlivesItsBoundIsEnded) {
  ::setenv(fakes::kWorkerBehaviourVariable, "hang", 1);
  // The worker sleeps before it looks at its role, so the one behaviour and limit serve both kinds
  // of launch.
  host_.timings.worker_run_limit = std::chrono::milliseconds(300);
  auto restored = start_restore_worker(restoration(), recovery_);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().error.text, kWorkerStoppedText);
  EXPECT_TRUE(restored.error().launched);
  // Checked before the next launch, whose worker replaces the process id in the file.
  expect_no_worker_running();
  auto point = start_restore_point_worker(restore_point(), recovery_);
  ASSERT_FALSE(point);
  EXPECT_EQ(point.error().error.text, kRestorePointStoppedText);
  expect_no_worker_running();
  EXPECT_EQ(acts(), "");
}

}  // namespace
}  // namespace quillet::broker
