// Feeds arbitrary bytes to the readers of the self-upgrade's journal: the
// transaction's intent and the candidate's manifest. A record that is read is
// written again and reads back unchanged, and the intent so written is the one
// the journal check accepts. A manifest that passes its checks has a version of
// three numbers and no name twice in any letter case, so the tree guard takes
// its own entries; an intent that passes names a candidate no older than the
// build it replaces.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/record.h"
#include "model/operations/upgrade_records.h"
#include "upgrade/manifests.h"

namespace {

namespace records = quillet::model::upgrade;

void check_manifest(const records::Manifest& manifest) {
  if (!records::validate_manifest(manifest)) return;
  if (!records::upgrade_version_parts(manifest.version) || !quillet::upgrade::manifests_equal(manifest, manifest) ||
      !quillet::upgrade::check_tree_within_manifest(manifest.files, manifest.files)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto intent = records::read_intent(input)) {
    const std::string written = quillet::json::write(*intent);
    auto again = records::read_intent(written);
    if (!again || !(*again == *intent) || !records::check_persisted_intent(*intent, written)) __builtin_trap();
    check_manifest(intent->previous);
    check_manifest(intent->candidate);
    if (records::validate_intent(*intent) && *records::upgrade_version_parts(intent->candidate.version) <
                                                 *records::upgrade_version_parts(intent->previous.version)) {
      __builtin_trap();
    }
  }
  if (auto manifest = records::read_candidate_manifest(input)) {
    auto again = records::read_candidate_manifest(quillet::json::write(*manifest));
    if (!again || !(*again == *manifest)) __builtin_trap();
    check_manifest(*manifest);
  }
  return 0;
}
