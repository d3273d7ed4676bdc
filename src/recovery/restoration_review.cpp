/*
 * Lists the devices a protected installation recorded and prepares the review of one of them.
 * Listing reads the journal and gives each distinct device key one entry, including devices that
 * cannot be reviewed. Preparing first requires that earlier attempts are settled, then has
 * describe_restoration_plan build the plan and keeps it with its digest in the engine's recovery
 * state. The public functions that take an engine do their work inside a RunningOperation frame.
 */
#include "recovery/restoration_review.h"

#include <map>
#include <string>
#include <utility>

#include "engine/recovery_state.h"
#include "recovery/recovery_history.h"
#include "recovery/recovery_identity.h"

namespace quillet::recovery {

std::vector<model::RecoveryTarget> recorded_targets(const model::SourceJournal& journal) {
  // Keyed by target key, so the list comes out sorted by key and not in journal order.
  std::map<std::string, model::RecoveryTarget> targets;
  for (const model::LifecycleUpdate& update : journal.updates) {
    for (const model::DriverState& before : update.before_state) {
      std::string key = model::recovery_target_key(before.device_id);
      auto described = describe_recorded_device(journal, key);
      // A refusal does not drop the device: it is listed with the error text as its message, no
      // current version and can_review false. The key is copied here because it is moved into the
      // map afterwards.
      model::RecoveryTarget target = described ? std::move(*described)
                                               : model::RecoveryTarget{.key = key,
                                                                       .device_name = update.title,
                                                                       .current_version = std::nullopt,
                                                                       .previous_version = before.version,
                                                                       .provider = before.provider,
                                                                       .can_review = false,
                                                                       .message = described.error().text};
      // A device recorded twice is listed once, with the refusal its repetition earns.
      targets.insert_or_assign(std::move(key), std::move(target));
    }
  }
  std::vector<model::RecoveryTarget> listed;
  listed.reserve(targets.size());
  for (auto& [key, target] : targets) listed.push_back(std::move(target));
  return listed;
}

Result<std::vector<model::RecoveryTarget>> read_recorded_targets(std::string_view source_id) {
  if (auto identity = model::parse_recovery_operation_id(source_id); !identity) return fail(identity.error());
  // The files stay held until the list is built from them.
  auto source = read_install_journal(source_id);
  if (!source) return fail(source.error());
  return recorded_targets(source->journal);
}

Result<std::vector<model::RecoveryTarget>> list_restoration_targets(engine::Engine& engine,
                                                                    std::string_view source_id) {
  auto frame = engine::RunningOperation::begin(engine, kRecoveryReviewKind, kReadingTargetsLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(read_recorded_targets(source_id));
}

namespace {

// Returns only the plan; the reviewed digest stays in the engine's state. A failed settlement
// check or description returns before the stored reviews are touched, so an earlier review then
// remains.
Result<model::RestorationPlan> prepare_review(engine::Engine& engine, const ReviewServices& services,
                                              std::string_view source_id, std::string_view target_key) {
  if (auto settled = services.check_settlement(engine); !settled) return fail(settled.error());
  auto reviewed = describe_restoration_plan(services.evidence, source_id, target_key);
  if (!reviewed) return fail(reviewed.error());
  return engine::with_recovery_state(engine, [&](engine::RecoveryState& state) -> Result<model::RestorationPlan> {
    auto& reviews = state.restoration_reviews;
    // At most one review is held at a time: a new one replaces whatever was stored, even for
    // another device.
    reviews.clear();
    // Copied out before the review is moved into the map, so both the map key and the returned
    // plan come from an intact object.
    model::RestorationPlan plan = reviewed->plan;
    reviews.emplace(plan.id, std::move(*reviewed));
    return plan;
  });
}

}  // namespace

Result<model::RestorationPlan> prepare_restoration_review(engine::Engine& engine, const ReviewServices& services,
                                                          std::string_view source_id, std::string_view target_key) {
  auto frame = engine::RunningOperation::begin(engine, kRecoveryReviewKind, kVerifyingDriverLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(prepare_review(engine, services, source_id, target_key));
}

}  // namespace quillet::recovery
