#pragma once
// The JSON report of a run, streamed: at a million files its text is tens of megabytes, so it goes out in
// chunks as it is produced instead of being built whole, and is written atomically (engine/files.h). The
// command-line client writes it for --report FILE; the desktop program into each run's record folder.

#include "engine/files.h"
#include "engine/scan_state.h"
#include "engine/slimming.h"

#include <cstdint>
#include <string>

namespace vestrel {

// The settings the report names under "settings", and the origin it ran against: what the front end ran
// with.
struct ReportSettings {
    std::string origin;
    std::int32_t threads = 0;
    std::int32_t delay_ms = 0;
    bool skip_errors = false;
    bool output_duplicates = false;
    bool dry_run = false;
    std::int32_t pause_ms = 0;
    std::int32_t batch = 1; // planned deletions per delete request
};

// The report's text, written to `out`: the bytes that nlohmann::ordered_json's dump(2, ' ', false,
// error_handler_t::replace) gives for the report's object, and a line end.
void write_report_json(ChunkWriter& out, const ReportSettings& settings, const ScanState& state,
                       RunOutcome outcome, double seconds);

// Writes the report to `path` atomically. False with a message when it cannot.
bool write_report(const std::string& path, const ReportSettings& settings, const ScanState& state,
                  RunOutcome outcome, double seconds, std::string& message);

// The name the report gives a run's outcome ("finished", "stopped", …).
const char* outcome_name(RunOutcome outcome);

} // namespace vestrel
