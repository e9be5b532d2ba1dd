#pragma once
// The JSON report of a run (--report FILE) and the dry run's list, both streamed: at a million files their
// texts are tens of megabytes, so they go out in chunks as they are produced instead of being built whole.
// The report is written atomically: to a temporary file beside it, then renamed.

#include "cli/options.h"
#include "engine/scan_state.h"
#include "engine/slimming.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vestrel::cli {

// Collects text and hands it on in chunks of about `chunk` bytes. After a failed hand-over the rest is
// dropped and finish() says false.
class ChunkWriter {
public:
    using Sink = std::function<bool(std::string_view)>;
    explicit ChunkWriter(Sink sink, std::size_t chunk = 64 * 1024);
    void write(std::string_view text);
    void put(char c);
    // Hands on what is left; whether every hand-over succeeded.
    bool finish();

private:
    void flush();
    Sink sink_;
    std::size_t chunk_;
    std::string buffer_;
    bool ok_ = true;
};

// The report's text, written to `out`: the bytes that nlohmann::ordered_json's dump(2, ' ', false,
// error_handler_t::replace) gives for the report's object, and a line end.
void write_report_json(ChunkWriter& out, const RunSettings& settings, const ScanState& state,
                       RunOutcome outcome, double seconds);

// Writes the report to `path` atomically. False with a message when it cannot.
bool write_report(const std::string& path, const RunSettings& settings, const ScanState& state,
                  RunOutcome outcome, double seconds, std::string& message);

// Writes what `body` puts out to `path` so that the file holds either its old content or all of it. False
// with a message when it cannot.
bool write_file_atomically(const std::string& path, const std::function<void(ChunkWriter&)>& body,
                           std::string& message);
bool write_file_atomically(const std::string& path, const std::string& text, std::string& message);

// The dry run's list: a heading, then a line for each duplicate, "path<TAB>kept path", controls escaped.
void write_dry_run_list(ChunkWriter& out, const ScanState& state, std::string_view line_end);

const char* outcome_name(RunOutcome outcome);

} // namespace vestrel::cli
