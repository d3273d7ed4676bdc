#pragma once

// An engine over a private folder with a manual clock, predictable identifiers
// and scripted stand-ins for the services above the engine.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/uuid.h"
#include "engine/activity_exporter.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/protected_operation_services.h"
#include "support/counting_uuids.h"
#include "support/temp_folder.h"

namespace quillet::engine::test_support {

inline constexpr std::uint64_t kStartTime = 1'700'000'000;

using test::CountingUuids;

class ScriptedProbe final : public ProtectedOperationProbe {
 public:
  // True says that the probe found no trace of the operation. On opening, this turns an
  // interrupted Windows Update job into one that never started, instead of one that needs
  // attention.
  bool probe_protected_operation(std::string_view) override { return no_trace; }
  bool no_trace = false;
};

class ScriptedLifecycle final : public LifecycleRunner {
 public:
  Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest& request) override {
    // Counted before the script is looked at, so a call that fails is counted too.
    ++calls;
    if (!answer) return fail("The lifecycle script failed.");
    model::LifecycleResponse response = *answer;
    // Takes the identifier from the request, so the scripted answer belongs to the current
    // operation and a test need not know the identifier beforehand.
    response.operation_id = request.operation_id;
    return response;
  }
  // While this is empty, every call fails.
  std::optional<model::LifecycleResponse> answer;
  int calls = 0;
};

class EchoReports final : public OperationReportBuilder {
 public:
  Result<void> write_operation_report(const model::LifecycleResponse& response, json::Writer& report) override {
    report.begin_object();
    report.key("padding");
    // Each x takes one byte in the JSON text, so a test can set the size of the report to the
    // byte.
    report.string(std::string(padding, 'x'));
    report.key("status");
    report.string(response.status);
    report.end_object();
    return {};
  }
  std::size_t padding = 0;
};

// Hands back the history it was given as the document, and answers the save as
// scripted: the picker's encoded answer, or a failure.
class ScriptedActivityExporter final : public ActivityExporter {
 public:
  Result<json::WrittenJson> build_activity_export(const std::vector<model::HistoryEntry>& entries,
                                                  std::size_t feed_limit, std::uint64_t now) override {
    // Keeps the arguments so a test can check what the engine passed in. The document itself holds
    // only the count: two entries give {"entries":2}.
    built_from = entries;
    built_limit = feed_limit;
    built_at = now;
    return json::WrittenJson::from_text(R"({"entries":)" + std::to_string(entries.size()) + "}");
  }
  Result<std::optional<std::filesystem::path>> choose_activity_export(const json::WrittenJson&,
                                                                      std::string_view language) override {
    saved_language = std::string(language);
    // Runs before the answer is returned, so the hook can act while the picker is open and can
    // still change choose_answer for this call.
    if (on_choose) on_choose();
    return choose_answer;
  }
  Result<std::string> save_activity_export(const json::WrittenJson& document,
                                           const std::optional<std::filesystem::path>& destination) override {
    saved_document = document;
    saved_to = destination;
    return save_answer;
  }
  // Succeeds without a path unless a test sets one, which is different from a failure of the
  // picker.
  Result<std::optional<std::filesystem::path>> choose_answer = std::optional<std::filesystem::path>{};
  Result<std::string> save_answer = std::string(R"({"status":"cancelled"})");
  std::function<void()> on_choose{};
  std::optional<std::filesystem::path> saved_to{};
  std::vector<model::HistoryEntry> built_from;
  std::size_t built_limit = 0;
  std::uint64_t built_at = 0;
  json::WrittenJson saved_document;
  std::string saved_language;
};

class EngineHarness {
 public:
  // A folder inside the temporary one, which the harness creates only in write, so a test can also
  // open an engine where no state has been saved.
  std::filesystem::path app_dir() const { return folder_.path() / "app"; }
  std::filesystem::path file(std::string_view name) const { return app_dir() / name; }

  void write(std::string_view name, std::string_view bytes) {
    std::filesystem::create_directories(app_dir());
    test::write_file(file(name), bytes);
  }
  std::string read(std::string_view name) const { return test::read_file(file(name)); }

  // May be called again on the same folder, which is how a test reopens the engine or tries a
  // second one beside the first.
  Result<std::shared_ptr<Engine>> open() { return load_engine_state(app_dir(), clock, uuids, probe); }
  // Opens and fails the test when the open fails.
  std::shared_ptr<Engine> open_ok() {
    auto engine = open();
    EXPECT_TRUE(engine.has_value()) << (engine ? "" : engine.error().text);
    // The failure above does not stop the test, so callers have to check for null before using the
    // engine.
    return engine ? *engine : nullptr;
  }

  base::ManualClock clock{kStartTime};
  CountingUuids uuids;
  ScriptedProbe probe;
  ScriptedLifecycle lifecycle;
  EchoReports reports;
  ScriptedActivityExporter exporter;

 private:
  test::TempFolder folder_;
};

// Runs `change` on the live state under the state lock, as an operation would.
template <class Change>
void with_state(Engine& engine, Change change) {
  auto state = lock_operation_state(engine);
  // A fatal assertion leaves only this function: the test is marked as failed, but its body goes
  // on and `change` has not run.
  ASSERT_TRUE(state.has_value());
  change(**state);
}

// The newest activity entry as "kind|title|detail|outcome", or empty when there is none.
inline std::string newest_activity(Engine& engine) {
  std::string line;
  with_state(engine, [&](EngineState& state) {
    if (state.history.empty()) return;
    // New entries are put at the front of the history.
    const model::HistoryEntry& entry = state.history.front();
    line = entry.kind + "|" + entry.title + "|" + entry.detail + "|" + entry.outcome;
  });
  return line;
}

}  // namespace quillet::engine::test_support
