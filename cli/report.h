#pragma once
// The client's report (--report FILE: engine/run_report.h with the settings of the command line) and the dry
// run's list, streamed: at a million files its text is tens of megabytes, so it goes out in chunks.

#include "cli/options.h"
#include "engine/files.h"
#include "engine/run_report.h"
#include "engine/scan_state.h"
#include "engine/slimming.h"

#include <string>
#include <string_view>

namespace vestrel::cli {

// What the report (engine/run_report.h) names of the command line's settings.
ReportSettings report_settings(const RunSettings& settings);

// The dry run's list: a heading, then a line for each duplicate, "path<TAB>kept path", controls escaped.
void write_dry_run_list(ChunkWriter& out, const ScanState& state, std::string_view line_end);

} // namespace vestrel::cli
