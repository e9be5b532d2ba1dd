#pragma once
// The record of a desktop run: a folder of its own under the user's runs folder (Desktop::runs_folder()),
// named after the run's start, holding the run's journal (journal.jsonl, the engine's Journal) and its
// report (report.json, engine/run_report.h). The newest kept_runs folders stay; older run folders go.
//
// A record is a help, never a condition: whatever fails here comes back as a one-line message for the log,
// and the run goes on without it.

#include "engine/run_report.h"
#include "engine/scan_state.h"
#include "engine/slimming.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::app {

// How many run folders stay in the runs folder, the new one included.
inline constexpr std::size_t kept_runs = 20;

// The name of the folder of a run started at `start`, in local time: "20261213-143724". It sorts as the
// times do, and is a valid name on every platform. A second run in the same second gets "-2", "-3", ….
std::string run_folder_name(std::chrono::system_clock::time_point start);

// Whether `name` is one a run folder is given (run_folder_name, with or without its suffix): only such
// folders are ever removed from the runs folder.
bool is_run_folder_name(std::string_view name);

class RunRecord {
public:
    // Creates the folder of a run started at `start` in `runs_folder` (UTF-8; created when missing), then
    // removes the oldest run folders beyond kept_runs. Nothing, with `message`, when the folder cannot be
    // made: an empty `runs_folder`, a file in the way, no right to write.
    static std::optional<RunRecord> open(const std::string& runs_folder,
                                         std::chrono::system_clock::time_point start, std::string& message);

    // The run's folder (UTF-8, in the platform's form: backslashes on Windows), for the log's last line.
    const std::string& folder() const { return folder_; }
    std::string journal_path() const;
    std::string report_path() const;

    // The journal file, opened for appending, for Journal::attach (which closes it); nullptr with `message`
    // when it cannot be opened.
    std::FILE* open_journal(std::string& message) const;

    // Writes report.json atomically; false with `message` when it cannot.
    bool write_report(const ReportSettings& settings, const ScanState& state, RunOutcome outcome,
                      double seconds, std::string& message) const;

private:
    explicit RunRecord(std::string folder) : folder_(std::move(folder)) {}
    std::string folder_;
};

} // namespace vestrel::app
