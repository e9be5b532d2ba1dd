/*
 * Copies the command line's settings into the report's ReportSettings. Also streams the dry run's
 * list through a ChunkWriter: each escaped duplicate path, a tab, then its escaped kept path.
 */
#include "cli/report.h"

#include "text/text_escape.h"

namespace vestrel::cli {

ReportSettings report_settings(const RunSettings& settings) {
    ReportSettings out;
    out.origin = settings.origin;
    out.threads = settings.threads;
    out.delay_ms = settings.delay_ms;
    out.skip_errors = settings.skip_errors;
    out.output_duplicates = settings.output_duplicates;
    out.dry_run = settings.dry_run;
    out.pause_ms = settings.pause_ms;
    out.batch = settings.batch;
    return out;
}

void write_dry_run_list(ChunkWriter& out, const ScanState& state, std::string_view line_end) {
    out.write(line_end);
    out.write("[dry run: would delete, keeping]");
    out.write(line_end);
    for (std::size_t i = 0; i < state.duplicate_list.size(); ++i) {
        out.write(escape_controls(state.duplicate_list[i]));
        // The tab is written even for an entry without detail, so that line reads "path<TAB>" with
        // nothing after it.
        out.put('\t');
        // Entries from here on have no detail (only a path).
        if (i < state.duplicate_details.size())
            out.write(escape_controls(state.kept_path(i)));
        out.write(line_end);
    }
}

} // namespace vestrel::cli
