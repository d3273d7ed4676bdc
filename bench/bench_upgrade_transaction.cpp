// The self-upgrade transaction between two builds of the largest tree a
// manifest allows, over an installation held in memory: the journal's records
// written, read back and checked at every step, without the file copies. The
// anchor is one write and one read of the transaction's intent, the record the
// journal holds.
//
// Measured 2026-12-16 (release, pinned to one core of 8 shared, load average
// 6): the transaction 1,258 us, the anchor 211 us.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "json/record.h"
#include "upgrade/fake_installation.h"
#include "upgrade/manifests.h"
#include "upgrade/transaction.h"
#include "upgrade/tree_scan.h"

namespace {

using quillet::model::upgrade::Entry;
using quillet::model::upgrade::Intent;
using quillet::model::upgrade::Manifest;

Manifest make_manifest(std::string version, char digest_digit) {
  Manifest manifest{std::move(version), {}};
  manifest.files.push_back({"Quillet Driver.exe", 41'943'040, std::string(64, digest_digit)});
  for (std::size_t i = 0; manifest.files.size() + 1 < quillet::upgrade::kMaxTreeFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "resource-%03zu.dll", i);
    manifest.files.push_back({name, 65'536 + i, std::string(64, digest_digit)});
  }
  manifest.files.push_back({"uninstall.exe", 1'048'576, std::string(64, digest_digit)});
  return manifest;
}

const Intent& intent() {
  static const Intent value{1, make_manifest("2.0.9", 'a'), make_manifest("2.0.10", 'c')};
  return value;
}

quillet::test::FakeInstallation staged() {
  quillet::test::FakeInstallation machine;
  machine.trees["Quillet Driver"] = intent().previous.version;
  machine.trees["Quillet Driver Upgrade\\payload"] = intent().candidate.version;
  machine.display_version = intent().previous.version;
  return machine;
}

void BM_UpgradeTransaction(benchmark::State& state) {
  if (auto valid = quillet::upgrade::validate_upgrade_intent(intent()); !valid) {
    state.SkipWithError(valid.error().text.c_str());
    return;
  }
  for (auto _ : state) {
    quillet::test::FakeInstallation machine = staged();
    auto outcome = quillet::upgrade::install_upgrade({machine, machine}, intent());
    if (!outcome || outcome->message != quillet::upgrade::kUpgradedText) {
      state.SkipWithError(outcome ? outcome->message.c_str() : outcome.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(outcome);
  }
  state.SetLabel("258 files per build");
}
BENCHMARK(BM_UpgradeTransaction)->Unit(benchmark::kMicrosecond);

// Anchor: the intent written once and read back once.
void BM_AnchorIntentRecord(benchmark::State& state) {
  for (auto _ : state) {
    const std::string written = quillet::json::write(intent());
    auto read = quillet::model::upgrade::read_intent(written);
    if (!read) {
      state.SkipWithError(read.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetLabel("anchor");
}
BENCHMARK(BM_AnchorIntentRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
