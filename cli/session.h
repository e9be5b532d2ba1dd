#pragma once
// One run of the command-line client (a slimming run, or the apply of a plan) from its settings to its
// outputs, in steps:
//   slimming_options   the engine's options for the settings
//   DeletionGate       before the first delete: the plan goes to its file, and --max-delete is checked
//   the run            on a thread of its own, while the caller's thread keeps the status line and watches
//                      the interrupt key (the data timer)
//   exit_code_of       the exit code of the run's outcome, and the lines that say why a run stopped short
//   the outputs        the dry run's list, the summary line, the report

#include "cli/client.h"
#include "cli/options.h"
#include "engine/plan.h"
#include "engine/scan_state.h"
#include "engine/slimming.h"

#include <set>
#include <string>

namespace vestrel::cli {

// A plan to carry out, and what its journal already records of it.
struct PlanToApply {
    Plan plan;
    std::set<std::string> done;    // recorded as deleted: not sent again (journal_key: path and fs_id)
    std::set<std::string> unknown; // sent before, outcome unknown
    bool journal_begun = false;    // the journal already begins with this plan's first line
};

struct SessionResult {
    RunOutcome outcome = RunOutcome::finished;
    int exit_code = exit_finished;
};

// One run with the given settings and login cookies (with `apply`, the apply of that plan), from the start
// to the report. `state` holds the run's state afterwards.
SessionResult run_session(const RunSettings& settings, const std::string& cookies, Console& console,
                          const ClientHooks& hooks, ScanState& state, const PlanToApply* apply = nullptr);

// The engine's options for these settings (without the journal and the gate, which run_session adds).
SlimmingOptions slimming_options(const RunSettings& settings, const ClientHooks& hooks);

// The exit code of a run that ended with `outcome`: for a finished run 0 only when every directory was read
// and everything planned went (or, in a dry run, was planned), else exit_incomplete; for a held run
// `held_exit`, the gate's; for the others their own.
int exit_code_of(RunOutcome outcome, const ScanState& state, int held_exit);

// Deletions skipped because their group changed (those the journal records as done are not counted).
std::size_t changed_group_skips(const ScanState& state);

} // namespace vestrel::cli
