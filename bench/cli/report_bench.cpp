// The client's report and dry-run list for a run of 1,000,000 files of which 250,000 are duplicates.
//   BM_State             builds the run's results alone: the baseline for the process's peak memory
//   BM_ReportWhole       the report as a whole nlohmann value, dumped, then written atomically (the old way)
//   BM_ReportStreamed    the report streamed to its temporary file in 64 KiB chunks (the client's way)
//   BM_DryRunListWhole   the dry-run list built as one text, then written (the old way)
//   BM_DryRunListStreamed the dry-run list written in 64 KiB chunks (the client's way)
// Counter peak_bytes_per_file: the heap held at the peak of the write beyond the results, over 1,000,000.
// For the process's peak resident memory run one at a time under /usr/bin/time -v (bench/cli/report-memory).
#include "report_dom.h"

#include "cli/console.h"
#include "cli/report.h"
#include "engine/files.h"
#include "text/text_escape.h"

#include "support/counting_allocator.h"
#include "support/synthetic_digest.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace vestrel::cli {
namespace {

constexpr std::size_t files = 1000000;
constexpr std::size_t duplicates = 250000;

std::string photo_path(std::uint64_t i) {
    return "/albums/year" + std::to_string(i % 10000 / 100) + "/event" + std::to_string(i % 100) + "/photo_" +
           std::to_string(i) + ".jpg";
}

// The results of a run over 1,000,000 files in 50,000 directories: 250,000 duplicates in groups of one to
// three copies besides the kept one, mostly deleted, some failed or unknown.
const ScanState& results() {
    static ScanState* state = [] {
        auto* s = new ScanState;
        s->duplicate_list.reserve(duplicates);
        s->duplicate_details.reserve(duplicates);
        std::uint64_t kept = 0;
        std::size_t kept_entry = 0;
        for (std::size_t i = 0; i < duplicates; ++i) {
            if (i % 2 == 0) {
                kept = i * 4;
                s->file_list.push_back({bench::hex_digest(kept), photo_path(kept), ""});
                kept_entry = s->file_list.size() - 1;
            }
            const DeleteOutcome outcome = i % 100 == 7   ? DeleteOutcome::failed
                                          : i % 100 == 8 ? DeleteOutcome::unknown
                                                         : DeleteOutcome::deleted;
            s->file_list.push_back({bench::hex_digest(kept), photo_path(i * 4 + 1 + i % 3), ""});
            s->duplicate_list.push_entry(s->file_list.size() - 1);
            s->duplicate_details.push_back({s->file_list.size() - 1, kept_entry, outcome,
                                            outcome == DeleteOutcome::deleted ? std::string() : "errno 12"});
        }
        s->directory_count = 50000;
        s->file_count = files;
        s->deleted_count = static_cast<std::int32_t>(duplicates - duplicates / 50);
        s->failed_count = static_cast<std::int32_t>(duplicates / 100);
        s->unknown_count = static_cast<std::int32_t>(duplicates / 100);
        return s;
    }();
    return *state;
}

const std::string report_path = (std::filesystem::temp_directory_path() /
                                 ("vestrel-bench-report-" + std::to_string(process_id()) + ".json"))
                                    .string();

// Runs `write` once per iteration and records the heap it held at its peak beyond the results.
template <typename Write>
void measure(benchmark::State& state, Write write) {
    results();
    double per_file = 0;
    for (auto _ : state) {
        const long long before = bench::restart_heap_peak();
        write();
        per_file = static_cast<double>(bench::heap_bytes_peak() - before) / files;
    }
    state.counters["peak_bytes_per_file"] = per_file;
    std::remove(report_path.c_str());
}

void BM_State(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(&results());
}
BENCHMARK(BM_State)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReportWhole(benchmark::State& state) {
    measure(state, [] {
        std::string message;
        if (!write_file_atomically(report_path, report_json_dom({}, results(), RunOutcome::finished, 29.5),
                                   message))
            std::abort();
    });
}
BENCHMARK(BM_ReportWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReportStreamed(benchmark::State& state) {
    measure(state, [] {
        std::string message;
        if (!write_report(report_path, report_settings({}), results(), RunOutcome::finished, 29.5, message))
            std::abort();
    });
}
BENCHMARK(BM_ReportStreamed)->Unit(benchmark::kMillisecond)->Iterations(3);

// The console: what reaches it is only counted.
std::size_t written = 0;
void write_out(std::string_view text) {
    written += text.size();
    benchmark::DoNotOptimize(text.data());
}

void BM_DryRunListWhole(benchmark::State& state) {
    measure(state, [] {
        const ScanState& s = results();
        std::string text = std::string("\n") + "[dry run: would delete, keeping]" + "\n";
        for (std::size_t i = 0; i < s.duplicate_list.size(); ++i)
            text += escape_controls(s.duplicate_list[i]) + "\t" + escape_controls(s.kept_path(i)) + "\n";
        write_out(text);
    });
}
BENCHMARK(BM_DryRunListWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DryRunListStreamed(benchmark::State& state) {
    measure(state, [] {
        ChunkWriter out([](std::string_view text) {
            write_out(text);
            return true;
        });
        write_dry_run_list(out, results(), "\n");
        out.finish();
    });
}
BENCHMARK(BM_DryRunListStreamed)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace vestrel::cli

BENCHMARK_MAIN();
