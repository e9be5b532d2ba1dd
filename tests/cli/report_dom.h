#pragma once
// The report as it was built before it was streamed: a whole nlohmann::ordered_json value, dumped. The tests
// hold the streamed report to it byte for byte, and the report benchmark measures it as the baseline.

#include "cli/options.h"
#include "engine/scan_state.h"
#include "engine/slimming.h"

#include <string>

namespace vestrel::cli {

std::string report_json_dom(const RunSettings& settings, const ScanState& state, RunOutcome outcome,
                            double seconds);

} // namespace vestrel::cli
